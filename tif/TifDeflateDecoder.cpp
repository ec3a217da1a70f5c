#include "tif/TifDeflateDecoder.h"

#include "tif/TifSampleUnits_p.h"

#include <tiffio.h>
#include <zlib.h>

#if ZOV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace Zov {

namespace {

// zlib's counters are 32-bit: streams and blocks are handed over in slices.
constexpr size_t kSlice = size_t(1) << 30;

// A stream longer than its block is inflated past the block only to reach
// its checksum, and only as far as the block's own size again, at least
// this much: a stream that runs on further (a file's RowsPerStrip far past
// its image, or none at all) would cost its whole length, gigabytes from a
// few megabytes of file, for bytes nobody reads.
constexpr uint64_t kLeastCheckedTail = uint64_t(1) << 20;

// The zlib stream's state, ended on every way out.
class ZlibInflater
{
public:
    ZlibInflater() : m_ok(inflateInit(&m_stream) == Z_OK) {}
    ~ZlibInflater()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;
    bool ok() const { return m_ok; }
    z_stream& stream() { return m_stream; }

private:
    z_stream m_stream{};
    bool m_ok;
};

// Horizontal differencing: each sample was stored as its difference to the
// same sample of the pixel before, modulo the unit's range.
template <typename Unit>
void accumulateRow(char* row, size_t lineSize, size_t stride)
{
    const size_t n = lineSize / sizeof(Unit);
    for (size_t i = stride; i < n; ++i)
        storeUnit<Unit>(row, i, Unit(loadUnit<Unit>(row, i) + loadUnit<Unit>(row, i - stride)));
}

// The file's samples in the machine's byte order, as libtiff swaps them.
void swapSamples(char* data, size_t bytes, uint32_t bits)
{
    auto* p = reinterpret_cast<uint8_t*>(data);
    switch (bits) {
    case 16: TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(p), tmsize_t(bytes / 2)); break;
    case 24: TIFFSwabArrayOfTriples(p, tmsize_t(bytes / 3)); break;
    case 32: TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(p), tmsize_t(bytes / 4)); break;
    case 64: TIFFSwabArrayOfLong8(reinterpret_cast<uint64_t*>(p), tmsize_t(bytes / 8)); break;
    default: break; // bytes and packed samples have no byte order
    }
}

} // namespace

TifDeflateDecoder::TifDeflateDecoder() = default;

TifDeflateDecoder::~TifDeflateDecoder()
{
#if ZOV_HAVE_LIBDEFLATE
    libdeflate_free_decompressor(m_libdeflate);
#endif
}

const char* TifDeflateDecoder::unsupported(const Rows& rows)
{
    const uint32_t bits = rows.bitsPerSample;
    switch (rows.predictor) {
    case PREDICTOR_NONE: return nullptr;
    case PREDICTOR_HORIZONTAL:
        return bits == 8 || bits == 16 || bits == 32 || bits == 64
            ? nullptr
            : "horizontal differencing is defined for 8-, 16-, 32- and 64-bit samples only";
    case PREDICTOR_FLOATINGPOINT:
        if (!rows.floatingPoint)
            return "the floating-point predictor needs floating-point samples";
        return bits == 16 || bits == 24 || bits == 32 || bits == 64
            ? nullptr
            : "the floating-point predictor is defined for 16-, 24-, 32- and 64-bit samples only";
    default: return "unknown Predictor";
    }
}

bool TifDeflateDecoder::decode(const char* stream, size_t length, char* out, size_t needed, uint64_t limit,
                               const Rows& rows, std::string& reason)
{
    if (const char* refusal = unsupported(rows)) {
        reason = refusal;
        return false;
    }
    return inflate(stream, length, out, needed, limit, reason) && undoCoding(out, needed, rows, reason);
}

bool TifDeflateDecoder::inflate(const char* stream, size_t length, char* out, size_t needed, uint64_t limit,
                                std::string& reason)
{
#if ZOV_HAVE_LIBDEFLATE
    if (!m_libdeflate) {
        m_libdeflate = libdeflate_alloc_decompressor();
        if (!m_libdeflate)
            throw std::bad_alloc();
    }
    // Asked for the produced size, libdeflate accepts a stream that ends
    // before the buffer does, checksum checked; that size is then compared.
    size_t produced = 0;
    switch (libdeflate_zlib_decompress(m_libdeflate, stream, length, out, needed, &produced)) {
    case LIBDEFLATE_SUCCESS:
        if (produced == needed)
            return true;
        reason = "Deflate stream holds " + std::to_string(produced) + " bytes, the block " + std::to_string(needed);
        return false;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        // Longer than the block: what it writes of the block is not
        // complete, and its checksum was not reached.
        if (limit > needed)
            return inflateStreamed(stream, length, out, needed, limit, reason);
        reason = "Deflate stream holds more than the block";
        return false;
    default: reason = "Deflate data error"; return false;
    }
#else
    return inflateStreamed(stream, length, out, needed, limit, reason);
#endif
}

