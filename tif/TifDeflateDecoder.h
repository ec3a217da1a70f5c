#pragma once

// Zov::TifDeflateDecoder: the Deflate strips and tiles of a TIFF, inflated
// here instead of by libtiff. Private to the library.

#include "io/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct libdeflate_decompressor;

namespace Zov {

// libtiff's Deflate codec (libdeflate-backed) counts a strip or tile whole
// when the stream holds more than the block: it takes libdeflate's "output
// buffer too small" for success, so that a last strip coded at the full
// RowsPerStrip reads. libdeflate stops before the literal run or match that
// would not fit and never writes it, so the block's last bytes keep what the
// buffer held before. A damaged stream whose garbage runs past the block's
// end meets the same acceptance, and libtiff's zlib path stops as soon as the
// block is full, before the stream's checksum. Either way libtiff hands back
// a full count with bytes that are not the file's.
//
// Here the stream is inflated to its end and its Adler-32 checked: a block is
// the file's pixels, or a failure. A stream that runs far past its block
// (more than the block's size again, at least 1 MiB, where the file's
// RowsPerStrip lets a strip be coded that long) is inflated only that far,
// its block taken whole without the checksum: inflating it to its end would
// cost gigabytes for a small file. After inflating, what
// libtiff would do to the rows is done as well: the horizontal and
// floating-point predictors are undone and samples swapped into the
// machine's byte order.
class TifDeflateDecoder
{
public:
    // How a block's rows were coded.
    struct Rows
    {
        size_t lineSize = 0;            // bytes of one row
        uint32_t bitsPerSample = 0;     // BITSPERSAMPLE as stored
        uint32_t samplesPerPixel = 0;   // samples a row interleaves: SAMPLESPERPIXEL, or 1 for separate planes
        uint32_t predictor = 1;         // PREDICTOR: 1 none, 2 horizontal differencing, 3 floating point
        bool floatingPoint = false;     // SAMPLEFORMAT is IEEE floating point
        bool byteSwapped = false;       // the file's byte order is not the machine's
    };

    TifDeflateDecoder();
    ~TifDeflateDecoder();
    TifDeflateDecoder(const TifDeflateDecoder&) = delete;
    TifDeflateDecoder& operator=(const TifDeflateDecoder&) = delete;

    // Inflates the zlib stream of one block (length bytes at stream) and
    // puts its first `needed` bytes, whole rows, at out, with the predictor
    // and byte order undone. The stream must inflate to at least `needed`
    // and at most `limit` bytes (limit >= needed: a last strip may be coded
    // at its full height) and end with a right checksum; where `limit` lies
    // further than twice `needed` (at least `needed` + 1 MiB), the inflate
    // stops there and the block is taken without reaching the checksum.
    // False, with the reason, for anything else (out may then have been
    // written).
    bool decode(const char* stream, size_t length, char* out, size_t needed, uint64_t limit, const Rows& rows,
                std::string& reason);

    // Null when the rows' predictor can be undone; else why not (libtiff
    // refuses the same kinds before it decodes anything).
    static const char* unsupported(const Rows& rows);

private:
    // The inflate itself: true when the stream is whole, out holds its
    // first `needed` bytes and it inflates to at most limit.
    bool inflate(const char* stream, size_t length, char* out, size_t needed, uint64_t limit, std::string& reason);
    // Through zlib, writing the first `needed` bytes to out and the rest
    // (up to limit) nowhere: for streams longer than the block, and where
    // libdeflate is missing.
    static bool inflateStreamed(const char* stream, size_t length, char* out, size_t needed, uint64_t limit,
                                std::string& reason);
    // Undoes the predictor and byte order over `bytes` bytes of rows at out.
    bool undoCoding(char* out, size_t bytes, const Rows& rows, std::string& reason);

    libdeflate_decompressor* m_libdeflate = nullptr; // made on first use; null without libdeflate
    ByteBuffer m_row;                                // one row, for the floating-point predictor
};

} // namespace Zov
