#include "qv5/ChunkIo_p.h"

#include "io/CheckedArithmetic.h"
#include "io/Pieces_p.h"
#include "qv5/Qv5Format.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace Zov {

using namespace Qv5Format;

namespace {

constexpr char kMsgBadHeader[] = "error reading chunk header";
constexpr char kMsgShortWrite[] = "Could not write all data";

// Zeros enough for the padding to the next chunk position.
constexpr char kZeros[kChunkAlignment] = {};

} // namespace

ChunkIo::ChunkIo(IoDevice* device, bool mappingsSurviveGrowth)
    : m_device(device), m_mappingsSurviveGrowth(mappingsSurviveGrowth)
{
}

void ChunkIo::requireOpen() const
{
    if (mode() == 0)
        throw std::logic_error("device is not open");
}

void ChunkIo::requireReadable() const
{
    if (!readable())
        throw std::logic_error("device is not readible");
}

void ChunkIo::requireWritable() const
{
    if (!writable())
        throw std::logic_error("device is not writable");
}

void ChunkIo::opened()
{
    m_readOnlySize = -1;
    m_writeEnd = -1;
}

long ChunkIo::deviceSize()
{
    if (writable())
        return m_device->size();
    if (m_readOnlySize < 0)
        m_readOnlySize = m_device->size();
    return m_readOnlySize;
}

size_t ChunkIo::readAt(long position, void* dst, size_t n)
{
    return m_device->readAt(position, dst, n);
}

size_t ChunkIo::readAt(long position, const ::iovec* pieces, int count)
{
    return m_device->readPiecesAt(position, pieces, count);
}

size_t ChunkIo::writeAt(long position, const void* src, size_t n)
{
    const ::iovec piece{const_cast<void*>(src), n};
    return writeAt(position, &piece, 1);
}

size_t ChunkIo::writeAt(long position, const ::iovec* pieces, int count)
{
    if (!positioned()) {
        // An append stream writes at its end whatever the position.
        m_writeEnd = -1;
        if (m_device->pos() != position)
            m_device->seek(position, IoDevice::Begin);
        return pieces::transfer(pieces, count, [this](void* src, size_t n) { return m_device->writeData(src, n); });
    }
    size_t written = 0;
    try {
        written = m_device->writePiecesAt(position, pieces, count);
    } catch (...) {
        // Any of the bytes may have landed: the data counts as reaching
        // their end, so nothing appended later lands inside them (a writer
        // that gives them back cuts the device and sets the end again).
        if (m_writeEnd >= 0)
            m_writeEnd = std::max(m_writeEnd, position + long(pieces::totalLength(pieces, count)));
        throw;
    }
    if (m_writeEnd >= 0)
        m_writeEnd = std::max(m_writeEnd, position + long(written));
    return written;
}

bool ChunkIo::readHeader(long position, ChunkHeader* header)
{
    // A position from a map entry may be anything the file says: one before
    // the file's start is no header, like one past its end.
    if (position < 0)
        return false;
    unsigned char raw[kChunkHeaderSize];
    if (readAt(position, raw, sizeof raw) != sizeof raw)
        return false;
    return checkHeader(position, raw, header);
}

bool ChunkIo::readHeader(long position, const std::string& name, ChunkHeader* header, bool* named)
{
    if (position < 0)
        return false;
    // The header and the name behind it with the zero byte that ends it.
    unsigned char raw[kChunkHeaderSize + 64];
    const size_t wanted = std::min(sizeof raw, kChunkHeaderSize + name.size() + 1);
    const size_t got = readAt(position, raw, wanted);
    if (got < kChunkHeaderSize || !checkHeader(position, raw, header))
        return false;
    *named = name.size() + 1 + kChunkHeaderSize <= sizeof raw
             && namesChunk(*header, reinterpret_cast<const char*>(raw) + kChunkHeaderSize, got - kChunkHeaderSize,
                           name);
    return true;
}

bool ChunkIo::checkHeader(long position, const unsigned char* raw, ChunkHeader* header)
{
    header->magic = loadU32(raw);
    header->nameLength = loadU32(raw + 4);
    header->dataLength = loadU64(raw + 8);
    if (header->magic != kChunkMagic || header->nameLength == 0)
        return false;
    // The lengths drive allocations and reads: the whole chunk must lie in
    // the bytes actually present, or the header is no valid header.
    if (header->dataLength > uint64_t(LONG_MAX))
        return false;
    uint64_t end = 0;
    if (addOverflows(uint64_t(position), uint64_t(kChunkHeaderSize) + header->nameLength, &end)
        || addOverflows(end, header->dataLength, &end))
        return false;
    const long size = deviceSize();
    return size >= 0 && end <= uint64_t(size);
}

