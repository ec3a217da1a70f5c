#include "tif/TifDirectoryChain.h"

#include "io/IoDevice.h"
#include "io/Tuning_p.h"
#include "tif/TiffClient_p.h"

#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace Zov {

namespace {

// libtiff reads no directory of more entries (its "sanity check on
// directory count"), and reaches no directory past this many.
constexpr uint64_t kMostEntries = 4096;
constexpr size_t kMostDirectories = size_t(1) << 20;

// The private tags that carry the own flavour's metadata blobs.
constexpr uint16_t kFirstBlobTag = 65330;
constexpr uint16_t kLastBlobTag = 65333;

// Integers of the file's byte order.
class Order
{
public:
    explicit Order(bool swapped) : m_swapped(swapped) {}
    uint16_t u16(const char* p) const { return load<uint16_t>(p); }
    uint32_t u32(const char* p) const { return load<uint32_t>(p); }
    uint64_t u64(const char* p) const { return load<uint64_t>(p); }

private:
    static uint16_t swap(uint16_t v) { return __builtin_bswap16(v); }
    static uint32_t swap(uint32_t v) { return __builtin_bswap32(v); }
    static uint64_t swap(uint64_t v) { return __builtin_bswap64(v); }
    template <typename T>
    T load(const char* p) const
    {
        T v;
        std::memcpy(&v, p, sizeof v);
        return m_swapped ? swap(v) : v;
    }

    bool m_swapped;
};

// The bytes of a file in windows read through its byte device: the
// directories of a file of small pages lie a few hundred bytes apart, and
// one read brings hundreds of them. A window grows while the directories
// come one after the other and shrinks back where they lie far apart
// (large pages), so neither costs more reads, nor more bytes, than it must.
class Windows
{
public:
    Windows(IoDevice& device, uint64_t fileSize) : m_device(device), m_fileSize(fileSize) {}

    // The n bytes at offset when the window read last holds them, else null.
    const char* held(uint64_t offset, size_t n) const
    {
        if (offset >= m_start && offset - m_start <= m_valid && n <= m_valid - (offset - m_start))
            return m_bytes.get() + (offset - m_start);
        return nullptr;
    }

    // The n bytes at offset; null when they are not all in the file.
    const char* at(uint64_t offset, size_t n)
    {
        if (offset > m_fileSize || n > m_fileSize - offset)
            return nullptr;
        if (offset >= m_start && offset - m_start <= m_valid && n <= m_valid - (offset - m_start))
            return m_bytes.get() + (offset - m_start);
        const bool near = offset >= m_start && offset - m_start < m_valid + m_step;
        m_step = near ? std::min(m_step * 2, tuning::kTiffChainMostWindow) : tuning::kTiffChainLeastWindow;
        const size_t length = size_t(std::min<uint64_t>(std::max(n, m_step), m_fileSize - offset));
        if (m_capacity < length) {
            m_bytes.reset(new char[length]);
            m_capacity = length;
        }
        m_valid = m_device.readAt(long(offset), m_bytes.get(), length);
        m_start = offset;
        return m_valid >= n ? m_bytes.get() : nullptr;
    }

private:
    IoDevice& m_device;
    uint64_t m_fileSize;
    std::unique_ptr<char[]> m_bytes; // the window; its first m_valid bytes read
    size_t m_capacity = 0;           // bytes m_bytes holds
    size_t m_valid = 0;   // bytes of the window read from the file
    uint64_t m_start = 0; // the file offset of its first byte
    size_t m_step = tuning::kTiffChainLeastWindow; // bytes the next window reads at least
};

// Keeps for libtiff an entry's values held outside the entry (a strip
// array, a rational) when the window just read holds them too: libtiff
// fetches them as it reads the directory whole, and a writer mostly puts
// them beside it.
void keepValuesInWindow(TiffClient& client, const Windows& file, const Order& order, const char* entry, bool big)
{
    const int width = TIFFDataWidth(TIFFDataType(order.u16(entry + 2)));
    const uint64_t count = big ? order.u64(entry + 4) : order.u32(entry + 4);
    const uint64_t inEntry = big ? 8 : 4;
    if (width <= 0 || count == 0 || count > (uint64_t(1) << 32) || count * uint64_t(width) <= inEntry)
        return;
    const uint64_t bytes = count * uint64_t(width);
    const uint64_t at = big ? order.u64(entry + 12) : order.u32(entry + 8);
    if (bytes > tuning::kTiffKeptDirectoryBytes)
        return;
    if (const char* values = file.held(at, size_t(bytes)))
        client.keepFileBytes(at, values, size_t(bytes));
}

[[noreturn]] void damaged(TIFF* tiff, const std::string& reason)
{
    TiffClient& client = TiffClient::of(tiff);
    client.keepReason(reason);
    client.raiseDamaged("TIFFReadDirectory failed");
}

// An ImageWidth or ImageLength entry's value: one count held in the entry
// itself (the value field holds an offset only for longer values), of any
// integer type libtiff reads it from, within what it accepts (not
// negative, at most 32 bits); 8-byte types only where the entry holds them
// (BigTIFF).
bool sizeValue(const Order& order, uint16_t type, uint64_t count, const char* value, bool big, uint32_t& out)
{
    if (count != 1)
        return false;
    int64_t v = 0;
    switch (type) {
    case TIFF_BYTE: v = uint8_t(*value); break;
    case TIFF_SBYTE: v = int8_t(*value); break;
    case TIFF_SHORT: v = order.u16(value); break;
    case TIFF_SSHORT: v = int16_t(order.u16(value)); break;
    case TIFF_LONG: v = order.u32(value); break;
    case TIFF_SLONG: v = int32_t(order.u32(value)); break;
    case TIFF_LONG8:
        if (!big || order.u64(value) > UINT32_MAX)
            return false;
        v = int64_t(order.u64(value));
        break;
    case TIFF_SLONG8: v = big ? int64_t(order.u64(value)) : -1; break;
    default: return false;
    }
    if (v < 0 || v > int64_t(UINT32_MAX))
        return false;
    out = uint32_t(v);
    return true;
}

} // namespace

