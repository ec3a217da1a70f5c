/*
 * Checks how a device's planes are interleaved into packed pixels, split into planar blocks,
 * converted to float and written back, using an in-memory fake device that records the calls made
 * on it. A parameterised table crosses plane layouts with sample widths, and hand-written cases
 * with literal bytes then pin down the channel order independently of that table. Frames are
 * described by a layout, filled and opened; an operation runs into a byte buffer, and the test
 * compares single samples and often the device's call counts. Those counts show that bad geometry,
 * line sizes or rectangles are refused before the device is touched. Bad frames are expected to
 * raise runtime_error, bad caller arguments invalid_argument.
 */
#include "io/IoImageDataDevice.h"
#include "support/FakeImageDataDevice.h"
#include "support/SampleChecks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ZovTest::messageOf;
using ZovTest::readLE;
using Zov::IoImageDataDevice;
using Zov::Rectangle;
using ZovTest::FakeImageDataDevice;
using Bytes = std::vector<unsigned char>;

// Used bits come before stored bits, and since all of these parameters are long, swapped arguments
// still compile. Fields not listed here, such as lineAlignment and dataFormat, keep the defaults
// of Layout, and tests that need other values set them on the result.
FakeImageDataDevice::Layout layout(long width, long height, long used, long stored, long components,
                                   long planes, IoImageDataDevice::Interpretation interpretation =
                                                    IoImageDataDevice::Default)
{
    FakeImageDataDevice::Layout l;
    l.width = width;
    l.height = height;
    l.bitsUsed = used;
    l.bitsStored = stored;
    l.componentsPerPixel = components;
    l.planes = planes;
    l.interpretation = interpretation;
    return l;
}

// A distinct value for every sample that fills all `bytes` bytes of it, so
// that a copy of the wrong width or from the wrong place shows.
uint64_t pattern(long bytes, long p, long x, long y, long c)
{
    // For plane 1 at pixel (0, 0), component 0, v is 0x51 + 1 = 0x52, which gives 0x52, 0x5252 or
    // 0x52525252 for 1, 2 or 4 bytes. The bits above bitsUsed are filled too, so these tests also
    // require unused bits to be carried along unmasked.
    const uint64_t v = uint64_t(p * 0x51 + y * 0x1D + x * 0x7 + c * 0x3 + 1);
    switch (bytes) {
    case 1: return v & 0xFF;
    case 2: return (v * 0x0101) & 0xFFFF;
    case 4: return (v * 0x01010101) & 0xFFFFFFFF;
    default: return v * 0x0101010101010101ULL;
    }
}

// The counters are reset last, after filling and opening, so a test's call counts cover only the
// operation it runs itself. Tests that call setPackedImage on such a frame must pass a mode that
// includes Write, because the default is Read alone.
std::unique_ptr<FakeImageDataDevice> filledFrame(const FakeImageDataDevice::Layout& l,
                                                 IoImageDataDevice::OpenMode mode = IoImageDataDevice::Read)
{
    auto d = std::make_unique<FakeImageDataDevice>(l);
    const long bytes = d->sampleBytes();
    d->fill([bytes](long p, long x, long y, long c) { return pattern(bytes, p, x, y, c); });
    d->open(mode);
    d->resetCalls();
    return d;
}

// --- the packing table ----------------------------------------------------------

struct LayoutRow
{
    // Becomes part of the generated test name, so it may hold only letters and digits and must be
    // unique within the table.
    const char* name;
    IoImageDataDevice::Interpretation interpretation;
    long planes;
    long components;
    std::vector<long> slots; // first packed slot of each plane
};

// Bits that carry the value and bits the sample occupies in memory. The sample width in bytes
// follows from stored, so 12 in 16 and 8 in 16 both move two bytes.
struct Bits
{
    long used;
    long stored;
};

// Test names carry the layout; gtest prints parameters through these.
void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }
void PrintTo(const Bits& bits, std::ostream* os) { *os << bits.used << " in " << bits.stored; }

// The slot order is reversed in just two cases: Rgb with exactly three planes and Rgba with
// exactly four, one component per plane in both. Other rows keep plane order, where plane p starts
// at slot p * components, such as 0, 2, 4 for three planes of two. The neighbouring plane counts
// are listed to show that the interpretation alone does not trigger the reversal.
const LayoutRow kLayouts[] = {
    {"DefaultOnePlane", IoImageDataDevice::Default, 1, 1, {0}},
    {"DefaultOnePlaneThreeComponents", IoImageDataDevice::Default, 1, 3, {0}},
    {"RgbOnePlaneThreeComponents", IoImageDataDevice::Rgb, 1, 3, {0}},
    {"RgbThreePlanes", IoImageDataDevice::Rgb, 3, 1, {2, 1, 0}},
    {"RgbaFourPlanes", IoImageDataDevice::Rgba, 4, 1, {3, 2, 1, 0}},
    {"DefaultThreePlanes", IoImageDataDevice::Default, 3, 1, {0, 1, 2}},
    {"RgbTwoPlanes", IoImageDataDevice::Rgb, 2, 1, {0, 1}},
    {"RgbFourPlanes", IoImageDataDevice::Rgb, 4, 1, {0, 1, 2, 3}},
    {"RgbSixPlanes", IoImageDataDevice::Rgb, 6, 1, {0, 1, 2, 3, 4, 5}},
    {"RgbaThreePlanes", IoImageDataDevice::Rgba, 3, 1, {0, 1, 2}},
    {"RgbaFivePlanes", IoImageDataDevice::Rgba, 5, 1, {0, 1, 2, 3, 4}},
    {"DefaultTwoPlanesOfTwo", IoImageDataDevice::Default, 2, 2, {0, 2}},
    {"RgbThreePlanesOfTwo", IoImageDataDevice::Rgb, 3, 2, {0, 2, 4}},
    {"DefaultThreePlanesOfThree", IoImageDataDevice::Default, 3, 3, {0, 3, 6}},
};

