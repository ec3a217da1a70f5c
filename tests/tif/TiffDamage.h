#pragma once

// Damaged TIFF files: each kind is a small file written by libtiff (or laid
// out by hand where libtiff cannot be made to write it), then broken byte by
// byte in one strip or tile. The class-interface and C-interface tests read
// the same table, so every kind is pinned through both.

#include "tif/TiffFixtures.h"

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZovTest {

struct DamagedTiff
{
    const char* name;
    Bytes intact;  // the file before the damage
    Bytes damaged; // the same file, broken in one strip or tile
    // The pixels that strip or tile covers; the rest of the frame decodes.
    uint32_t x0, y0, x1, y1;
};

namespace DamageDetail {

constexpr uint32_t kSide = 32;  // every fixture is kSide x kSide pixels
constexpr uint32_t kBlock = 16; // tile side
constexpr uint32_t kRows = 8;   // rows per strip

// Non-zero samples that vary along both axes, so a zeroed or shifted block
// cannot pass for the right one.
inline Bytes pattern(size_t samplesPerPixel)
{
    Bytes data(size_t(kSide) * kSide * samplesPerPixel);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(1 + (i * 7 + i / (kSide * samplesPerPixel) * 13) % 250);
    return data;
}

// Grey samples that grow slowly along both axes: long runs for Deflate.
inline Bytes smoothPattern()
{
    Bytes data(size_t(kSide) * kSide);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(1 + (i % kSide + i / kSide) / 3);
    return data;
}

inline Image greyImage(uint16_t compression)
{
    Image im;
    im.width = kSide;
    im.height = kSide;
    im.compression = compression;
    im.rowsPerStrip = kRows;
    im.data = pattern(1);
    return im;
}

// Offset and byte count of strip or tile number index, as libtiff reads them.
inline std::pair<uint64_t, uint64_t> blockPlace(const Bytes& bytes, uint32_t index)
{
    MemoryFile file{bytes, 0};
    TIFF* tiff = openMemoryTiff(file, "r");
    if (!tiff)
        throw std::runtime_error("fixture: cannot reopen");
    const bool tiled = TIFFIsTiled(tiff);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    TIFFGetField(tiff, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    const std::pair<uint64_t, uint64_t> place{offsets[index], counts[index]};
    TIFFClose(tiff);
    return place;
}

// Overwrites bytes [from, to) of strip or tile number index with value.
inline Bytes overwrite(Bytes bytes, uint32_t index, uint64_t from, uint64_t to, char value)
{
    const auto [offset, count] = blockPlace(bytes, index);
    for (uint64_t i = from; i < std::min(to, count); ++i)
        bytes[offset + i] = value;
    return bytes;
}

// Whether libtiff's own decode of strip or tile number index counts it
// whole (its full size, no error reported).
inline bool libtiffCountsWhole(const Bytes& bytes, uint32_t index)
{
    MemoryFile file{bytes, 0};
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    bool reported = false;
    const TIFFErrorHandlerExtR noteError = [](TIFF*, void* flag, const char*, const char*, va_list) {
        *static_cast<bool*>(flag) = true;
        return 1;
    };
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), noteError, &reported);
    TIFF* tiff = TIFFClientOpenExt("fixture", "rm", &file, memRead, memWrite, memSeek, memClose, memSize, memMap,
                                   memUnmap, options.get());
    if (!tiff)
        return false;
    const bool tiled = TIFFIsTiled(tiff);
    const tmsize_t size = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    Bytes block(static_cast<size_t>(size));
    const tmsize_t n = tiled ? TIFFReadEncodedTile(tiff, index, block.data(), size)
                             : TIFFReadEncodedStrip(tiff, index, block.data(), size);
    TIFFClose(tiff);
    return n == size && !reported;
}

// The file with one bit of its Deflate strip or tile number index flipped
// so that zlib, inflating the block's whole stream, reports a data error.
// Of those flips the first one that libtiff's own decode still counts
// whole: its garbage fills the block before any code word is invalid, and
// only the stream's checksum tells.
inline Bytes flippedDeflateBlock(const Bytes& bytes, uint32_t index)
{
    const auto [offset, count] = blockPlace(bytes, index);
    Bytes firstError;
    for (uint64_t bit = 16; bit < 8 * count; ++bit) { // past the 2-byte zlib header
        Bytes flipped = bytes;
        flipped[offset + bit / 8] = char(flipped[offset + bit / 8] ^ (1 << (bit % 8)));
        uLongf size = 1 << 16;
        Bytes out(size);
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(flipped.data() + offset), uLong(count))
            != Z_DATA_ERROR)
            continue;
        if (libtiffCountsWhole(flipped, index))
            return flipped;
        if (firstError.empty())
            firstError = flipped;
    }
    return firstError;
}

