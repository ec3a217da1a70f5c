// Rows that need no sample conversion are decoded straight into the caller's
// memory when the caller's line size is the decoded row size; any other line
// size goes through the strip buffer and the conversion. Both must deliver
// the same pixels, and neither may touch bytes outside the rows it owns.

#include "tif/TiffFixtures.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/mman.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

using namespace ZovTest;

namespace {

Bytes ramp(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = char((i * 131 + i / 7) & 0xFF);
    return b;
}

// The plane read with rows line bytes apart (line >= the output row), cut
// back to the output rows; the padding of each row must stay untouched.
Bytes readPlaneAt(Zov::IoImageDataDevice& frame, long plane, size_t line)
{
    const size_t row = lineSizeOf(frame);
    const size_t height = size_t(frame.height());
    Bytes out(line * height, char(0xA5));
    frame.setCurrentPlane(plane);
    frame.readCurrentPlane(out.data(), long(line));
    Bytes rows;
    for (size_t r = 0; r < height; ++r) {
        rows.insert(rows.end(), out.begin() + long(r * line), out.begin() + long(r * line + row));
        for (size_t k = row; k < line; ++k)
            EXPECT_EQ(out[r * line + k], char(0xA5)) << "padding of row " << r;
    }
    return rows;
}

struct Case
{
    const char* name;
    uint32_t width, height;
    uint16_t bits, samples, photometric, planar, sampleFormat, compression;
    uint32_t rowsPerStrip, tileWidth, tileLength;
};

} // namespace

