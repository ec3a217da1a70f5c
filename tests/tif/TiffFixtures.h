#pragma once

// Fixtures for the TIFF tests: TIFF files written by libtiff itself into
// memory, classic TIFF files assembled byte by byte (for values libtiff
// refuses to write), and helpers to read a frame through the device.

#include "io/IoImageDataDevice.h"
#include "tif/TifFileDevice.h"

#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ZovTest {

using Bytes = std::vector<char>;

// --- libtiff over a memory buffer, for the fixtures only ---------------------

struct MemoryFile
{
    Bytes bytes;
    size_t pos = 0;
};

inline tmsize_t memRead(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemoryFile*>(h);
    const size_t avail = f->pos < f->bytes.size() ? f->bytes.size() - f->pos : 0;
    const size_t k = std::min(avail, size_t(n));
    std::memcpy(buf, f->bytes.data() + f->pos, k);
    f->pos += k;
    return tmsize_t(k);
}
inline tmsize_t memWrite(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemoryFile*>(h);
    if (f->pos + size_t(n) > f->bytes.size())
        f->bytes.resize(f->pos + size_t(n));
    std::memcpy(f->bytes.data() + f->pos, buf, size_t(n));
    f->pos += size_t(n);
    return n;
}
inline toff_t memSeek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemoryFile*>(h);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(f->pos) : int64_t(f->bytes.size());
    f->pos = size_t(base + int64_t(off));
    return f->pos;
}
inline int memClose(thandle_t) { return 0; }
inline toff_t memSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
inline int memMap(thandle_t, void**, toff_t*) { return 0; }
inline void memUnmap(thandle_t, void*, toff_t) {}

// libtiff on memory; mode "w" or "r".
inline TIFF* openMemoryTiff(MemoryFile& file, const char* mode)
{
    return TIFFClientOpen("fixture", mode, &file, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
}

// A TIFF written by libtiff: body sets the fields and writes the data of
// each directory. mode "wb" makes a big-endian file, "w8" a BigTIFF.
inline Bytes writeWithLibtiff(const std::function<void(TIFF*)>& body, const char* mode = "w")
{
    MemoryFile file;
    TIFF* tiff = openMemoryTiff(file, mode);
    if (!tiff)
        throw std::runtime_error("fixture: TIFFClientOpen failed");
    body(tiff);
    TIFFClose(tiff);
    return file.bytes;
}

// --- one image described by its fields and packed samples ---------------------

struct Image
{
    uint32_t width = 8;
    uint32_t height = 6;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planarConfig = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 0; // 0: one strip
    uint32_t tileWidth = 0;    // non-zero: tiled
    uint32_t tileLength = 0;
    uint16_t maxSampleValue = 0;
    std::vector<uint16_t> colormap; // red, green, blue arrays back to back
    // Rows of packed samples as TIFF stores them, plane after plane for
    // separate planes; each row rowBytes() long.
    Bytes data;

    uint32_t rowSamples() const { return planarConfig == PLANARCONFIG_CONTIG ? width * samplesPerPixel : width; }
    size_t rowBytes() const { return (size_t(rowSamples()) * bitsPerSample + 7) / 8; }
    uint32_t planeCount() const { return planarConfig == PLANARCONFIG_CONTIG ? 1 : samplesPerPixel; }
    const char* row(uint32_t plane, uint32_t y) const { return data.data() + (size_t(plane) * height + y) * rowBytes(); }
};

// An uncompressed grey (one sample) or RGB (three) image of that geometry,
// in strips of rowsPerStrip rows, every byte of every plane `fill`.
inline Image filledImage(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, uint16_t planar,
                         uint32_t rowsPerStrip, char fill)
{
    Image im;
    im.width = width;
    im.height = height;
    im.bitsPerSample = bits;
    im.samplesPerPixel = samples;
    im.photometric = samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    im.planarConfig = planar;
    im.rowsPerStrip = rowsPerStrip;
    im.data = Bytes(im.rowBytes() * im.height * im.planeCount(), fill);
    return im;
}

// Packs samples most significant bit first, as TIFF rows hold them.
inline Bytes packSamples(const std::vector<uint64_t>& samples, unsigned bits, size_t samplesPerRow)
{
    const size_t rows = samples.size() / samplesPerRow;
    const size_t rowBytes = (samplesPerRow * bits + 7) / 8;
    Bytes out(rows * rowBytes, 0);
    for (size_t r = 0; r < rows; ++r) {
        for (size_t k = 0; k < samplesPerRow; ++k) {
            const uint64_t v = samples[r * samplesPerRow + k];
            for (unsigned b = 0; b < bits; ++b) {
                const size_t bit = k * bits + b;
                if ((v >> (bits - 1 - b)) & 1)
                    out[r * rowBytes + bit / 8] = char(uint8_t(out[r * rowBytes + bit / 8]) | (0x80 >> (bit % 8)));
            }
        }
    }
    return out;
}

inline void setImageFields(TIFF* tiff, const Image& im)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, im.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, im.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, im.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, im.samplesPerPixel);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, im.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, im.planarConfig);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, im.sampleFormat);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, im.compression);
    if (im.maxSampleValue)
        TIFFSetField(tiff, TIFFTAG_MAXSAMPLEVALUE, im.maxSampleValue);
    if ((im.samplesPerPixel == 4 && im.photometric == PHOTOMETRIC_RGB)
        || (im.samplesPerPixel == 2 && im.photometric == PHOTOMETRIC_PALETTE)) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (!im.colormap.empty()) {
        const size_t n = im.colormap.size() / 3;
        TIFFSetField(tiff, TIFFTAG_COLORMAP, im.colormap.data(), im.colormap.data() + n, im.colormap.data() + 2 * n);
    }
    if (im.tileWidth) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, im.tileWidth);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, im.tileLength);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, im.rowsPerStrip ? im.rowsPerStrip : im.height);
    }
}

