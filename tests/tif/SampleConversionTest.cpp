// Sample conversion: unpackLine's worked cases, the argument checks of
// currentData, RGBA to BGR, and the colour, palette and white-is-zero rules
// on files written by libtiff.

#include "tif/TifBaseFormat.h"
#include "tif/TiffFixtures.h"
#include "tif/TiffKindCases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ZovTest;
using Zov::TifFileDevice;
using ::testing::ElementsAreArray;

namespace {

// One row for unpackLine: count samples of bits bits each, packed from the top bit of in
// downwards, and the bytes expected in out. An empty out means that only the error report matters.
struct UnpackCase
{
    const char* name;
    unsigned bits;
    unsigned count;
    bool expand;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out; // bytes as the machine stores them (little-endian units)
};

// Unpacks one row into a buffer pre-filled with 0xEE, a byte that no expected row contains, so an
// output byte that was never written shows up as a mismatch. The 8 spare bytes give cases with an
// empty out a real destination, and they are cut off before the comparison.
std::vector<uint8_t> unpack(const UnpackCase& c, bool* errored = nullptr)
{
    std::vector<uint8_t> in = c.in;
    std::vector<uint8_t> out(c.out.size() + 8, 0xEE);
    // Row 0 starts at the beginning of both buffers whatever the line sizes are, so both can be 0
    // here.
    Zov::unpackLine(out.data(), 0, in.data(), 0, 0, c.bits, c.count, c.expand, [&](const char* message) {
        EXPECT_STREQ(message, "unexpected bits per sample");
        // The flag is only ever set, so a caller that passes one has to start it at false. The
        // callback returns instead of throwing, so control goes back to unpackLine after a report.
        if (errored)
            *errored = true;
    });
    out.resize(c.out.size());
    return out;
}

} // namespace

