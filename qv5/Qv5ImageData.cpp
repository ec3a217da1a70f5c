#include "qv5/Qv5ImageData.h"

#include "io/CheckedArithmetic.h"
#include "io/Exception.h"
#include "io/FrameGeometry.h"
#include "io/ParallelFor.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5Format.h"

#include <zlib.h>

#if ZOV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Zov {

using Frame = Qv5FileDevice::ImageData;

namespace {

constexpr char kMsgAlreadyOpen[] = "Qv5FileDevice::ImageData::open: already open";
constexpr char kMsgWriteDenied[] = "Qv5FileDevice::ImageData::open: write access denied";
constexpr char kMsgReadDenied[] = "Qv5FileDevice::ImageData::open: read access denied";
constexpr char kMsgCouldNotWriteChunk[] = "Qv5FileDevice::ImageData::open: could not write chunk";
constexpr char kMsgChunkTooShort[] = "Qv5FileDevice::ImageData::open: frame chunk is too short";
constexpr char kMsgAlreadyClosed[] = "Qv5FileDevice::ImageData::close: already closed";
constexpr char kMsgNotMappedOpen[] = "Qv5FileDevice::ImageData::memoryMappedPlane: not open";
constexpr char kMsgPlaneNotReadible[] = "Qv5FileDevice::ImageData::readCurrentPlane: not readible";
constexpr char kMsgPlaneNotWritable[] = "Qv5FileDevice::ImageData::writeCurrentPlane: not writable";
constexpr char kMsgStripNotReadible[] = "Qv5FileDevice::ImageData::readCurrentStrip: not readible";
constexpr char kMsgStripNotWritable[] = "Qv5FileDevice::ImageData::writeCurrentStrip: not writable";
constexpr char kMsgPlaneShortRead[] = "Qv5FileDevice::ImageData::readCurrentPlane: could not read all data";
constexpr char kMsgStripShortRead[] = "Qv5FileDevice::ImageData::readCurrentStrip: could not read all data";
// Rectangle writes share the strip write's text.
constexpr char kMsgShortWrite[] = "Qv5FileDevice::ImageData::writeCurrentStrip: could not write all data";
constexpr char kMsgInflateFailed[] = "QV5 ImageData: zlib uncompress failed";
constexpr char kMsgDeflateFailed[] = "zlib compress2 failed";
constexpr char kMsgIllegalCall[] = "Illegal call";
constexpr char kMsgNegativeLine[] = "Qv5FileDevice::ImageData: negative line size";
constexpr char kMsgColumnOutside[] = "Qv5FileDevice::ImageData: rectangle starts right of the frame";
constexpr char kMsgCallerTooLarge[] = "Qv5FileDevice::ImageData: caller's buffer size overflows";
constexpr char kMsgStripOutside[] = "Qv5FileDevice::ImageData: strip outside the frame";

// zlib's stream counters (avail_in, avail_out) are 32-bit: inputs and
// outputs are handed over in slices no larger than this, which also bounds
// the time between two polls of the abort flag.
constexpr size_t kInflateSlice = 65536;
// Planes up to this size are inflated in one call by libdeflate (several
// times faster than zlib); larger ones keep zlib's sliced inflate, so that
// the abort flag is polled while they inflate.
constexpr size_t kWholeInflateLimit = size_t(64) << 20;
// A worker thread pays off only for this many bytes of row copies. A copy
// from memory runs at several GB/s on one core, so a thread started per
// megabyte cost more than it saved: an 8 MiB plane copied by 8 fresh workers
// read 15-25 % slower than on the caller's thread alone.
constexpr size_t kMinBytesPerWorker = size_t(16) << 20;
// Contiguous transfers through the file go in blocks of about this size,
// with an abort poll between blocks.
constexpr size_t kFileBlockBytes = size_t(16) << 20;

// Copies one row, ANDing every 16-bit word with the mask when masked (the
// 9-15-bit overflow fix). A masked copy moves the whole words only: an odd
// last byte is left alone.
inline void copyRow(char* dst, const char* src, size_t n, bool masked, uint16_t mask)
{
    if (!masked) {
        std::memcpy(dst, src, n);
        return;
    }
    const size_t words = n / 2;
    for (size_t i = 0; i < words; ++i) {
        uint16_t v;
        std::memcpy(&v, src + 2 * i, 2);
        v = uint16_t(v & mask);
        std::memcpy(dst + 2 * i, &v, 2);
    }
}

inline void maskInPlace(char* p, size_t n, uint16_t mask)
{
    copyRow(p, p, n, true, mask);
}

// The zlib stream's state, ended on every way out.
class InflateStream
{
public:
    InflateStream()
    {
        // The version string only has to agree in its major digit with the
        // library's; "1.2.11" is what the format's writers have always passed.
        if (inflateInit_(&m_stream, "1.2.11", int(sizeof m_stream)) != Z_OK)
            throw std::runtime_error(kMsgInflateFailed);
    }
    ~InflateStream() { inflateEnd(&m_stream); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    z_stream* get() { return &m_stream; }

private:
    z_stream m_stream{};
};

#if ZOV_HAVE_LIBDEFLATE
// Inflates one whole zlib stream into out with libdeflate. The produced
// size is asked for: without it libdeflate refuses a stream that inflates
// short, which the format accepts (the rest of the plane reads as zero).
// Every libdeflate failure (bad data, a stream longer than out, no memory)
// is the one inflate error of the format. Returns the bytes produced.
size_t inflateWhole(const char* stream, size_t length, char* out, size_t capacity)
{
    struct Decompressor
    {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Decompressor() { libdeflate_free_decompressor(d); }
    } decompressor;
    if (!decompressor.d)
        throw std::runtime_error(kMsgInflateFailed);
    size_t produced = 0;
    if (libdeflate_zlib_decompress(decompressor.d, stream, length, out, capacity, &produced)
        != LIBDEFLATE_SUCCESS)
        throw std::runtime_error(kMsgInflateFailed);
    return produced;
}
#endif

} // namespace

struct Frame::RowSpan
{
    long first = 0;   // first frame row
    long end = 0;     // one past the last frame row
    long offset = 0;  // byte offset of the first copied byte within a row
    size_t bytes = 0; // bytes copied per row
};

Frame::ImageData(ChunkedDevice& container, const std::string& chunkName, long width, long height,
                 long bitsPerComponentUsed, long bitsPerComponentStored, long componentsPerPixel,
                 Interpretation interpretation, DataFormat dataFormat, Compression compression,
                 int compressionLevel)
    : m_container(container),
      m_chunkName(chunkName),
      m_width(width),
      m_height(height),
      m_bitsPerComponentUsed(bitsPerComponentUsed),
      m_bitsPerComponentStored(bitsPerComponentStored),
      m_componentsPerPixel(componentsPerPixel),
      m_dataFormat(dataFormat),
      m_interpretation(interpretation),
      m_compression(compression),
      m_compressionLevel(compressionLevel)
{
    setPropertyInt(ThreadCount, -1);
}

Frame::~ImageData()
{
    if (openMode() == 0)
        return;
    try {
        close();
    } catch (...) {
        // Destruction never raises; a mapping close could not release is
        // dropped with the frame (the byte device unmaps at its own end).
    }
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

bool Frame::open(OpenMode mode)
{
    if (openMode() != 0)
        throw std::logic_error(kMsgAlreadyOpen);
    const bool reading = (mode & Read) != 0;
    const bool writing = (mode & Write) != 0;
    if (!reading && !writing)
        return false; // nothing to open for; the frame stays closed
    if (writing && !m_container.isWritable())
        throw std::logic_error(kMsgWriteDenied);
    if (reading && !m_container.isReadible())
        throw std::logic_error(kMsgReadDenied);
    const bool chunkExists = m_container.hasChunk(m_chunkName, nullptr);
    if (reading && !writing && !chunkExists)
        return false;

    // The geometry comes from the file's attributes: checked before any
    // size is computed from it.
    const FrameGeometry geometry = FrameGeometry::validate(m_width, m_height, m_bitsPerComponentUsed,
                                                           m_bitsPerComponentStored, m_componentsPerPixel, 1,
                                                           m_lineAlignment);
    m_lineSize = geometry.planeLineSize;
    m_pixelBytes = geometry.pixelBytes;
    m_modified = false;
    m_planePending = false;
    m_plane = nullptr;
    m_dataOffset = -1;

    const int stored = m_compression == Lossless ? openCompressed(int(mode), chunkExists)
                                                 : openUncompressed(int(mode), chunkExists);
    IoImageDataDevice::open(OpenMode(stored));
    return true;
}

int Frame::openCompressed(int mode, bool chunkExists)
{
    const size_t planeBytes = size_t(m_lineSize) * size_t(m_height);
    ByteBuffer().swap(m_planeBuffer);
    if ((mode & Read) != 0 && chunkExists) {
        // A file nobody can write keeps its chunk's bytes for as long as the
        // frame is open: its mapping serves instead of a loaded copy, and
        // may be kept to defer the inflate.
        const bool fileFixed = (mode & Write) == 0 && !m_container.isWritable();
        char* mapped = nullptr;
        size_t length = 0;
        if (wantsMap(mode) || fileFixed)
            mapped = m_container.mapChunkData(m_chunkName, &length);
        if (mapped) {
            struct Unmap
            {
                ChunkedDevice& container;
                char* address;
                ~Unmap()
                {
                    if (!address)
                        return;
                    try {
                        container.unmapChunkData(address);
                    } catch (...) {
                    }
                }
            } unmap{m_container, mapped};
            if (length < Qv5Format::kFramePrefixSize)
                throw std::runtime_error(kMsgChunkTooShort);
            const char* stream = mapped + Qv5Format::kFramePrefixSize;
            const size_t streamLength = length - Qv5Format::kFramePrefixSize;
            if (fileFixed && planeBytes > 0 && planeBytes <= kWholeInflateLimit) {
                // The check reads the whole stream once, like an inflate:
                // the abort flag is polled on both sides.
                std::vector<StoredBlock> blocks;
                throwIfAborted();
                const bool stored = scanStoredStream(stream, streamLength, planeBytes, blocks);
                throwIfAborted();
                if (stored) {
                    m_storedBlocks = std::move(blocks);
                    m_storedStream = stream;
                    m_mappedChunk = std::exchange(unmap.address, nullptr);
                    // m_plane stays null until a read needs the buffer.
                    return mode & ~int(Mapped);
                }
            }
            inflateInto(stream, streamLength, planeBytes);
        } else {
            const ByteBuffer chunk = m_container.loadChunk(m_chunkName);
            if (chunk.size() < Qv5Format::kFramePrefixSize)
                throw std::runtime_error(kMsgChunkTooShort);
            inflateInto(chunk.data() + Qv5Format::kFramePrefixSize, chunk.size() - Qv5Format::kFramePrefixSize,
                        planeBytes);
        }
    } else {
        // The plane starts all zero, but it is not built yet: the first
        // transfer decides whether it needs zeros at all (a whole-plane
        // write overwrites every byte) or even a buffer (a whole-plane write
        // in the plane's own layout deflates straight from the caller's rows).
        // A zero-sized frame has no plane to build and never stores one.
        m_planePending = planeBytes > 0;
        return mode & ~int(Mapped);
    }
    m_plane = m_planeBuffer.data();
    // A compressed frame is never Mapped, although its pixels are in memory.
    return mode & ~int(Mapped);
}

void Frame::inflateInto(const char* stream, size_t length, size_t planeBytes)
{
    m_planeBuffer.resize(planeBytes); // left uninitialised: inflated, then the rest zeroed
    try {
        inflatePlane(stream, length);
    } catch (...) {
        ByteBuffer().swap(m_planeBuffer);
        throw;
    }
}

bool Frame::scanStoredStream(const char* stream, size_t length, size_t capacity, std::vector<StoredBlock>& blocks)
{
    // RFC 1950 and 1951. Every condition below is one that zlib's inflate
    // (and libdeflate) refuses; a stream passing them all inflates, so
    // deferring it cannot move an error from open to a read.
    blocks.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(stream);
    if (length < 2)
        return false;
    const unsigned cmf = s[0], flg = s[1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0)
        return false; // not deflate, a window above 32 KiB, a bad check or a preset dictionary
    size_t pos = 2, total = 0;
    for (bool last = false; !last;) {
        // Stored blocks only, so every block header starts on a byte: three
        // header bits, padding to the byte, LEN and its complement NLEN.
        if (length - pos < 5)
            return false;
        const unsigned header = s[pos];
        if (((header >> 1) & 3) != 0)
            return false; // a compressed (or invalid) block
        last = (header & 1) != 0;
        const size_t len = size_t(s[pos + 1]) | size_t(s[pos + 2]) << 8;
        const size_t nlen = size_t(s[pos + 3]) | size_t(s[pos + 4]) << 8;
        if (len != (~nlen & 0xFFFF))
            return false;
        pos += 5;
        if (length - pos < len || capacity - total < len)
            return false; // cut, or longer than the plane
        if (len > 0)
            blocks.push_back({pos, len});
        pos += len;
        total += len;
    }
    if (length - pos < 4)
        return false; // the checksum is missing; bytes after it are ignored, as inflate does
    const uint32_t expected = uint32_t(s[pos]) << 24 | uint32_t(s[pos + 1]) << 16 | uint32_t(s[pos + 2]) << 8
                              | uint32_t(s[pos + 3]);
    uint32_t adler = 1;
    for (const StoredBlock& b : blocks) {
#if ZOV_HAVE_LIBDEFLATE
        adler = libdeflate_adler32(adler, s + b.at, b.length);
#else
        adler = uint32_t(adler32(adler, s + b.at, uInt(b.length)));
#endif
    }
    return adler == expected;
}

void Frame::inflateStored(char* out) const
{
    size_t produced = 0;
    for (const StoredBlock& b : m_storedBlocks) {
        std::memcpy(out + produced, m_storedStream + b.at, b.length);
        produced += b.length;
    }
    // A stream that inflates short leaves the rest of the plane zero.
    const size_t planeBytes = size_t(m_lineSize) * size_t(m_height);
    if (produced < planeBytes)
        std::memset(out + produced, 0, planeBytes - produced);
}

void Frame::inflateDeferredPlane(bool pollAbort)
{
    if (pollAbort)
        throwIfAborted();
    ByteBuffer plane(size_t(m_lineSize) * size_t(m_height));
    inflateStored(plane.data());
    m_planeBuffer.swap(plane);
    m_plane = m_planeBuffer.data();
    m_storedStream = nullptr;
    std::vector<StoredBlock>().swap(m_storedBlocks);
    m_container.unmapChunkData(std::exchange(m_mappedChunk, nullptr));
}

int Frame::openUncompressed(int mode, bool chunkExists)
{
    const size_t planeBytes = size_t(m_lineSize) * size_t(m_height);
    const size_t needed = planeBytes + Qv5Format::kFramePrefixSize;
    if ((mode & Write) != 0 && !chunkExists) {
        // Reserve the chunk: it reads as zeros until written in place.
        if (m_container.storeChunk(m_chunkName, nullptr, needed) < needed)
            throw std::logic_error(kMsgCouldNotWriteChunk);
    }
    if (wantsMap(mode)) {
        size_t length = 0;
        char* mapped = m_container.mapChunkData(m_chunkName, &length);
        if (mapped) {
            if (length < needed) {
                m_container.unmapChunkData(mapped);
                throw std::runtime_error(kMsgChunkTooShort);
            }
            m_mappedChunk = mapped;
            m_plane = mapped + Qv5Format::kFramePrefixSize;
            return (mode & ~int(Mapped)) | int(Mapped);
        }
    }
    long offset = 0, length = 0;
    m_container.chunkDataExtent(m_chunkName, &offset, &length);
    if (length < 0 || size_t(length) < needed)
        throw std::runtime_error(kMsgChunkTooShort);
    m_dataOffset = offset + long(Qv5Format::kFramePrefixSize);
    return mode & ~int(Mapped);
}

bool Frame::close()
{
    if (openMode() == 0)
        throw std::logic_error(kMsgAlreadyClosed);
    if (m_compression == Lossless) {
        // A failure here leaves the frame open with its plane intact, so the
        // caller may close again.
        if ((!m_planeBuffer.empty() || !m_deflatedBlock.empty()) && m_modified)
            storeCompressedPlane();
        ByteBuffer().swap(m_planeBuffer);
        ByteBuffer().swap(m_deflatedBlock);
        m_planePending = false;
    }
    char* mapped = std::exchange(m_mappedChunk, nullptr);
    m_storedStream = nullptr;
    std::vector<StoredBlock>().swap(m_storedBlocks);
    m_plane = nullptr;
    m_dataOffset = -1;
    m_modified = false;
    IoImageDataDevice::close();
    if (mapped)
        m_container.unmapChunkData(mapped);
    return true;
}

void Frame::inflatePlane(const char* stream, size_t length)
{
    // zUncompress. An empty plane still gets one byte of output room, so a
    // stream of one byte inflates and a longer one fails as too long.
    char scratch = 0;
    char* out = m_planeBuffer.empty() ? &scratch : m_planeBuffer.data();
    const size_t capacity = m_planeBuffer.empty() ? 1 : m_planeBuffer.size();

#if ZOV_HAVE_LIBDEFLATE
    if (capacity <= kWholeInflateLimit) {
        // One call without polls: the abort flag is checked on both sides.
        throwIfAborted();
        const size_t produced = inflateWhole(stream, length, out, capacity);
        throwIfAborted();
        if (!m_planeBuffer.empty() && produced < m_planeBuffer.size())
            std::memset(m_planeBuffer.data() + produced, 0, m_planeBuffer.size() - produced);
        return;
    }
#endif

    InflateStream inflater;
    z_stream* zs = inflater.get();
    size_t outGiven = 0, inGiven = 0;
    int result = Z_OK;
    do {
        throwIfAborted();
        if (zs->avail_out == 0) {
            const size_t step = std::min(kInflateSlice, capacity - outGiven);
            zs->next_out = reinterpret_cast<Bytef*>(out + outGiven);
            zs->avail_out = uInt(step);
            outGiven += step;
        }
        if (zs->avail_in == 0) {
            const size_t step = std::min(kInflateSlice, length - inGiven);
            zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream + inGiven));
            zs->avail_in = uInt(step);
            inGiven += step;
        }
        result = inflate(zs, Z_NO_FLUSH);
    } while (result == Z_OK);
    if (result != Z_STREAM_END)
        throw std::runtime_error(kMsgInflateFailed);
    // A stream that inflates short leaves the rest of the plane zero.
    const size_t produced = size_t(zs->total_out);
    if (!m_planeBuffer.empty() && produced < m_planeBuffer.size())
        std::memset(m_planeBuffer.data() + produced, 0, m_planeBuffer.size() - produced);
}