// Widths of 1, 2 and 4 bytes, each both fully and partly used. 64-bit samples are left to their
// own test because packing several planes of them and converting them to float are refused.
const Bits kBits[] = {{8, 8}, {1, 8}, {12, 16}, {16, 16}, {8, 16}, {32, 32}, {24, 32}};

// Each test of this fixture runs for 14 layouts times 7 bit depths, 98 frames in all. The expected
// position of a sample comes from the row's slots and its expected value from pattern(), so
// neither is taken from the device code under test.
class PackingTable : public ::testing::TestWithParam<std::tuple<LayoutRow, Bits>>
{
protected:
    // 5 x 3 pixels, plane rows aligned to 4, so plane buffers carry padding.
    FakeImageDataDevice::Layout frameLayout() const
    {
        // One-component rows of 1-byte samples take 5 bytes and are padded to 8, while rows of
        // 4-byte samples take 20 and need no padding. The table therefore covers plane strides
        // both equal to and larger than the pixel bytes.
        const LayoutRow& row = std::get<0>(GetParam());
        const Bits& bits = std::get<1>(GetParam());
        auto l = layout(5, 3, bits.used, bits.stored, row.components, row.planes, row.interpretation);
        l.lineAlignment = 4;
        return l;
    }
    const LayoutRow& row() const { return std::get<0>(GetParam()); }
};

TEST_P(PackingTable, PackedImagePutsEveryPlaneInItsSlot)
{
    const auto d = filledFrame(frameLayout());
    const long B = d->sampleBytes();
    const long channels = d->channels();
    const long lineSize = d->packedLineSize(8);
    // Bytes of a row that carry pixels. What lies between this and lineSize belongs to the caller
    // and must still hold 0xEE afterwards.
    const long rowBytes = 5 * B * channels;
    // Exactly the caller's rows: a write before or after shows under ASan.
    Bytes packed(size_t(lineSize * 3), 0xEE);
    d->packedImage(packed.data(), lineSize);

    for (long p = 0; p < row().planes; ++p)
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < 5; ++x)
                for (long c = 0; c < row().components; ++c) {
                    // Example for RgbThreePlanes with 1-byte samples: plane 0 has slot 2, so its
                    // value for pixel x = 1 is expected at byte 1 * 3 + 2 = 5 of the row, the last
                    // byte of that pixel.
                    const long slot = row().slots[size_t(p)] + c;
                    EXPECT_EQ(readLE(&packed[size_t(y * lineSize + (x * channels + slot) * B)], B),
                              pattern(B, p, x, y, c))
                        << "plane " << p << " pixel " << x << "," << y << " component " << c;
                }
    for (long y = 0; y < 3; ++y)
        for (long b = rowBytes; b < lineSize; ++b)
            EXPECT_EQ(packed[size_t(y * lineSize + b)], 0xEE) << "row padding written";

    // One read per plane: a plane with several components is fetched once, not once per component.
    EXPECT_EQ(d->calls().readCurrentPlane, row().planes);
    if (row().planes == 1) {
        // One plane goes straight into the caller's buffer.
        EXPECT_EQ(d->lastPlaneReadDst(), packed.data());
        EXPECT_EQ(d->lastPlaneReadLineSize(), lineSize);
    }
}

// A round trip proves only that the two directions mirror each other, since the same slot mistake
// in both would cancel out. The actual order is fixed by the packing test above and by the literal
// bytes in BgrPixelsGoBackToTheirRgbPlanes. The target is opened for writing only, and its samples
// are looked up directly in the fake's storage.
TEST_P(PackingTable, SetPackedImageWritesBackTheSamePlanes)
{
    const auto source = filledFrame(frameLayout());
    const long lineSize = source->packedLineSize(8);
    Bytes packed(size_t(lineSize * 3), 0xEE);
    source->packedImage(packed.data(), lineSize);

    FakeImageDataDevice target(frameLayout());
    target.open(IoImageDataDevice::Write);
    target.setPackedImage(packed.data(), lineSize);
    EXPECT_EQ(target.calls().writeCurrentPlane, row().planes);
    for (long p = 0; p < row().planes; ++p)
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < 5; ++x)
                for (long c = 0; c < row().components; ++c)
                    EXPECT_EQ(target.sample(p, x, y, c), source->sample(p, x, y, c))
                        << "plane " << p << " pixel " << x << "," << y << " component " << c;
}

