// Reading TIFF files written by libtiff: depths, floats, layouts,
// compressions, the RGBA interface, several pages and failed decodes.

#include "support/SampleChecks.h"
#include "tif/TiffFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using namespace ZovTest;
using ::testing::ElementsAreArray;

namespace {

// Samples as a file of the depth stores them: 16- and 32-bit samples in the
// machine's byte order (libtiff writes files in it), others packed from the
// most significant bit.
Bytes storedSamples(const std::vector<uint64_t>& samples, unsigned bits, size_t samplesPerRow)
{
    if (bits == 16 || bits == 32) {
        Bytes out;
        for (uint64_t v : samples) {
            const uint32_t u32 = uint32_t(v);
            const uint16_t u16 = uint16_t(v);
            const char* p = bits == 16 ? reinterpret_cast<const char*>(&u16) : reinterpret_cast<const char*>(&u32);
            out.insert(out.end(), p, p + bits / 8);
        }
        return out;
    }
    return packSamples(samples, bits, samplesPerRow);
}

// What a frame delivers for one sample: up to 8 bits scaled to 8 with the
// bits below set, 10 to 16 bits right-aligned in 16, 24 bits as the bytes
// 00 s0 s1 s2, 32 bits unchanged.
Bytes expectedSample(uint64_t v, unsigned bits)
{
    switch (bits) {
    case 1: return {char(v ? 0xFF : 0)};
    case 2: return {char((v << 6) | 0x3F)};
    case 4: return {char((v << 4) | 0x0F)};
    case 6: return {char((v << 2) | 0x03)};
    case 8: return {char(v)};
    case 24: return {0, char(v >> 16), char(v >> 8), char(v)};
    case 32: {
        const uint32_t u = uint32_t(v);
        return Bytes(reinterpret_cast<const char*>(&u), reinterpret_cast<const char*>(&u) + 4);
    }
    default: {
        const uint16_t u = uint16_t(v);
        return Bytes(reinterpret_cast<const char*>(&u), reinterpret_cast<const char*>(&u) + 2);
    }
    }
}

std::vector<uint64_t> sampleRamp(size_t n, unsigned bits)
{
    std::vector<uint64_t> v(n);
    const uint64_t mask = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    for (size_t i = 0; i < n; ++i)
        v[i] = (i * 0x9E3779B97F4A7C15ull >> 17) & mask;
    v[0] = mask; // the largest value
    v[1] = 0;
    return v;
}

Bytes readStrips(Zov::IoImageDataDevice& frame)
{
    const size_t line = lineSizeOf(frame);
    Bytes out(line * size_t(frame.height()), char(0xA5));
    long rowsPerStrip = 0;
    EXPECT_TRUE(frame.isStriped(&rowsPerStrip));
    for (long row = 0; row < frame.height(); row += rowsPerStrip) {
        frame.setCurrentStrip(row + rowsPerStrip - 1); // snaps to the strip's first row
        EXPECT_EQ(frame.currentStrip(), row);
        frame.readCurrentStrip(out.data() + line * size_t(row), long(line));
    }
    return out;
}

// Every plane of the file's frame, strictly read, one after another.
Bytes readPlanes(const Bytes& file)
{
    auto t = openFrame(file, true);
    Bytes out;
    for (long p = 0; p < t.frame->planes(); ++p) {
        const Bytes plane = readPlane(*t.frame, p);
        out.insert(out.end(), plane.begin(), plane.end());
    }
    return out;
}

} // namespace

TEST(TifRead, GreyDepthsComeOutInWholeUnits)
{
    for (unsigned bits : {1u, 2u, 4u, 6u, 8u, 10u, 12u, 14u, 16u, 24u, 32u}) {
        Image im;
        im.width = 7; // rows of odd bit lengths
        im.height = 5;
        im.rowsPerStrip = 2; // strips that do not divide the height
        im.bitsPerSample = uint16_t(bits);
        const auto samples = sampleRamp(35, bits);
        im.data = storedSamples(samples, bits, 7);
        Bytes expected;
        for (uint64_t v : samples) {
            const Bytes e = expectedSample(v, bits);
            expected.insert(expected.end(), e.begin(), e.end());
        }
        auto t = openFrame(makeTiff(im), /*strict*/ true);
        EXPECT_EQ(t.frame->bytesPerComponent(), bits <= 8 ? 1 : bits <= 16 ? 2 : 4) << bits;
        EXPECT_EQ(t.frame->bitsPerComponentUsed(), bits <= 8 ? 8 : long(bits)) << bits;
        EXPECT_EQ(readPlane(*t.frame), expected) << bits << " bits, whole plane";
        EXPECT_EQ(readStrips(*t.frame), expected) << bits << " bits, strip by strip";
    }
}

// As docs/failures.md says: a 24-bit sample comes in the high three bytes of
// a 32-bit unit, in a file of either byte order.
TEST(TifRead, TwentyFourBitSamplesComeInTheHighBytesOf32)
{
    Image im;
    im.width = 2;
    im.height = 1;
    im.bitsPerSample = 24;
    // 0x123456 and 0xABCDEF in the machine's byte order, as libtiff takes
    // samples to write.
    im.data = {char(0x56), char(0x34), char(0x12), char(0xEF), char(0xCD), char(0xAB)};
    for (const char* mode : {"w", "wb"}) {
        auto t = openFrame(makeTiffWith(im, mode, nullptr), true);
        EXPECT_EQ(t.frame->bitsPerComponentStored(), 32) << mode;
        EXPECT_THAT(asUnits<uint32_t>(readPlane(*t.frame)), ElementsAreArray({0x12345600u, 0xABCDEF00u})) << mode;
    }
}