bool Frame::deflateBlock(const char* plane, size_t planeBytes, ByteBuffer& block) const
{
    // One compress2 call over the whole plane with the whole bound as its
    // output: deflate's block boundaries depend on how its output is handed
    // over, so this is what keeps the stored bytes the same on every path.
    const uLong bound = compressBound(uLong(planeBytes));
    block.resize(size_t(bound) + Qv5Format::kFramePrefixSize); // left uninitialised: deflated into, then cut
    uLongf deflated = bound;
    if (compress2(reinterpret_cast<Bytef*>(block.data() + Qv5Format::kFramePrefixSize), &deflated,
                  reinterpret_cast<const Bytef*>(plane), uLong(planeBytes), m_compressionLevel)
        != Z_OK) {
        ByteBuffer().swap(block);
        return false;
    }
    std::memset(block.data(), 0, Qv5Format::kFramePrefixSize);
    block.resize(size_t(deflated) + Qv5Format::kFramePrefixSize);
    return true;
}

void Frame::storeCompressedPlane()
{
    if (m_deflatedBlock.empty()) {
        ByteBuffer block;
        if (!deflateBlock(m_planeBuffer.data(), m_planeBuffer.size(), block))
            throw std::runtime_error(kMsgDeflateFailed);
        m_container.storeChunk(m_chunkName, block.data(), block.size());
        return;
    }
    // Deflated when the plane was written; kept until stored, so a close
    // that fails here can be repeated.
    m_container.storeChunk(m_chunkName, m_deflatedBlock.data(), m_deflatedBlock.size());
}