TEST_P(PackingTable, PlanarImageGivesOneBlockPerChannelInPlaneOrder)
{
    const auto d = filledFrame(frameLayout());
    const long B = d->sampleBytes();
    // The two extra samples per row make the stride differ from the pixel bytes, so code that
    // assumes tight rows puts every row after the first in the wrong place.
    const long lineSize = 5 * B + 2 * B; // rows with room to spare
    const long blocks = d->channels();
    Bytes planar(size_t(blocks * 3 * lineSize), 0xEE);
    d->planarImage(planar.data(), lineSize);
    for (long p = 0; p < row().planes; ++p)
        for (long c = 0; c < row().components; ++c) {
            // Blocks follow plane order even where packed pixels are reversed, so an Rgb frame
            // still has plane 0 in block 0. With two planes of two components, plane 1 component 0
            // is block 1 * 2 + 0 = 2 and begins at row 2 * 3 = 6 of the buffer.
            const long block = p * row().components + c;
            for (long y = 0; y < 3; ++y)
                for (long x = 0; x < 5; ++x)
                    EXPECT_EQ(readLE(&planar[size_t((block * 3 + y) * lineSize + x * B)], B),
                              pattern(B, p, x, y, c))
                        << "block " << block << " pixel " << x << "," << y;
        }
}

TEST_P(PackingTable, PackedImageToFloatConvertsEverySampleIntoItsSlot)
{
    const auto d = filledFrame(frameLayout());
    const long B = d->sampleBytes();
    const long channels = d->channels();
    // The line size counts bytes although the destination is a float pointer: 5 pixels of 4-byte
    // floats per channel, plus one spare float.
    const long lineSize = 5 * channels * 4 + 4;
    Bytes out(size_t(lineSize * 3), 0xEE);
    d->packedImageToFloat(reinterpret_cast<float*>(out.data()), lineSize);
    for (long p = 0; p < row().planes; ++p)
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < 5; ++x)
                for (long c = 0; c < row().components; ++c) {
                    const long slot = row().slots[size_t(p)] + c;
                    float f;
                    std::memcpy(&f, &out[size_t(y * lineSize + (x * channels + slot) * 4)], 4);
                    // The whole stored sample is converted, without masking to the used bits or
                    // scaling by them. A 12-in-16 sample of 0x5252 must come out as 21074.0,
                    // although 12 bits reach only 4095.
                    EXPECT_EQ(f, float(pattern(B, p, x, y, c)));
                }
}

INSTANTIATE_TEST_SUITE_P(
    InterpretationPlanesBits, PackingTable, ::testing::Combine(::testing::ValuesIn(kLayouts), ::testing::ValuesIn(kBits)),
    [](const ::testing::TestParamInfo<std::tuple<LayoutRow, Bits>>& info) {
        // Yields names such as RgbThreePlanes_12in16. Both widths are needed, because 8 in 8 and 8
        // in 16 would otherwise give the same name twice, which gtest rejects.
        const Bits& b = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(b.used) + "in" +
               std::to_string(b.stored);
    });

// --- golden cases -----------------------------------------------------------------

std::unique_ptr<FakeImageDataDevice> tenTwentyThirty(IoImageDataDevice::Interpretation interpretation,
                                                     IoImageDataDevice::OpenMode mode)
{
    // Two pixels in one row, with plane p holding 10 * (p + 1) + x. The byte lists replace the
    // plane buffers as a whole, so they must match the frame size of exactly two 1-byte samples.
    auto d = std::make_unique<FakeImageDataDevice>(layout(2, 1, 8, 8, 1, 3, interpretation));
    d->planeBytes(0) = {10, 11};
    d->planeBytes(1) = {20, 21};
    d->planeBytes(2) = {30, 31};
    d->open(mode);
    return d;
}

TEST(PackedImage, ThreeRgbPlanesComeOutBgr)
{
    auto d = tenTwentyThirty(IoImageDataDevice::Rgb, IoImageDataDevice::Read);
    Bytes packed(6);
    d->packedImage(packed.data(), 6);
    EXPECT_EQ(packed, (Bytes{30, 20, 10, 31, 21, 11}));
}

TEST(PackedImage, ThreeDefaultPlanesComeOutInOrder)
{
    auto d = tenTwentyThirty(IoImageDataDevice::Default, IoImageDataDevice::Read);
    Bytes packed(6);
    d->packedImage(packed.data(), 6);
    EXPECT_EQ(packed, (Bytes{10, 20, 30, 11, 21, 31}));
}

// The literal bytes are the reverse of ThreeRgbPlanesComeOutBgr. Plane 0 is taken from the third
// byte of each pixel, yet the planes are still written in the order 0, 1, 2.
TEST(SetPackedImage, BgrPixelsGoBackToTheirRgbPlanes)
{
    FakeImageDataDevice d(layout(2, 1, 8, 8, 1, 3, IoImageDataDevice::Rgb));
    d.open(IoImageDataDevice::Write);
    const Bytes packed{30, 20, 10, 31, 21, 11};
    d.setPackedImage(packed.data(), 6);
    EXPECT_EQ(d.planeBytes(0), (Bytes{10, 11}));
    EXPECT_EQ(d.planeBytes(1), (Bytes{20, 21}));
    EXPECT_EQ(d.planeBytes(2), (Bytes{30, 31}));
    EXPECT_EQ(d.planesWritten(), (std::vector<long>{0, 1, 2}));
}