TEST(TifRead, MaxSampleValueGivesTheSignificantBits)
{
    Image im;
    im.bitsPerSample = 16;
    im.data.assign(im.width * im.height * 2, 0);
    auto t = openFrame(makeTiff(im));
    EXPECT_EQ(t.frame->bitsPerComponentUsed(), 16);
    im.maxSampleValue = 4095;
    t = openFrame(makeTiff(im));
    EXPECT_EQ(t.frame->bitsPerComponentUsed(), 12);
    EXPECT_EQ(t.device->attributes()["bitsPerComponentSignificant"], 12);
    EXPECT_EQ(t.device->attributes()["bitsPerComponentInMemory"], 16);
}

TEST(TifRead, FloatsOfEveryWidthComeOutAs32BitFloats)
{
    const float inf = std::numeric_limits<float>::infinity();
    const uint16_t halves[] = {0x3C00, 0xC000, 0x7BFF, 0x3800, 0x0001, 0x7C00};
    const float fromHalves[] = {1.0f, -2.0f, 65504.0f, 0.5f, 5.9604645e-8f, inf};
    const double doubles[] = {1.5, -1e300, 3.25, 1e-3, 0.0, -0.0};
    const float fromDoubles[] = {1.5f, -inf, 3.25f, 1e-3f, 0.0f, -0.0f};
    const float floats[] = {1.5f, -7.0f, 3.25f, 1e30f, 0.0f, 2.0f};
    struct Case
    {
        uint16_t bits;
        const void* stored;
        const float* expected;
    } cases[] = {{16, halves, fromHalves}, {32, floats, floats}, {64, doubles, fromDoubles}};
    for (const Case& c : cases) {
        Image im;
        im.width = 3;
        im.height = 2;
        im.rowsPerStrip = 1;
        im.bitsPerSample = c.bits;
        im.sampleFormat = SAMPLEFORMAT_IEEEFP;
        im.data.assign(static_cast<const char*>(c.stored), static_cast<const char*>(c.stored) + 6 * c.bits / 8);
        auto t = openFrame(makeTiff(im), true);
        EXPECT_EQ(t.frame->dataFormat(), Zov::IoImageDataDevice::Float);
        EXPECT_EQ(t.frame->bitsPerComponentStored(), 32);
        EXPECT_THAT(asUnits<float>(readPlane(*t.frame)), ElementsAreArray(c.expected, 6)) << c.bits;
        EXPECT_EQ(t.device->attributes()["pixelDataType"], "float");
    }
}

TEST(TifRead, UnsignedThirtyTwoBitIsNotCalledFloat)
{
    Image im;
    im.bitsPerSample = 32;
    im.data.assign(im.width * im.height * 4, 1);
    auto t = openFrame(makeTiff(im));
    EXPECT_EQ(t.frame->dataFormat(), Zov::IoImageDataDevice::Unsigned);
    EXPECT_EQ(t.device->attributes()["pixelDataType"], "unsigned");
    const auto metadata = t.device->metadata();
    EXPECT_EQ(metadata["channels"][0]["volume"]["componentDataType"], "unsigned");
}

// Signed integer samples have no type of their own in a frame: they come
// through as their two's-complement bits, and the documents call them
// unsigned.
TEST(TifRead, SignedSamplesComeThroughAsTheirBits)
{
    Image im;
    im.width = 3;
    im.height = 1;
    im.bitsPerSample = 16;
    im.sampleFormat = SAMPLEFORMAT_INT;
    const int16_t values[] = {-2, 5, -32768};
    im.data.assign(reinterpret_cast<const char*>(values), reinterpret_cast<const char*>(values) + 6);
    auto t = openFrame(makeTiff(im), true);
    EXPECT_EQ(t.frame->dataFormat(), Zov::IoImageDataDevice::Unsigned);
    EXPECT_THAT(asUnits<uint16_t>(readPlane(*t.frame)), ::testing::ElementsAre(0xFFFE, 5, 0x8000));
    EXPECT_EQ(t.device->attributes()["pixelDataType"], "unsigned");
}