void Frame::buildPendingPlane(bool wholeOverwrite)
{
    const size_t planeBytes = size_t(m_lineSize) * size_t(m_height);
    if (!m_deflatedBlock.empty()) {
        // The plane was deflated straight from a caller's rows and is needed
        // in memory again: it is inflated back from our own stream.
        inflateInto(m_deflatedBlock.data() + Qv5Format::kFramePrefixSize,
                    m_deflatedBlock.size() - Qv5Format::kFramePrefixSize, planeBytes);
    } else {
        ByteBuffer plane(planeBytes); // left uninitialised when the coming write fills it
        if (!wholeOverwrite)
            std::memset(plane.data(), 0, planeBytes);
        m_planeBuffer.swap(plane);
    }
    ByteBuffer().swap(m_deflatedBlock);
    m_plane = m_planeBuffer.data();
    m_planePending = false;
}

// ---------------------------------------------------------------------------
// Geometry and the slots without work
// ---------------------------------------------------------------------------

const void* Frame::memoryMappedPlane() const
{
    if (openMode() == 0)
        throw std::logic_error(kMsgNotMappedOpen);
    return (openMode() & Mapped) != 0 ? m_plane : nullptr;
}

bool Frame::isTiled(long*, long*) const
{
    return false;
}

bool Frame::isStriped(long* rowsPerStrip) const
{
    if (rowsPerStrip)
        *rowsPerStrip = 1;
    return true;
}