// Samples narrower than a byte come out one per byte, and 10 to 14 bits one per 16-bit unit.
// Expanding moves the sample to the top and fills the bits below with ones: AB C1 23 holds 0xABC
// and 0x123, which become 0xABCF and 0x123F, stored as CF AB 3F 12. One-bit samples differ, since
// 0 stays 0x00 and 1 becomes 0xFF. In the 24-bit cases the fourth byte is 00 in front when not
// expanded, and FF behind when expanded.
TEST(UnpackLine, WorkedCases)
{
    const UnpackCase cases[] = {
        {"12-bit AB C1 23, as the format calls it", 12, 2, false, {0xAB, 0xC1, 0x23}, {0xBC, 0x0A, 0x23, 0x01}},
        {"12-bit expanded to the top of 16", 12, 2, true, {0xAB, 0xC1, 0x23}, {0xCF, 0xAB, 0x3F, 0x12}},
        {"4-bit expanded", 4, 2, true, {0x5A}, {0x5F, 0xAF}},
        {"4-bit not expanded", 4, 2, false, {0x5A}, {0x05, 0x0A}},
        {"2-bit expanded", 2, 4, true, {0x1B}, {0x3F, 0x7F, 0xBF, 0xFF}},
        {"1-bit, 3 samples", 1, 3, true, {0xA0}, {0xFF, 0x00, 0xFF}},
        {"6-bit samples 1 and 2 expanded", 6, 2, true, {0x04, 0x20}, {0x07, 0x0B}},
        // 3, 5 and 7 bits scale as 2, 4 and 6 do: the sample on top, ones below.
        {"3-bit samples 0, 5, 7 expanded", 3, 3, true, {0x17, 0x80}, {0x1F, 0xBF, 0xFF}},
        {"3-bit not expanded", 3, 3, false, {0x17, 0x80}, {0x00, 0x05, 0x07}},
        {"5-bit samples 1 and 30 expanded", 5, 2, true, {0x0F, 0x80}, {0x0F, 0xF7}},
        {"7-bit samples 127 and 2 expanded", 7, 2, true, {0xFE, 0x08}, {0xFF, 0x05}},
        {"24-bit not expanded", 24, 1, false, {0x01, 0x02, 0x03}, {0x00, 0x01, 0x02, 0x03}},
        {"24-bit expanded", 24, 1, true, {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03, 0xFF}},
        {"10-bit, odd-length row", 10, 3, false, {0xFF, 0xC0, 0x0F, 0xFF}, {0xFF, 0x03, 0x00, 0x00, 0xFF, 0x03}},
        {"14-bit", 14, 1, false, {0xFF, 0xFC}, {0xFF, 0x3F}},
        {"16-bit copied", 16, 1, true, {0x34, 0x12}, {0x34, 0x12}},
        {"32-bit copied", 32, 1, false, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    // The name is printed with a mismatch, because all cases share this one assertion.
    for (const UnpackCase& c : cases)
        EXPECT_THAT(unpack(c), ElementsAreArray(c.out)) << c.name;
}

// Depths between and around the convertible ones must reach the callback, while 40 bits must not.
// A caller therefore gets no message from unpackLine for a 40-bit row.
TEST(UnpackLine, ReportsDepthsItCannotConvertAndLeavesDeeperAlone)
{
    for (unsigned bits : {0u, 9u, 11u, 13u, 15u, 17u, 20u, 31u}) {
        bool errored = false;
        // Five input bytes cover one sample of the deepest case, 40 bits, so no depth in this test
        // asks for more input than there is.
        unpack({"", bits, 1, true, {0, 0, 0, 0, 0}, {}}, &errored);
        EXPECT_TRUE(errored) << bits;
    }
    bool errored = false;
    unpack({"", 40, 1, true, {0, 0, 0, 0, 0}, {}}, &errored);
    EXPECT_FALSE(errored);
}

TEST(UnpackLine, RowsAreAddressedByTheirOwnLineSizeEvenWhenOdd)
{
    // Two 12-bit rows of 3 samples, 5 bytes each: the second row starts at
    // byte 5, not at a rounded-down even offset.
    std::vector<uint8_t> src = {0x00, 0x10, 0x02, 0x00, 0x30, 0x00, 0x40, 0x05, 0x00, 0x60};
    std::vector<uint16_t> dst(6, 0);
    // The source advances by 5 bytes and the destination by 6, which is three 16-bit units. Row 1
    // therefore reads 00 40 05 00 60 and fills dst[3] to dst[5] with 4, 5 and 6. The callback can
    // be null because 12 bits has a conversion and nothing is reported.
    for (size_t row = 0; row < 2; ++row)
        Zov::unpackLine(dst.data(), 6, src.data(), 5, row, 12, 3, false, nullptr);
    EXPECT_THAT(dst, ElementsAreArray({1, 2, 3, 4, 5, 6}));
}

namespace {

// The smallest plain picture, two 8-bit grey pixels in one row, as a base for the tests that call
// BaseFormat directly. The numbers are TIFF tag values: contiguous samples, black is zero,
// unsigned integers.
TifFileDevice::Fields grey8()
{
    TifFileDevice::Fields f;
    f.width = 2;
    f.length = 1;
    // The two depths are kept equal; a test that changes one has to change the other as well.
    f.bitsPerSample = f.storedBitsPerSample = 8;
    f.samplesPerPixel = 1;
    f.planarConfig = 1;
    f.photometric = 1;
    f.sampleFormat = 1;
    f.rowsPerStrip = 1;
    return f;
}

} // namespace

TEST(CurrentData, RefusesUnusableArgumentsWhateverStrictSays)
{
    // There is no open file behind this format: the device pointer is null and there is no
    // directory. The calls below work only on the buffers handed to them.
    TifFileDevice::BaseFormat format(nullptr, grey8(), 1, TifFileDevice::BaseFormat::kNoDirectory, false);
    char src[4] = {1, 2, 3, 4};
    char dst[4] = {};
    const char* nullDst = "TifFileDevice::BaseFormat::currentData got null dst argument";
    const char* nullSrc = "TifFileDevice::BaseFormat::currentData got null src argument";
    // The members follow the argument order of currentData. The two messages cover more than null
    // pointers: a zero destination line counts as a missing dst, and zero source bytes, width or
    // rows, or too few bytes for the rows, count as a missing src.
    struct Case
    {
        void* dst;
        size_t dstLine;
        void* src;
        size_t srcSize, srcLine;
        unsigned width, rows;
        const char* message;
    } cases[] = {
        {nullptr, 2, nullptr, 0, 2, 2, 1, nullDst}, // dst is checked first
        {dst, 0, src, 4, 2, 2, 1, nullDst},
        {dst, 2, nullptr, 4, 2, 2, 1, nullSrc},
        {dst, 2, src, 0, 2, 2, 1, nullSrc}, // a decode that produced no bytes
        {dst, 2, src, 4, 2, 0, 1, nullSrc},
        {dst, 2, src, 4, 2, 2, 0, nullSrc},
        {dst, 2, src, 3, 2, 2, 2, nullSrc}, // shorter than rows * line
    };
    // The same format object is switched between the modes, so the outcome has to depend on the
    // arguments of each call alone.
    for (bool strict : {false, true}) {
        format.strict = strict;
        for (const Case& c : cases) {
            // Caught by hand rather than with EXPECT_THROW so that the message can be compared
            // too; it tells a refused dst from a refused src.
            try {
                format.currentData(c.dst, c.dstLine, c.src, c.srcSize, c.srcLine, c.width, c.rows, 0);
                ADD_FAILURE() << "no error for " << c.message;
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
    }
}

TEST(CurrentData, RowsShorterThanTheFieldsSayAreRefusedNotOverread)
{
    TifFileDevice::Fields f = grey8();
    f.bitsPerSample = f.storedBitsPerSample = 16;
    TifFileDevice::BaseFormat format(nullptr, f, 1, TifFileDevice::BaseFormat::kNoDirectory, false);
    char src[2] = {1, 2}; // one row of 2 bytes, but 2 pixels of 16 bits need 4
    char dst[4];
    // The source size equals rows * line (1 * 2), so the argument checks pass and the refusal
    // comes from comparing the line with the pixel width. That is why a std::runtime_error is
    // expected here and not the std::invalid_argument of the checks above.
    EXPECT_THROW(format.currentData(dst, 4, src, 2, 2, 2, 1, 0), std::runtime_error);
}

// A kind without a conversion is not a row of zeros in lenient mode: it is
// refused, strict or not.
TEST(CurrentData, KindsWithoutAConversionAreRefusedWhateverStrictSays)
{
    TifFileDevice::Fields f = grey8();
    // Two 9-bit pixels need 18 bits, or 3 bytes, and the row has 4. The length is sufficient, so
    // the depth alone must cause the refusal.
    f.bitsPerSample = f.storedBitsPerSample = 9; // no conversion for 9 bits
    TifFileDevice::BaseFormat format(nullptr, f, 1, TifFileDevice::BaseFormat::kNoDirectory, false);
    char src[4] = {0x7F, 0x7F, 0x7F, 0x7F};
    char dst[4] = {0x55, 0x55, 0x55, 0x55};
    for (bool strict : {false, true}) {
        format.strict = strict;
        try {
            format.currentData(dst, 4, src, 4, 4, 2, 1, 0);
            ADD_FAILURE() << "no refusal, strict " << strict;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "unexpected bits per sample");
        }
    }
}

// Each pixel loses its fourth byte and has the first three reversed: 1 2 3 4 becomes 3 2 1, and 5
// 6 7 8 becomes 7 6 5.
TEST(CurrentDataRGB, RgbaRowBecomesBgr)
{
    TifFileDevice::BaseFormat format(nullptr, grey8(), 1, TifFileDevice::BaseFormat::kNoDirectory, false);
    uint8_t raster[] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[6] = {};
    format.currentDataRGB(out, 6, raster, 8, 2, 1);
    EXPECT_THAT(out, ElementsAreArray({3, 2, 1, 7, 6, 5}));
    // Null buffers are accepted when the size is zero, unlike in currentData, which raises for
    // them. An exception here would fail the test.
    format.currentDataRGB(nullptr, 0, nullptr, 0, 0, 0); // nothing to do, nothing touched
}

// --- through files written by libtiff ----------------------------------------------

TEST(SampleConversion, ColourComesOutBlueGreenRed)
{
    Image rgb8;
    rgb8.width = 1;
    rgb8.height = 1;
    rgb8.samplesPerPixel = 3;
    rgb8.photometric = PHOTOMETRIC_RGB;
    rgb8.data = {1, 2, 3};
    // The fourth sample must vanish: the frame reports 3 components and the same three bytes as
    // the picture without it.
    Image rgba8 = rgb8;
    rgba8.samplesPerPixel = 4;
    rgba8.data = {1, 2, 3, 4};
    Image rgb16 = rgb8;
    rgb16.bitsPerSample = 16;
    rgb16.data.resize(6);
    // Both bytes of each sample are equal, so this case checks the order of the components and
    // does not depend on byte order.
    const uint16_t rgb16Samples[] = {0x0101, 0x0202, 0x0303};
    std::memcpy(rgb16.data.data(), rgb16Samples, 6);

    auto t = openFrame(makeTiff(rgb8));
    EXPECT_EQ(t.frame->interpretation(), Zov::IoImageDataDevice::Rgb);
    EXPECT_THAT(readPlane(*t.frame), ElementsAreArray({3, 2, 1}));
    t = openFrame(makeTiff(rgba8));
    EXPECT_EQ(t.frame->componentsPerPixel(), 3);
    EXPECT_THAT(readPlane(*t.frame), ElementsAreArray({3, 2, 1}));
    t = openFrame(makeTiff(rgb16));
    EXPECT_THAT(asUnits<uint16_t>(readPlane(*t.frame)), ElementsAreArray({0x0303, 0x0202, 0x0101}));
}

TEST(SampleConversion, RgbSeparatePlanesReadOneComponentEach)
{
    Image im;
    im.width = 3;
    im.height = 2;
    im.samplesPerPixel = 3;
    im.photometric = PHOTOMETRIC_RGB;
    im.planarConfig = PLANARCONFIG_SEPARATE;
    im.rowsPerStrip = 1;
    // Sample i of plane p is p * 10 + i, so a value names its plane and position: 21 is the second
    // pixel of blue. With one row per strip, a reader has to find the strip from both plane and
    // row.
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 6; ++i)
            im.data.push_back(char(p * 10 + i));
    auto t = openFrame(makeTiff(im));
    EXPECT_EQ(t.frame->planes(), 3);
    EXPECT_EQ(t.frame->componentsPerPixel(), 1);
    EXPECT_THAT(readPlane(*t.frame, 2), ElementsAreArray({20, 21, 22, 23, 24, 25}));
    // The shared packing puts separate R, G, B planes in B, G, R order.
    Bytes packed(18);
    // A packed line is 3 pixels of 3 bytes, hence 9 bytes a row and 18 for both rows.
    t.frame->packedImage(packed.data(), 9);
    EXPECT_THAT(Bytes(packed.begin(), packed.begin() + 6), ElementsAreArray({20, 10, 0, 21, 11, 1}));
}

namespace {

// A 4 x 2 palette picture with one row per strip and no pixel data; the caller has to fill data
// with indexes packed for the chosen depth.
Image paletteImage(uint16_t bits, uint16_t planar)
{
    Image im;
    im.width = 4;
    im.height = 2;
    im.rowsPerStrip = 1;
    im.bitsPerSample = bits;
    im.photometric = PHOTOMETRIC_PALETTE;
    im.planarConfig = planar;
    const size_t n = size_t(1) << bits;
    // The map holds all reds, then all greens, then all blues, n entries each, so entry i is found
    // at i, n + i and 2 * n + i.
    im.colormap.assign(3 * n, 0);
    // Entry i: red i * 0x100 + 0xFF00 wraps, so use distinct simple values.
    for (size_t i = 0; i < n; ++i) {
        // The high byte of a red value is 0x10 + i, so entry 6 has 0x1600. In a 16-bit map the sum
        // wraps, and entries 256 apart hold the same colour.
        im.colormap[i] = uint16_t(0x1000 + i * 0x100);
        im.colormap[n + i] = uint16_t(0x2000 + i * 0x100);
        im.colormap[2 * n + i] = uint16_t(0x3000 + i * 0x100);
    }
    return im;
}

} // namespace

TEST(SampleConversion, PaletteEntryWorkedCase)
{
    Image im = paletteImage(8, PLANARCONFIG_CONTIG);
    // An 8-bit result is the high byte of the map value, so entry 5 reads as 01 80 FF in blue,
    // green, red order. Scaling by an integer division by 257 would turn the blue 0x0100 into 0
    // and fail.
    im.colormap[5] = 0xFF00;       // red
    im.colormap[256 + 5] = 0x8000; // green
    im.colormap[512 + 5] = 0x0100; // blue
    im.data = {5, 5, 5, 5, 5, 5, 5, 5};
    auto t = openFrame(makeTiff(im), /*strict*/ true);
    const Bytes plane = readPlane(*t.frame);
    EXPECT_THAT(Bytes(plane.begin(), plane.begin() + 3), ElementsAreArray(Bytes{0x01, char(0x80), char(0xFF)}));

    // Only the planar setting changes. The file still stores indexes, but the frame now offers
    // red, green and blue as three planes.
    im.planarConfig = PLANARCONFIG_SEPARATE;
    t = openFrame(makeTiff(im), true);
    EXPECT_EQ(t.frame->planes(), 3);
    // Red first, as an RGB file's separate planes come (mended: the planes
    // came blue first, and the packed picture swapped red and blue).
    EXPECT_EQ(uint8_t(readPlane(*t.frame, 0)[0]), 0xFF);
    EXPECT_EQ(uint8_t(readPlane(*t.frame, 2)[0]), 0x01);
    // Every plane reads the right strip of the one index plane.
    im.data = {5, 5, 5, 5, 6, 6, 6, 6};
    // The file is built from im at this moment, so a change to im takes effect only after opening
    // again. Rows are 4 pixels wide, which makes red[4] the first pixel of the second strip, with
    // index 6.
    t = openFrame(makeTiff(im), true);
    const Bytes red = readPlane(*t.frame, 0);
    EXPECT_EQ(uint8_t(red[0]), 0xFF);
    EXPECT_EQ(uint8_t(red[4]), 0x10 + 6); // red of entry 6
}

TEST(SampleConversion, PaletteDepths)
{
    struct Case
    {
        uint16_t bits;
        std::vector<uint64_t> indexes; // 4 pixels, 2 rows
    } cases[] = {{2, {0, 1, 2, 3, 3, 2, 1, 0}}, {4, {0, 5, 10, 15, 1, 2, 3, 4}}, {16, {0, 300, 65535, 7, 1, 2, 3, 4}}};
    for (const Case& c : cases) {
        Image im = paletteImage(c.bits, PLANARCONFIG_CONTIG);
        if (c.bits == 16) {
            // 16-bit samples are stored in the file's (here the machine's) byte order.
            for (uint64_t i : c.indexes) {
                const uint16_t u = uint16_t(i);
                im.data.insert(im.data.end(), reinterpret_cast<const char*>(&u), reinterpret_cast<const char*>(&u) + 2);
            }
        } else {
            // Each row of 4 indexes is packed separately; at 2 bits a row fills exactly one byte.
            im.data = packSamples(c.indexes, c.bits, 4);
        }
        auto t = openFrame(makeTiff(im), true);
        const Bytes plane = readPlane(*t.frame);
        const size_t n = size_t(1) << c.bits;
        for (size_t k = 0; k < c.indexes.size(); ++k) {
            const size_t i = c.indexes[k];
            // A 16-bit palette picture keeps the full 16-bit map values, while the smaller depths
            // give their high bytes. In both, unit 3 * k is blue and 3 * k + 2 is red. Index 300
            // at 16 bits gives red 0x3C00 and blue 0x5C00, after the wrap in paletteImage.
            if (c.bits == 16) {
                const auto units = asUnits<uint16_t>(plane);
                EXPECT_EQ(units[3 * k], im.colormap[2 * n + i]) << c.bits << " pixel " << k;
                EXPECT_EQ(units[3 * k + 2], im.colormap[i]) << c.bits << " pixel " << k;
            } else {
                EXPECT_EQ(uint8_t(plane[3 * k]), im.colormap[2 * n + i] >> 8) << c.bits << " pixel " << k;
                EXPECT_EQ(uint8_t(plane[3 * k + 2]), im.colormap[i] >> 8) << c.bits << " pixel " << k;
            }
        }
    }
}

TEST(SampleConversion, OneBitPaletteGoesThroughItsColourMapStripByStrip)
{
    Image im = paletteImage(1, PLANARCONFIG_CONTIG);
    // Four pixels use only the high half of each byte. The second row is the reverse pattern of
    // the first, so bytes left over from strip 0 would be wrong at every pixel of strip 1.
    im.data = {char(0xA0), char(0x50)}; // indexes 1 0 1 0, then 0 1 0 1
    for (bool strict : {false, true}) {
        auto t = openFrame(makeTiff(im), strict);
        Bytes rows(12, char(0xA5));
        for (long row = 0; row < 2; ++row) {
            // The strip has to be selected before it is read. With one row per strip, the strip
            // number is also the row number.
            t.frame->setCurrentStrip(row);
            t.frame->readCurrentStrip(rows.data(), 12);
            for (size_t k = 0; k < 4; ++k) {
                // Index 1 falls where pixel plus row is even. The map has n = 2 entries per
                // colour, so blue starts at 4, green at 2 and red at 0.
                const size_t i = (k + size_t(row)) % 2 == 0 ? 1 : 0;
                EXPECT_EQ(uint8_t(rows[3 * k]), im.colormap[4 + i] >> 8) << "row " << row << " pixel " << k;
                EXPECT_EQ(uint8_t(rows[3 * k + 1]), im.colormap[2 + i] >> 8) << "row " << row << " pixel " << k;
                EXPECT_EQ(uint8_t(rows[3 * k + 2]), im.colormap[i] >> 8) << "row " << row << " pixel " << k;
            }
        }
    }
}

TEST(SampleConversion, WhiteIsZeroIsInverted)
{
    Image im;
    im.width = 2;
    im.height = 1;
    im.photometric = PHOTOMETRIC_MINISWHITE;
    // Each 8-bit value v must come out as 255 - v: 0x00 as 0xFF and 0x0F as 0xF0.
    im.data = {0x00, 0x0F};
    auto t = openFrame(makeTiff(im));
    EXPECT_THAT(readPlane(*t.frame), ElementsAreArray(Bytes{char(0xFF), char(0xF0)}));
}

namespace {

// Runs read, which must raise std::runtime_error whose message holds reason.
template <typename Read>
void expectRefused(Read read, const std::string& reason)
{
    // The more specific type is caught first. Any other standard exception is recorded as a
    // failure instead of escaping, so the caller's loop goes on to its remaining kinds.
    try {
        read();
        ADD_FAILURE() << "read succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(reason));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a std::runtime_error: " << e.what();
    }
}

} // namespace

// A kind either converts to its picture or is refused as a whole, the same
// in lenient and strict mode: never rows of zeros reported as a success.
TEST(SampleConversion, EveryKindReadsItsPictureOrIsRefusedWholeWhateverStrictSays)
{
    for (const TiffKindCase& c : tiffKindCases()) {
        const Bytes file = makeTiff(c.image);
        for (bool strict : {false, true}) {
            SCOPED_TRACE(c.name + (strict ? " (strict)" : " (lenient)"));
            auto t = openFrame(file, strict);
            const long line = t.frame->packedLineSize(1);
            // Filled with 0xA5 so that rows left unwritten differ from rows of zeros when compared
            // with the expected picture.
            Bytes picture(size_t(line) * size_t(t.frame->height()), char(0xA5));
            // An empty refusal marks a kind that converts. Its exception is caught here so that
            // one failing kind does not end the loop for the others.
            if (c.refusal.empty()) {
                try {
                    t.frame->packedImage(picture.data(), line);
                    EXPECT_THAT(picture, ElementsAreArray(c.picture));
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "refused: " << e.what();
                }
                continue;
            }
            expectRefused([&] { t.frame->packedImage(picture.data(), line); }, c.refusal);
            // One strip or tile alone is refused the same way.
            Bytes rows(4096, char(0xA5));
            if (t.frame->isStriped(nullptr)) {
                // The strip or tile is selected outside expectRefused, so a failure to select it
                // cannot be taken for the expected refusal of the read.
                t.frame->setCurrentStrip(0);
                expectRefused([&] { t.frame->readCurrentStrip(rows.data(), 64); }, c.refusal);
            } else {
                t.frame->setCurrentTile(0, 0);
                expectRefused([&] { t.frame->readCurrentTile(rows.data(), 256); }, c.refusal);
            }
        }
    }
}

// An alpha sample beside each palette index changes nothing a reader sees:
// the frame and the documents are those of the same palette without it.
TEST(SampleConversion, PaletteWithAlphaReadsAsThePaletteWithout)
{
    // Both files are built from the same indexes, so any difference in pixels, attributes or
    // metadata comes from the alpha samples.
    const std::vector<uint64_t> indexes = {5, 255, 0, 0, 5, 255};
    auto withAlpha = openFrame(makeTiff(kinds::paletteWithAlpha(8, indexes, {1, 2, 3, 4, 5, 6})), true);
    auto without = openFrame(makeTiff(kinds::palette(8, PLANARCONFIG_CONTIG, indexes)), true);
    EXPECT_EQ(withAlpha.frame->componentsPerPixel(), 3);
    EXPECT_EQ(withAlpha.frame->planes(), 1);
    EXPECT_EQ(withAlpha.frame->interpretation(), Zov::IoImageDataDevice::Rgb);
    EXPECT_EQ(withAlpha.device->attributes(), without.device->attributes());
    EXPECT_EQ(withAlpha.device->metadata(), without.device->metadata());
    EXPECT_EQ(readPlane(*withAlpha.frame), readPlane(*without.frame));
}