inline void writeImageData(TIFF* tiff, const Image& im)
{
    const size_t rowBytes = im.rowBytes();
    for (uint32_t p = 0; p < im.planeCount(); ++p) {
        if (im.tileWidth) {
            const size_t tileRow = (size_t(im.tileWidth) * (im.rowSamples() / im.width) * im.bitsPerSample + 7) / 8;
            for (uint32_t y = 0; y < im.height; y += im.tileLength)
                for (uint32_t x = 0; x < im.width; x += im.tileWidth) {
                    Bytes tile(tileRow * im.tileLength, 0);
                    const size_t xOffset = size_t(x) * (im.rowSamples() / im.width) * im.bitsPerSample / 8;
                    for (uint32_t r = 0; r < im.tileLength && y + r < im.height; ++r)
                        std::memcpy(tile.data() + r * tileRow, im.row(p, y + r) + xOffset,
                                    std::min(tileRow, rowBytes - xOffset));
                    if (TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, uint16_t(p)), tile.data(),
                                             tmsize_t(tile.size())) < 0)
                        throw std::runtime_error("fixture: tile write failed");
                }
        } else {
            const uint32_t rps = im.rowsPerStrip ? im.rowsPerStrip : im.height;
            for (uint32_t y = 0; y < im.height; y += rps) {
                const uint32_t rows = std::min(rps, im.height - y);
                Bytes strip(im.row(p, y), im.row(p, y) + rows * rowBytes);
                if (TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, y, uint16_t(p)), strip.data(),
                                          tmsize_t(strip.size())) < 0)
                    throw std::runtime_error("fixture: strip write failed");
            }
        }
    }
}

// A Deflate file of the image's fields whose strips are written raw: strip
// s is the zlib stream of strips[s], the rows as they are coded (already
// differenced when predictor is 2). A strip may code more rows than the
// image has left, as some writers code a last strip at full height.
inline Bytes rawDeflateFile(const Image& im, uint16_t predictor, const std::vector<Bytes>& strips)
{
    return writeWithLibtiff([&](TIFF* tiff) {
        setImageFields(tiff, im);
        if (predictor != PREDICTOR_NONE)
            TIFFSetField(tiff, TIFFTAG_PREDICTOR, predictor);
        for (size_t s = 0; s < strips.size(); ++s) {
            uLongf size = compressBound(uLong(strips[s].size()));
            Bytes stream(size);
            if (compress2(reinterpret_cast<Bytef*>(stream.data()), &size,
                          reinterpret_cast<const Bytef*>(strips[s].data()), uLong(strips[s].size()), 6)
                    != Z_OK
                || TIFFWriteRawStrip(tiff, uint32_t(s), stream.data(), tmsize_t(size)) < 0)
                throw std::runtime_error("fixture: raw strip write failed");
        }
    });
}

