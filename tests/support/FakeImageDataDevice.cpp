/*
 * Keeps a frame's planes in plain byte vectors and serves them through the device slots. The
 * constructor sizes the storage from the validated geometry; the setCurrent calls then select a
 * plane, tile or strip, and the read and write slots act on that selection. Each transfer slot
 * counts the call, checks mode and storage, and leaves the copying to copyRegion, which does all
 * the clipping. Because counting comes first, a call that ends in an exception is counted too.
 */
#include "support/FakeImageDataDevice.h"

#include "io/FrameGeometry.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ZovTest {

FakeImageDataDevice::FakeImageDataDevice(const Layout& layout) : m_layout(layout)
{
    try {
        const Zov::FrameGeometry g = Zov::FrameGeometry::validate(
            layout.width, layout.height, layout.bitsUsed, layout.bitsStored,
            layout.componentsPerPixel, layout.planes, layout.lineAlignment);
        // Geometry can be valid and still too large to allocate: above 1 GiB a plane or 4096
        // planes, the object is left without storage, just as for invalid geometry.
        if (g.planeBytes > (long(1) << 30) || g.planes > 4096)
            return; // a test about sizes, not one to allocate for
        m_sampleBytes = g.bytesPerComponent;
        m_lineSize = g.planeLineSize;
        m_planes.assign(size_t(g.planes), std::vector<unsigned char>(size_t(g.planeBytes), 0));
    } catch (const std::runtime_error&) {
        // hostile geometry: no storage
    }
}

FakeImageDataDevice::~FakeImageDataDevice() = default;

uint64_t FakeImageDataDevice::sample(long plane, long x, long y, long component) const
{
    const auto& p = planeBytes(plane);
    // With 2-byte samples, 2 components and a line size of 16, component 1 of pixel x = 1 in row 2
    // lies at 2 * 16 + (1 * 2 + 1) * 2 = 38.
    const size_t at = size_t(y * m_lineSize + (x * m_layout.componentsPerPixel + component) * m_sampleBytes);
    uint64_t v = 0;
    // Runs from the highest byte down, so that the byte at the lowest address ends up lowest:
    // stored bytes 34 12 give 0x1234.
    for (long b = m_sampleBytes - 1; b >= 0; --b)
        v = (v << 8) | p.at(at + size_t(b));
    return v;
}

void FakeImageDataDevice::setSample(long plane, long x, long y, long component, uint64_t value)
{
    auto& p = planeBytes(plane);
    const size_t at = size_t(y * m_lineSize + (x * m_layout.componentsPerPixel + component) * m_sampleBytes);
    // Bits of value above the sample's width are dropped: 0x1234 in a 1-byte sample stores 34.
    for (long b = 0; b < m_sampleBytes; ++b)
        p.at(at + size_t(b)) = static_cast<unsigned char>(value >> (8 * b));
}

void FakeImageDataDevice::setFloatSample(long plane, long x, long y, long component, float value)
{
    uint32_t bits;
    // Copies the bit pattern rather than converting the number: 1.0f becomes 0x3F800000. The frame
    // needs 4-byte samples, since a narrower one keeps only the low bytes of the pattern.
    std::memcpy(&bits, &value, sizeof bits);
    setSample(plane, x, y, component, bits);
}

void FakeImageDataDevice::fill(const std::function<uint64_t(long, long, long, long)>& value)
{
    // Bounded by the planes that are stored, not by the layout, so filling a device without
    // storage does nothing.
    for (long p = 0; p < long(m_planes.size()); ++p)
        for (long y = 0; y < m_layout.height; ++y)
            for (long x = 0; x < m_layout.width; ++x)
                for (long c = 0; c < m_layout.componentsPerPixel; ++c)
                    setSample(p, x, y, c, value(p, x, y, c));
}

void FakeImageDataDevice::resetCalls()
{
    // Clears only the records; pixels, open mode and the selected plane, tile and strip stay as
    // they are.
    m_calls = Calls();
    m_planesRead.clear();
    m_planesWritten.clear();
    m_rectsRead.clear();
    m_lastReadDst = nullptr;
    m_lastReadLineSize = 0;
}

bool FakeImageDataDevice::open(OpenMode mode)
{
    ++m_calls.open;
    return IoImageDataDevice::open(mode);
}

bool FakeImageDataDevice::close()
{
    ++m_calls.close;
    return IoImageDataDevice::close();
}