// An uncompressed 8-bit grey file whose directory comes first and whose
// strips follow it, so that cutting the file leaves the directory whole
// (libtiff itself writes directories after the data).
inline Bytes directoryFirstTiff(const Bytes& data)
{
    const uint32_t strips = kSide / kRows;
    const uint32_t entries = 9;
    const uint32_t ifdBytes = 2 + 12 * entries + 4;
    const uint32_t offsetsAt = 8 + ifdBytes;
    const uint32_t countsAt = offsetsAt + 4 * strips;
    const uint32_t dataAt = countsAt + 4 * strips;
    Bytes out;
    auto put16 = [&](uint32_t v) { out.push_back(char(v & 0xFF)); out.push_back(char((v >> 8) & 0xFF)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(tag);
        put16(type);
        put32(count);
        put32(value);
    };
    out.push_back('I');
    out.push_back('I');
    put16(42);
    put32(8);
    put16(entries);
    entry(256, 4, 1, kSide);           // ImageWidth
    entry(257, 4, 1, kSide);           // ImageLength
    entry(258, 3, 1, 8);               // BitsPerSample
    entry(259, 3, 1, 1);               // Compression: none
    entry(262, 3, 1, 1);               // Photometric: min is black
    entry(273, 4, strips, offsetsAt);  // StripOffsets
    entry(277, 3, 1, 1);               // SamplesPerPixel
    entry(278, 4, 1, kRows);           // RowsPerStrip
    entry(279, 4, strips, countsAt);   // StripByteCounts
    put32(0);
    for (uint32_t s = 0; s < strips; ++s)
        put32(dataAt + s * kRows * kSide);
    for (uint32_t s = 0; s < strips; ++s)
        put32(kRows * kSide);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A bilevel image with black shapes, so that the G4 code has runs to code.
inline Image bilevelImage()
{
    Image im;
    im.width = kSide;
    im.height = kSide;
    im.bitsPerSample = 1;
    im.photometric = PHOTOMETRIC_MINISWHITE;
    im.compression = COMPRESSION_CCITTFAX4;
    im.rowsPerStrip = kRows;
    std::vector<uint64_t> bits(size_t(kSide) * kSide);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x)
            bits[size_t(y) * kSide + x] = ((x / 3 + y / 5) % 3) == 0;
    im.data = packSamples(bits, 1, kSide);
    return im;
}

inline Image cmykTiledImage()
{
    Image im;
    im.width = kSide;
    im.height = kSide;
    im.samplesPerPixel = 4;
    im.photometric = PHOTOMETRIC_SEPARATED;
    im.compression = COMPRESSION_ADOBE_DEFLATE;
    im.tileWidth = kBlock;
    im.tileLength = kBlock;
    im.data = pattern(4);
    return im;
}

} // namespace DamageDetail

// Every damaged kind, one row each; strip 1 (rows 8 to 15) or tile 1 (the
// top right one) is the broken block.
inline std::vector<DamagedTiff> damagedTiffs()
{
    using namespace DamageDetail;
    std::vector<DamagedTiff> kinds;
    const uint32_t s0 = kRows, s1 = 2 * kRows;

    const Bytes deflate = makeTiff(greyImage(COMPRESSION_ADOBE_DEFLATE));
    kinds.push_back({"deflate strip", deflate, overwrite(deflate, 1, 2, UINT64_MAX, char(0xFF)), 0, s0, kSide, s1});

    kinds.push_back({"deflate strip, one bit flipped", deflate, flippedDeflateBlock(deflate, 1), 0, s0, kSide, s1});

    const Bytes lzw = makeTiff(greyImage(COMPRESSION_LZW));
    kinds.push_back({"lzw strip", lzw, overwrite(lzw, 1, 0, UINT64_MAX, char(0xFF)), 0, s0, kSide, s1});

    Image tiled = greyImage(COMPRESSION_ADOBE_DEFLATE);
    tiled.tileWidth = kBlock;
    tiled.tileLength = kBlock;
    const Bytes deflateTiles = makeTiff(tiled);
    kinds.push_back({"deflate tile", deflateTiles, overwrite(deflateTiles, 1, 2, UINT64_MAX, char(0xFF)), kBlock,
                     0, kSide, kBlock});
    // Tiles of a smooth image: the pattern's 16 x 16 tiles are stored
    // uncompressed, where a flipped bit fails every decode.
    tiled.data = smoothPattern();
    const Bytes smoothTiles = makeTiff(tiled);
    kinds.push_back({"deflate tile, one bit flipped", smoothTiles, flippedDeflateBlock(smoothTiles, 1), kBlock, 0,
                     kSide, kBlock});

    const Bytes plain = makeTiff(greyImage(COMPRESSION_NONE));
    Bytes pastEnd = plain;
    patchLongArray(pastEnd, TIFFTAG_STRIPOFFSETS, 1, uint32_t(plain.size() + 4096));
    kinds.push_back({"strip offset past the end", plain, pastEnd, 0, s0, kSide, s1});

    // Cut in the middle of strip 1: strips 2 and 3 are gone as well.
    const Bytes whole = directoryFirstTiff(greyImage(COMPRESSION_NONE).data);
    const Bytes cut(whole.begin(), whole.end() - (kSide * kSide - (s0 + kRows / 2) * kSide));
    kinds.push_back({"cut inside a strip", whole, cut, 0, s0, kSide, kSide});

    // Seven zero bits in the middle of a G4 strip make a code word that does
    // not exist; libtiff reports it, leaves the strip's later rows unwritten
    // and still counts the strip whole.
    const Bytes g4 = makeTiff(bilevelImage());
    const uint64_t g4Count = blockPlace(g4, 1).second;
    kinds.push_back({"g4 bad code word", g4, overwrite(g4, 1, g4Count / 2, g4Count / 2 + 1, 1), 0, s0, kSide, s1});

    const Bytes cmyk = makeTiff(cmykTiledImage());
    Bytes shortCount = cmyk;
    patchLongArray(shortCount, TIFFTAG_TILEBYTECOUNTS, 1, 5);
    kinds.push_back({"cmyk tile byte count", cmyk, shortCount, kBlock, 0, kSide, kBlock});
    // Decoded by libtiff for its RGBA interface.
    kinds.push_back({"cmyk deflate tile, one bit flipped", cmyk, flippedDeflateBlock(cmyk, 1), kBlock, 0, kSide, kBlock});
    return kinds;
}

} // namespace ZovTest
