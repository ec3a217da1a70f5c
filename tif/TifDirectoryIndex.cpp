#include "tif/TifDirectoryIndex.h"

#include "io/IoDevice.h"
#include "tif/TifBaseFormat.h"

#include <tiffio.h>

#include <cstring>
#include <exception>

namespace Zov {

bool TifDirectoryIndex::sameLayout(const TifFileDevice::Fields& a, const TifFileDevice::Fields& b)
{
    return a.width == b.width && a.length == b.length && a.bitsPerSample == b.bitsPerSample
        && a.storedBitsPerSample == b.storedBitsPerSample && a.sampleFormat == b.sampleFormat
        && a.samplesPerPixel == b.samplesPerPixel && a.planarConfig == b.planarConfig
        && a.photometric == b.photometric && a.tileWidth == b.tileWidth && a.tileLength == b.tileLength
        && a.rowsPerStrip == b.rowsPerStrip;
}

void TifDirectoryIndex::record(TIFF* tiff, uint64_t fileSize)
{
    Entry entry;
    entry.offset = TIFFCurrentDirOffset(tiff);
    TifFileDevice::Fields fields;
    bool readable = true;
    try {
        fields = TifFileDevice::BaseFormat::readFields(tiff);
    } catch (const std::exception&) {
        readable = false; // raised again when the directory is read
    }
    if (m_entries.empty()) {
        m_first = fields;
        m_firstValid = readable;
    }
    entry.sameLayout = readable && m_firstValid && sameLayout(fields, m_first);
    if (entry.sameLayout)
        entry.plane = TifStoredPlane::of(tiff, fields, 0, fileSize);
    m_entries.push_back(entry);
}

void TifDirectoryIndex::keepLayoutOf(const TifFileDevice::Fields& format)
{
    if (m_firstValid && sameLayout(m_first, format))
        return;
    for (Entry& e : m_entries) {
        e.sameLayout = false;
        e.plane = TifStoredPlane();
    }
}

int TifDirectoryIndex::select(TIFF* tiff, uint32_t d) const
{
    return TIFFSetSubDirectory(tiff, m_entries[d].offset);
}

bool TifDirectoryIndex::readStoredPlane(IoDevice& device, bool bigTiff, uint32_t d, void* dst, size_t dstLineSize)
{
    const Entry& e = m_entries[d];
    if (!e.sameLayout || !e.plane.read(device, dst, dstLineSize))
        return false;
    // Read after the plane: a writer puts a directory behind its strips, so
    // this continues where the plane's read ended.
    return entriesPresent(device, bigTiff, e.offset);
}

bool TifDirectoryIndex::entriesPresent(IoDevice& device, bool bigTiff, uint64_t offset)
{
    // Classic TIFF: a 2-byte count, 12-byte entries, a 4-byte link; BigTIFF:
    // 8, 20 and 8. The stored planes are taken only from files in the
    // machine's byte order, so the count needs no swapping.
    const size_t countBytes = bigTiff ? 8 : 2;
    const uint64_t entryBytes = bigTiff ? 20 : 12;
    const uint64_t linkBytes = bigTiff ? 8 : 4;
    unsigned char countField[8] = {};
    if (!TifStoredPlane::readAt(device, offset, countField, countBytes))
        return false;
    uint64_t count = 0;
    if (bigTiff) {
        std::memcpy(&count, countField, 8);
    } else {
        uint16_t c = 0;
        std::memcpy(&c, countField, 2);
        count = c;
    }
    // libtiff refuses directories of more entries than this anyway.
    if (count > 65535)
        return false;
    const size_t rest = size_t(count * entryBytes + linkBytes);
    m_scratch.resize(rest);
    return device.readData(m_scratch.data(), rest) == rest;
}

} // namespace Zov