TEST(TifRead, TilesWithPartialEdgeTiles)
{
    struct Case
    {
        uint16_t bits, samples, photometric;
    } cases[] = {{8, 1, PHOTOMETRIC_MINISBLACK}, {12, 1, PHOTOMETRIC_MINISBLACK}, {16, 1, PHOTOMETRIC_MINISBLACK},
                 {8, 3, PHOTOMETRIC_RGB}};
    for (const Case& c : cases) {
        Image im;
        im.width = 40; // tiles of 16: the right column is 8 wide
        im.height = 36; // and the bottom row 4 high
        im.tileWidth = 16;
        im.tileLength = 16;
        im.bitsPerSample = c.bits;
        im.samplesPerPixel = c.samples;
        im.photometric = c.photometric;
        const auto samples = sampleRamp(size_t(40) * 36 * c.samples, c.bits);
        im.data = storedSamples(samples, c.bits, size_t(40) * c.samples);
        Bytes expected;
        for (size_t i = 0; i < samples.size(); i += c.samples) {
            for (unsigned k = 0; k < c.samples; ++k) {
                // Colour comes out as B, G, R.
                const Bytes e = expectedSample(samples[i + (c.samples == 3 ? 2 - k : k)], c.bits);
                expected.insert(expected.end(), e.begin(), e.end());
            }
        }
        auto t = openFrame(makeTiff(im), true);
        long tw = 0, th = 0;
        ASSERT_TRUE(t.frame->isTiled(&tw, &th));
        EXPECT_FALSE(t.frame->isStriped(nullptr));
        EXPECT_EQ(readPlane(*t.frame), expected) << c.bits << "x" << c.samples;

        // The bottom-right tile alone: 8 x 4 pixels.
        const size_t line = lineSizeOf(*t.frame);
        const size_t pixel = line / 40;
        t.frame->setCurrentTile(39, 35);
        EXPECT_EQ(t.frame->currentTileX(), 32);
        EXPECT_EQ(t.frame->currentTileY(), 32);
        Bytes tile(8 * pixel * 4, char(0xA5));
        t.frame->readCurrentTile(tile.data(), long(8 * pixel));
        for (size_t r = 0; r < 4; ++r)
            EXPECT_EQ(Bytes(tile.begin() + r * 8 * pixel, tile.begin() + (r + 1) * 8 * pixel),
                      Bytes(expected.begin() + (32 + r) * line + 32 * pixel, expected.begin() + (33 + r) * line))
                << c.bits << "x" << c.samples << " row " << r;
    }
}

TEST(TifRead, LosslessCompressions)
{
    for (uint16_t compression : {COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS}) {
        for (uint16_t bits : {8, 16}) {
            Image im;
            im.width = 33;
            im.height = 20;
            im.rowsPerStrip = 7;
            im.bitsPerSample = bits;
            im.compression = compression;
            const auto samples = sampleRamp(33 * 20, bits);
            im.data = storedSamples(samples, bits, 33);
            auto t = openFrame(makeTiff(im), true);
            EXPECT_EQ(readPlane(*t.frame), im.data) << compression << " " << bits;
        }
    }
}

namespace {

// The strips a Deflate writer codes from the 8-bit rows `coded` (the
// image's rows and more) when it codes every strip, the last one too, at
// rowsPerStrip rows: with predictor 2 each row differenced sample by sample.
std::vector<Bytes> stripsCodedAtFullHeight(const Image& im, const Bytes& coded, uint16_t predictor)
{
    const size_t rowBytes = im.rowBytes();
    const size_t stride = im.samplesPerPixel;
    std::vector<Bytes> strips;
    for (uint32_t y = 0; y < im.height; y += im.rowsPerStrip) {
        Bytes strip;
        for (uint32_t r = y; r < y + im.rowsPerStrip; ++r) {
            Bytes row(coded.begin() + long(r * rowBytes), coded.begin() + long((r + 1) * rowBytes));
            if (predictor == PREDICTOR_HORIZONTAL)
                for (size_t i = rowBytes; i-- > stride;)
                    row[i] = char(row[i] - row[i - stride]);
            strip.insert(strip.end(), row.begin(), row.end());
        }
        strips.push_back(strip);
    }
    return strips;
}

} // namespace

// Mended: a last Deflate strip coded at the full RowsPerStrip, past the
// image's last row (as some writers code it), read with its last rows left
// as the destination held them: libtiff's libdeflate decode counts such a
// strip whole while leaving the tail unwritten. The stream is inflated here
// to its end, and the strip's own rows delivered.
TEST(TifRead, DeflateStripCodedPastTheImageReadsItsRows)
{
    struct Case
    {
        const char* name;
        uint32_t rowsPerStrip;
        uint16_t samples, photometric, predictor;
    };
    const Case cases[] = {
        {"one strip, 64 rows coded for 60", 64, 1, PHOTOMETRIC_MINISBLACK, PREDICTOR_NONE},
        {"last of three strips, 24 rows coded for 12", 24, 1, PHOTOMETRIC_MINISBLACK, PREDICTOR_NONE},
        {"horizontal differencing", 64, 1, PHOTOMETRIC_MINISBLACK, PREDICTOR_HORIZONTAL},
        {"RGB, horizontal differencing", 24, 3, PHOTOMETRIC_RGB, PREDICTOR_HORIZONTAL},
        {"CMYK, through the RGBA interface", 64, 4, PHOTOMETRIC_SEPARATED, PREDICTOR_NONE},
    };
    for (const Case& c : cases) {
        Image im;
        im.width = 64;
        im.height = 60;
        im.rowsPerStrip = c.rowsPerStrip;
        im.samplesPerPixel = c.samples;
        im.photometric = c.photometric;
        // The rows past the image carry on the pattern, so that the
        // stream's matches run across the image's last row.
        Bytes coded(im.rowBytes() * ((im.height + c.rowsPerStrip - 1) / c.rowsPerStrip * c.rowsPerStrip));
        for (size_t i = 0; i < coded.size(); ++i)
            coded[i] = char((i * 7 + i / 61) % 251 + 1);
        im.data.assign(coded.begin(), coded.begin() + long(im.rowBytes() * im.height));
        // The same pixels uncompressed: what every read must deliver.
        const Bytes expected = readPlane(*openFrame(makeTiff(im), true).frame);
        im.compression = COMPRESSION_ADOBE_DEFLATE;
        const Bytes file = rawDeflateFile(im, c.predictor, stripsCodedAtFullHeight(im, coded, c.predictor));
        for (const bool strict : {true, false}) {
            auto t = openFrame(file, strict);
            const size_t line = lineSizeOf(*t.frame);
            for (const char fill : {char(0xA5), char(0x5A)}) {
                Bytes out(line * im.height, fill);
                t.frame->readCurrentPlane(out.data(), long(line));
                EXPECT_EQ(out, expected) << c.name << (strict ? ", strict" : ", lenient");
            }
        }
    }
}

