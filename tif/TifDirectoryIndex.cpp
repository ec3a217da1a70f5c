#include "tif/TifDirectoryIndex.h"

#include "io/IoDevice.h"
#include "io/Tuning_p.h"
#include "tif/TifBaseFormat.h"
#include "tif/TifDirectoryChain.h"
#include "tif/TiffClient_p.h"

#include <tiffio.h>

#include <sys/uio.h>

#include <algorithm>
#include <climits>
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

void TifDirectoryIndex::record(TIFF* tiff)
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
    entry.compression = readable ? fields.compression : 0;
    if (entry.sameLayout) {
        TiffClient& client = TiffClient::of(tiff);
        const uint64_t fileSize = client.size();
        // A plane is read as stored only when every plane of its directory
        // can be: the planes of one directory share its strip layout.
        const unsigned planes = TifFileDevice::BaseFormat::planesOf(fields);
        std::vector<StoredPlane> stored;
        for (unsigned sample = 0; sample < planes; ++sample) {
            const StoredPlane plane = storedPlaneOf(tiff, fields, uint16_t(sample), fileSize);
            if (plane.length == 0)
                break;
            stored.push_back(plane);
        }
        if (stored.size() == planes) {
            entry.firstPlane = uint32_t(m_planes.size());
            entry.planeCount = planes;
            m_planes.insert(m_planes.end(), stored.begin(), stored.end());
            m_fileSize = fileSize;
            m_bigTiff = TIFFIsBigTIFF(tiff) != 0;
        }
    }
    m_entries.push_back(entry);
}

void TifDirectoryIndex::keepLayoutOf(const TifFileDevice::Fields& format)
{
    if (m_firstValid && sameLayout(m_first, format))
        return;
    for (Entry& e : m_entries) {
        e.sameLayout = false;
        e.planeCount = 0;
    }
    m_planes.clear();
}

int TifDirectoryIndex::select(TIFF* tiff, uint32_t d) const
{
    return TIFFSetSubDirectory(tiff, m_entries[d].offset);
}

bool TifDirectoryIndex::readStoredPlane(IoDevice& device, const TifFileDevice::Fields& format, uint32_t d,
                                        unsigned sample, void* dst, size_t dstLineSize)
{
    if (d >= m_entries.size() || !dst)
        return false;
    Entry& e = m_entries[d];
    // The planes were taken for the fields the walk read; a reader whose
    // fields were changed since decodes with the new ones.
    if (!e.sameLayout || sample >= e.planeCount || !sameLayout(format, m_first))
        return false;
    const StoredPlane& plane = m_planes[e.firstPlane + sample];
    if (dstLineSize != plane.lineSize)
        return false;
    // The entries are read along with the plane to confirm they are still
    // there. A writer puts a directory right behind its strips, so one read
    // usually brings both. Until the directory's size is known (its first
    // read), a guess of it is read and the rest only when it falls short.
    const size_t planeBytes = size_t(plane.length);
    const bool sized = e.end != 0;
    const uint64_t available = e.offset < m_fileSize ? m_fileSize - e.offset : 0;
    const size_t entryBytes = size_t(sized ? e.end - e.offset : std::min<uint64_t>(tuning::kTiffEntriesGuess, available));
    if (entryBytes == 0)
        return false;
    m_scratch.resize(entryBytes);
    size_t got = 0;
    if (e.offset == plane.offset + plane.length) {
        const ::iovec pieces[2] = {{dst, planeBytes}, {m_scratch.data(), entryBytes}};
        const size_t n = device.readPiecesAt(long(plane.offset), pieces, 2);
        if (n < planeBytes)
            return false;
        got = n - planeBytes;
    } else {
        if (device.readAt(long(plane.offset), dst, planeBytes) != planeBytes)
            return false;
        got = device.readAt(long(e.offset), m_scratch.data(), entryBytes);
    }
    if (sized)
        return got == entryBytes;
    const uint64_t end = entriesEnd(m_scratch.data(), got, e.offset);
    if (end == 0 || end > m_fileSize)
        return false;
    const size_t rest = size_t(end - e.offset);
    if (rest > got) {
        m_scratch.resize(rest);
        if (device.readAt(long(e.offset + got), m_scratch.data() + got, rest - got) != rest - got)
            return false;
    }
    e.end = end;
    return true;
}

TifDirectoryIndex::StoredPlane TifDirectoryIndex::storedPlaneOf(TIFF* tiff, const TifFileDevice::Fields& f,
                                                                uint16_t sample, uint64_t fileSize)
{
    const StoredPlane none;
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
    if (total != uint64_t(f.length) * lineSize || total > uint64_t(SIZE_MAX) || total > fileSize
        || start > fileSize - total || fileSize > uint64_t(LONG_MAX))
        return none;
    return StoredPlane{start, total, size_t(lineSize)};
}

uint64_t TifDirectoryIndex::entriesEnd(const char* head, size_t headBytes, uint64_t offset) const
{
    // libtiff publishes a directory's offset but not its entry count, so the
    // count is read here. Without it a read could confirm the entries only
    // by positioning libtiff at the directory, which parses every entry
    // anew for each frame. Only directories of a file in the machine's byte
    // order have stored planes.
    return TifDirectoryChain::directoryEnd(head, headBytes, offset, m_bigTiff, false);
}

} // namespace Zov