// A zlib stream put together from pieces of raw deflate blocks, each piece
// flushed whole (byte-aligned, with no reference to the bytes before it), so
// that one coded piece can stand for many repeats of its bytes: streams of
// gigabytes made in milliseconds.
class ZlibStream
{
public:
    struct Piece
    {
        Bytes coded;        // the deflate blocks
        uLong adler = 1;    // Adler-32 of the bytes they code
        size_t length = 0;  // bytes they code
    };

    // The bytes deflated and flushed whole (strategy Z_FIXED: no code table
    // to build for each piece).
    static Piece piece(const char* data, size_t n, int strategy = Z_DEFAULT_STRATEGY)
    {
        Piece p;
        p.coded.resize(compressBound(uLong(n)));
        z_stream zs{};
        deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, strategy);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        zs.avail_in = uInt(n);
        zs.next_out = reinterpret_cast<Bytef*>(p.coded.data());
        zs.avail_out = uInt(p.coded.size());
        deflate(&zs, Z_FULL_FLUSH);
        p.coded.resize(p.coded.size() - zs.avail_out);
        deflateEnd(&zs);
        p.adler = adler32(1, reinterpret_cast<const Bytef*>(data), uInt(n));
        p.length = n;
        return p;
    }
    // The bytes as a stored block (at most 65535).
    static Piece stored(const char* data, size_t n)
    {
        Piece p;
        p.coded = {0, char(n & 0xFF), char(n >> 8), char(~n & 0xFF), char((~n >> 8) & 0xFF)};
        p.coded.insert(p.coded.end(), data, data + n);
        p.adler = adler32(1, reinterpret_cast<const Bytef*>(data), uInt(n));
        p.length = n;
        return p;
    }

    ZlibStream() : m_bytes{char(0x78), char(0x9C)} {}
    void reserve(size_t n) { m_bytes.reserve(n); }
    void add(const Piece& p)
    {
        m_bytes.insert(m_bytes.end(), p.coded.begin(), p.coded.end());
        m_adler = adler32_combine(m_adler, p.adler, z_off_t(p.length));
    }
    // An empty final block of the fixed code, then the Adler-32.
    Bytes finish()
    {
        m_bytes.push_back(3);
        m_bytes.push_back(0);
        for (int shift : {24, 16, 8, 0})
            m_bytes.push_back(char(m_adler >> shift));
        return std::move(m_bytes);
    }

private:
    Bytes m_bytes;
    uLong m_adler = 1;
};

// The image written by libtiff with a mode of choice ("wb" makes a
// big-endian file), a touch to the fields before the data, and the data
// written by writeData (writeImageData unless given).
inline Bytes makeTiffWith(const Image& im, const char* mode, const std::function<void(TIFF*)>& extra,
                          const std::function<void(TIFF*, const Image&)>& writeData = writeImageData)
{
    MemoryFile file;
    TIFF* tiff = openMemoryTiff(file, mode);
    if (!tiff)
        throw std::runtime_error("fixture: TIFFClientOpen failed");
    setImageFields(tiff, im);
    if (extra)
        extra(tiff);
    writeData(tiff, im);
    TIFFClose(tiff);
    return file.bytes;
}

// One or more images as the directories of one TIFF.
inline Bytes makeTiff(const std::vector<Image>& pages)
{
    return writeWithLibtiff([&](TIFF* tiff) {
        for (const Image& im : pages) {
            setImageFields(tiff, im);
            writeImageData(tiff, im);
            TIFFWriteDirectory(tiff);
        }
    });
}

inline Bytes makeTiff(const Image& im)
{
    return makeTiff(std::vector<Image>{im});
}

// A compressed 8-bit file whose strip data is overwritten with bytes that
// do not decode.
inline Bytes corruptFile(uint16_t compression)
{
    Image im;
    im.width = 16;
    im.height = 4;
    im.compression = compression;
    im.data = Bytes(64, 9);
    Bytes bytes = makeTiff(im);
    MemoryFile file{bytes, 0};
    TIFF* tiff = openMemoryTiff(file, "r");
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts);
    const uint64_t offset = offsets[0], count = counts[0];
    TIFFClose(tiff);
    for (uint64_t i = 0; i < count; ++i)
        bytes[offset + i] = char(0xFF);
    return bytes;
}