// Deflate blocks are inflated by the library itself; what libtiff does to
// the rows after inflating them is done as well: the predictors undone,
// samples swapped from a big-endian file, bits of a least-significant-first
// file reversed before the inflate.
TEST(TifRead, DeflateKeepsPredictorsByteOrderAndFillOrder)
{
    struct Case
    {
        const char* name;
        uint16_t bits, samples, planar, sampleFormat, predictor;
        const char* mode;
        uint16_t fillOrder;
        uint32_t tile; // 0: strips of 5 rows
    };
    const uint16_t contig = PLANARCONFIG_CONTIG, separate = PLANARCONFIG_SEPARATE;
    const uint16_t uint = SAMPLEFORMAT_UINT, ieee = SAMPLEFORMAT_IEEEFP;
    const uint16_t none = PREDICTOR_NONE, horizontal = PREDICTOR_HORIZONTAL, fp = PREDICTOR_FLOATINGPOINT;
    const uint16_t msb = FILLORDER_MSB2LSB, lsb = FILLORDER_LSB2MSB;
    const Case cases[] = {
        {"8-bit, differenced", 8, 1, contig, uint, horizontal, "w", msb, 0},
        {"16-bit, differenced", 16, 1, contig, uint, horizontal, "w", msb, 0},
        {"16-bit big-endian", 16, 1, contig, uint, none, "wb", msb, 0},
        {"16-bit big-endian, differenced", 16, 1, contig, uint, horizontal, "wb", msb, 0},
        {"32-bit big-endian, differenced", 32, 1, contig, uint, horizontal, "wb", msb, 0},
        {"8-bit RGB, differenced", 8, 3, contig, uint, horizontal, "w", msb, 0},
        {"16-bit RGB planes, big-endian, differenced", 16, 3, separate, uint, horizontal, "wb", msb, 0},
        {"16-bit tiles, differenced", 16, 1, contig, uint, horizontal, "w", msb, 16},
        {"half floats, floating-point predictor", 16, 1, contig, ieee, fp, "w", msb, 0},
        {"floats, floating-point predictor", 32, 1, contig, ieee, fp, "w", msb, 0},
        {"doubles, floating-point predictor, tiles", 64, 1, contig, ieee, fp, "w", msb, 16},
        {"8-bit, fill order LSB to MSB", 8, 1, contig, uint, none, "w", lsb, 0},
    };
    for (const Case& c : cases) {
        Image im;
        im.width = 21;
        im.height = 17;
        im.rowsPerStrip = 5;
        im.tileWidth = im.tileLength = c.tile;
        im.bitsPerSample = c.bits;
        im.samplesPerPixel = c.samples;
        im.photometric = c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        im.planarConfig = c.planar;
        im.sampleFormat = c.sampleFormat;
        const size_t samples = size_t(im.width) * im.height * c.samples;
        if (c.sampleFormat == ieee) {
            // Finite values of each width, varying in every byte.
            for (size_t i = 0; i < samples; ++i) {
                const double v = (double(i % 97) - 40.0) * 1.3125 + double(i) / 1024.0;
                const float f = float(v);
                const uint16_t h = uint16_t(0x3C00 + (i * 37) % 0x3000);
                const char* p = c.bits == 64 ? reinterpret_cast<const char*>(&v)
                    : c.bits == 32           ? reinterpret_cast<const char*>(&f)
                                             : reinterpret_cast<const char*>(&h);
                im.data.insert(im.data.end(), p, p + c.bits / 8);
            }
        } else {
            im.data = storedSamples(sampleRamp(samples, c.bits), c.bits, im.rowSamples());
        }
        const Bytes expected = readPlanes(makeTiff(im));
        im.compression = COMPRESSION_ADOBE_DEFLATE;
        const Bytes file = makeTiffWith(im, c.mode, [&](TIFF* tiff) {
            TIFFSetField(tiff, TIFFTAG_FILLORDER, c.fillOrder);
            if (c.predictor != none)
                TIFFSetField(tiff, TIFFTAG_PREDICTOR, c.predictor);
        });
        EXPECT_EQ(readPlanes(file), expected) << c.name;
    }
}

namespace {

// A zlib stream of `mebibytes` MiB of zeros.
Bytes zlibOfZeros(uint64_t mebibytes)
{
    const Bytes zeros(size_t(1) << 20, 0);
    const ZlibStream::Piece piece = ZlibStream::piece(zeros.data(), zeros.size());
    ZlibStream stream;
    for (uint64_t i = 0; i < mebibytes; ++i)
        stream.add(piece);
    return stream.finish();
}

// A 1000 x 1 grey Deflate image whose one strip is the stream; RowsPerStrip
// as given, or absent (0).
Bytes oneStripDeflateImage(const Bytes& stream, uint32_t rowsPerStrip)
{
    std::vector<Entry> entries = {{256, 4, 1, 1000}, {257, 4, 1, 1},  {258, 3, 1, 8},
                                  {259, 3, 1, COMPRESSION_ADOBE_DEFLATE}, {262, 3, 1, 1},
                                  {273, 4, 1, 8},     {277, 3, 1, 1}};
    if (rowsPerStrip != 0)
        entries.push_back({278, 4, 1, rowsPerStrip});
    entries.push_back({279, 4, 1, uint32_t(stream.size())});
    return handMadeTiff(entries, stream);
}

} // namespace