TEST(TifDirectDecode, InPlaceAndConvertedReadsGiveTheStoredPixels)
{
    const Case cases[] = {
        {"8-bit, odd width, one strip", 5, 7, 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT,
         COMPRESSION_NONE, 0, 0, 0},
        {"8-bit, odd width, short last strip", 5, 7, 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG,
         SAMPLEFORMAT_UINT, COMPRESSION_NONE, 3, 0, 0},
        {"16-bit, strips of 4", 9, 10, 16, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT,
         COMPRESSION_NONE, 4, 0, 0},
        {"16-bit deflate, short last strip", 9, 10, 16, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG,
         SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE, 4, 0, 0},
        {"16-bit LZW, one strip", 9, 10, 16, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT,
         COMPRESSION_LZW, 0, 0, 0},
        {"32-bit float", 3, 5, 32, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP,
         COMPRESSION_NONE, 2, 0, 0},
        {"two 16-bit samples a pixel", 3, 5, 16, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT,
         COMPRESSION_NONE, 2, 0, 0},
        {"separate 8-bit colour planes", 7, 5, 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_UINT,
         COMPRESSION_NONE, 2, 0, 0},
        {"16-bit tiles, whole", 32, 32, 16, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT,
         COMPRESSION_NONE, 0, 16, 16},
        {"8-bit tiles with edge tiles", 40, 36, 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG,
         SAMPLEFORMAT_UINT, COMPRESSION_NONE, 0, 16, 16},
        {"one 16-bit deflate tile column", 16, 40, 16, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG,
         SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE, 0, 16, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image im;
        im.width = c.width;
        im.height = c.height;
        im.bitsPerSample = c.bits;
        im.samplesPerPixel = c.samples;
        im.photometric = c.photometric;
        im.planarConfig = c.planar;
        im.sampleFormat = c.sampleFormat;
        im.compression = c.compression;
        im.rowsPerStrip = c.rowsPerStrip;
        im.tileWidth = c.tileWidth;
        im.tileLength = c.tileLength;
        im.data = ramp(im.rowBytes() * im.height * im.planeCount());
        auto t = openFrame(makeTiff(im), true);
        for (uint32_t p = 0; p < im.planeCount(); ++p) {
            // Stored rows of these kinds are the output rows as they are.
            const Bytes expected(im.row(p, 0), im.row(p, 0) + im.rowBytes() * im.height);
            const size_t line = lineSizeOf(*t.frame);
            ASSERT_EQ(line, im.rowBytes());
            EXPECT_EQ(readPlaneAt(*t.frame, long(p), line), expected) << "plane " << p << ", rows as decoded";
            EXPECT_EQ(readPlaneAt(*t.frame, long(p), line + 3), expected) << "plane " << p << ", padded rows";
        }
    }
}

// A single tile read at the tile's own row size is decoded in place when the
// tile lies inside the image; an edge tile (libtiff decodes whole tiles) and
// a padded line go through the buffer. All give the same pixels, and nothing
// lands past the rows the tile owns.
TEST(TifDirectDecode, TileReadsAtTheTileRowSize)
{
    Image im;
    im.width = 40;
    im.height = 36;
    im.bitsPerSample = 16;
    im.tileWidth = 16;
    im.tileLength = 16;
    im.data = ramp(im.rowBytes() * im.height);
    auto t = openFrame(makeTiff(im), true);
    const size_t pixel = 2;
    const struct
    {
        long x, y;
        size_t cols, rows;
    } tiles[] = {{0, 0, 16, 16}, {16, 16, 16, 16}, {32, 0, 8, 16}, {0, 32, 16, 4}, {32, 32, 8, 4}};
    for (const auto& tile : tiles) {
        for (size_t extra : {size_t(0), size_t(6)}) {
            SCOPED_TRACE(testing::Message() << "tile " << tile.x << "," << tile.y << " padding " << extra);
            const size_t line = tile.cols * pixel + extra;
            Bytes out(line * tile.rows + 64, char(0xA5));
            t.frame->setCurrentTile(tile.x, tile.y);
            t.frame->readCurrentTile(out.data(), long(line));
            for (size_t r = 0; r < tile.rows; ++r) {
                const char* want = im.row(0, uint32_t(size_t(tile.y) + r)) + size_t(tile.x) * pixel;
                EXPECT_EQ(Bytes(out.begin() + long(r * line), out.begin() + long(r * line + tile.cols * pixel)),
                          Bytes(want, want + tile.cols * pixel))
                    << "row " << r;
                for (size_t k = tile.cols * pixel; k < line; ++k)
                    EXPECT_EQ(out[r * line + k], char(0xA5));
            }
            for (size_t k = line * tile.rows; k < out.size(); ++k)
                ASSERT_EQ(out[k], char(0xA5)) << "byte " << k << " past the tile";
        }
    }
}

// Kinds that are converted never take the in-place route, even at a line
// size that matches the stored rows: white-is-zero grey is inverted.
TEST(TifDirectDecode, WhiteIsZeroIsStillInverted)
{
    Image im;
    im.width = 4;
    im.height = 3;
    im.photometric = PHOTOMETRIC_MINISWHITE;
    im.data = ramp(12);
    auto t = openFrame(makeTiff(im), true);
    Bytes expected = im.data;
    for (char& b : expected)
        b = char(~b);
    EXPECT_EQ(readPlane(*t.frame), expected);
}

// A strip that cannot be decoded leaves zero rows behind in the caller's
// memory, also when libtiff was decoding straight into it; strict reads raise.
TEST(TifDirectDecode, FailedInPlaceDecodeGivesZeroRowsOrRaises)
{
    Image im;
    im.width = 6;
    im.height = 8;
    im.bitsPerSample = 16;
    im.rowsPerStrip = 4;
    im.compression = COMPRESSION_ADOBE_DEFLATE;
    im.data = ramp(im.rowBytes() * im.height);
    Bytes file = makeTiff(im);
    // Corrupt the second strip's deflate stream: it follows the first one,
    // right after the 8-byte header.
    uint64_t offsets[2] = {}, counts[2] = {};
    {
        MemoryFile mf;
        mf.bytes = file;
        TIFF* tiff = openMemoryTiff(mf, "rm");
        ASSERT_NE(tiff, nullptr);
        for (uint32_t s = 0; s < 2; ++s) {
            offsets[s] = TIFFGetStrileOffset(tiff, s);
            counts[s] = TIFFGetStrileByteCount(tiff, s);
        }
        TIFFClose(tiff);
    }
    for (uint64_t i = 0; i < counts[1]; ++i)
        file[size_t(offsets[1] + i)] = char(0xFF);

    auto lenient = openFrame(file, false);
    const Bytes plane = readPlane(*lenient.frame);
    const size_t line = im.rowBytes();
    EXPECT_EQ(Bytes(plane.begin(), plane.begin() + long(4 * line)), Bytes(im.data.begin(), im.data.begin() + long(4 * line)));
    EXPECT_EQ(Bytes(plane.begin() + long(4 * line), plane.end()), Bytes(4 * line, 0));

    auto strict = openFrame(file, true);
    EXPECT_THROW(readPlane(*strict.frame), std::runtime_error);
}

namespace {

// makeTiffWith, its strips written last first when stripsInReverse.
Bytes writeImage(const Image& im, const char* mode, const std::function<void(TIFF*)>& extra,
                 bool stripsInReverse = false)
{
    if (!stripsInReverse)
        return makeTiffWith(im, mode, extra);
    return makeTiffWith(im, mode, extra, [](TIFF* tiff, const Image& image) {
        const uint32_t rps = image.rowsPerStrip;
        const uint32_t strips = (image.height + rps - 1) / rps;
        for (uint32_t s = strips; s-- > 0;) {
            const uint32_t rows = std::min(rps, image.height - s * rps);
            Bytes strip(image.row(0, s * rps), image.row(0, s * rps) + rows * image.rowBytes());
            TIFFWriteEncodedStrip(tiff, s, strip.data(), tmsize_t(strip.size()));
        }
    });
}

} // namespace

// A whole plane of uncompressed strips is read from the file in one piece
// only when the stored bytes are the pixels, back to back; byte-swapped
// files, reversed fill order and scattered strips keep libtiff's handling.
TEST(TifDirectDecode, WholePlaneReadsKeepLibtiffsHandlingOfStoredBytes)
{
    Image im;
    im.width = 6;
    im.height = 9;
    im.bitsPerSample = 16;
    im.rowsPerStrip = 4;
    im.data = ramp(im.rowBytes() * im.height);
    const struct
    {
        const char* name;
        Bytes file;
        Bytes expected;
    } cases[] = {
        {"native byte order", writeImage(im, "w", nullptr), im.data},
        {"big-endian", writeImage(im, "wb", nullptr), im.data},
        {"strips stored last first", writeImage(im, "w", nullptr, true), im.data},
        // libtiff stores each byte's bits reversed and reverses them back on read.
        {"fill order LSB to MSB",
         writeImage(im, "w", [](TIFF* t) { TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB); }), im.data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = openFrame(c.file, true);
        const size_t line = lineSizeOf(*t.frame);
        EXPECT_EQ(readPlaneAt(*t.frame, 0, line), c.expected);
        EXPECT_EQ(readPlaneAt(*t.frame, 0, line + 2), c.expected);
    }
}

// A strip that runs past the end of the file is not read as a whole plane:
// the strip route gives zero rows, or raises when strict.
TEST(TifDirectDecode, StripPastTheEndOfTheFile)
{
    Image im;
    im.width = 4;
    im.height = 4;
    im.data = ramp(16);
    Bytes file = makeTiff(im);
    patchLongArray(file, TIFFTAG_STRIPOFFSETS, 0, uint32_t(file.size() - 3));
    auto lenient = openFrame(file, false);
    EXPECT_EQ(readPlane(*lenient.frame), Bytes(16, 0));
    auto strict = openFrame(file, true);
    EXPECT_THROW(readPlane(*strict.frame), std::runtime_error);
}

// Through a file on disk: strips of a striped and a chopped single-strip
// image read in any order, and the whole plane read twice, give the stored
// rows. libtiff's seeks to where the stream already is are skipped for a
// read-only file, so stdio's position must stay right across every route.
TEST(TifDirectDecode, FileDeviceReadsInAnyOrder)
{
    const auto dir = std::filesystem::temp_directory_path()
        / ("tif-direct-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (uint32_t rowsPerStrip : {3u, 0u}) {
        SCOPED_TRACE(rowsPerStrip);
        Image im;
        im.width = 1000; // one strip of 40 rows of 2000 bytes: libtiff chops it
        im.height = 40;
        im.bitsPerSample = 16;
        im.rowsPerStrip = rowsPerStrip;
        im.data = ramp(im.rowBytes() * im.height);
        const Bytes bytes = makeTiff(im);
        const std::string path = (dir / ("f" + std::to_string(rowsPerStrip) + ".tif")).string();
        {
            std::ofstream out(path, std::ios::binary);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        Zov::TifFileDevice device(path);
        ASSERT_TRUE(device.open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(3), nullptr));
        auto frame = device.imageData(0);
        frame->open(Zov::IoImageDataDevice::Read);
        frame->setPropertyInt(Zov::IoImageDataDevice::Strict, 1);
        const size_t line = lineSizeOf(*frame);
        long rowsPer = 0;
        ASSERT_TRUE(frame->isStriped(&rowsPer));
        Bytes strips(line * im.height, char(0xA5));
        for (long row = long(im.height) - 1; row >= 0; row -= rowsPer) {
            frame->setCurrentStrip(row);
            const long first = frame->currentStrip();
            frame->readCurrentStrip(strips.data() + line * size_t(first), long(line));
        }
        EXPECT_EQ(strips, im.data);
        EXPECT_EQ(readPlaneAt(*frame, 0, line), im.data);
        EXPECT_EQ(readPlaneAt(*frame, 0, line + 1), im.data);
        EXPECT_EQ(readPlaneAt(*frame, 0, line), im.data);
        device.close();
    }
    std::filesystem::remove_all(dir);
}

// A read-only file's whole planes are read as stored, in one read. A file
// that shrinks while open makes that read come up short: the plane then
// takes the decoding route and its errors.
TEST(TifDirectDecode, FileThatShrinksWhileOpen)
{
    const auto dir = std::filesystem::temp_directory_path() / ("tif-shrink-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Image im;
    im.width = 3000;
    im.height = 8;
    im.bitsPerSample = 16;
    im.rowsPerStrip = 2;
    im.data = ramp(im.rowBytes() * im.height);
    const Bytes bytes = makeTiff(im);
    const std::string path = (dir / "shrink.tif").string();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    for (int strict : {1, 0}) {
        SCOPED_TRACE(strict);
        std::filesystem::resize_file(path, bytes.size());
        {
            std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        Zov::TifFileDevice device(path);
        ASSERT_TRUE(device.open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(3), nullptr));
        auto frame = device.imageData(0);
        frame->open(Zov::IoImageDataDevice::Read);
        frame->setPropertyInt(Zov::IoImageDataDevice::Strict, strict);
        const size_t line = lineSizeOf(*frame);
        EXPECT_EQ(readPlaneAt(*frame, 0, line), im.data);
        // Cut the file inside the pixels: the last strips are gone.
        std::filesystem::resize_file(path, bytes.size() / 2);
        Bytes out(line * im.height, char(0xA5));
        if (strict) {
            EXPECT_THROW(frame->readCurrentPlane(out.data(), long(line)), std::runtime_error);
        } else {
            frame->readCurrentPlane(out.data(), long(line));
            EXPECT_EQ(Bytes(out.end() - long(line), out.end()), Bytes(line, 0)) << "a lost row reads as zeros";
        }
        device.close();
    }
    std::filesystem::remove_all(dir);
}

namespace {

// Bytes of memory the system could give this process now (MemAvailable).
uint64_t availableMemory()
{
    std::ifstream info("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    std::string unit;
    while (info >> key >> kib >> unit)
        if (key == "MemAvailable:")
            return kib * 1024;
    return 0;
}

// Row y of the large image: 16 bytes of its own, then one value to the end
// of the row (a long run, quick to inflate).
constexpr uint32_t kOwnBytes = 16;
char largePixel(uint32_t x, uint32_t y)
{
    return x < kOwnBytes ? char(((y * 31 + x * 7) & 0xFF) | 1) : char(0x5A);
}

} // namespace

// Mended: a strip decoded straight into the caller's rows was refused above
// 1 GiB ("TIFF strip or tile too large"), the cap of the library's own strip
// buffer, although no such buffer is made: a 33000 x 33000 8-bit Deflate
// TIFF in one strip (8 MB) gave -9. Runs where the machine has the memory.
TEST(TifDirectDecode, AStripLargerThanTheBufferCapDecodesIntoTheCallersRows)
{
    constexpr uint32_t kSide = 33000;
    const uint64_t frameBytes = uint64_t(kSide) * kSide;
    if (availableMemory() < 3 * frameBytes)
        GTEST_SKIP() << "needs " << 3 * frameBytes / (1 << 20) << " MiB of memory";
    // The one strip's zlib stream, row by row: a stored block of the row's
    // own bytes, then the run, coded once.
    const Bytes run(kSide - kOwnBytes, largePixel(kOwnBytes, 0));
    const ZlibStream::Piece coded = ZlibStream::piece(run.data(), run.size(), Z_FIXED);
    ZlibStream zlib;
    zlib.reserve(size_t(kSide) * (5 + kOwnBytes + coded.coded.size()) + 8);
    for (uint32_t y = 0; y < kSide; ++y) {
        char own[kOwnBytes];
        for (uint32_t x = 0; x < kOwnBytes; ++x)
            own[x] = largePixel(x, y);
        zlib.add(ZlibStream::stored(own, kOwnBytes));
        zlib.add(coded);
    }
    const Bytes stream = zlib.finish();
    const Bytes file = handMadeTiff({{256, 4, 1, kSide}, {257, 4, 1, kSide}, {258, 3, 1, 8},
                                     {259, 3, 1, COMPRESSION_ADOBE_DEFLATE}, {262, 3, 1, 1}, {273, 4, 1, 8},
                                     {277, 3, 1, 1}, {278, 4, 1, kSide}, {279, 4, 1, uint32_t(stream.size())}},
                                    stream);
    auto t = openFrame(file, true);
    // Populated at once: a gigabyte faulted in page by page costs seconds
    // on some virtual machines.
    void* mapped = ::mmap(nullptr, frameBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                          -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const std::unique_ptr<char, std::function<void(char*)>> plane(static_cast<char*>(mapped),
                                                                  [&](char* p) { ::munmap(p, frameBytes); });
    t.frame->readCurrentPlane(plane.get(), long(kSide));
    // Each row's own bytes and its last ones (fresh memory reads as zeros),
    // and every 1000th row whole.
    uint32_t wrongRows = 0;
    for (uint32_t y = 0; y < kSide; ++y) {
        const char* row = plane.get() + uint64_t(y) * kSide;
        bool right = row[kSide - 1] == largePixel(kSide - 1, y);
        for (uint32_t x = 0; x < kOwnBytes; ++x)
            right = right && row[x] == largePixel(x, y);
        if (y % 1000 == 0)
            right = right && std::memcmp(row + kOwnBytes, run.data(), run.size()) == 0;
        wrongRows += right ? 0 : 1;
    }
    EXPECT_EQ(wrongRows, 0u);
}