TEST(PackedImage, OnePlaneOfThree16BitComponentsIsOneDirectRead)
{
    FakeImageDataDevice d(layout(2, 2, 16, 16, 3, 1));
    d.fill([](long, long x, long y, long c) { return uint64_t(1000 * c + 10 * y + x); });
    d.open(IoImageDataDevice::Read);
    // Clears the counters so that the checks below see packedImage alone; they come before
    // planarImage runs on the same device.
    d.resetCalls();
    const long lineSize = 16; // 12 bytes of pixels, 4 spare
    Bytes packed(32, 0xEE);
    d.packedImage(packed.data(), lineSize);
    EXPECT_EQ(d.calls().readCurrentPlane, 1);
    EXPECT_EQ(d.calls().setCurrentPlane, 1);
    EXPECT_EQ(d.lastPlaneReadDst(), packed.data());
    EXPECT_EQ(d.lastPlaneReadLineSize(), lineSize);
    // Offset 26 is one row of 16 bytes, one pixel of 6 and two components of 2. The value is 1000
    // * 2 + 10 * 1 + 1 = 2011.
    EXPECT_EQ(readLE(&packed[16 + 6 * 1 + 2 * 2], 2), 2011u); // pixel (1,1) component 2

    // planarImage: three blocks of height rows, block k holding component k.
    Bytes planar(3 * 2 * 4);
    d.planarImage(planar.data(), 4);
    for (long k = 0; k < 3; ++k)
        for (long y = 0; y < 2; ++y)
            for (long x = 0; x < 2; ++x)
                EXPECT_EQ(readLE(&planar[size_t((k * 2 + y) * 4 + x * 2)], 2), uint64_t(1000 * k + 10 * y + x));
}

// Applying the reversal 2 - p to any Rgb frame would leave the buffer. With four planes, plane 3
// would get slot -1 and land before the first byte; with two planes, plane 0 would get slot 2,
// which for the last pixel is byte 6 + 2 * 2 + 2 = 12 of a 12-byte image. The guard bytes on both
// sides catch either case.
TEST(PackedImage, RgbFramesOfOtherPlaneCountsStayInsideTheBuffer)
{
    struct Row
    {
        IoImageDataDevice::Interpretation interpretation;
        long planes;
    };
    const Row rows[] = {{IoImageDataDevice::Rgb, 2}, {IoImageDataDevice::Rgb, 4}, {IoImageDataDevice::Rgb, 6},
                        {IoImageDataDevice::Rgba, 2}, {IoImageDataDevice::Rgba, 3}, {IoImageDataDevice::Rgba, 6}};
    for (const Row& r : rows) {
        auto d = filledFrame(layout(3, 2, 8, 8, 1, r.planes, r.interpretation));
        const long lineSize = 3 * r.planes;
        const size_t guard = 16;
        Bytes buffer(guard + size_t(lineSize * 2) + guard, 0xEE);
        d->packedImage(buffer.data() + guard, lineSize);
        for (size_t i = 0; i < guard; ++i) {
            EXPECT_EQ(buffer[i], 0xEE) << r.planes << " planes: written before the buffer";
            EXPECT_EQ(buffer[buffer.size() - 1 - i], 0xEE) << r.planes << " planes: written past the buffer";
        }
        // The planes in order: plane 1 in slot 1 of the first pixel.
        EXPECT_EQ(buffer[guard + 1], pattern(1, 1, 0, 0, 0));
    }
}

// --- sample width comes from the stored bits ------------------------------------

TEST(PackedImage, EightUsedBitsInSixteenStoredMoveWholeSixteenBitSamples)
{
    FakeImageDataDevice d(layout(2, 1, 8, 16, 1, 3));
    d.fill([](long p, long x, long, long) { return uint64_t(0x1200 + 0x10 * p + x); });
    d.open(IoImageDataDevice::Read);
    Bytes packed(2 * 3 * 2);
    d.packedImage(packed.data(), 12);
    const uint64_t expected[] = {0x1200, 0x1210, 0x1220, 0x1201, 0x1211, 0x1221};
    for (long i = 0; i < 6; ++i)
        EXPECT_EQ(readLE(&packed[size_t(2 * i)], 2), expected[i]) << "sample " << i;
}

// More used than stored bits contradicts itself, so the frame is refused rather than the
// arguments. The buffer and line size are generous, which rules them out as the cause, and the
// plane is not read first.
TEST(PackedImage, SixteenUsedBitsInEightStoredIsABadFrame)
{
    FakeImageDataDevice d(layout(2, 1, 16, 8, 1, 3));
    d.open(IoImageDataDevice::Read);
    Bytes packed(64);
    EXPECT_THROW(d.packedImage(packed.data(), 32), std::runtime_error);
    EXPECT_EQ(d.calls().readCurrentPlane, 0);
    EXPECT_THROW(d.packedImageToFloat(reinterpret_cast<float*>(packed.data()), 32), std::runtime_error);
}