// Mended: a strip's stream was inflated to its end, however far past the
// image it ran: a 1000 x 1 image whose strip is 8 MB of zlib holding 8 GiB
// of zeros (RowsPerStrip 100,000,000, or absent) took seconds a read. A
// stream is followed past its block only to a bounded reach, the block
// then taken without the stream's checksum; one that ends early is still
// refused.
TEST(TifRead, DeflateStreamFarPastTheImageIsInflatedOnlyAsFarAsItNeeds)
{
    const Bytes longStream = zlibOfZeros(8192);
    Bytes shortStream(compressBound(500));
    uLongf shortSize = uLongf(shortStream.size());
    const Bytes fiveHundred(500, 0);
    compress2(reinterpret_cast<Bytef*>(shortStream.data()), &shortSize,
              reinterpret_cast<const Bytef*>(fiveHundred.data()), 500, 6);
    shortStream.resize(shortSize);
    struct Row
    {
        const char* what;
        Bytes file;
        bool reads;
    };
    const Row rows[] = {
        {"8 GiB of zeros, RowsPerStrip 100,000,000", oneStripDeflateImage(longStream, 100000000), true},
        {"8 GiB of zeros, no RowsPerStrip", oneStripDeflateImage(longStream, 0), true},
        {"500 bytes for 1000, RowsPerStrip 100,000,000", oneStripDeflateImage(shortStream, 100000000), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto t = openFrame(row.file, true);
        Bytes plane(1000, char(0xA5));
        const auto start = std::chrono::steady_clock::now();
        if (row.reads) {
            t.frame->readCurrentPlane(plane.data(), 1000);
            EXPECT_EQ(plane, Bytes(1000, 0));
        } else {
            EXPECT_THROW(t.frame->readCurrentPlane(plane.data(), 1000), std::runtime_error);
        }
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    }
}

namespace {

// An RGBA-path image whose rows get brighter downwards, so rows in the
// wrong order show at once.
Bytes gradientImage(uint16_t photometric, uint16_t compression, uint32_t width, uint32_t height,
                    uint32_t rowsPerStrip, uint32_t tile)
{
    return writeWithLibtiff([&](TIFF* tiff) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        const uint16_t samples = photometric == PHOTOMETRIC_SEPARATED ? 4 : 3;
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
        if (compression == COMPRESSION_JPEG) {
            TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 95);
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        if (tile) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        }
        // Pixel value of row y: 6 * y; CMYK stores it as K = 255 - value.
        auto pixel = [&](uint32_t y, char* p) {
            const char v = char(6 * y);
            if (samples == 4) {
                p[0] = p[1] = p[2] = 0;
                p[3] = char(255 - 6 * y);
            } else {
                p[0] = p[1] = p[2] = v;
            }
        };
        if (tile) {
            Bytes buf(size_t(tile) * tile * samples);
            for (uint32_t y = 0; y < height; y += tile)
                for (uint32_t x = 0; x < width; x += tile) {
                    for (uint32_t r = 0; r < tile; ++r)
                        for (uint32_t c = 0; c < tile; ++c)
                            pixel(std::min(y + r, height - 1), &buf[(size_t(r) * tile + c) * samples]);
                    TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0), buf.data(), tmsize_t(buf.size()));
                }
        } else {
            for (uint32_t y = 0; y < height; y += rowsPerStrip) {
                const uint32_t rows = std::min(rowsPerStrip, height - y);
                Bytes buf(size_t(rows) * width * samples);
                for (uint32_t r = 0; r < rows; ++r)
                    for (uint32_t c = 0; c < width; ++c)
                        pixel(y + r, &buf[(size_t(r) * width + c) * samples]);
                TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, y, 0), buf.data(), tmsize_t(buf.size()));
            }
        }
    });
}

void expectGradient(const Bytes& plane, uint32_t width, uint32_t height, int tolerance, const std::string& what)
{
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; x += 5)
            for (int k = 0; k < 3; ++k) {
                const int got = uint8_t(plane[(size_t(y) * width + x) * 3 + k]);
                if (std::abs(got - int(6 * y)) > tolerance) {
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << got << ", expected "
                                  << 6 * y;
                    return;
                }
            }
}

} // namespace

