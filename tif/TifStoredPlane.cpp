/*
 * Decides whether a plane's stored bytes can stand in for its decoded rows, and reads them in one
 * go. The factory returns an empty plane as soon as one condition fails, and read then returns
 * false so the caller decodes instead.
 */
#include "tif/TifStoredPlane.h"

#include "io/IoDevice.h"
#include "tif/TifBaseFormat.h"

#include <tiffio.h>

#include <algorithm>
#include <climits>

namespace Zov {

TifStoredPlane TifStoredPlane::of(TIFF* tiff, const TifFileDevice::Fields& f, uint16_t sample, uint64_t fileSize)
{
    TifStoredPlane none;
    if (f.rgbaPath || f.compression != COMPRESSION_NONE || f.rowsPerStrip == 0 || f.length == 0
        || TIFFIsByteSwapped(tiff) || TIFFIsTiled(tiff))
        return none;
    uint16_t fillOrder = 0;
    if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder) || fillOrder != FILLORDER_MSB2LSB)
        return none;
    const uint64_t lineSize = TIFFScanlineSize64(tiff);
    if (lineSize == 0 || lineSize > uint64_t(SIZE_MAX)
        || !TifFileDevice::BaseFormat::storedRowsDelivered(f, size_t(lineSize), f.width))
        return none;
    // The strips of the plane must lie back to back, each exactly its rows.
    const uint32_t first = TIFFComputeStrip(tiff, 0, sample);
    const uint32_t stripCount = TIFFNumberOfStrips(tiff);
    const uint64_t start = TIFFGetStrileOffset(tiff, first);
    uint64_t next = start;
    uint32_t strip = first;
    // With 10 rows, 4 rows a strip and 100-byte lines, the strips must hold 400, 400 and 200
    // bytes, each starting where the one before ended.
    for (uint32_t row = 0; row < f.length; row += f.rowsPerStrip, ++strip) {
        const uint64_t bytes = uint64_t(std::min(f.rowsPerStrip, f.length - row)) * lineSize;
        if (strip >= stripCount || TIFFGetStrileOffset(tiff, strip) != next
            || TIFFGetStrileByteCount(tiff, strip) != bytes || next > UINT64_MAX - bytes)
            return none;
        next += bytes;
        if (f.length - row <= f.rowsPerStrip)
            break; // the last strip; row += rowsPerStrip could wrap
    }
    const uint64_t total = next - start;
    // The order matters: total is known not to exceed fileSize before it is subtracted. A
    // 1000-byte plane at offset 8 needs a file of at least 1008 bytes. The LONG_MAX limit is there
    // because readAt seeks with a long.
    if (total != uint64_t(f.length) * lineSize || total > uint64_t(SIZE_MAX) || start > uint64_t(LONG_MAX)
        || total > fileSize || start > fileSize - total)
        return none;
    TifStoredPlane plane;
    plane.m_offset = start;
    plane.m_length = total;
    plane.m_lineSize = size_t(lineSize);
    return plane;
}

bool TifStoredPlane::read(IoDevice& device, void* dst, size_t dstLineSize) const
{
    // One read lays the rows back to back, so a dst with padded rows (say 304 bytes apart for 300
    // stored) cannot be filled this way.
    if (empty() || !dst || dstLineSize != m_lineSize)
        return false;
    return readAt(device, m_offset, dst, size_t(m_length));
}

bool TifStoredPlane::readAt(IoDevice& device, uint64_t offset, void* dst, size_t n)
{
    if (offset > uint64_t(LONG_MAX))
        return false;
    if (device.pos() != long(offset))
        device.seek(long(offset), IoDevice::Begin);
    return device.readData(dst, n) == n;
}

} // namespace Zov