IoImageDataDevice::Interpretation Frame::interpretation() const
{
    return m_interpretation;
}

IoImageDataDevice::DataFormat Frame::dataFormat() const
{
    return m_dataFormat;
}

long Frame::width() const
{
    return m_width;
}

long Frame::height() const
{
    return m_height;
}

long Frame::bitsPerComponentUsed() const
{
    return m_bitsPerComponentUsed;
}

long Frame::bitsPerComponentStored() const
{
    return m_bitsPerComponentStored;
}

long Frame::componentsPerPixel() const
{
    return m_componentsPerPixel;
}

long Frame::lineAlignment() const
{
    return m_lineAlignment;
}

long Frame::planes() const
{
    return 1;
}

long Frame::currentPlane() const
{
    return 0;
}

void Frame::setCurrentPlane(long) {}

long Frame::currentTileX() const
{
    throw std::logic_error(kMsgIllegalCall);
}

long Frame::currentTileY() const
{
    throw std::logic_error(kMsgIllegalCall);
}

void Frame::setCurrentTile(long, long)
{
    throw std::logic_error(kMsgIllegalCall);
}

long Frame::currentStrip() const
{
    return m_currentStrip;
}

void Frame::setCurrentStrip(long row)
{
    m_currentStrip = row;
}

void Frame::readCurrentTile(void*, long)
{
    throw std::logic_error(kMsgIllegalCall);
}

