#pragma once

// Zov::ForwardingFrame: a frame device whose pixels are another frame
// device's. Private to the library.

#include "io/CallGate_p.h"
#include "io/FrameDevice_p.h"

#include <utility>

namespace Zov {

// The frame-device base for a frame that is another format's frame device
// under an open and close of its own (a JSON file set's frame is a TIFF
// file's). Every geometry, selection and transfer call goes to target(),
// with the same arguments, and its answer or error comes back unchanged;
// rectangles are checked against the frame's own row first (a set that does
// not offer them refuses them with its own message). The caller sets the
// Strict and ThreadCount properties on this frame, while the target is the
// one that decodes: they reach it before every read, so a read is strict
// exactly when this frame is, whenever the property was set.
// Subclasses supply target(), opening and closing, and what they answer
// themselves.
class ForwardingFrame : public FrameDevice
{
public:
    // refusal: the message of a call refused because another one runs on
    // this frame (static storage). The frame's calls enter a gate of its
    // own: it shares nothing with other frames.
    ForwardingFrame(const Format& format, const char* refusal) : FrameDevice(format), m_calls(refusal)
    {
        setCallGate(&m_calls);
    }

    // --- forwarded to target(), in slot order ---------------------------------
    const void* memoryMappedPlane() const override { return forward(&IoImageDataDevice::memoryMappedPlane); }
    bool isTiled(long* w, long* h) const override { return forward(&IoImageDataDevice::isTiled, w, h); }
    bool isStriped(long* rowsPerStrip) const override { return forward(&IoImageDataDevice::isStriped, rowsPerStrip); }
    Interpretation interpretation() const override { return forward(&IoImageDataDevice::interpretation); }
    DataFormat dataFormat() const override { return forward(&IoImageDataDevice::dataFormat); }
    long width() const override { return forward(&IoImageDataDevice::width); }
    long height() const override { return forward(&IoImageDataDevice::height); }
    long bitsPerComponentUsed() const override { return forward(&IoImageDataDevice::bitsPerComponentUsed); }
    long bitsPerComponentStored() const override { return forward(&IoImageDataDevice::bitsPerComponentStored); }
    long componentsPerPixel() const override { return forward(&IoImageDataDevice::componentsPerPixel); }
    long lineAlignment() const override { return forward(&IoImageDataDevice::lineAlignment); }
    long planes() const override { return forward(&IoImageDataDevice::planes); }
    long currentPlane() const override { return forward(&IoImageDataDevice::currentPlane); }
    void setCurrentPlane(long plane) override { forward(&IoImageDataDevice::setCurrentPlane, plane); }
    long currentTileX() const override { return forward(&IoImageDataDevice::currentTileX); }
    long currentTileY() const override { return forward(&IoImageDataDevice::currentTileY); }
    void setCurrentTile(long x, long y) override { forward(&IoImageDataDevice::setCurrentTile, x, y); }
    long currentStrip() const override { return forward(&IoImageDataDevice::currentStrip); }
    void setCurrentStrip(long row) override { forward(&IoImageDataDevice::setCurrentStrip, row); }
    void readCurrentPlane(void* dst, long line) override { read(&IoImageDataDevice::readCurrentPlane, dst, line); }
    void readCurrentTile(void* dst, long line) override { read(&IoImageDataDevice::readCurrentTile, dst, line); }
    void readCurrentStrip(void* dst, long line) override { read(&IoImageDataDevice::readCurrentStrip, dst, line); }
    void writeCurrentPlane(const void* src, long line) override
    {
        forward(&IoImageDataDevice::writeCurrentPlane, src, line);
    }
    void writeCurrentTile(const void* src, long line) override
    {
        forward(&IoImageDataDevice::writeCurrentTile, src, line);
    }
    void writeCurrentStrip(const void* src, long line) override
    {
        forward(&IoImageDataDevice::writeCurrentStrip, src, line);
    }
    // The target's answers.
    Shape shape() const override;

protected:
    // The frame device every call goes to; raises when there is none.
    virtual IoImageDataDevice& target() const = 0;

private:
    // target's operation, inside this frame's gate: what target() answers
    // is changed by open and close.
    template <typename Operation, typename... Args>
    auto forward(Operation operation, Args... args) const
        -> decltype((std::declval<IoImageDataDevice&>().*operation)(args...))
    {
        const CallGate::Entry call(callGate());
        return (target().*operation)(args...);
    }
    // The same for a read, on reader().
    template <typename Operation, typename... Args>
    void read(Operation operation, Args... args)
    {
        const CallGate::Entry call(callGate());
        (reader().*operation)(args...);
    }
    // target(), holding this frame's Strict and ThreadCount properties: the
    // device a read goes to.
    IoImageDataDevice& reader() const;
    // Rectangles, which the base checks against the frame's own row and mode
    // first, go to the target too (every other transfer is forwarded whole).
    void readRows(Unit unit, char* dst, long lineSize, const Rectangle* rect) override;
    void writeRows(Unit unit, const char* src, long lineSize, const Rectangle* rect) override;

    CallGate m_calls; // the gate of this frame's calls
};

} // namespace Zov