const void* FakeImageDataDevice::memoryMappedPlane() const
{
    // Without storage the lookup below would throw, so null is returned instead. The pointer
    // belongs to the plane current now; after setCurrentPlane it has to be asked for again.
    if (!m_layout.inMemory || !hasStorage())
        return nullptr;
    return m_planes.at(size_t(m_plane)).data();
}

bool FakeImageDataDevice::isTiled(long* tileWidth, long* tileHeight) const
{
    if (m_layout.tileWidth <= 0 || m_layout.tileHeight <= 0)
        return false;
    // Either pointer may be null, which lets the tile slots use this as a plain check.
    if (tileWidth)
        *tileWidth = m_layout.tileWidth;
    if (tileHeight)
        *tileHeight = m_layout.tileHeight;
    return true;
}

bool FakeImageDataDevice::isStriped(long* rowsPerStrip) const
{
    if (m_layout.rowsPerStrip <= 0)
        return false;
    if (rowsPerStrip)
        *rowsPerStrip = m_layout.rowsPerStrip;
    return true;
}

void FakeImageDataDevice::setCurrentPlane(long plane)
{
    ++m_calls.setCurrentPlane;
    // Checked against the layout, so a plane can be selected even without storage; the read or
    // write that follows is what fails.
    if (plane < 0 || plane >= m_layout.planes)
        throw std::logic_error("FakeImageDataDevice: no such plane");
    m_plane = plane;
}

void FakeImageDataDevice::setCurrentTile(long x, long y)
{
    ++m_calls.setCurrentTile;
    if (!isTiled(nullptr, nullptr))
        throw std::logic_error("FakeImageDataDevice: not tiled");
    // Integer division rounds down to the tile's first column: with tiles 16 wide, x = 37 selects
    // 32. Any pixel inside a tile therefore selects it.
    m_tileX = (x / m_layout.tileWidth) * m_layout.tileWidth;
    m_tileY = (y / m_layout.tileHeight) * m_layout.tileHeight;
}

void FakeImageDataDevice::setCurrentStrip(long row)
{
    ++m_calls.setCurrentStrip;
    if (!isStriped(nullptr))
        throw std::logic_error("FakeImageDataDevice: not striped");
    m_strip = (row / m_layout.rowsPerStrip) * m_layout.rowsPerStrip;
}

void FakeImageDataDevice::requireReadable() const
{
    if (!(openMode() & Read))
        throw std::logic_error("FakeImageDataDevice: not readable");
    if (!hasStorage())
        throw std::logic_error("FakeImageDataDevice: no storage");
}

void FakeImageDataDevice::requireWritable() const
{
    if (!(openMode() & Write))
        throw std::logic_error("FakeImageDataDevice: not writable");
    if (!hasStorage())
        throw std::logic_error("FakeImageDataDevice: no storage");
}

std::vector<unsigned char>& FakeImageDataDevice::current()
{
    return m_planes.at(size_t(m_plane));
}

void FakeImageDataDevice::copyRegion(bool toPlane, void* buf, long lineSize, long x0, long y0, long x1,
                                     long y1)
{
    // Callers pass full tile, strip or rectangle ends and rely on this cut. In a frame 10 rows
    // high, the strip of 4 rows starting at row 8 asks for rows up to 12 and gets 8 and 9.
    x1 = std::min(x1, m_layout.width);
    y1 = std::min(y1, m_layout.height);
    // A region that starts past the edge copies nothing and leaves the buffer untouched.
    if (x0 >= x1 || y0 >= y1)
        return;
    auto& plane = current();
    // Only pixel bytes are copied, so padding at the end of a line stays unchanged on both sides.
    const size_t n = size_t((x1 - x0) * pixelBytes());
    for (long y = y0; y < y1; ++y) {
        unsigned char* p = plane.data() + y * m_lineSize + x0 * pixelBytes();
        // Buffer rows count from the region's first row, plane rows from the frame's, so the
        // region always begins at the start of buf.
        char* b = static_cast<char*>(buf) + (y - y0) * lineSize;
        if (toPlane)
            std::memcpy(p, b, n);
        else
            std::memcpy(b, p, n);
    }
}

void FakeImageDataDevice::readCurrentPlane(void* dst, long dstLineSize)
{
    ++m_calls.readCurrentPlane;
    requireReadable();
    // Recorded after the check, so a refused read raises the count but leaves no entry here.
    m_planesRead.push_back(m_plane);
    m_lastReadDst = dst;
    m_lastReadLineSize = dstLineSize;
    copyRegion(false, dst, dstLineSize, 0, 0, m_layout.width, m_layout.height);
}

