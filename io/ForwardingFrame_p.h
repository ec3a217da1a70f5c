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
    const void* memoryMappedPlane() const override { return target().memoryMappedPlane(); }
    bool isTiled(long* w, long* h) const override { return target().isTiled(w, h); }
    bool isStriped(long* rowsPerStrip) const override { return target().isStriped(rowsPerStrip); }
    Interpretation interpretation() const override { return target().interpretation(); }
    DataFormat dataFormat() const override { return target().dataFormat(); }
    long width() const override { return target().width(); }
    long height() const override { return target().height(); }
    long bitsPerComponentUsed() const override { return target().bitsPerComponentUsed(); }
    long bitsPerComponentStored() const override { return target().bitsPerComponentStored(); }
    long componentsPerPixel() const override { return target().componentsPerPixel(); }
    long lineAlignment() const override { return target().lineAlignment(); }
    long planes() const override { return target().planes(); }
    long currentPlane() const override { return target().currentPlane(); }
    void setCurrentPlane(long plane) override { target().setCurrentPlane(plane); }
    long currentTileX() const override { return target().currentTileX(); }
    long currentTileY() const override { return target().currentTileY(); }
    void setCurrentTile(long x, long y) override { target().setCurrentTile(x, y); }
    long currentStrip() const override { return target().currentStrip(); }
    void setCurrentStrip(long row) override { target().setCurrentStrip(row); }
    void readCurrentPlane(void* dst, long line) override { reader().readCurrentPlane(dst, line); }
    void readCurrentTile(void* dst, long line) override { reader().readCurrentTile(dst, line); }
    void readCurrentStrip(void* dst, long line) override { reader().readCurrentStrip(dst, line); }
    void writeCurrentPlane(const void* src, long line) override { target().writeCurrentPlane(src, line); }
    void writeCurrentTile(const void* src, long line) override { target().writeCurrentTile(src, line); }
    void writeCurrentStrip(const void* src, long line) override { target().writeCurrentStrip(src, line); }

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