TEST(TifRead, RgbaPathRowsAreTopDownInStripsAndTiles)
{
    struct Case
    {
        const char* name;
        uint16_t photometric, compression;
        uint32_t rowsPerStrip, tile;
        int tolerance;
    } cases[] = {
        {"JPEG YCbCr strips", PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 16, 0, 6},
        {"JPEG YCbCr tiles", PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 0, 16, 6},
        {"CMYK strips", PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, 16, 0, 0},
        {"CMYK tiles", PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, 0, 16, 0},
    };
    for (const Case& c : cases) {
        // 40 rows: the last strip and the bottom tiles hold 8 rows of 16.
        const uint32_t width = 36, height = 40;
        auto t = openFrame(gradientImage(c.photometric, c.compression, width, height, c.rowsPerStrip, c.tile), true);
        EXPECT_EQ(t.frame->componentsPerPixel(), 3) << c.name;
        EXPECT_EQ(t.frame->bitsPerComponentStored(), 8) << c.name;
        EXPECT_EQ(t.frame->interpretation(), Zov::IoImageDataDevice::Rgb) << c.name;
        expectGradient(readPlane(*t.frame), width, height, c.tolerance, c.name);
        if (c.tile) {
            // The bottom-right tile alone, 4 x 8 pixels.
            t.frame->setCurrentTile(35, 39);
            Bytes tile(4 * 3 * 8);
            t.frame->readCurrentTile(tile.data(), 4 * 3);
            for (uint32_t r = 0; r < 8; ++r)
                EXPECT_NEAR(uint8_t(tile[r * 12]), 6 * (32 + r), c.tolerance) << c.name << " row " << r;
        } else {
            t.frame->setCurrentStrip(32);
            Bytes strip(width * 3 * 8);
            t.frame->readCurrentStrip(strip.data(), width * 3);
            for (uint32_t r = 0; r < 8; ++r)
                EXPECT_NEAR(uint8_t(strip[r * width * 3]), 6 * (32 + r), c.tolerance) << c.name << " row " << r;
        }
    }
}

namespace {

// One colour kind of libtiff's RGBA interface, 40 x 25 pixels.
struct ColourKind
{
    const char* name;
    uint16_t photometric, samples, bits, planar, compression;
    uint16_t subsampling; // YCbCr: horizontal and vertical; 0 for the other kinds
    uint32_t tile;        // tile side; 0: strips of 6 rows
};

// The kind's file, libtiff writing each strip or tile (every sample plane)
// in full as bytes of a pattern: whatever they hold converts to some colour.
Bytes colourFile(const ColourKind& k)
{
    Image im;
    im.width = 40;
    im.height = 25;
    im.bitsPerSample = k.bits;
    im.samplesPerPixel = k.samples;
    im.photometric = k.photometric;
    im.planarConfig = k.planar;
    im.compression = k.compression;
    im.rowsPerStrip = 6;
    im.tileWidth = im.tileLength = k.tile;
    return writeWithLibtiff([&](TIFF* tiff) {
        setImageFields(tiff, im);
        if (k.subsampling)
            TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, k.subsampling, k.subsampling);
        if (k.photometric == PHOTOMETRIC_SEPARATED && k.samples > 4) {
            const uint16_t extra[] = {EXTRASAMPLE_UNSPECIFIED};
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        const uint32_t blocks = k.tile ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        for (uint32_t b = 0; b < blocks; ++b) {
            const tmsize_t size = k.tile ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
            Bytes block(static_cast<size_t>(size));
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = char((i * 37 + b * 101 + i / 7) & 0xFF);
            if ((k.tile ? TIFFWriteEncodedTile(tiff, b, block.data(), size)
                        : TIFFWriteEncodedStrip(tiff, b, block.data(), size))
                < 0)
                throw std::runtime_error("fixture: block write failed");
        }
    });
}

// libtiff's own decode of the whole image through its RGBA interface, from
// the file mapped (mapped, its tile reads do not meet the read buffer's
// rounding), as B, G, R rows top first.
Bytes referenceColours(const Bytes& bytes)
{
    MemoryFile file{bytes, 0};
    const TIFFMapFileProc map = [](thandle_t h, void** base, toff_t* size) {
        auto* f = static_cast<MemoryFile*>(h);
        *base = f->bytes.data();
        *size = f->bytes.size();
        return 1;
    };
    TIFF* tiff = TIFFClientOpen("reference", "r", &file, memRead, memWrite, memSeek, memClose, memSize, map,
                                memUnmap);
    if (!tiff)
        throw std::runtime_error("fixture: cannot open the reference");
    std::vector<uint32_t> raster(40 * 25);
    const int ok = TIFFReadRGBAImage(tiff, 40, 25, raster.data(), 1);
    TIFFClose(tiff);
    if (!ok)
        throw std::runtime_error("fixture: the reference does not decode");
    Bytes out;
    for (uint32_t y = 0; y < 25; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            const uint32_t p = raster[(24 - y) * 40 + x]; // the raster's origin is its bottom left
            out.push_back(char(TIFFGetB(p)));
            out.push_back(char(TIFFGetG(p)));
            out.push_back(char(TIFFGetR(p)));
        }
    return out;
}

} // namespace

