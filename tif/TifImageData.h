#pragma once

// Zov::TifFileDevice::ImageData: the frame device of a TIFF file.

#include "io/IoImageDataDevice.h"
#include "tif/TifFileDevice.h"

#include <cstdint>
#include <memory>

namespace Zov {

// One sequence index of an open TIFF file. Keeps no pixels and no geometry:
// every geometry question and every read or write goes to the file device's
// format object, which it does not own. Closing or destroying the file device
// deletes the format; from then on every such call raises std::logic_error
// "device is not open", whatever order the caller destroys things in.
//
// The current strip and tile are snapped to the strip and tile grid. Before
// every read the format's strict flag is set from this device's Strict
// property, so the last read decides it for every frame device of the file.
class TifFileDevice::ImageData : public IoImageDataDevice
{
public:
    ImageData(std::weak_ptr<BaseFormat> format, unsigned sequenceIndex);
    ~ImageData() override;

    // --- IoImageDataDevice, in slot order -------------------------------------
    // Always null: a TIFF plane is decoded, never mapped.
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
    // 1: plane rows are not padded.
    long lineAlignment() const override;
    long planes() const override;
    long currentPlane() const override;
    void setCurrentPlane(long plane) override;
    // The tile and strip accessors raise std::logic_error "Illegal call" when
    // the frame is not tiled, respectively not striped.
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
    // Not offered: both raise std::logic_error "...: not implemented".
    void readCurrentPlaneRect(void* dst, long dstLineSize, const Rectangle& rect) override;
    void writeCurrentPlaneRect(const void* src, long srcLineSize, const Rectangle& rect) override;

private:
    // The checks every read makes, in order: open for Read, the layout the
    // operation needs, then the format's strict flag from property Strict.
    void prepareRead(const char* notReadable, bool (ImageData::*layout)() const);
    void prepareWrite(const char* notWritable, bool (ImageData::*layout)() const) const;
    bool tiled() const { return isTiled(nullptr, nullptr); }
    bool striped() const { return isStriped(nullptr); }
    bool anyLayout() const { return true; }
    // The position as the format's unsigned 32-bit arguments; std::out_of_range
    // for a position no TIFF can have.
    static unsigned position(int64_t value);

    // The file device's format object, reached only while it lives.
    class FormatLink
    {
    public:
        explicit FormatLink(std::weak_ptr<BaseFormat> format) : m_format(std::move(format)) {}
        // std::logic_error "device is not open" once the file device closed.
        BaseFormat* operator->() const;

    private:
        std::weak_ptr<BaseFormat> m_format;
    };

    FormatLink m_format;      // the file device's format object; not owned
    int64_t m_sequenceIndex;  // the sequence this device reads and writes
    int64_t m_plane = 0;      // plane selected by setCurrentPlane
    int64_t m_stripRow = 0;   // first row of the current strip
    int64_t m_tileX = 0;      // left column of the current tile
    int64_t m_tileY = 0;      // top row of the current tile
};

} // namespace Zov