bool ChunkIo::namesChunk(const ChunkHeader& header, const char* area, size_t available, const std::string& name)
{
    const size_t n = name.size();
    if (header.nameLength < n)
        return false;
    const bool ended = header.nameLength > n; // a zero byte must follow the name inside the area
    return available >= n + (ended ? 1 : 0) && std::memcmp(area, name.data(), n) == 0 && (!ended || area[n] == '\0');
}

ChunkIo::ChunkHeader ChunkIo::checkNamedHeader(long position, const unsigned char* raw, size_t got,
                                               const std::string& name)
{
    ChunkHeader header;
    if (got < kChunkHeaderSize || !checkHeader(position, raw, &header)
        || !namesChunk(header, reinterpret_cast<const char*>(raw) + kChunkHeaderSize, got - kChunkHeaderSize, name))
        throw std::runtime_error(kMsgBadHeader);
    return header;
}

bool ChunkIo::readName(long position, const ChunkHeader& header, std::string* name)
{
    std::string area(header.nameLength, '\0'); // inside the device (a valid header)
    if (readAt(position + long(kChunkHeaderSize), area.data(), area.size()) != area.size())
        return false;
    area.resize(::strnlen(area.data(), area.size()));
    *name = std::move(area);
    return true;
}

ChunkIo::Extent ChunkIo::locate(long position, const std::string& name)
{
    // The header and the name behind it with the zero byte that ends it:
    // on the stack for every name this system writes.
    const size_t wanted = kChunkHeaderSize + name.size() + 1;
    unsigned char local[kChunkHeaderSize + 64];
    ByteBuffer large;
    unsigned char* raw = local;
    if (wanted > sizeof local) {
        large.resize(wanted);
        raw = reinterpret_cast<unsigned char*>(large.data());
    }
    const size_t got = position < 0 ? 0 : readAt(position, raw, wanted);
    const ChunkHeader header = checkNamedHeader(position, raw, got, name);
    return Extent{chunkDataStart(position, header.nameLength), header.dataLength};
}

ByteBuffer ChunkIo::readChunk(long position, std::string* name, const std::string* expected)
{
    requireReadable();
    ChunkHeader header;
    std::string chunkName;
    if (!readHeader(position, &header) || !readName(position, header, &chunkName)
        || (expected && chunkName != *expected)) {
        if (name)
            name->clear();
        return ByteBuffer();
    }
    ByteBuffer data(size_t(header.dataLength)); // bounded by the device's size
    if (!data.empty()
        && readAt(chunkDataStart(position, header.nameLength), data.data(), data.size()) != data.size())
        throw std::runtime_error("error reading chunk data");
    if (name)
        *name = std::move(chunkName);
    return data;
}

size_t ChunkIo::readChunk(long position, std::string* name, void* buffer, size_t size)
{
    requireReadable();
    ChunkHeader header;
    if (!readHeader(position, &header) || (name && !readName(position, header, name))) {
        if (name)
            name->clear();
        return 0;
    }
    const size_t n = size_t(std::min<uint64_t>(size, header.dataLength));
    if (n == 0)
        return 0;
    return readAt(chunkDataStart(position, header.nameLength), buffer, n);
}

bool ChunkIo::readInto(long position, int64_t mapLength, const std::string& name, size_t skip, void* dst, size_t n,
                       Extent* extent)
{
    requireOpen();
    uint64_t wanted = 0;
    if (position < 0 || addOverflows(uint64_t(skip), uint64_t(n), &wanted))
        throw std::runtime_error(kMsgBadHeader);
    // This system's writers pad the name area so that the data ends on a
    // chunk boundary: the map's data length predicts where the data starts,
    // and the header with its name area and the data come in one read. The
    // header's own name length decides all the same; a chunk laid out
    // otherwise is read once more from where its data starts.
    uint64_t nameArea = name.size(), padding = 0;
    if (namePadding(name.size(), mapLength >= 0 ? uint64_t(mapLength) : wanted, &padding, nullptr))
        nameArea += padding;
    for (int attempt = 0;; ++attempt) {
        // Where the data starts inside the chunk, then skip. Bounded: a
        // predicted name area is at most a chunk boundary long, a header's
        // lies inside the byte device; the map's position, which may be
        // anything, takes no part in the sum.
        const size_t head = size_t(chunkDataStart(0, nameArea)) + skip;
        m_head.resize(head); // filled by the read
        const ::iovec pieces[2] = {{m_head.data(), head}, {dst, n}};
        const size_t got = readAt(position, pieces, n > 0 ? 2 : 1);
        // The same read brought the name area behind the header, at least
        // the name and the zero that ends it (a predicted area is the name
        // and 20 zeros or more; a header's own lies in the bytes the file
        // holds), so the name check costs no read of its own.
        const ChunkHeader header =
            checkNamedHeader(position, reinterpret_cast<const unsigned char*>(m_head.data()), std::min(got, head), name);
        *extent = Extent{chunkDataStart(position, header.nameLength), header.dataLength};
        if (header.dataLength < wanted)
            return false;
        if (header.nameLength != nameArea && attempt == 0) {
            nameArea = header.nameLength;
            continue;
        }
        // The file ends inside the chunk: cut since its size was taken, so
        // the chunk does not lie in the bytes present, which is what an
        // invalid header means. Nothing read is handed out.
        if (header.nameLength != nameArea || got < head + n)
            throw std::runtime_error(kMsgBadHeader);
        return true;
    }
}