TEST(PackedImage, HostileGeometryIsRefusedBeforeTheDeviceIsAsked)
{
    // Negative sizes, zero components or planes, sample widths of 0 and 72 bits, and a size that
    // overflows. In the last layout a plane's row of LONG_MAX / 4 bytes still fits a long, but
    // 2^20 such rows do not, so checking the row alone is not enough.
    const FakeImageDataDevice::Layout layouts[] = {
        layout(-5, 3, 8, 8, 1, 3), layout(5, -3, 8, 8, 1, 3), layout(5, 3, 8, 8, 0, 1),
        layout(5, 3, 8, 8, 1, 0),  layout(5, 3, 8, 0, 1, 1),  layout(5, 3, 8, 72, 1, 1),
        layout(LONG_MAX / 4, 1 << 20, 8, 8, 1, 3)};
    for (const auto& l : layouts) {
        FakeImageDataDevice d(l);
        // Both modes are open so that the mode check passes for the reads and for setPackedImage,
        // leaving the geometry as the reason for the refusal.
        d.open(IoImageDataDevice::Read | IoImageDataDevice::Write);
        Bytes buffer(64);
        float* asFloat = reinterpret_cast<float*>(buffer.data());
        // For the last layout a line size of 16 is far too short as well. Expecting runtime_error,
        // which invalid_argument is not derived from, requires the geometry to be judged before
        // the line size.
        EXPECT_THROW(d.packedImage(buffer.data(), 16), std::runtime_error);
        EXPECT_THROW(d.setPackedImage(buffer.data(), 16), std::runtime_error);
        EXPECT_THROW(d.planarImage(buffer.data(), 16), std::runtime_error);
        EXPECT_THROW(d.packedImageToFloat(asFloat, 16), std::runtime_error);
        EXPECT_THROW(d.packedImageRect(buffer.data(), 16, Rectangle{0, 0, 1, 1}), std::runtime_error);
        EXPECT_THROW(d.packedImageRectToFloat(asFloat, 16, Rectangle{0, 0, 1, 1}), std::runtime_error);
        EXPECT_EQ(d.calls().setCurrentPlane, 0);
    }
}

// Each size is one byte below its minimum: 4 pixels * 3 channels = 12 for packed rows, 4 for a
// planar row of one channel, and 12 * 4 = 48 for floats. Negative line sizes are refused too, so
// rows cannot be laid out bottom-up by passing -12.
TEST(PackedImage, LineSizeShorterThanARowIsRefused)
{
    auto d = filledFrame(layout(4, 2, 8, 8, 1, 3), IoImageDataDevice::Read | IoImageDataDevice::Write);
    Bytes buffer(64);
    EXPECT_EQ(messageOf([&] { d->packedImage(buffer.data(), 11); }),
              "IoImageDataDevice::packedImage: line size too small");
    EXPECT_THROW(d->setPackedImage(buffer.data(), 11), std::invalid_argument);
    EXPECT_THROW(d->planarImage(buffer.data(), 3), std::invalid_argument);
    EXPECT_THROW(d->packedImageToFloat(reinterpret_cast<float*>(buffer.data()), 47), std::invalid_argument);
    EXPECT_THROW(d->packedImage(buffer.data(), -12), std::invalid_argument);
    EXPECT_EQ(d->calls().readCurrentPlane + d->calls().writeCurrentPlane, 0);
}

// --- 64-bit samples ------------------------------------------------------------------

TEST(PackedImage, SixtyFourBitSamplesPackFromOnePlaneOnly)
{
    auto one = filledFrame(layout(2, 2, 64, 64, 1, 1));
    Bytes packed(32);
    one->packedImage(packed.data(), 16);
    // Byte 24 is row 1 (16 bytes) plus pixel 1 (8 bytes), the last sample of the image.
    EXPECT_EQ(readLE(&packed[24], 8), pattern(8, 0, 1, 1, 0));

    auto three = filledFrame(layout(2, 2, 64, 64, 1, 3), IoImageDataDevice::Read | IoImageDataDevice::Write);
    Bytes big(96);
    EXPECT_EQ(messageOf([&] { three->packedImage(big.data(), 48); }),
              "copyPlaneToComponent: unsupported bitdepth for conversion");
    EXPECT_EQ(messageOf([&] { three->setPackedImage(big.data(), 48); }),
              "copyComponentToPlane: unsupported bitdepth for conversion");
    // The unsupported width is noticed before the first plane is moved, so a refused
    // setPackedImage leaves no plane partly written.
    EXPECT_EQ(three->calls().readCurrentPlane + three->calls().writeCurrentPlane, 0);

    auto components = filledFrame(layout(2, 2, 64, 64, 3, 1));
    EXPECT_EQ(messageOf([&] { components->planarImage(big.data(), 16); }),
              "copyComponentToPlane: unsupported bitdepth for conversion");
    EXPECT_EQ(messageOf([&] { one->packedImageToFloat(reinterpret_cast<float*>(big.data()), 8); }),
              "copyPlaneToComponent: unsupported bitdepth for conversion");
}

// --- floats -----------------------------------------------------------------------------

float floatAt(const Bytes& b, size_t index)
{
    // The index counts floats, not bytes. Copying the bytes out avoids reading a float through a
    // pointer into a byte vector.
    float f;
    std::memcpy(&f, &b[index * 4], 4);
    return f;
}

// Samples are converted by value and not normalised: the largest 12-bit sample becomes 4095, not
// 1.
TEST(PackedImageToFloat, TwelveBitsInSixteenKeepTheirValue)
{
    FakeImageDataDevice d(layout(3, 1, 12, 16, 1, 1));
    d.setSample(0, 0, 0, 0, 4095);
    d.setSample(0, 1, 0, 0, 0);
    d.setSample(0, 2, 0, 0, 2048);
    d.open(IoImageDataDevice::Read);
    Bytes out(12);
    d.packedImageToFloat(reinterpret_cast<float*>(out.data()), 12);
    EXPECT_EQ(floatAt(out, 0), 4095.0f);
    EXPECT_EQ(floatAt(out, 1), 0.0f);
    EXPECT_EQ(floatAt(out, 2), 2048.0f);
}