// Mended: uncompressed tiled CIELab, YCbCr and CMYK files whose tile size is
// not a multiple of 1024 bytes were refused ("Invalid tile byte count for
// tile 0. Expected 768, got 1024", libtiff's RGBA interface checking the
// tile against its read buffer, which it rounds up when the file is not
// mapped). The blocks are now decoded by the library's block reads and
// converted by libtiff's routine for the kind: every kind gives what
// libtiff's RGBA interface gives on the file mapped, in tiles and strips.
TEST(TifRead, ColourKindsReadWhateverTheirBlockSize)
{
    const uint16_t contig = PLANARCONFIG_CONTIG, separate = PLANARCONFIG_SEPARATE, none = COMPRESSION_NONE;
    const ColourKind kinds[] = {
        {"CIELab tiles, 768 bytes", PHOTOMETRIC_CIELAB, 3, 8, contig, none, 0, 16},
        {"CIELab 16-bit tiles, 1536 bytes", PHOTOMETRIC_CIELAB, 3, 16, contig, none, 0, 16},
        {"YCbCr tiles, 768 bytes", PHOTOMETRIC_YCBCR, 3, 8, contig, none, 1, 16},
        {"YCbCr 2 x 2 subsampled tiles, 384 bytes", PHOTOMETRIC_YCBCR, 3, 8, contig, none, 2, 16},
        {"YCbCr 2 x 2 subsampled strips", PHOTOMETRIC_YCBCR, 3, 8, contig, none, 2, 0},
        {"CMYK and one extra sample, tiles of 1280 bytes", PHOTOMETRIC_SEPARATED, 5, 8, contig, none, 0, 16},
        {"CMYK tiles of 48 x 48, 9216 bytes", PHOTOMETRIC_SEPARATED, 4, 8, contig, none, 0, 48},
        {"CMYK separate planes, tiles of 256 bytes", PHOTOMETRIC_SEPARATED, 4, 8, separate, none, 0, 16},
        {"CMYK separate planes, strips", PHOTOMETRIC_SEPARATED, 4, 8, separate, none, 0, 0},
        {"CMYK and one extra sample, Deflate tiles", PHOTOMETRIC_SEPARATED, 5, 8, contig,
         COMPRESSION_ADOBE_DEFLATE, 0, 16},
        {"CIELab, LZW strips", PHOTOMETRIC_CIELAB, 3, 8, contig, COMPRESSION_LZW, 0, 0},
    };
    for (const ColourKind& k : kinds) {
        SCOPED_TRACE(k.name);
        const Bytes file = colourFile(k);
        const Bytes expected = referenceColours(file);
        auto t = openFrame(file, true);
        ASSERT_EQ(t.frame->componentsPerPixel(), 3);
        ASSERT_EQ(t.frame->planes(), 1);
        Bytes plane;
        EXPECT_EQ(messageOf([&] { plane = readPlane(*t.frame); }), "(nothing raised)");
        EXPECT_EQ(plane, expected);
        // Each block on its own: the last one, at the image's corner.
        Bytes corner;
        if (k.tile) {
            t.frame->setCurrentTile(39, 24);
            const uint32_t x0 = 39 / k.tile * k.tile, y0 = 24 / k.tile * k.tile;
            corner.assign((40 - x0) * 3 * (25 - y0), char(0xA5));
            t.frame->readCurrentTile(corner.data(), long((40 - x0) * 3));
            for (uint32_t y = y0; y < 25; ++y)
                EXPECT_EQ(Bytes(corner.begin() + long((y - y0) * (40 - x0) * 3),
                                corner.begin() + long((y - y0 + 1) * (40 - x0) * 3)),
                          Bytes(expected.begin() + long((y * 40 + x0) * 3), expected.begin() + long((y + 1) * 40 * 3)))
                    << "row " << y;
        } else {
            t.frame->setCurrentStrip(24);
            corner.assign(40 * 3 * 1, char(0xA5));
            t.frame->readCurrentStrip(corner.data(), 40 * 3);
            EXPECT_EQ(corner, Bytes(expected.begin() + 24 * 40 * 3, expected.end()));
        }
    }
}

TEST(TifRead, SeveralPagesReadTheFirstPage)
{
    Image first;
    first.width = 4;
    first.height = 4;
    for (int i = 0; i < 16; ++i)
        first.data.push_back(char(i + 1));
    Image second = first;
    second.bitsPerSample = 16;
    second.data.assign(32, char(0x77));
    auto t = openFrame(makeTiff({first, second}), true);
    EXPECT_EQ(t.frame->bitsPerComponentStored(), 8);
    EXPECT_EQ(readPlane(*t.frame), first.data);
    EXPECT_EQ(t.device->sequenceCount(), 1u);
    // The directory count of a plain TIFF is 1: sequence 1 is no directory.
    auto beyond = t.device->imageData(1);
    beyond->open(Zov::IoImageDataDevice::Read);
    Bytes out(16);
    try {
        beyond->readCurrentPlane(out.data(), 4);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "TifFileDevice::setCurrentDirectory: must be set sequentially when writing");
    }
}

TEST(TifRead, FailedDecodeRaisesWhenStrictAndGivesZeroRowsOtherwise)
{
    const Bytes bytes = corruptDeflateFile();
    auto t = openFrame(bytes, true);
    try {
        readPlane(*t.frame);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TIFFReadEncodedStrip failed");
    }
    t = openFrame(bytes, false);
    EXPECT_EQ(readPlane(*t.frame), Bytes(64, 0));
}