void Frame::writeCurrentTile(const void*, long)
{
    throw std::logic_error(kMsgIllegalCall);
}

// ---------------------------------------------------------------------------
// Planes, rectangles and strips
// ---------------------------------------------------------------------------

void Frame::readCurrentPlane(void* dst, long dstLineSize)
{
    readCurrentPlaneRect(dst, dstLineSize, Rectangle{0, 0, width(), height()});
}

void Frame::writeCurrentPlane(const void* src, long srcLineSize)
{
    writeCurrentPlaneRect(src, srcLineSize, Rectangle{0, 0, width(), height()});
}

void Frame::readCurrentPlaneRect(void* dst, long dstLineSize, const Rectangle& rect)
{
    if ((openMode() & Read) == 0)
        throw std::logic_error(kMsgPlaneNotReadible);
    transferRows(rectangleSpan(rect, dstLineSize), static_cast<char*>(dst), dstLineSize, Direction::FromFrame,
                 false);
}

void Frame::writeCurrentPlaneRect(const void* src, long srcLineSize, const Rectangle& rect)
{
    if ((openMode() & Write) == 0)
        throw std::logic_error(kMsgPlaneNotWritable);
    // The buffer is only read on this path; the engine takes one pointer type.
    transferRows(rectangleSpan(rect, srcLineSize), static_cast<char*>(const_cast<void*>(src)), srcLineSize,
                 Direction::ToFrame, false);
}