void FakeImageDataDevice::writeCurrentPlane(const void* src, long srcLineSize)
{
    ++m_calls.writeCurrentPlane;
    requireWritable();
    m_planesWritten.push_back(m_plane);
    // Casting const away is sound because copyRegion only reads from the buffer when toPlane is
    // true.
    copyRegion(true, const_cast<void*>(src), srcLineSize, 0, 0, m_layout.width, m_layout.height);
}

void FakeImageDataDevice::readCurrentStrip(void* dst, long dstLineSize)
{
    ++m_calls.readCurrentStrip;
    requireReadable();
    if (!isStriped(nullptr))
        throw std::logic_error("FakeImageDataDevice: not striped");
    copyRegion(false, dst, dstLineSize, 0, m_strip, m_layout.width, m_strip + m_layout.rowsPerStrip);
}

void FakeImageDataDevice::writeCurrentStrip(const void* src, long srcLineSize)
{
    ++m_calls.writeCurrentStrip;
    requireWritable();
    if (!isStriped(nullptr))
        throw std::logic_error("FakeImageDataDevice: not striped");
    copyRegion(true, const_cast<void*>(src), srcLineSize, 0, m_strip, m_layout.width,
               m_strip + m_layout.rowsPerStrip);
}

void FakeImageDataDevice::readCurrentTile(void* dst, long dstLineSize)
{
    ++m_calls.readCurrentTile;
    requireReadable();
    if (!isTiled(nullptr, nullptr))
        throw std::logic_error("FakeImageDataDevice: not tiled");
    // A whole tile always arrives; what lies outside the frame is zero.
    for (long r = 0; r < m_layout.tileHeight; ++r)
        std::memset(static_cast<char*>(dst) + r * dstLineSize, 0,
                    size_t(m_layout.tileWidth * pixelBytes()));
    // Overwrites the part of the zeroed tile that lies in the frame. With a frame 20 wide and
    // tiles 16 wide, the second tile gets 4 columns of pixels and its other 12 stay zero.
    copyRegion(false, dst, dstLineSize, m_tileX, m_tileY, m_tileX + m_layout.tileWidth,
               m_tileY + m_layout.tileHeight);
}

void FakeImageDataDevice::writeCurrentTile(const void* src, long srcLineSize)
{
    ++m_calls.writeCurrentTile;
    requireWritable();
    if (!isTiled(nullptr, nullptr))
        throw std::logic_error("FakeImageDataDevice: not tiled");
    // The source is still laid out as a whole tile with its own line size; the cut only skips the
    // pixels outside the frame.
    copyRegion(true, const_cast<void*>(src), srcLineSize, m_tileX, m_tileY,
               m_tileX + m_layout.tileWidth, m_tileY + m_layout.tileHeight);
}

void FakeImageDataDevice::readCurrentPlaneRect(void* dst, long dstLineSize, const Zov::Rectangle& rect)
{
    ++m_calls.readCurrentPlaneRect;
    requireReadable();
    // Kept as the caller gave it, before a whole-plane rectangle is replaced or an oversized one
    // is cut.
    m_rectsRead.push_back(rect);
    // In this case dst must have room for every row of the plane, whatever size the rectangle
    // names.
    if (rect.x < 0 || rect.y < 0 || rect.width < 1 || rect.height < 1)
        copyRegion(false, dst, dstLineSize, 0, 0, m_layout.width, m_layout.height);
    else
        copyRegion(false, dst, dstLineSize, rect.x, rect.y, rect.x + rect.width, rect.y + rect.height);
}

void FakeImageDataDevice::writeCurrentPlaneRect(const void* src, long srcLineSize,
                                                const Zov::Rectangle& rect)
{
    ++m_calls.writeCurrentPlaneRect;
    requireWritable();
    // Follows the same rule as the read, so an empty rectangle overwrites the entire plane instead
    // of writing nothing.
    if (rect.x < 0 || rect.y < 0 || rect.width < 1 || rect.height < 1)
        copyRegion(true, const_cast<void*>(src), srcLineSize, 0, 0, m_layout.width, m_layout.height);
    else
        copyRegion(true, const_cast<void*>(src), srcLineSize, rect.x, rect.y, rect.x + rect.width,
                   rect.y + rect.height);
}

} // namespace ZovTest