inline Bytes corruptDeflateFile()
{
    return corruptFile(COMPRESSION_ADOBE_DEFLATE);
}

// --- reading through the device --------------------------------------------------

struct OpenedTiff
{
    std::unique_ptr<Zov::TifFileDevice> device;
    std::unique_ptr<Zov::IoImageDataDevice> frame;
};

inline OpenedTiff openFrame(const Bytes& bytes, bool strict = false)
{
    OpenedTiff t;
    t.device = std::make_unique<Zov::TifFileDevice>(bytes.size(), bytes.data());
    if (!t.device->open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(3), nullptr))
        throw std::runtime_error("fixture: open failed");
    t.frame = t.device->imageData(0);
    t.frame->open(Zov::IoImageDataDevice::Read);
    t.frame->setPropertyInt(Zov::IoImageDataDevice::Strict, strict ? 1 : 0);
    return t;
}

inline size_t lineSizeOf(const Zov::IoImageDataDevice& frame)
{
    return size_t(frame.width() * frame.componentsPerPixel() * frame.bytesPerComponent());
}

// Plane of the frame, rows lineSizeOf apart; pre-filled with a marker so
// untouched bytes show.
inline Bytes readPlane(Zov::IoImageDataDevice& frame, long plane = 0)
{
    const size_t line = lineSizeOf(frame);
    Bytes out(line * size_t(frame.height()), char(0xA5));
    frame.setCurrentPlane(plane);
    frame.readCurrentPlane(out.data(), long(line));
    return out;
}

template <typename T>
std::vector<T> asUnits(const Bytes& b)
{
    std::vector<T> v(b.size() / sizeof(T));
    std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
    return v;
}

// --- classic little-endian TIFF assembled by hand ------------------------------

struct Entry
{
    uint16_t tag;
    uint16_t type; // 3 SHORT, 4 LONG
    uint32_t count;
    uint32_t value; // inline value or offset
};

// Header, then the payload at offset 8, then one IFD with the entries
// (sorted by the caller).
inline Bytes handMadeTiff(const std::vector<Entry>& entries, const Bytes& payload)
{
    Bytes out;
    auto put16 = [&](uint16_t v) { out.push_back(char(v & 0xFF)); out.push_back(char(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(uint16_t(v & 0xFFFF)); put16(uint16_t(v >> 16)); };
    out.push_back('I');
    out.push_back('I');
    put16(42);
    const uint32_t ifd = uint32_t(8 + payload.size() + (payload.size() & 1));
    put32(ifd);
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() & 1)
        out.push_back(0);
    put16(uint16_t(entries.size()));
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        if (e.type == 3 && e.count == 1) {
            put16(uint16_t(e.value));
            put16(0);
        } else {
            put32(e.value);
        }
    }
    put32(0);
    return out;
}

// Overwrites value number index of a SHORT or LONG array tag of the first directory
// of a classic little-endian TIFF (strip or tile offsets and byte counts).
inline void patchLongArray(Bytes& bytes, uint16_t tag, uint32_t index, uint32_t value)
{
    auto get16 = [&](size_t at) { return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
    auto get32 = [&](size_t at) { return uint32_t(get16(at)) | uint32_t(get16(at + 2)) << 16; };
    const size_t ifd = get32(4);
    for (size_t e = 0; e < get16(ifd); ++e) {
        const size_t entry = ifd + 2 + 12 * e;
        if (get16(entry) != tag)
            continue;
        // libtiff stores small arrays as SHORT: a lie then is value's low half.
        const size_t width = get16(entry + 2) == 3 ? 2 : get16(entry + 2) == 4 ? 4 : 0;
        if (width == 0)
            throw std::runtime_error("fixture: not a SHORT or LONG tag");
        const size_t inlineBytes = width * get32(entry + 4);
        const size_t at = (inlineBytes <= 4 ? entry + 8 : get32(entry + 8)) + width * size_t(index);
        std::memcpy(bytes.data() + at, &value, width);
        return;
    }
    throw std::runtime_error("fixture: tag not found");
}

} // namespace ZovTest