TEST(PackedImageToFloat, UnsignedThirtyTwoBitSamplesAreConvertedNotCopied)
{
    struct Row
    {
        uint32_t sample;
        float value;
    };
    // Floats have 24 significant bits, so 2^24 + 1 lies halfway between two of them and goes to
    // the even one, 2^24. Just below 2^32 they are 256 apart, so 0xFFFFFFFF rounds up to 2^32;
    // treating the sample as signed would give -1 instead.
    const Row rows[] = {{1, 1.0f},
                        {4095, 4095.0f},
                        {16777217u, 16777216.0f}, // rounded once, to even
                        {0xFFFFFFFFu, 4294967296.0f},
                        {0x3F800000u, 1065353216.0f}}; // the bit pattern of 1.0f is no float here
    FakeImageDataDevice d(layout(5, 1, 32, 32, 1, 1));
    for (long x = 0; x < 5; ++x)
        d.setSample(0, x, 0, 0, rows[x].sample);
    d.open(IoImageDataDevice::Read);
    Bytes out(20);
    d.packedImageToFloat(reinterpret_cast<float*>(out.data()), 20);
    for (size_t x = 0; x < 5; ++x)
        EXPECT_EQ(floatAt(out, x), rows[x].value) << rows[x].sample;
}

TEST(PackedImageToFloat, FloatFrameBitPatternsAreCopiedUnchanged)
{
    const uint32_t patterns[] = {0x3FC00000u /* 1.5 */, 0xC0100000u /* -2.25 */, 0x80000000u /* -0 */,
                                 0x7FC01234u /* a NaN with payload */};
    // This integer frame only serves to build the plane bytes, which are then handed to the Float
    // frame f of the same size.
    FakeImageDataDevice d(layout(4, 1, 32, 32, 1, 1));
    d.fill([](long, long, long, long) { return 0; });
    for (long x = 0; x < 4; ++x)
        d.setSample(0, x, 0, 0, patterns[x]);
    FakeImageDataDevice::Layout l = layout(4, 1, 32, 32, 1, 1);
    l.dataFormat = IoImageDataDevice::Float;
    FakeImageDataDevice f(l);
    f.planeBytes(0) = d.planeBytes(0);
    f.open(IoImageDataDevice::Read);
    Bytes out(16);
    f.packedImageToFloat(reinterpret_cast<float*>(out.data()), 16);
    // The bits are compared rather than the floats, because a NaN is unequal to itself and -0
    // equals 0, so a float comparison would fail on one and miss a lost sign on the other.
    for (size_t x = 0; x < 4; ++x)
        EXPECT_EQ(readLE(&out[x * 4], 4), patterns[x]);
    EXPECT_EQ(f.lastPlaneReadDst(), out.data()); // straight into the caller's buffer
}

// The reversed order applies to float frames as well, where samples are interleaved without
// conversion. The three values are exact in binary, so they can be compared for equality.
TEST(PackedImageToFloat, FloatPlanesOfAnRgbFrameComeOutBgr)
{
    FakeImageDataDevice::Layout l = layout(1, 1, 32, 32, 1, 3, IoImageDataDevice::Rgb);
    l.dataFormat = IoImageDataDevice::Float;
    FakeImageDataDevice d(l);
    d.setFloatSample(0, 0, 0, 0, 0.25f);
    d.setFloatSample(1, 0, 0, 0, 0.5f);
    d.setFloatSample(2, 0, 0, 0, 0.75f);
    d.open(IoImageDataDevice::Read);
    Bytes out(12);
    d.packedImageToFloat(reinterpret_cast<float*>(out.data()), 12);
    EXPECT_EQ(floatAt(out, 0), 0.75f);
    EXPECT_EQ(floatAt(out, 1), 0.5f);
    EXPECT_EQ(floatAt(out, 2), 0.25f);
}

// The Float format is accepted here only with 32-bit samples. A line size of 8 holds the two
// output floats, so the refusal comes from the format and not from the buffer.
TEST(PackedImageToFloat, FloatSamplesOfAnotherWidthAreRefused)
{
    FakeImageDataDevice::Layout l = layout(2, 1, 16, 16, 1, 1);
    l.dataFormat = IoImageDataDevice::Float;
    FakeImageDataDevice d(l);
    d.open(IoImageDataDevice::Read);
    Bytes out(16);
    EXPECT_THROW(d.packedImageToFloat(reinterpret_cast<float*>(out.data()), 8), std::logic_error);
    EXPECT_THROW(d.packedImageRectToFloat(reinterpret_cast<float*>(out.data()), 8, Rectangle{0, 0, 2, 1}),
                 std::logic_error);
    EXPECT_EQ(d.calls().readCurrentPlane + d.calls().readCurrentPlaneRect, 0);
}

// --- mode checks -----------------------------------------------------------------------

