#pragma once

#include "io/IoImageDataDevice.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace ZovTest {

// An in-memory frame device for tests: planes held as byte buffers with the
// plane line size of its geometry, served whole, in strips, in tiles or by
// rectangle, optionally exposed as a memory-mapped plane. Every mutating
// slot is counted so that tests can pin how an operation drives a device.
//
// Its rules, as a real device's:
// - reads need Read and writes need Write in the stored open mode, else
//   std::logic_error "FakeImageDataDevice: not readable" / "not writable";
// - a rectangle with x < 0, y < 0, or a width or height below 1 stands for
//   the whole plane (as the Qv5 frame treats such rectangles); rows and
//   columns past the frame are cut;
// - strips start at multiples of rowsPerStrip and the last one holds only
//   the rows that exist; tiles start at multiples of the tile size, and the
//   parts of edge tiles outside the frame read as zero and are not written;
// - strip and tile access on a device without strips or tiles raises
//   std::logic_error "FakeImageDataDevice: not striped" / "not tiled".
// A layout whose geometry is invalid gets no storage (so tests can hand the
// shared operations hostile geometry): then every read or write raises
// std::logic_error "FakeImageDataDevice: no storage".
class FakeImageDataDevice : public Zov::IoImageDataDevice
{
public:
    struct Layout
    {
        long width = 4;
        long height = 3;
        long bitsUsed = 8;
        long bitsStored = 8;
        long componentsPerPixel = 1;
        long planes = 1;
        long lineAlignment = 1;
        Interpretation interpretation = Default;
        DataFormat dataFormat = Unsigned;
        long rowsPerStrip = 0; // > 0: isStriped reports it
        long tileWidth = 0;    // both > 0: isTiled reports them
        long tileHeight = 0;
        bool inMemory = false; // memoryMappedPlane exposes the current plane
    };

    // How often each slot that changes state or moves pixels was called.
    struct Calls
    {
        int open = 0;
        int close = 0;
        int setCurrentPlane = 0;
        int setCurrentTile = 0;
        int setCurrentStrip = 0;
        int readCurrentPlane = 0;
        int readCurrentTile = 0;
        int readCurrentStrip = 0;
        int writeCurrentPlane = 0;
        int writeCurrentTile = 0;
        int writeCurrentStrip = 0;
        int readCurrentPlaneRect = 0;
        int writeCurrentPlaneRect = 0;
    };

    explicit FakeImageDataDevice(const Layout& layout);
    ~FakeImageDataDevice() override;

    // --- the frame's contents ----------------------------------------------
    bool hasStorage() const { return !m_planes.empty(); }
    long planeLineSize() const { return m_lineSize; }
    long sampleBytes() const { return m_sampleBytes; }
    // The raw bytes of plane i, planeLineSize() bytes a row.
    std::vector<unsigned char>& planeBytes(long i) { return m_planes.at(size_t(i)); }
    const std::vector<unsigned char>& planeBytes(long i) const { return m_planes.at(size_t(i)); }
    // One sample, stored little-endian in sampleBytes() bytes (its low bytes
    // when narrower than 8).
    uint64_t sample(long plane, long x, long y, long component) const;
    void setSample(long plane, long x, long y, long component, uint64_t value);
    // Sets every sample to value(plane, x, y, component).
    void fill(const std::function<uint64_t(long, long, long, long)>& value);
    // A 32-bit float sample, for Float frames.
    void setFloatSample(long plane, long x, long y, long component, float value);

    // --- what the device was asked ------------------------------------------
    const Calls& calls() const { return m_calls; }
    void resetCalls();
    // The plane current at each readCurrentPlane / writeCurrentPlane.
    const std::vector<long>& planesRead() const { return m_planesRead; }
    const std::vector<long>& planesWritten() const { return m_planesWritten; }
    // The rectangles given to readCurrentPlaneRect, in call order.
    const std::vector<Zov::Rectangle>& rectsRead() const { return m_rectsRead; }
    // Destination and line size of the last readCurrentPlane: whether an
    // operation let the device write straight into the caller's buffer.
    const void* lastPlaneReadDst() const { return m_lastReadDst; }
    long lastPlaneReadLineSize() const { return m_lastReadLineSize; }

    // --- slots -----------------------------------------------------------------
    bool open(OpenMode mode) override;
    bool close() override;
    const void* memoryMappedPlane() const override;
    bool isTiled(long* tileWidth, long* tileHeight) const override;
    bool isStriped(long* rowsPerStrip) const override;
    Interpretation interpretation() const override { return m_layout.interpretation; }
    DataFormat dataFormat() const override { return m_layout.dataFormat; }
    long width() const override { return m_layout.width; }
    long height() const override { return m_layout.height; }
    long bitsPerComponentUsed() const override { return m_layout.bitsUsed; }
    long bitsPerComponentStored() const override { return m_layout.bitsStored; }
    long componentsPerPixel() const override { return m_layout.componentsPerPixel; }
    long lineAlignment() const override { return m_layout.lineAlignment; }
    long planes() const override { return m_layout.planes; }
    long currentPlane() const override { return m_plane; }
    void setCurrentPlane(long plane) override;
    long currentTileX() const override { return m_tileX; }
    long currentTileY() const override { return m_tileY; }
    void setCurrentTile(long x, long y) override;
    long currentStrip() const override { return m_strip; }
    void setCurrentStrip(long row) override;
    void readCurrentPlane(void* dst, long dstLineSize) override;
    void readCurrentTile(void* dst, long dstLineSize) override;
    void readCurrentStrip(void* dst, long dstLineSize) override;
    void writeCurrentPlane(const void* src, long srcLineSize) override;
    void writeCurrentTile(const void* src, long srcLineSize) override;
    void writeCurrentStrip(const void* src, long srcLineSize) override;
    void readCurrentPlaneRect(void* dst, long dstLineSize, const Zov::Rectangle& rect) override;
    void writeCurrentPlaneRect(const void* src, long srcLineSize, const Zov::Rectangle& rect) override;

private:
    // Copies the region [x0, x1) x [y0, y1) of the current plane (x0, y0 >= 0),
    // cut at the frame's right and bottom edges, from or to buf, region row r
    // at buf + r * lineSize.
    void copyRegion(bool toPlane, void* buf, long lineSize, long x0, long y0, long x1, long y1);
    void requireReadable() const;
    void requireWritable() const;
    std::vector<unsigned char>& current();
    long pixelBytes() const { return m_sampleBytes * m_layout.componentsPerPixel; }

    Layout m_layout;                                 // geometry and access kinds
    long m_sampleBytes = 0;                          // bytes of one sample (stored bits)
    long m_lineSize = 0;                             // plane line size
    std::vector<std::vector<unsigned char>> m_planes; // plane storage, empty without valid geometry
    long m_plane = 0;                                // current plane
    long m_tileX = 0;                                // first column of the selected tile
    long m_tileY = 0;                                // first row of the selected tile
    long m_strip = 0;                                // first row of the selected strip
    Calls m_calls;                                   // slot call counts
    std::vector<long> m_planesRead;                  // current plane at each plane read
    std::vector<long> m_planesWritten;               // current plane at each plane write
    std::vector<Zov::Rectangle> m_rectsRead;         // rectangles asked for
    const void* m_lastReadDst = nullptr;             // dst of the last plane read
    long m_lastReadLineSize = 0;                     // its line size
};

} // namespace ZovTest