long ChunkIo::dataEnd()
{
    if (m_writeEnd < 0)
        m_writeEnd = m_device->size();
    return m_writeEnd;
}

long ChunkIo::chunkPlace(long* end)
{
    requireWritable();
    if (positioned()) {
        // The end as our own writes left it: no seek and no size asked per
        // chunk.
        *end = dataEnd();
        return alignToChunk(*end);
    }
    m_device->seek(0, IoDevice::End);
    *end = m_device->pos();
    return alignToChunk(*end);
}

long ChunkIo::newChunk()
{
    long end = 0;
    const long aligned = chunkPlace(&end);
    const size_t gap = size_t(aligned - end);
    if (gap > 0 && writeAt(end, kZeros, gap) != gap)
        throw std::runtime_error(kMsgShortWrite);
    return aligned;
}

long ChunkIo::writeChunk(long position, const std::string& name, const ::iovec* parts, int count, size_t gap,
                         size_t size)
{
    if (count > 0)
        size = pieces::totalLength(parts, count);
    if (size == 0)
        throw std::invalid_argument("size is zero");
    requireWritable();
    if (position % kChunkAlignment != 0)
        throw std::logic_error("chunkStart is not properly aligned");
    if (count > 2)
        throw std::logic_error("too many chunk parts");
    uint64_t padding = 0, chunkSize = 0;
    if (!namePadding(name.size(), size, &padding, &chunkSize) || name.size() + padding > UINT32_MAX
        || chunkSize > uint64_t(LONG_MAX) - uint64_t(position < 0 ? 0 : position))
        throw std::invalid_argument("chunk is too large");

    // The zeros before the chunk, its header, name and (with data) the
    // padding and the data go out in one write.
    const bool withData = count > 0;
    const long dataStart = chunkDataStart(position, name.size() + padding);
    ByteBuffer head(kChunkHeaderSize + name.size() + (withData ? size_t(padding) : 0));
    std::memset(head.data(), 0, head.size());
    storeU32(head.data(), kChunkMagic);
    storeU32(head.data() + 4, uint32_t(name.size() + padding));
    storeU64(head.data() + 8, size);
    std::memcpy(head.data() + kChunkHeaderSize, name.data(), name.size());
    ::iovec pieces[pieces::kMaxPieces];
    int pieceCount = 0;
    if (gap > 0)
        pieces[pieceCount++] = {const_cast<char*>(kZeros), gap};
    pieces[pieceCount++] = {head.data(), head.size()};
    for (int i = 0; i < count; ++i)
        pieces[pieceCount++] = parts[i];
    if (writeAt(position - long(gap), pieces, pieceCount) != gap + head.size() + (withData ? size : 0))
        throw std::runtime_error(kMsgShortWrite);
    if (withData)
        return dataStart;
    // A reservation: only the chunk's last byte is written, so the file
    // reaches the chunk's end; the rest reads as zero.
    const char zero = 0;
    if (writeAt(dataStart + long(size) - 1, &zero, 1) != 1)
        throw std::runtime_error(kMsgShortWrite);
    return dataStart;
}

char* ChunkIo::map(long offset, size_t length)
{
    // A growable memory buffer open for writing moves its bytes when a later
    // chunk is appended, which would leave a mapping dangling: only a file's
    // mapping (whose pages stay valid while the file grows) or a buffer that
    // cannot grow is handed out. The caller then works through the device.
    if (writable() && !m_mappingsSurviveGrowth)
        return nullptr;
    return m_device->map(offset, length);
}

bool ChunkIo::cutTo(long size) noexcept
{
    if (!m_device->truncateTo(size))
        return false;
    if (m_writeEnd > size)
        m_writeEnd = size;
    return true;
}

} // namespace Zov