TEST(SharedOperations, ReadsNeedReadAndWritesNeedWrite)
{
    // The operations share these two messages, so the text says readImage whichever one was
    // called, setPackedImage included.
    const std::string notReadible = "IoImageDataDevice::readImage: not readible";
    const std::string notWritable = "IoImageDataDevice::readImage: not writable";
    using Op = std::function<void(FakeImageDataDevice&, Bytes&)>;
    struct Row
    {
        const char* name;
        Op op;
        bool reads;
    };
    // The float rows capture this helper by reference, so it has to be declared before them and
    // live as long as they do.
    const auto asFloat = [](Bytes& b) { return reinterpret_cast<float*>(b.data()); };
    const Row rows[] = {
        {"packedImage", [](FakeImageDataDevice& d, Bytes& b) { d.packedImage(b.data(), 16); }, true},
        {"planarImage", [](FakeImageDataDevice& d, Bytes& b) { d.planarImage(b.data(), 16); }, true},
        {"packedImageToFloat", [&](FakeImageDataDevice& d, Bytes& b) { d.packedImageToFloat(asFloat(b), 16); }, true},
        {"packedImageRect",
         [](FakeImageDataDevice& d, Bytes& b) { d.packedImageRect(b.data(), 16, Rectangle{0, 0, 1, 1}); }, true},
        {"packedImageRectToFloat",
         [&](FakeImageDataDevice& d, Bytes& b) { d.packedImageRectToFloat(asFloat(b), 16, Rectangle{0, 0, 1, 1}); },
         true},
        {"setPackedImage", [](FakeImageDataDevice& d, Bytes& b) { d.setPackedImage(b.data(), 16); }, false},
    };
    for (const Row& r : rows) {
        // Mode 0 stands for a device that was never opened. A new device is made for each mode, so
        // nothing carries over from the previous one. The line size of 16 suffices for every
        // operation, including a row of two floats, so only the mode can cause a refusal.
        for (int mode : {0, int(IoImageDataDevice::Read), int(IoImageDataDevice::Write),
                         int(IoImageDataDevice::Map), int(IoImageDataDevice::Read | IoImageDataDevice::Write)}) {
            FakeImageDataDevice d(layout(2, 2, 8, 8, 1, 1));
            if (mode)
                d.open(IoImageDataDevice::OpenMode(mode));
            Bytes buffer(64);
            const bool allowed = r.reads ? (mode & IoImageDataDevice::Read) : (mode & IoImageDataDevice::Write);
            const std::string message = messageOf([&] { r.op(d, buffer); });
            if (allowed)
                EXPECT_EQ(message, "(nothing raised)") << r.name << " mode " << mode;
            else
                EXPECT_EQ(message, r.reads ? notReadible : notWritable) << r.name << " mode " << mode;
        }
    }
}

// --- rectangles ----------------------------------------------------------------------------

struct RectRow
{
    const char* name;
    Rectangle rect;
};

// The corner rectangle ends exactly at the frame's edges, 3 + 2 = 5 and 2 + 2 = 4, so a bounds
// check that is off by one would reject it. The rectangle must reach the device as a single
// request, not row by row.
TEST(PackedImageRect, ReadsTheRectangleOfTheOnePlane)
{
    const RectRow rows[] = {{"whole", {0, 0, 5, 4}},   {"corner", {3, 2, 2, 2}}, {"pixel", {4, 3, 1, 1}},
                            {"row", {0, 1, 5, 1}},     {"column", {2, 0, 1, 4}}};
    for (const RectRow& r : rows) {
        auto d = filledFrame(layout(5, 4, 12, 16, 2, 1));
        // A pixel is two 16-bit components, 4 bytes, and each row has 4 bytes to spare.
        const long lineSize = r.rect.width * 4 + 4;
        Bytes out(size_t(lineSize * r.rect.height), 0xEE);
        d->packedImageRect(out.data(), lineSize, r.rect);
        ASSERT_EQ(d->rectsRead().size(), 1u) << r.name;
        EXPECT_EQ(d->calls().setCurrentPlane, 1);
        for (long y = 0; y < r.rect.height; ++y)
            for (long x = 0; x < r.rect.width; ++x)
                for (long c = 0; c < 2; ++c)
                    EXPECT_EQ(readLE(&out[size_t(y * lineSize + (x * 2 + c) * 2)], 2),
                              pattern(2, 0, r.rect.x + x, r.rect.y + y, c))
                        << r.name << " " << x << "," << y;
    }
}

TEST(PackedImageRect, RectanglesThatAreEmptyOrOutsideAreRefusedBeforeAnyRead)
{
    // With hugeWidth and hugeX the sum x + width exceeds LONG_MAX, so comparing that sum with the
    // frame width would itself overflow. With negativeBoth the product of the sides is +4, so a
    // check of the area alone would let it through.
    const RectRow rows[] = {
        {"zeroWidth", {0, 0, 0, 2}},        {"zeroHeight", {0, 0, 2, 0}},
        {"negativeWidth", {1, 1, -1, 2}},   {"negativeX", {-1, 0, 2, 2}},
        {"negativeY", {0, -1, 2, 2}},       {"pastRight", {4, 0, 2, 1}},
        {"pastBottom", {0, 3, 1, 2}},       {"startsOutside", {5, 0, 1, 1}},
        {"hugeWidth", {1, 0, LONG_MAX, 1}}, {"hugeX", {LONG_MAX, 0, 2, 1}},
        {"negativeBoth", {0, 0, -2, -2}},
    };
    for (const RectRow& r : rows) {
        auto d = filledFrame(layout(5, 4, 8, 8, 1, 1));
        // A device may read such rectangles as the whole plane: a buffer
        // sized from the rectangle would then overflow.
        Bytes out(64);
        EXPECT_THROW(d->packedImageRect(out.data(), 8, r.rect), std::invalid_argument) << r.name;
        EXPECT_THROW(d->packedImageRectToFloat(reinterpret_cast<float*>(out.data()), 8, r.rect),
                     std::invalid_argument)
            << r.name;
        EXPECT_EQ(d->calls().readCurrentPlaneRect, 0) << r.name;
    }
}

