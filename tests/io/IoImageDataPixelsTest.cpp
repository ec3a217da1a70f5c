/*
 * Checks how IoImageDataDevice reads a list of scattered points from a frame, whatever way the
 * frame is stored. A fake device is filled with known samples and counts the reads made on it, so
 * the tests can compare both the bytes delivered and the work done to get them. Output must follow
 * the caller's order even where the device visits the points in another one. Buffers are mostly
 * preset to 0xEE, which exposes bytes written past the stated size or written by a call that was
 * refused.
 */
#include "io/Exception.h"
#include "io/IoImageDataDevice.h"
#include "support/FakeFrames.h"
#include "support/SampleChecks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ZovTest::messageOf;
using ZovTest::readLE;
using Zov::IoImageDataDevice;
using ZovTest::FakeImageDataDevice;
using Bytes = std::vector<unsigned char>;
using ZovTest::Access;
using ZovTest::filledFrame;
using ZovTest::layoutOf;
using ZovTest::pattern;
using Points = std::vector<IoImageDataDevice::Coordinates>;

// The fourth and fifth values are the tile width and height, the third the rows per strip. A row
// with false and three zeros offers neither memory, strips nor tiles, which leaves whole-plane
// reads.
const Access kAccesses[] = {
    {"InMemory", true, 0, 0, 0},
    {"StripsOfOneRow", false, 1, 0, 0},
    {"StripsOfEightRows", false, 8, 0, 0},
    {"StripsLongerThanTheFrame", false, 1000, 0, 0},
    {"SmallTiles", false, 0, 3, 2},
    {"TilesLargerThanTheFrame", false, 0, 64, 64},
    {"PlaneOnly", false, 0, 0, 0},
};
// These references pick rows of the table by index, so a row inserted or moved above them silently
// changes which storage the later tests use.
const Access& kInMemory = kAccesses[0];
const Access& kStrips8 = kAccesses[2];
const Access& kSmallTiles = kAccesses[4];
const Access& kPlaneOnly = kAccesses[6];

// Sums the plane, strip, tile and rectangle reads, so a zero shows that none of the four was
// called. Plane selection is counted separately and is not part of the sum.
long reads(const FakeImageDataDevice& d)
{
    return d.calls().readCurrentPlane + d.calls().readCurrentStrip + d.calls().readCurrentTile +
           d.calls().readCurrentPlaneRect;
}

// --- readCurrentPixels ------------------------------------------------------------

class PixelList : public ::testing::TestWithParam<Access>
{
};

TEST_P(PixelList, ValuesLandInTheCallersOrder)
{
    // (5, 2), (1, 0), (5, 2) on one 8-bit component: dst[0], dst[1], dst[2].
    FakeImageDataDevice d(layoutOf(GetParam(), 7, 4, 8, 1));
    // The value encodes the position: (5, 2) gives 10 * 2 + 5 = 25 and (1, 0) gives 1. With x at
    // most 6, no two positions share a value.
    d.fill([](long, long x, long y, long) { return uint64_t(10 * y + x); });
    d.open(IoImageDataDevice::Read);
    Bytes out(4, 0xEE);
    // The stated size is 3 although the buffer holds 4, so the last byte must keep its 0xEE.
    d.readCurrentPixels({{5, 2}, {1, 0}, {5, 2}}, out.data(), 3);
    EXPECT_EQ(out, (Bytes{25, 1, 25, 0xEE}));
}