TifDirectoryChain::TifDirectoryChain(TIFF* tiff)
{
    TiffClient& client = TiffClient::of(tiff);
    const uint64_t fileSize = client.size();
    if (fileSize > uint64_t(LONG_MAX))
        damaged(tiff, "the file is too large for its byte device");
    const bool big = TIFFIsBigTIFF(tiff) != 0;
    const Order order(TIFFIsByteSwapped(tiff) != 0);
    const size_t countBytes = big ? 8 : 2;
    const size_t entryBytes = big ? 20 : 12;
    const size_t linkBytes = big ? 8 : 4;
    Windows file(*client.device(), fileSize);

    uint64_t offset = TIFFCurrentDirOffset(tiff);
    do {
        if (m_count == kMostDirectories)
            damaged(tiff, "the chain holds more directories than can be reached");
        const auto fail = [&](const std::string& what) {
            damaged(tiff, "directory " + std::to_string(m_count) + " at offset " + std::to_string(offset) + what);
        };
        const char* head = file.at(offset, countBytes);
        if (!head)
            fail(" lies past the end of the file");
        const uint64_t entries = big ? order.u64(head) : order.u16(head);
        if (entries > kMostEntries)
            fail(" holds " + std::to_string(entries) + " entries");
        client.keepFileBytes(offset, head, countBytes);
        const size_t rest = size_t(entries) * entryBytes + linkBytes;
        const char* body = file.at(offset + countBytes, rest);
        if (!body)
            fail(": its entries or its link to the next lie past the end of the file");
        client.keepFileBytes(offset + countBytes, body, rest);

        Directory d;
        d.offset = offset;
        bool hasWidth = false, hasLength = false;
        for (uint64_t e = 0; e < entries; ++e) {
            const char* entry = body + e * entryBytes;
            const uint16_t tag = order.u16(entry);
            keepValuesInWindow(client, file, order, entry, big);
            // Most entries are of no interest: only their tag is looked at.
            const bool size = tag == TIFFTAG_IMAGEWIDTH || tag == TIFFTAG_IMAGELENGTH;
            if (!size && (tag < kFirstBlobTag || tag > kLastBlobTag))
                continue;
            const uint16_t type = order.u16(entry + 2);
            const uint64_t count = big ? order.u64(entry + 4) : order.u32(entry + 4);
            const char* value = entry + (big ? 12 : 8);
            if (tag == TIFFTAG_IMAGEWIDTH && !hasWidth)
                hasWidth = sizeValue(order, type, count, value, big, d.width);
            else if (tag == TIFFTAG_IMAGELENGTH && !hasLength)
                hasLength = sizeValue(order, type, count, value, big, d.length);
            else if (!size && count != 0)
                d.blobs = true;
        }
        d.sized = hasWidth && hasLength;
        const char* link = body + entries * entryBytes;
        const uint64_t next = big ? order.u64(link) : order.u32(link);

        if (m_count == 0)
            m_first = d;
        else if (!d.sized || !m_first.sized || d.width != m_first.width || d.length != m_first.length)
            m_sameSize = false;
        m_last = d;
        ++m_count;
        if (!m_lookup.empty())
            m_lookup.insert(offset);
        m_offsets.push_back(offset);
        m_furthest = std::max(m_furthest, offset);
        offset = next;
    } while (offset != 0 && !met(offset));
    if (!m_first.sized)
        m_sameSize = false;
}

bool TifDirectoryChain::met(uint64_t offset)
{
    if (offset > m_furthest)
        return false;
    if (m_lookup.empty())
        m_lookup.insert(m_offsets.begin(), m_offsets.end());
    return m_lookup.count(offset) != 0;
}

uint64_t TifDirectoryChain::directoryEnd(const char* head, size_t headBytes, uint64_t offset, bool bigTiff,
                                         bool byteSwapped)
{
    const size_t countBytes = bigTiff ? 8 : 2;
    const uint64_t entryBytes = bigTiff ? 20 : 12;
    const uint64_t linkBytes = bigTiff ? 8 : 4;
    if (headBytes < countBytes)
        return 0;
    const Order order(byteSwapped);
    const uint64_t count = bigTiff ? order.u64(head) : order.u16(head);
    if (count > kMostEntries)
        return 0;
    return offset + countBytes + count * entryBytes + linkBytes;
}

} // namespace Zov