bool TifDeflateDecoder::inflateStreamed(const char* stream, size_t length, char* out, size_t needed,
                                        uint64_t limit, std::string& reason)
{
    ZlibInflater inflater;
    if (!inflater.ok())
        throw std::bad_alloc();
    z_stream& zs = inflater.stream();
    // Where the inflate stops short of the stream's end: at the coded
    // limit, a stream that goes on holds more than the block (refused
    // above); before it (reach < limit), the block is taken whole and the
    // rest of the stream, its checksum with it, is not read.
    const uint64_t reach = std::min(limit, needed + std::max<uint64_t>(needed, kLeastCheckedTail));
    // Bytes past the block are inflated here and dropped: zlib keeps its
    // own window, so only their count and the checksum matter.
    char discard[16384];
    size_t given = 0;
    uint64_t produced = 0;
    for (;;) {
        if (zs.avail_in == 0 && given < length) {
            const size_t step = std::min(kSlice, length - given);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream + given));
            zs.avail_in = uInt(step);
            given += step;
        }
        if (zs.avail_out == 0) {
            if (produced < needed) {
                zs.next_out = reinterpret_cast<Bytef*>(out + produced);
                zs.avail_out = uInt(std::min<uint64_t>(kSlice, needed - produced));
            } else {
                zs.next_out = reinterpret_cast<Bytef*>(discard);
                zs.avail_out = uInt(sizeof discard);
            }
        }
        const uInt room = zs.avail_out;
        const int result = ::inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;
        if (produced > limit) {
            reason = "Deflate stream holds more than the block";
            return false;
        }
        if (result == Z_STREAM_END)
            break;
        if (result == Z_BUF_ERROR && zs.avail_out != 0) {
            reason = "Deflate stream ends early";
            return false;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) {
            reason = result == Z_MEM_ERROR ? "out of memory" : "Deflate data error";
            return false;
        }
        if (produced > reach)
            return true; // reach >= needed: the block is whole, the rest of the stream unread
    }
    if (produced < needed) {
        reason = "Deflate stream holds " + std::to_string(produced) + " bytes, the block " + std::to_string(needed);
        return false;
    }
    return true;
}

bool TifDeflateDecoder::undoCoding(char* out, size_t bytes, const Rows& rows, std::string& reason)
{
    const uint32_t bits = rows.bitsPerSample;
    if (rows.predictor == PREDICTOR_NONE) {
        if (rows.byteSwapped)
            swapSamples(out, bytes, bits);
        return true;
    }
    const size_t unit = bits / 8;
    const size_t stride = rows.samplesPerPixel;
    // A row of whole pixels, as both predictors need.
    if (rows.lineSize == 0 || stride == 0 || rows.lineSize % (unit * stride) != 0 || bytes % rows.lineSize != 0) {
        reason = "Predictor rows are not whole pixels";
        return false;
    }
    const size_t rowCount = bytes / rows.lineSize;
    if (rows.predictor == PREDICTOR_HORIZONTAL) {
        // The differences were taken of the samples' values: in the
        // machine's order first.
        if (rows.byteSwapped)
            swapSamples(out, bytes, bits);
        for (size_t r = 0; r < rowCount; ++r) {
            char* row = out + r * rows.lineSize;
            switch (bits) {
            case 8: accumulateRow<uint8_t>(row, rows.lineSize, stride); break;
            case 16: accumulateRow<uint16_t>(row, rows.lineSize, stride); break;
            case 32: accumulateRow<uint32_t>(row, rows.lineSize, stride); break;
            default: accumulateRow<uint64_t>(row, rows.lineSize, stride); break;
            }
        }
        return true;
    }
    // Floating point: a row holds the samples' bytes as planes, most
    // significant byte first whatever the file's byte order, each byte
    // differenced to the byte stride places before it.
    const size_t samples = rows.lineSize / unit;
    m_row.resize(rows.lineSize);
    for (size_t r = 0; r < rowCount; ++r) {
        char* row = out + r * rows.lineSize;
        accumulateRow<uint8_t>(row, rows.lineSize, stride);
        std::memcpy(m_row.data(), row, rows.lineSize);
        const char* planes = m_row.data();
        for (size_t k = 0; k < samples; ++k)
            for (size_t b = 0; b < unit; ++b) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
                row[unit * k + b] = planes[b * samples + k];
#else
                row[unit * k + b] = planes[(unit - 1 - b) * samples + k];
#endif
            }
    }
    return true;
}

} // namespace Zov
