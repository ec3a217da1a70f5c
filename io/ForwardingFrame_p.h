#pragma once

// Zov::ForwardingFrame: a frame device whose pixels are another frame
// device's. Private to the library.

#include "io/FrameDevice_p.h"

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
    explicit ForwardingFrame(const Format& format) : FrameDevice(format) {}

    // --- forwarded to target(), in slot order ---------------------------------
    const void* memoryMappedPlane() const override;
    bool isTiled(long* tileWidth, long* tileHeight) const override;
    bool isStriped(long* rowsPerStrip) const override;
    Interpretation interpretation() const override;
    DataFormat dataFormat() const override;
    long width() const override;
    long height() const override;
    long bitsPerComponentUsed() const override;
    long bitsPerComponentStored() const override;
    long componentsPerPixel() const override;
    long lineAlignment() const override;
    long planes() const override;
    long currentPlane() const override;
    void setCurrentPlane(long plane) override;
    long currentTileX() const override;
    long currentTileY() const override;
    void setCurrentTile(long x, long y) override;
    long currentStrip() const override;
    void setCurrentStrip(long row) override;
    void readCurrentPlane(void* dst, long dstLineSize) override;
    void readCurrentTile(void* dst, long dstLineSize) override;
    void readCurrentStrip(void* dst, long dstLineSize) override;
    void writeCurrentPlane(const void* src, long srcLineSize) override;
    void writeCurrentTile(const void* src, long srcLineSize) override;
    void writeCurrentStrip(const void* src, long srcLineSize) override;

    // The target's answers.
    Shape shape() const override;

protected:
    // The frame device every call goes to; raises when there is none.
    virtual IoImageDataDevice& target() const = 0;

private:
    // target(), holding this frame's Strict and ThreadCount properties: the
    // device a read goes to.
    IoImageDataDevice& reader() const;
    // Rectangles, which the base checks against the frame's own row and mode
    // first, go to the target too (every other transfer is forwarded whole).
    void readRows(Unit unit, char* dst, long lineSize, const Rectangle* rect) override;
    void writeRows(Unit unit, const char* src, long lineSize, const Rectangle* rect) override;
};

} // namespace Zov