void Frame::readCurrentStrip(void* dst, long dstLineSize)
{
    if ((openMode() & Read) == 0)
        throw std::logic_error(kMsgStripNotReadible);
    transferRows(stripSpan(dstLineSize), static_cast<char*>(dst), dstLineSize, Direction::FromFrame, true);
}

void Frame::writeCurrentStrip(const void* src, long srcLineSize)
{
    if ((openMode() & Write) == 0)
        throw std::logic_error(kMsgStripNotWritable);
    transferRows(stripSpan(srcLineSize), static_cast<char*>(const_cast<void*>(src)), srcLineSize,
                 Direction::ToFrame, true);
}

Frame::RowSpan Frame::rectangleSpan(const Rectangle& rect, long lineSize) const
{
    return rectangleSpan(rect, lineSize, m_lineSize, m_pixelBytes);
}

size_t Frame::callerBytes(const Rectangle& rect, long lineSize) const
{
    const FrameGeometry geometry = FrameGeometry::validate(m_width, m_height, m_bitsPerComponentUsed,
                                                           m_bitsPerComponentStored, m_componentsPerPixel, 1,
                                                           m_lineAlignment);
    const RowSpan span = rectangleSpan(rect, lineSize, geometry.planeLineSize, geometry.pixelBytes);
    if (span.end <= span.first || span.bytes == 0)
        return 0;
    // Rows span at most height rows of at most lineSize bytes: checked all the same.
    size_t rows = 0, total = 0;
    if (mulOverflows(size_t(span.end - span.first - 1), size_t(lineSize), &rows)
        || addOverflows(rows, span.bytes, &total))
        throw std::invalid_argument(kMsgCallerTooLarge);
    return total;
}