TEST_P(PixelList, EveryPixelFormatAndEveryCornerOfTheFrame)
{
    struct Format
    {
        long bits, components;
    };
    // 1, 2 and 3 components have their own loops, 5 the general one; 64-bit
    // samples are copied too rather than left out.
    const Format formats[] = {{8, 1}, {8, 3}, {16, 2}, {16, 5}, {32, 1}, {32, 3}, {64, 1}, {64, 2}};
    // The list is unsorted, holds all four corners of the 11 x 7 frame and names (4, 3) twice, so
    // sorting or merging points inside the device must not show in the output.
    const Points points = {{0, 0}, {10, 6}, {0, 6}, {10, 0}, {4, 3}, {9, 1}, {4, 3}, {2, 5}, {7, 2}};
    for (const Format& f : formats) {
        const auto d = filledFrame(layoutOf(GetParam(), 11, 7, f.bits, f.components));
        const long B = d->sampleBytes();
        const long P = B * f.components;
        // One byte more than the points need. For two 64-bit components a point takes 16 bytes, so
        // nine points take 144 and byte 144 is the guard.
        Bytes out(size_t(long(points.size()) * P + 1), 0xEE);
        d->readCurrentPixels(points, out.data(), long(out.size()) - 1);
        // Component c of point k starts at k * P + c * B. With five 16-bit components, component 3
        // of point 2 starts at 2 * 10 + 3 * 2 = 26.
        for (size_t k = 0; k < points.size(); ++k)
            for (long c = 0; c < f.components; ++c)
                EXPECT_EQ(readLE(&out[k * size_t(P) + size_t(c * B)], B),
                          d->sample(0, points[k].x, points[k].y, c))
                    << f.bits << " bits x " << f.components << ", point " << k << " component " << c;
        EXPECT_EQ(out.back(), 0xEE);
    }
}

TEST_P(PixelList, AnEmptyListReadsNothingAndNeedsNoSpace)
{
    const auto d = filledFrame(layoutOf(GetParam(), 7, 4, 16, 1));
    // A null destination of size 0 is valid here, since zero points need zero bytes. All three
    // forms must accept it without throwing.
    d->readCurrentPixels({}, nullptr, 0);
    d->packedPixels({}, nullptr, 0);
    d->planarPixels({}, nullptr, 0);
    EXPECT_EQ(reads(*d), 0);
}

TEST_P(PixelList, PointsOutsideTheFrameAreRefusedBeforeAnyRead)
{
    // Valid x is 0 to 6 and valid y is 0 to 3, so 7 and 4 are the first values refused. The 64-bit
    // extremes would overflow if a bounds check did arithmetic on them first.
    const Points outside[] = {
        {{-1, 0}}, {{0, -1}}, {{7, 0}}, {{0, 4}}, {{7, 4}}, {{INT64_MIN, 0}}, {{0, INT64_MAX}},
        // A bad point after good ones: nothing is read for the good ones.
        {{1, 1}, {2, 2}, {3, 4}},
    };
    for (const Points& points : outside) {
        // A new device for each list starts the read counters afresh, so a read caused by one list
        // cannot be blamed on another.
        const auto d = filledFrame(layoutOf(GetParam(), 7, 4, 8, 1));
        Bytes out(8, 0xEE);
        EXPECT_EQ(messageOf([&] { d->readCurrentPixels(points, out.data(), 8); }),
                  "IoImageDataDevice::readCurrentPixels: point outside the frame")
            << points.back().x << "," << points.back().y;
        // The message comparison above does not look at the exception type, so the call is
        // repeated for it. The checks below therefore cover two refused calls.
        EXPECT_THROW(d->readCurrentPixels(points, out.data(), 8), std::invalid_argument);
        EXPECT_EQ(reads(*d), 0);
        EXPECT_EQ(out, Bytes(8, 0xEE));
    }
}