// Even a one-pixel rectangle inside the frame is refused when there are several planes. The float
// variant reports the same message, under the name packedImageRect.
TEST(PackedImageRect, SeveralPlanesAreNotImplemented)
{
    auto d = filledFrame(layout(5, 4, 8, 8, 1, 3));
    Bytes out(64);
    const std::string message = "IoImageDataDevice::packedImageRect: not implemented for multiple plane images";
    EXPECT_EQ(messageOf([&] { d->packedImageRect(out.data(), 16, Rectangle{0, 0, 1, 1}); }), message);
    EXPECT_EQ(messageOf([&] { d->packedImageRectToFloat(reinterpret_cast<float*>(out.data()), 16, Rectangle{0, 0, 1, 1}); }),
              message);
}

// Three 16-bit samples need 6 bytes and three floats need 12, so both sizes are one byte short.
TEST(PackedImageRect, LineSizeShorterThanTheRectangleRowIsRefused)
{
    auto d = filledFrame(layout(5, 4, 16, 16, 1, 1));
    Bytes out(64);
    EXPECT_THROW(d->packedImageRect(out.data(), 5, Rectangle{0, 0, 3, 2}), std::invalid_argument);
    EXPECT_THROW(d->packedImageRectToFloat(reinterpret_cast<float*>(out.data()), 11, Rectangle{0, 0, 3, 2}),
                 std::invalid_argument);
}

TEST(PackedImageRectToFloat, ConvertsTheRectangleThroughAnAlignedTemporary)
{
    // Rows aligned to 4 and a 3-pixel rectangle of one 8-bit component: the
    // temporary's rows are 4 bytes apart while 3 carry pixels.
    FakeImageDataDevice::Layout l = layout(7, 5, 8, 8, 1, 1);
    l.lineAlignment = 4;
    auto d = filledFrame(l);
    const Rectangle rect{2, 1, 3, 3};
    const long lineSize = 3 * 4;
    Bytes out(size_t(lineSize * 3), 0xEE);
    d->packedImageRectToFloat(reinterpret_cast<float*>(out.data()), lineSize, rect);
    // Stepping through the temporary by 3 bytes instead of 4 would start the second output row on
    // the padding byte of the first, so errors show from row 1 on. Output (0, 0) is source pixel
    // (2, 1), whose value is 29 + 14 + 1 = 44.
    for (long y = 0; y < 3; ++y)
        for (long x = 0; x < 3; ++x)
            EXPECT_EQ(floatAt(out, size_t(y * 3 + x)), float(pattern(1, 0, 2 + x, 1 + y, 0)));
}

// The rectangle path must convert like the whole-image path: used bits do not scale the value, and
// 32-bit samples are unsigned and rounded once. One pixel of two components gives two floats,
// hence the 8-byte buffer.
TEST(PackedImageRectToFloat, TwelveInSixteenAndThirtyTwoBitSamples)
{
    FakeImageDataDevice twelve(layout(4, 2, 12, 16, 2, 1));
    twelve.setSample(0, 1, 1, 0, 4095);
    twelve.setSample(0, 1, 1, 1, 7);
    twelve.open(IoImageDataDevice::Read);
    Bytes out(8);
    twelve.packedImageRectToFloat(reinterpret_cast<float*>(out.data()), 8, Rectangle{1, 1, 1, 1});
    EXPECT_EQ(floatAt(out, 0), 4095.0f);
    EXPECT_EQ(floatAt(out, 1), 7.0f);

    FakeImageDataDevice wide(layout(2, 1, 32, 32, 1, 1));
    wide.setSample(0, 1, 0, 0, 0xFFFFFFFFu);
    wide.open(IoImageDataDevice::Read);
    Bytes one(4);
    wide.packedImageRectToFloat(reinterpret_cast<float*>(one.data()), 4, Rectangle{1, 0, 1, 1});
    EXPECT_EQ(floatAt(one, 0), 4294967296.0f);
}

// The sample is a NaN with extra bits set, so any arithmetic on the way might alter it, and it is
// compared as an integer. The recorded x shows that the device received the rectangle in frame
// coordinates.
TEST(PackedImageRectToFloat, FloatFrameIsCopiedUnchanged)
{
    FakeImageDataDevice::Layout l = layout(3, 2, 32, 32, 1, 1);
    l.dataFormat = IoImageDataDevice::Float;
    FakeImageDataDevice d(l);
    d.setSample(0, 2, 1, 0, 0x7FC0ABCDu);
    d.open(IoImageDataDevice::Read);
    Bytes out(4);
    d.packedImageRectToFloat(reinterpret_cast<float*>(out.data()), 4, Rectangle{2, 1, 1, 1});
    EXPECT_EQ(readLE(out.data(), 4), 0x7FC0ABCDu);
    ASSERT_EQ(d.rectsRead().size(), 1u);
    EXPECT_EQ(d.rectsRead()[0].x, 2);
}

} // namespace