Frame::RowSpan Frame::rectangleSpan(const Rectangle& rect, long lineSize, long planeLineSize, long pixelBytes) const
{
    if (lineSize < 0)
        throw std::invalid_argument(kMsgNegativeLine);
    RowSpan span;
    // The sign of the area decides, however large its factors.
    if (rect.x < 0 || rect.y < 0 || saturatingMul(rect.width, rect.height) < 1) {
        // The whole plane, from column 0.
        span.first = 0;
        span.end = m_height;
        span.bytes = size_t(std::min(lineSize, planeLineSize));
        return span;
    }
    if (rect.x >= m_width)
        throw std::out_of_range(kMsgColumnOutside);
    span.first = long(rect.y);
    if (rect.y >= m_height || rect.height <= 0)
        span.end = span.first; // below the frame, or both sides negative: nothing
    else
        span.end = rect.height >= m_height - rect.y ? m_height : long(rect.y + rect.height);
    // Whole bytes per component: the stored bit count would land 12- and
    // 24-bit samples on the wrong byte.
    span.offset = long(rect.x) * pixelBytes;
    const bool reachesRightEdge = rect.width >= m_width - rect.x;
    const long wanted = reachesRightEdge ? planeLineSize - span.offset : long(rect.width) * pixelBytes;
    span.bytes = size_t(std::max(0L, std::min(lineSize, wanted)));
    return span;
}

Frame::RowSpan Frame::stripSpan(long lineSize) const
{
    if (lineSize < 0)
        throw std::invalid_argument(kMsgNegativeLine);
    if (m_currentStrip < 0 || m_currentStrip >= m_height)
        throw std::out_of_range(kMsgStripOutside);
    RowSpan span;
    span.first = m_currentStrip;
    span.end = m_currentStrip + 1;
    span.bytes = size_t(std::min(lineSize, m_lineSize));
    return span;
}

int Frame::workerCount(long rows, size_t totalBytes) const
{
    int threads = propertyInt(ThreadCount);
    if (threads < 0) {
        const unsigned hardware = std::thread::hardware_concurrency();
        threads = hardware == 0 ? 1 : int(std::min<unsigned>(hardware, 1024u));
    }
    // Small copies stay on the caller's thread: starting a worker costs more
    // than moving a megabyte.
    const size_t deserved = std::max<size_t>(1, totalBytes / kMinBytesPerWorker);
    threads = int(std::min<size_t>({size_t(threads), deserved, size_t(rows)}));
    return threads <= 1 ? 1 : threads;
}

void Frame::transferRows(const RowSpan& span, char* caller, long lineSize, Direction direction, bool isStrip)
{
    if (span.end <= span.first)
        return;
    if (m_storedStream) {
        // Only reads reach a deferred frame: it is open for reading only.
        const bool wholePlaneInOrder = !isStrip && span.first == 0 && span.end == m_height && span.offset == 0
                                       && long(span.bytes) == m_lineSize && lineSize == m_lineSize;
        if (wholePlaneInOrder && !shouldFix16bitDataOverflow(nullptr)) {
            // The caller's rows are the plane's layout: inflate straight
            // into them, with no buffer of our own.
            throwIfAborted();
            inflateStored(caller);
            throwIfAborted();
            return;
        }
        inflateDeferredPlane(!isStrip); // strips poll no abort flag
    }
    if (m_planePending) {
        const bool everyByte = span.first == 0 && span.end == m_height && span.offset == 0
                               && long(span.bytes) == m_lineSize;
        unsigned short mask = 0;
        const bool masked = shouldFix16bitDataOverflow(&mask);
        if (direction == Direction::ToFrame && everyByte && !isStrip && lineSize == m_lineSize && !masked
            && !isAborted()) {
            // The caller's rows are the plane's layout and the plane holds
            // nothing else: deflate straight from them, with no plane buffer
            // and no copy. A failed deflate falls back to the plane buffer
            // (the write replaces every byte, so nothing earlier is lost),
            // and close raises as it always has.
            ByteBuffer block;
            if (deflateBlock(caller, size_t(m_lineSize) * size_t(m_height), block)) {
                m_deflatedBlock.swap(block);
                m_modified = true;
                throwIfAborted();
                return;
            }
        }
        // A write reaching every byte of a zero plane needs no zeros first
        // (a masked copy moves whole 16-bit words: an odd row length would
        // leave a byte).
        const bool unfilled = direction == Direction::ToFrame && everyByte && m_deflatedBlock.empty()
                              && (!masked || span.bytes % 2 == 0);
        buildPendingPlane(unfilled);
        if (unfilled) {
            // An aborted copy leaves rows unwritten: the plane falls back to
            // all zero, as it was, and never holds uninitialised bytes.
            try {
                transferInMemory(span, caller, lineSize, direction, isStrip);
            } catch (...) {
                std::memset(m_plane, 0, m_planeBuffer.size());
                throw;
            }
            return;
        }
    }
    if (m_plane)
        transferInMemory(span, caller, lineSize, direction, isStrip);
    else if (m_dataOffset >= 0)
        transferThroughFile(span, caller, lineSize, direction, isStrip);
}