INSTANTIATE_TEST_SUITE_P(Access, PixelList, ::testing::ValuesIn(kAccesses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadCurrentPixels, ADestinationOneByteShortIsRefusedBeforeAnyRead)
{
    struct Row
    {
        long bits, components, points, dstSize;
    };
    // The first four rows are one byte short: three 16-bit components for 4 points need 24 bytes
    // and get 23. The others offer a negative size or zero, which must not turn into a huge value
    // through an unsigned conversion.
    const Row rows[] = {{8, 1, 3, 2}, {16, 3, 4, 23}, {32, 1, 1, 3}, {64, 2, 2, 31}, {8, 1, 1, -1},
                        {8, 1, 1, 0},  {16, 1, 5, LONG_MIN}};
    for (const Row& r : rows) {
        const auto d = filledFrame(layoutOf(kStrips8, 7, 4, r.bits, r.components));
        const Points points(size_t(r.points), {1, 1});
        // The largest request in the table needs 32 bytes, so even a call that wrongly went ahead
        // would stay inside this buffer and fail the test instead of corrupting memory.
        Bytes out(64, 0xEE);
        EXPECT_EQ(messageOf([&] { d->readCurrentPixels(points, out.data(), r.dstSize); }),
                  "IoImageDataDevice::readCurrentPixels: size too small")
            << r.bits << " bits, " << r.points << " points in " << r.dstSize;
        EXPECT_EQ(reads(*d), 0);
        EXPECT_EQ(out, Bytes(64, 0xEE));
    }
}

TEST(ReadCurrentPixels, StripsAreReadOncePerRunOfPointsInThem)
{
    // Rows 3, 9, 4 with 8 rows a strip: visited as 3, 4, 9, so strip 0 and
    // strip 8 are read once each.
    const auto d = filledFrame(layoutOf(kStrips8, 5, 12, 8, 1));
    Bytes out(3);
    d->readCurrentPixels({{1, 3}, {2, 9}, {0, 4}}, out.data(), 3);
    // Reading in the caller's order, rows 3, 9, 4, would need three strip reads, because strip 0
    // would be left and entered again.
    EXPECT_EQ(d->calls().readCurrentStrip, 2);
    EXPECT_EQ(out, (Bytes{uint8_t(d->sample(0, 1, 3, 0)), uint8_t(d->sample(0, 2, 9, 0)),
                          uint8_t(d->sample(0, 0, 4, 0))}));
}

TEST(ReadCurrentPixels, TilesAreReadOncePerRunOfPointsInThem)
{
    // 3 x 2 tiles. Visited as (0,0) (2,0) (3,0) (1,1) (5,1) (0,2), the points
    // fall into tiles (0,0) (0,0) (3,0) (0,0) (3,0) (0,2): a tile is read
    // whenever it differs from the one before, 5 times.
    const auto d = filledFrame(layoutOf(kSmallTiles, 7, 4, 16, 1));
    const Points points = {{5, 1}, {0, 2}, {2, 0}, {0, 0}, {3, 0}, {1, 1}};
    Bytes out(points.size() * 2);
    d->readCurrentPixels(points, out.data(), long(out.size()));
    // Only three different tiles are involved. The count of 5 pins down that a tile is not
    // remembered once another has been read.
    EXPECT_EQ(d->calls().readCurrentTile, 5);
    for (size_t k = 0; k < points.size(); ++k)
        EXPECT_EQ(readLE(&out[2 * k], 2), d->sample(0, points[k].x, points[k].y, 0)) << k;
}

TEST(ReadCurrentPixels, APlaneNeitherInMemoryNorStripedNorTiledIsReadOnce)
{
    // Such a device would otherwise leave dst as it was and report success.
    const auto d = filledFrame(layoutOf(kPlaneOnly, 7, 4, 8, 1));
    Bytes out(2, 0xEE);
    d->readCurrentPixels({{6, 3}, {2, 1}}, out.data(), 2);
    // Both points must be served from a single plane read, not one read per point.
    EXPECT_EQ(d->calls().readCurrentPlane, 1);
    EXPECT_EQ(out, (Bytes{uint8_t(d->sample(0, 6, 3, 0)), uint8_t(d->sample(0, 2, 1, 0))}));
}

TEST(ReadCurrentPixels, NoMaskIsApplied)
{
    FakeImageDataDevice::Layout l = layoutOf(kInMemory, 2, 1, 16, 1);
    // Only 12 of the 16 bits are declared used, yet the sample set below also has its top four
    // bits set. Masking would turn 0xF123 into 0x0123.
    l.bitsUsed = 12;
    FakeImageDataDevice d(l);
    d.setSample(0, 1, 0, 0, 0xF123);
    d.open(IoImageDataDevice::Read);
    Bytes out(2);
    d.readCurrentPixels({{1, 0}}, out.data(), 2);
    EXPECT_EQ(readLE(out.data(), 2), 0xF123u);
}

TEST(ReadCurrentPixels, ALongListInMemoryOnWorkersLandsInTheCallersOrder)
{
    // 20000 points of 16 bytes: large enough to be spread over workers.
    const auto d = filledFrame(layoutOf(kInMemory, 97, 89, 32, 4));
    d->setPropertyInt(IoImageDataDevice::ThreadCount, 4);
    Points points;
    // 97 and 89 share no factor with each other or with the multipliers, so the points run through
    // all 8633 positions before repeating. The 20000 entries thus jump around the frame and
    // include duplicates.
    for (long k = 0; k < 20000; ++k)
        points.push_back({(k * 37) % 97, (k * 53) % 89});
    Bytes out(points.size() * 16);
    d->readCurrentPixels(points, out.data(), long(out.size()));
    // Checks every seventh point to keep the run short, and stops at the first mismatch so that
    // one misplaced block does not print thousands of failures.
    for (size_t k = 0; k < points.size(); k += 7)
        for (long c = 0; c < 4; ++c)
            ASSERT_EQ(readLE(&out[16 * k + size_t(4 * c)], 4), d->sample(0, points[k].x, points[k].y, c))
                << "point " << k;
}

// --- abort ------------------------------------------------------------------------------

TEST(ReadCurrentPixels, ASetAbortFlagStopsTheRead)
{
    // The rows ascend, so the first point visited is also the caller's first. The expected partial
    // result below relies on that.
    const Points points = {{1, 1}, {2, 2}, {3, 3}};
    for (const Access& a : kAccesses) {
        const auto d = filledFrame(layoutOf(a, 7, 4, 8, 1));
        bool flag = true;
        // The device is given the flag's address, so the variable has to stay alive during the
        // read.
        d->setAbortFlag(&flag);
        Bytes out(3, 0xEE);
        EXPECT_THROW(d->readCurrentPixels(points, out.data(), 3), Zov::Exception::Aborted) << a.name;
        // The strip path tests the flag after each point, so the first one
        // is copied; the others test it before.
        const bool striped = a.rowsPerStrip > 0;
        EXPECT_EQ(out, (Bytes{striped ? uint8_t(d->sample(0, 1, 1, 0)) : uint8_t(0xEE), 0xEE, 0xEE})) << a.name;
    }
    // On workers the abort comes back to the caller's thread.
    const auto big = filledFrame(layoutOf(kInMemory, 97, 89, 32, 4));
    big->setPropertyInt(IoImageDataDevice::ThreadCount, 4);
    bool flag = true;
    big->setAbortFlag(&flag);
    const Points many(20000, {3, 4});
    Bytes out(many.size() * 16);
    // In C++ an exception that leaves a thread's function ends the process, so a worker's abort
    // has to be carried over to the calling thread before messageOf can catch it.
    EXPECT_EQ(messageOf([&] { big->readCurrentPixels(many, out.data(), long(out.size())); }), "aborted");
}

// --- packed and planar forms ---------------------------------------------------------

TEST(PackedPixels, ThreeRgbPlanesComeOutBgrPerPoint)
{
    for (const Access& a : {kInMemory, kStrips8, kSmallTiles}) {
        FakeImageDataDevice::Layout l = layoutOf(a, 4, 3, 8, 1, 3);
        l.interpretation = IoImageDataDevice::Rgb;
        FakeImageDataDevice d(l);
        // The hundreds digit is the plane. Point (3, 2) holds 23, 123 and 223 in planes 0, 1 and
        // 2, and comes out as 223, 123, 23 because the last plane is written first.
        d.fill([](long p, long x, long y, long) { return uint64_t(100 * p + 10 * y + x); });
        d.open(IoImageDataDevice::Read);
        Bytes out(7, 0xEE);
        d.packedPixels({{3, 2}, {0, 1}}, out.data(), 6);
        EXPECT_EQ(out, (Bytes{223, 123, 23, 210, 110, 10, 0xEE})) << a.name;
        // One selection per plane: all points are gathered from a plane before moving on.
        // Switching planes for each point would make six calls here.
        EXPECT_EQ(d.calls().setCurrentPlane, 3);
    }
}

TEST(PackedPixels, OnePlaneIsOneReadIntoTheCallersBuffer)
{
    // Two points of three 16-bit components fill exactly 12 bytes. Both calls must agree, while
    // the values themselves are checked by the tests of readCurrentPixels.
    const auto d = filledFrame(layoutOf(kPlaneOnly, 4, 3, 16, 3));
    Bytes viaPacked(12), viaCurrent(12);
    d->packedPixels({{3, 2}, {0, 1}}, viaPacked.data(), 12);
    d->readCurrentPixels({{3, 2}, {0, 1}}, viaCurrent.data(), 12);
    EXPECT_EQ(viaPacked, viaCurrent);
}

TEST(PackedPixels, TheDestinationMustHoldEveryPlanesSamples)
{
    // One plane's share would fit; all three planes' would not.
    const auto d = filledFrame(layoutOf(kInMemory, 4, 3, 16, 1, 3));
    // Two points in three 16-bit planes need 2 * 3 * 2 = 12 bytes, whereas one plane's share is
    // only 4. Offering 11 must fail before anything is written.
    Bytes out(12, 0xEE);
    EXPECT_EQ(messageOf([&] { d->packedPixels({{0, 0}, {1, 1}}, out.data(), 11); }),
              "IoImageDataDevice::readCurrentPixels: size too small");
    EXPECT_EQ(out, Bytes(12, 0xEE));
    EXPECT_NO_THROW(d->packedPixels({{0, 0}, {1, 1}}, out.data(), 12));
    // 64-bit samples cannot be interleaved from several planes.
    const auto wide = filledFrame(layoutOf(kInMemory, 4, 3, 64, 1, 2));
    // Two points in two 64-bit planes need exactly 32 bytes, so the size check passes and the
    // sample width is what causes the refusal.
    Bytes big(32);
    EXPECT_EQ(messageOf([&] { wide->packedPixels({{0, 0}, {1, 1}}, big.data(), 32); }),
              "copyPlaneToComponent: unsupported bitdepth for conversion");
}

TEST(PlanarPixels, FourPointsOfThreeSixteenBitPlanesMakeThreeBlocksOfEightBytes)
{
    for (const Access& a : {kInMemory, kStrips8, kSmallTiles, kPlaneOnly}) {
        const auto d = filledFrame(layoutOf(a, 4, 3, 16, 1, 3));
        const Points points = {{3, 2}, {0, 0}, {1, 2}, {3, 2}};
        Bytes out(25, 0xEE);
        d->planarPixels(points, out.data(), 24);
        // Each block holds one plane's samples for all points, in the caller's order. Point 1 of
        // block 2 starts at byte 2 * 8 + 2 * 1 = 18.
        for (long block = 0; block < 3; ++block)
            for (size_t k = 0; k < 4; ++k)
                EXPECT_EQ(readLE(&out[size_t(block * 8) + 2 * k], 2), d->sample(block, points[k].x, points[k].y, 0))
                    << a.name << " block " << block << " point " << k;
        EXPECT_EQ(out[24], 0xEE);
        EXPECT_EQ(messageOf([&] { d->planarPixels(points, out.data(), 23); }),
                  "IoImageDataDevice::readCurrentPixels: size too small");
    }
}

TEST(PlanarPixels, ComponentsOfOnePlaneGetABlockEach)
{
    // With 8 rows a strip, row 8 lies in the second strip and the other two points in the first,
    // so the blocks are put together from two strips.
    const auto d = filledFrame(layoutOf(kStrips8, 5, 9, 8, 3));
    const Points points = {{4, 8}, {0, 0}, {2, 3}};
    Bytes out(9, 0xEE);
    d->planarPixels(points, out.data(), 9);
    // Here the blocks come from the components of a single plane. Component 2 of point 1 is at
    // byte 2 * 3 + 1 = 7.
    for (long c = 0; c < 3; ++c)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(out[size_t(c * 3) + k], d->sample(0, points[k].x, points[k].y, c)) << c << " " << k;
    EXPECT_EQ(messageOf([&] { d->planarPixels(points, out.data(), 8); }),
              "IoImageDataDevice::readCurrentPixels: size too small");
}

TEST(PixelLists, NeedReadMode)
{
    FakeImageDataDevice d(layoutOf(kInMemory, 4, 4, 8, 1));
    d.open(IoImageDataDevice::Write);
    Bytes out(4);
    // The point and the buffer size are valid, so the open mode alone is the reason for the
    // refusals.
    const Points points = {{1, 1}};
    EXPECT_EQ(messageOf([&] { d.readCurrentPixels(points, out.data(), 4); }),
              "IoImageDataDevice::readCurrentPixels: not readible");
    EXPECT_EQ(messageOf([&] { d.packedPixels(points, out.data(), 4); }),
              "IoImageDataDevice::packedPixels: not readible");
    EXPECT_EQ(messageOf([&] { d.planarPixels(points, out.data(), 4); }),
              "IoImageDataDevice::planarPixels: not readible");
    // std::invalid_argument derives from std::logic_error and would pass here too. The message
    // checks above are what tell a wrong mode from a bad argument.
    EXPECT_THROW(d.planarPixels(points, out.data(), 4), std::logic_error);
}

} // namespace