TEST(TifRead, AttributeRecordOfAFivePixelRgbFile)
{
    Image im;
    im.width = 5;
    im.height = 2;
    im.samplesPerPixel = 3;
    im.photometric = PHOTOMETRIC_RGB;
    im.data.assign(30, 1);
    auto t = openFrame(makeTiff(im));
    const auto raw = t.device->rawMetadata();
    ASSERT_EQ(raw.size(), 1u);
    const auto& a = raw["Attributes_dic"];
    EXPECT_EQ(a["uiWidthBytes_u32"], 16);
    EXPECT_EQ(a["uiComp_u32"], 3);
    EXPECT_EQ(a["uiBpcInMemory_u32"], 8);
    EXPECT_EQ(a["uiBpcSignificant_u32"], 8);
    EXPECT_EQ(a["uiSequenceCount_u32"], 1);
    EXPECT_EQ(a["uiWidth_u32"], 5);
    EXPECT_EQ(a["uiHeight_u32"], 2);
    EXPECT_EQ(a["uiTileWidth_u32"], 5); // striped: the width and the rows per strip
    EXPECT_EQ(a["uiTileHeight_u32"], 2);
    EXPECT_EQ(a["eCompression_i32"], 0);
    EXPECT_EQ(a["dCompressionParam_dbl"], 1.0);
    const auto attributes = t.device->attributes();
    EXPECT_EQ(attributes["widthBytes"], 16);
    EXPECT_EQ(attributes["componentCount"], 3);
    EXPECT_EQ(attributes["sequenceCount"], 1);
    EXPECT_TRUE(t.device->experiment().is_null());
    EXPECT_TRUE(t.device->textInfo().is_null());
    EXPECT_TRUE(t.device->frameMetadata(0, "").is_null());
    EXPECT_TRUE(t.device->customMetadata("x").is_null());
    EXPECT_EQ(t.device->metadata()["contents"]["channelCount"], 1);
}

TEST(TifRead, ReadsRefuseRowsTheyCannotHoldWhole)
{
    // Mended: through libtiff's RGBA interface a null destination crashed
    // and short rows were written into one another and past the caller's
    // rows; a whole plane of tiles checked each tile's rows, not the frame's.
    const char* nullDst = "TifFileDevice::BaseFormat::currentData got null dst argument";
    const char* shortRows = "TifFileDevice::BaseFormat::currentData: destination rows too short";
    auto cmyk = [](uint32_t tile) {
        Image im;
        im.width = 40;
        im.height = 36;
        im.samplesPerPixel = 4;
        im.photometric = PHOTOMETRIC_SEPARATED; // read through the RGBA interface
        im.tileWidth = im.tileLength = tile;
        im.data.assign(size_t(40) * 36 * 4, 10);
        return makeTiff(im);
    };
    Image greyTiles;
    greyTiles.width = 40; // the right column of tiles is 8 wide
    greyTiles.height = 36;
    greyTiles.tileWidth = greyTiles.tileLength = 16;
    greyTiles.data.assign(size_t(40) * 36, 10);
    struct Case
    {
        const char* what;
        Bytes file;
        bool plane;     // the whole plane, else the current strip or tile
        long lineSize;  // -1: a null destination with whole rows
        const char* message;
    };
    const Case cases[] = {
        {"RGBA strips, null plane", cmyk(0), true, -1, nullDst},
        {"RGBA strips, null strip", cmyk(0), false, -1, nullDst},
        {"RGBA tiles, null tile", cmyk(16), false, -1, nullDst},
        {"RGBA strips, plane of short rows", cmyk(0), true, 40, shortRows},
        {"RGBA strips, strip of short rows", cmyk(0), false, 40, shortRows},
        {"RGBA tiles, tile of short rows", cmyk(16), false, 16, shortRows},
        {"RGBA tiles, plane of tile-wide rows", cmyk(16), true, 48, shortRows},
        {"grey tiles, plane of tile-wide rows", makeTiff(greyTiles), true, 16, shortRows},
    };
    for (const Case& c : cases) {
        auto t = openFrame(c.file, true);
        const size_t line = lineSizeOf(*t.frame);
        Bytes out(line * size_t(t.frame->height()), char(0xA5));
        char* dst = c.lineSize < 0 ? nullptr : out.data();
        const long lineSize = c.lineSize < 0 ? long(line) : c.lineSize;
        try {
            if (c.plane)
                t.frame->readCurrentPlane(dst, lineSize);
            else if (t.frame->isTiled(nullptr, nullptr))
                t.frame->readCurrentTile(dst, lineSize);
            else
                t.frame->readCurrentStrip(dst, lineSize);
            ADD_FAILURE() << c.what << ": nothing raised";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
        EXPECT_EQ(out, Bytes(out.size(), char(0xA5))) << c.what << ": the caller's rows were written";
    }
}

TEST(TifRead, APlaneIndexPastTheFramesPlanesIsRefusedWhateverItsLowBits)
{
    // Mended: the plane was cut to 16 bits before it was compared with the
    // frame's planes, so plane 65536 of a one-plane frame read plane 0.
    Image im;
    im.data.assign(size_t(im.width) * im.height, 10);
    for (const bool compressed : {false, true}) { // stored as delivered, or decoded
        im.compression = compressed ? COMPRESSION_LZW : COMPRESSION_NONE;
        auto t = openFrame(makeTiff(im), true);
        for (const long plane : {1L, 65536L, 65537L}) {
            Bytes out(lineSizeOf(*t.frame) * size_t(t.frame->height()), char(0xA5));
            t.frame->setCurrentPlane(plane);
            EXPECT_THROW(t.frame->readCurrentPlane(out.data(), long(lineSizeOf(*t.frame))), std::out_of_range)
                << plane << (compressed ? " LZW" : "");
            t.frame->setCurrentStrip(0);
            EXPECT_THROW(t.frame->readCurrentStrip(out.data(), long(lineSizeOf(*t.frame))), std::out_of_range)
                << plane << (compressed ? " LZW" : "");
        }
    }
}
