#include "qv5/Qv5Deflate.h"

#include "io/IoImageDataDevice.h"
#include "io/NestedReason_p.h"
#include "io/Tuning_p.h"
#include "qv5/Qv5Format.h"

#include <zlib.h>

#if ZOV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Zov {
namespace Qv5Deflate {
namespace {

constexpr char kMsgInflateFailed[] = "QV5 ImageData: zlib uncompress failed";

// zlib's stream counters (avail_in, avail_out) are 32-bit: inputs and
// outputs are handed over in slices no larger than this, which also bounds
// the time between two polls of the abort flag.
constexpr size_t kInflateSlice = 65536;

// The zlib stream's state, ended on every way out.
class InflateStream
{
public:
    InflateStream()
    {
        // The version string only has to agree in its major digit with the
        // library's; "1.2.11" is what the format's writers have always passed.
        m_started = inflateInit_(&m_stream, "1.2.11", int(sizeof m_stream)) == Z_OK;
    }
    ~InflateStream()
    {
        if (m_started)
            inflateEnd(&m_stream);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    bool started() const { return m_started; }
    z_stream* get() { return &m_stream; }

private:
    z_stream m_stream{};
    bool m_started = false; // inflateInit_ succeeded: inflateEnd is owed
};

#if ZOV_HAVE_LIBDEFLATE
// Inflates one whole zlib stream into out with libdeflate. The produced
// size is asked for: without it libdeflate refuses a stream that inflates
// short, which the format accepts (the rest of the plane reads as zero).
// Every libdeflate failure (bad data, a stream longer than out, no memory)
// is a failure, whose reason libdeflate does not give: false. The bytes
// produced through *produced.
bool inflateWhole(const char* stream, size_t length, char* out, size_t capacity, size_t* produced)
{
    struct Decompressor
    {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Decompressor() { libdeflate_free_decompressor(d); }
    } decompressor;
    return decompressor.d
        && libdeflate_zlib_decompress(decompressor.d, stream, length, out, capacity, produced) == LIBDEFLATE_SUCCESS;
}
#endif

// Why zlib stopped short of the stream's end: its own text for damaged data
// ("incorrect data check"), else what ran out. planeBytes is the plane's
// size as the caller gave it.
std::string inflateFailure(int result, const z_stream& zs, bool inputUsedUp, size_t planeBytes)
{
    switch (result) {
    case Z_DATA_ERROR:
        return std::string("zlib: ") + (zs.msg ? zs.msg : "invalid data");
    case Z_NEED_DICT:
        return "zlib: the stream needs a preset dictionary";
    case Z_MEM_ERROR:
        return "zlib: out of memory";
    case Z_BUF_ERROR:
        // No progress: the input ended before the stream did, or else the
        // plane is full with more of the stream to come.
        if (inputUsedUp)
            return "the zlib stream is cut short: it ends before its last block";
        return "the zlib stream inflates to more than the " + std::to_string(planeBytes) + " bytes of the plane";
    default:
        return "zlib: error " + std::to_string(result);
    }
}

// Inflates with zlib in slices, polling the abort flag before every call.
// Empty on success, with the bytes produced in *produced; else why it
// failed.
std::string inflateSliced(const char* stream, size_t length, char* out, size_t capacity, size_t planeBytes,
                          const IoImageDataDevice* poller, size_t* produced)
{
    InflateStream inflater;
    if (!inflater.started())
        return "zlib: the inflater could not start (out of memory)";
    z_stream* zs = inflater.get();
    size_t outGiven = 0, inGiven = 0;
    int result = Z_OK;
    do {
        if (poller)
            poller->throwIfAborted();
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
        result = ::inflate(zs, Z_NO_FLUSH);
    } while (result == Z_OK);
    if (result != Z_STREAM_END)
        return inflateFailure(result, *zs, inGiven == length && zs->avail_in == 0, planeBytes);
    *produced = size_t(zs->total_out);
    return std::string();
}

} // namespace

size_t inflate(const char* stream, size_t length, char* out, size_t capacity, const IoImageDataDevice* poller,
               const std::string& chunkName)
{
    char scratch = 0;
    char* target = capacity == 0 ? &scratch : out;
    const size_t room = capacity == 0 ? 1 : capacity;
    size_t produced = 0;
    std::string failure;
#if ZOV_HAVE_LIBDEFLATE
    if (room <= tuning::kWholeInflateLimit) {
        // One call without polls: the abort flag is checked on both sides.
        // 1.9-2.6x as fast as zlib in slices for level-6 frames.
        if (poller)
            poller->throwIfAborted();
        const bool inflated = inflateWhole(stream, length, target, room, &produced);
        if (poller)
            poller->throwIfAborted();
        // libdeflate says only that the stream failed; zlib, which refuses
        // exactly the same streams, says why. A failure alone pays for it.
        if (!inflated)
            failure = inflateSliced(stream, length, target, room, capacity, poller, &produced);
    } else
#endif
    {
        failure = inflateSliced(stream, length, target, room, capacity, poller, &produced);
    }
    if (!failure.empty())
        throwWithReason(std::runtime_error(kMsgInflateFailed), Qv5Format::frameLabel(chunkName) + ": " + failure);
    return capacity > 0 ? produced : 0;
}

namespace {

// What deflate writes at level 0 when it is handed the whole plane and an
// output of compressBound's size in one Z_FINISH call (compress2): the zlib
// header of a 32 KiB window at the fastest level, then stored blocks of
// 65,535 bytes each, the last one holding the rest (an empty plane makes
// one empty last block), then the Adler-32 of the plane, high byte first.
// Written here directly, it needs no deflate state (several hundred KiB
// allocated, cleared and freed per frame) and copies each byte once, up to
// tuning::kStoredDirectLimit.
constexpr size_t kStoredBlockMax = 65535;

uint32_t adler32Of(const char* data, size_t n)
{
#if ZOV_HAVE_LIBDEFLATE
    return libdeflate_adler32(1, data, n);
#else
    uLong adler = adler32(0, nullptr, 0);
    while (n > 0) {
        const size_t step = std::min(n, kStoredBlockMax);
        adler = adler32(adler, reinterpret_cast<const Bytef*>(data), uInt(step));
        data += step;
        n -= step;
    }
    return uint32_t(adler);
#endif
}

void storeStoredBlocks(const char* plane, size_t planeBytes, char* out)
{
    size_t at = 0;
    out[at++] = char(0x78);
    out[at++] = char(0x01);
    size_t done = 0;
    do {
        const size_t len = std::min(kStoredBlockMax, planeBytes - done);
        const bool last = done + len == planeBytes;
        out[at++] = char(last ? 1 : 0);
        out[at++] = char(len & 0xFF);
        out[at++] = char(len >> 8);
        out[at++] = char(~len & 0xFF);
        out[at++] = char((~len >> 8) & 0xFF);
        if (len > 0)
            std::memcpy(out + at, plane + done, len);
        at += len;
        done += len;
    } while (done < planeBytes);
    const uint32_t adler = adler32Of(plane, planeBytes);
    out[at++] = char(adler >> 24);
    out[at++] = char((adler >> 16) & 0xFF);
    out[at++] = char((adler >> 8) & 0xFF);
    out[at++] = char(adler & 0xFF);
}

} // namespace

size_t storedStreamSize(size_t planeBytes)
{
    const size_t blocks = planeBytes == 0 ? 1 : (planeBytes + kStoredBlockMax - 1) / kStoredBlockMax;
    return 2 + 5 * blocks + planeBytes + 4;
}

size_t frameBlockBound(size_t planeBytes, int level)
{
    if (level == 0 && planeBytes <= tuning::kStoredDirectLimit)
        return Qv5Format::kFramePrefixSize + storedStreamSize(planeBytes);
    return Qv5Format::kFramePrefixSize + size_t(compressBound(uLong(planeBytes)));
}

bool deflateFrame(const char* plane, size_t planeBytes, int level, LargeBuffer& block)
{
    if (level == 0 && planeBytes <= tuning::kStoredDirectLimit) {
        block.resize(frameBlockBound(planeBytes, level)); // every byte written below
        std::memset(block.data(), 0, Qv5Format::kFramePrefixSize);
        storeStoredBlocks(plane, planeBytes, block.data() + Qv5Format::kFramePrefixSize);
        return true;
    }
    // One compress2 call over the whole plane with the whole bound as its
    // output: deflate's block boundaries depend on how its output is handed
    // over, so this is what keeps the stored bytes the same on every path.
    const uLong bound = compressBound(uLong(planeBytes));
    block.resize(frameBlockBound(planeBytes, level)); // left uninitialised: deflated into, then cut
    uLongf deflated = bound;
    if (compress2(reinterpret_cast<Bytef*>(block.data() + Qv5Format::kFramePrefixSize), &deflated,
                  reinterpret_cast<const Bytef*>(plane), uLong(planeBytes), level)
        != Z_OK) {
        LargeBuffer().swap(block);
        return false;
    }
    std::memset(block.data(), 0, Qv5Format::kFramePrefixSize);
    block.resize(size_t(deflated) + Qv5Format::kFramePrefixSize);
    return true;
}

namespace {

// The zlib header of a stream inflate accepts without a dictionary: deflate,
// a window of at most 32 KiB, the header check.
bool isPlainZlibHeader(unsigned cmf, unsigned flg)
{
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == 0;
}

uint32_t adlerOf(uint32_t adler, const unsigned char* p, size_t n)
{
#if ZOV_HAVE_LIBDEFLATE
    return libdeflate_adler32(adler, p, n);
#else
    return uint32_t(adler32(adler, p, uInt(n)));
#endif
}

uint32_t loadBigEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

bool scanStoredStream(const char* stream, size_t length, size_t capacity, std::vector<StoredBlock>& blocks)
{
    // RFC 1950 and 1951. Every condition below is one that zlib's inflate
    // (and libdeflate) refuses; a stream passing them all inflates, so
    // deferring its copy cannot move an error from open to a read.
    blocks.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(stream);
    if (length < 2)
        return false;
    if (!isPlainZlibHeader(s[0], s[1]))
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
    const uint32_t expected = loadBigEndian32(s + pos);
    uint32_t adler = 1;
    for (const StoredBlock& b : blocks)
        adler = adlerOf(adler, s + b.at, b.length);
    return adler == expected;
}

void copyStored(const char* stream, const std::vector<StoredBlock>& blocks, char* out)
{
    size_t produced = 0;
    for (const StoredBlock& b : blocks) {
        std::memcpy(out + produced, stream + b.at, b.length);
        produced += b.length;
    }
}

} // namespace Qv5Deflate
} // namespace Zov