void Frame::transferInMemory(const RowSpan& span, char* caller, long lineSize, Direction direction, bool isStrip)
{
    unsigned short mask = 0;
    const bool masked = shouldFix16bitDataOverflow(&mask);
    if (direction == Direction::ToFrame && m_compression == Lossless)
        m_modified = true;
    if (span.bytes == 0)
        return;

    char* const plane = m_plane;
    const long planeLine = m_lineSize;
    const RowSpan s = span;
    const bool toFrame = direction == Direction::ToFrame;
    auto copyOne = [=](long r) {
        char* frameRow = plane + r * planeLine + s.offset;
        char* callerRow = caller + (r - s.first) * lineSize;
        if (toFrame)
            copyRow(frameRow, callerRow, s.bytes, masked, mask);
        else
            copyRow(callerRow, frameRow, s.bytes, masked, mask);
    };
    if (isStrip) {
        copyOne(s.first); // strips run on the caller's thread and poll no abort flag
        return;
    }
    const long rows = s.end - s.first;
    const int threads = workerCount(rows, size_t(rows) * s.bytes);
    ParallelFor<long>(s.first, s.end,
                      [this, &copyOne](long r) {
                          throwIfAborted();
                          copyOne(r);
                      },
                      threads);
}

void Frame::transferThroughFile(const RowSpan& span, char* caller, long lineSize, Direction direction,
                                bool isStrip)
{
    unsigned short mask = 0;
    // Reads are masked in the caller's buffer; writes go to the file unchanged.
    const bool masked = direction == Direction::FromFrame && shouldFix16bitDataOverflow(&mask);
    const char* shortMessage = direction == Direction::ToFrame ? kMsgShortWrite
                               : isStrip                       ? kMsgStripShortRead
                                                               : kMsgPlaneShortRead;
    auto transfer = [&](long fileOffset, char* buffer, size_t n) {
        const size_t done = direction == Direction::ToFrame ? m_container.writeChunkData(fileOffset, buffer, n)
                                                            : m_container.readChunkData(fileOffset, buffer, n);
        if (done < n)
            throw std::runtime_error(shortMessage);
        if (masked)
            maskInPlace(buffer, n, mask);
    };
    if (span.bytes == 0)
        return;

    const bool contiguous = span.offset == 0 && long(span.bytes) == m_lineSize && lineSize == m_lineSize;
    if (contiguous && !isStrip) {
        // Rows follow each other both in the chunk and in the caller's
        // buffer: large blocks in one call each instead of a call per row.
        const long blockRows = std::max(1L, long(kFileBlockBytes / size_t(m_lineSize)));
        for (long r = span.first; r < span.end; r += blockRows) {
            throwIfAborted();
            const long rows = std::min(blockRows, span.end - r);
            transfer(m_dataOffset + r * m_lineSize, caller + (r - span.first) * lineSize,
                     size_t(rows) * size_t(m_lineSize));
        }
        return;
    }
    for (long r = span.first; r < span.end; ++r) {
        if (!isStrip)
            throwIfAborted();
        transfer(m_dataOffset + r * m_lineSize + span.offset, caller + (r - span.first) * lineSize, span.bytes);
    }
}

} // namespace Zov
