#include "io/Exception.h"
#include "io/IoImageDataDevice.h"
#include "support/FakeFrames.h"
#include "support/SampleChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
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

const Access kAccesses[] = {
    {"InMemory", true, 0, 0, 0},
    {"StripsOfOneRow", false, 1, 0, 0},
    {"StripsOfSevenRows", false, 7, 0, 0},
    {"StripsLongerThanTheFrame", false, 1000, 0, 0},
    {"SmallTiles", false, 0, 3, 2},
    {"Tiles16", false, 0, 16, 16},
    {"TilesWiderThanTheFrame", false, 0, 128, 4},
    {"PlaneOnly", false, 0, 0, 0},
};

const Access& kInMemory = kAccesses[0];
const Access& kStrips1 = kAccesses[1];
const Access& kStrips7 = kAccesses[2];
const Access& kTiles16 = kAccesses[5];
const Access& kPlaneOnly = kAccesses[7];

// Output pixel (j, i) of a w x h read holds, component by component, the
// source pixel (cols[j], rows[i]) of plane 0.
void expectSampled(const FakeImageDataDevice& d, const Bytes& out, long lineSize, const std::vector<long>& cols,
                   const std::vector<long>& rows, const std::string& what)
{
    const long B = d.sampleBytes();
    const long n = d.componentsPerPixel();
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < cols.size(); ++j)
            for (long c = 0; c < n; ++c)
                ASSERT_EQ(readLE(&out[i * size_t(lineSize) + (j * size_t(n) + size_t(c)) * size_t(B)], B),
                          d.sample(0, cols[j], rows[i], c))
                    << what << ": output " << j << "," << i << " component " << c;
}

// --- where each output pixel comes from ----------------------------------------

struct SamplingRow
{
    long width, height, dstWidth, dstHeight, x, y, w, h;
    std::vector<long> cols; // source column of each output column
    std::vector<long> rows; // source row of each output row
};

// Worked by hand from col(j) = width * (x + j) / dstWidth + (width / dstWidth) / 2.
const SamplingRow kSampling[] = {
    // A tenth of 100 x 100: output (j, i) is source (10j + 5, 10i + 5).
    {100, 100, 10, 10, 0, 0, 10, 10, {5, 15, 25, 35, 45, 55, 65, 75, 85, 95},
     {5, 15, 25, 35, 45, 55, 65, 75, 85, 95}},
    // Full size: the half steps are 0 and the plain rectangle comes out.
    {9, 6, 9, 6, 2, 1, 5, 3, {2, 3, 4, 5, 6}, {1, 2, 3}},
    // Steps that do not divide: 7 -> 3 gives steps of 2 and 3, half step 1.
    {7, 5, 3, 2, 0, 0, 3, 2, {1, 3, 5}, {1, 3}},
    // A rectangle inside the reduced view: 10 -> 4 from column 1.
    {10, 9, 4, 3, 1, 1, 3, 2, {3, 6, 8}, {4, 7}},
    // One output pixel at the view's last corner.
    {33, 17, 4, 4, 3, 3, 1, 1, {28}, {14}},
};

class DownsampleSampling : public ::testing::TestWithParam<Access>
{
};

TEST_P(DownsampleSampling, EveryOutputPixelIsItsSourcePixel)
{
    for (const SamplingRow& r : kSampling) {
        const auto d = filledFrame(layoutOf(GetParam(), r.width, r.height));
        const long P = 4; // two 16-bit components
        const long lineSize = r.w * P + 6; // room to spare, not a multiple of P
        Bytes out(size_t(lineSize * r.h), 0xEE);
        d->readCurrentDownsampledRect(r.dstWidth, r.dstHeight, r.x, r.y, r.w, r.h, out.data(), lineSize);
        expectSampled(*d, out, lineSize, r.cols, r.rows,
                      std::to_string(r.width) + " -> " + std::to_string(r.dstWidth));
        for (long i = 0; i < r.h; ++i)
            for (long b = r.w * P; b < lineSize; ++b)
                ASSERT_EQ(out[size_t(i * lineSize + b)], 0xEE) << "row padding written";
    }
}

INSTANTIATE_TEST_SUITE_P(Access, DownsampleSampling, ::testing::ValuesIn(kAccesses),
                         [](const auto& info) { return std::string(info.param.name); });

// --- pixel formats ---------------------------------------------------------------

TEST(Downsample, EveryPixelFormatCopiesWholePixels)
{
    struct Format
    {
        long bits, components;
    };
    // 1, 2 and 3 components have their own loops, 4 and 5 the general one;
    // 64-bit samples are copied too rather than left out.
    const Format formats[] = {{8, 1}, {8, 3}, {16, 1}, {16, 2}, {16, 5}, {32, 3}, {32, 4}, {64, 1}, {64, 2}};
    // 21 -> 3: step 7, half step 3; 8 -> 2: step 4, half step 2.
    const std::vector<long> cols = {3, 10, 17};
    const std::vector<long> rows = {2, 6};
    for (const Access& a : {kInMemory, kStrips7, kTiles16, kPlaneOnly})
        for (const Format& f : formats) {
            const auto d = filledFrame(layoutOf(a, 21, 8, f.bits, f.components));
            const long lineSize = 3 * d->sampleBytes() * f.components;
            Bytes out(size_t(lineSize * 2), 0xEE);
            d->readCurrentDownsampledRect(3, 2, 0, 0, 3, 2, out.data(), lineSize);
            expectSampled(*d, out, lineSize, cols, rows,
                          std::string(a.name) + " " + std::to_string(f.bits) + " bits x " +
                              std::to_string(f.components));
        }
}

// --- arguments -----------------------------------------------------------------------

TEST(Downsample, ArgumentsOutsideTheViewAreWrongDstSizeBeforeAnyRead)
{
    struct Row
    {
        const char* what;
        long dstWidth, dstHeight, x, y, w, h;
    };
    // The frame is 20 x 10.
    const Row rows[] = {
        {"view wider than the frame", 21, 10, 0, 0, 1, 1},
        {"view taller than the frame", 20, 11, 0, 0, 1, 1},
        {"x + w = dstWidth + 1", 10, 5, 4, 0, 7, 1},
        {"y + h = dstHeight + 1", 10, 5, 0, 3, 1, 3},
        {"zero view width", 0, 5, 0, 0, 0, 1},
        {"zero view height", 10, 0, 0, 0, 1, 0},
        {"negative view", -10, -5, 0, 0, 1, 1},
        {"negative x", 10, 5, -1, 0, 1, 1},
        {"negative y", 10, 5, 0, -1, 1, 1},
        {"negative w", 10, 5, 2, 0, -1, 1},
        {"negative h", 10, 5, 0, 2, 1, -1},
        {"x + w wraps", 10, 5, LONG_MAX, 0, LONG_MAX, 1},
        {"y + h wraps", 10, 5, 0, 2, 1, LONG_MAX},
        {"huge view", LONG_MAX, LONG_MAX, 0, 0, 1, 1},
    };
    for (const Access& a : kAccesses) {
        FakeImageDataDevice::Layout l = layoutOf(a, 20, 10, 8, 1, 1);
        for (const Row& r : rows) {
            const auto d = filledFrame(l);
            Bytes out(64, 0xEE);
            EXPECT_EQ(messageOf([&] {
                          d->readCurrentDownsampledRect(r.dstWidth, r.dstHeight, r.x, r.y, r.w, r.h,
                                                        out.data(), 16);
                      }),
                      "IoImageDataDevice::readCurrentDownsampledRect: wrong dst size")
                << a.name << ": " << r.what;
            EXPECT_THROW(d->readCurrentDownsampledRect(r.dstWidth, r.dstHeight, r.x, r.y, r.w, r.h,
                                                       out.data(), 16),
                         std::invalid_argument);
            EXPECT_EQ(d->calls().readCurrentStrip + d->calls().readCurrentTile + d->calls().readCurrentPlane, 0);
            EXPECT_EQ(out, Bytes(64, 0xEE)) << a.name << ": " << r.what;
        }
    }
}

TEST(Downsample, AnEmptyRectangleReadsAndWritesNothing)
{
    for (const Access& a : kAccesses) {
        const auto d = filledFrame(layoutOf(a, 20, 10, 8, 1, 1));
        Bytes out(8, 0xEE);
        d->readCurrentDownsampledRect(10, 5, 10, 0, 0, 5, out.data(), 0);
        d->readCurrentDownsampledRect(10, 5, 0, 5, 10, 0, out.data(), 16);
        EXPECT_EQ(out, Bytes(8, 0xEE)) << a.name;
        EXPECT_EQ(d->calls().readCurrentStrip + d->calls().readCurrentTile + d->calls().readCurrentPlane, 0);
    }
}

TEST(Downsample, LineSizeShorterThanTheOutputRowIsRefused)
{
    const auto d = filledFrame(layoutOf(kInMemory, 20, 10, 16, 2));
    Bytes out(256, 0);
    EXPECT_EQ(messageOf([&] { d->readCurrentDownsampledRect(10, 5, 0, 0, 4, 2, out.data(), 15); }),
              "IoImageDataDevice::readCurrentDownsampledRect: line size too small");
    EXPECT_THROW(d->readCurrentDownsampledRect(10, 5, 0, 0, 4, 2, out.data(), -16), std::invalid_argument);
    EXPECT_NO_THROW(d->readCurrentDownsampledRect(10, 5, 0, 0, 4, 2, out.data(), 16));
}

// --- how the device is driven ------------------------------------------------------------

TEST(Downsample, StripsAreReadOnceEach)
{
    // 16 rows a strip at half resolution: rows 1, 3, ..., 63 fall into the
    // four strips, each read once.
    const Access striped{"Striped16", false, 16, 0, 0};
    const auto d = filledFrame(layoutOf(striped, 64, 64, 8, 1));
    Bytes out(32 * 32);
    d->readCurrentDownsampledRect(32, 32, 0, 0, 32, 32, out.data(), 32);
    EXPECT_EQ(d->calls().readCurrentStrip, 4);
    EXPECT_EQ(d->calls().setCurrentStrip, 32);
    // Only the strips the rectangle's rows need.
    d->resetCalls();
    d->readCurrentDownsampledRect(32, 32, 0, 9, 32, 6, out.data(), 32); // rows 19..29
    EXPECT_EQ(d->calls().readCurrentStrip, 1);
}

TEST(Downsample, TileRowsAreReadOnceEachWhenTilesAreWiderThanTheStep)
{
    // 64 x 64 in 16 x 16 tiles at half resolution: the rectangle's columns
    // 2..29 of the view (source 5..59) need tile columns 0..48, the four tile
    // rows are read once each: 16 tiles.
    const Access tiled{"Tiles16", false, 0, 16, 16};
    const auto d = filledFrame(layoutOf(tiled, 64, 64, 8, 1));
    Bytes out(32 * 32);
    d->readCurrentDownsampledRect(32, 32, 2, 0, 28, 32, out.data(), 32);
    EXPECT_EQ(d->calls().readCurrentTile, 16);
    // Columns 16..31 of the view (source 33..63): two tile columns.
    d->resetCalls();
    d->readCurrentDownsampledRect(32, 32, 16, 0, 16, 32, out.data(), 32);
    EXPECT_EQ(d->calls().readCurrentTile, 8);
}

TEST(Downsample, TilesSmallerThanTheStepAreReadOnePerOutputPixel)
{
    // Steps of 10 over 4 x 4 tiles: every output pixel lies in its own tile.
    const Access tiled{"Tiles4", false, 0, 4, 4};
    const auto d = filledFrame(layoutOf(tiled, 100, 100, 8, 1));
    Bytes out(10 * 10);
    d->readCurrentDownsampledRect(10, 10, 0, 0, 10, 10, out.data(), 10);
    EXPECT_EQ(d->calls().readCurrentTile, 100);
    std::vector<long> at;
    for (long k = 0; k < 10; ++k)
        at.push_back(10 * k + 5);
    expectSampled(*d, out, 10, at, at, "per-pixel tiles");
    // A step no taller than a tile: rows of tiles again.
    const auto e = filledFrame(layoutOf(Access{"Tiles4x10", false, 0, 4, 10}, 100, 100, 8, 1));
    e->readCurrentDownsampledRect(10, 10, 0, 0, 10, 10, out.data(), 10);
    EXPECT_EQ(e->calls().readCurrentTile, 230); // 10 tile rows of the 23 tiles over columns 4..95
    expectSampled(*e, out, 10, at, at, "tile rows");
}

TEST(Downsample, APlaneNeitherInMemoryNorStripedNorTiledIsReadWhole)
{
    // Such a device would otherwise leave the caller's buffer untouched and
    // report success.
    const auto d = filledFrame(layoutOf(kPlaneOnly, 100, 100, 8, 1));
    Bytes out(10 * 10, 0xEE);
    d->readCurrentDownsampledRect(10, 10, 0, 0, 10, 10, out.data(), 10);
    EXPECT_EQ(d->calls().readCurrentPlane, 1);
    std::vector<long> at;
    for (long k = 0; k < 10; ++k)
        at.push_back(10 * k + 5);
    expectSampled(*d, out, 10, at, at, "whole plane");
}

TEST(Downsample, OnlyThePlaneInMemoryIsMaskedToItsUsedBits)
{
    // 12 bits in 16 with garbage above them: the exposed plane is masked,
    // strips and tiles come as the device delivers them.
    for (const Access& a : {kInMemory, kStrips1, kTiles16}) {
        FakeImageDataDevice::Layout l = layoutOf(a, 4, 2, 16, 1);
        l.bitsUsed = 12;
        FakeImageDataDevice d(l);
        d.fill([](long, long x, long y, long) { return uint64_t(0xF000 | (x * 0x111 + y * 0x400)); });
        d.open(IoImageDataDevice::Read);
        Bytes out(8 * 2);
        d.readCurrentDownsampledRect(4, 2, 0, 0, 4, 2, out.data(), 8);
        for (long y = 0; y < 2; ++y)
            for (long x = 0; x < 4; ++x) {
                const uint64_t stored = d.sample(0, x, y, 0);
                EXPECT_EQ(readLE(&out[size_t(y * 8 + x * 2)], 2), a.inMemory ? (stored & 0xFFF) : stored)
                    << a.name << " " << x << "," << y;
            }
    }
}

TEST(Downsample, ALargePlaneInMemoryReadOnWorkersMatchesTheSource)
{
    // Big enough to be spread over workers: 1024 x 300 of 8-bit RGB.
    const auto d = filledFrame(layoutOf(kInMemory, 1024, 300, 8, 3));
    d->setPropertyInt(IoImageDataDevice::ThreadCount, 4);
    const long lineSize = 1024 * 3;
    Bytes out(size_t(lineSize * 300));
    d->readCurrentDownsampledRect(1024, 300, 0, 0, 1024, 300, out.data(), lineSize);
    // Full size: every output row is the plane's row.
    const Bytes& plane = d->planeBytes(0);
    ASSERT_EQ(d->planeLineSize(), lineSize);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), plane.begin()));
}

// --- abort ---------------------------------------------------------------------------

// Sets the caller's abort flag when the read asks for the given strip, as
// another thread would while the read runs.
class AbortingAtStrip : public FakeImageDataDevice
{
public:
    AbortingAtStrip(const Layout& l, long row, bool* flag) : FakeImageDataDevice(l), m_row(row), m_flag(flag) {}
    void setCurrentStrip(long row) override
    {
        if (row >= m_row)
            *m_flag = true;
        FakeImageDataDevice::setCurrentStrip(row);
    }

private:
    long m_row;  // first row whose strip raises the flag
    bool* m_flag; // the flag given to the device
};

TEST(Downsample, ASetAbortFlagStopsTheReadBeforeAnyRow)
{
    for (const Access& a : kAccesses) {
        const auto d = filledFrame(layoutOf(a, 20, 10, 8, 1));
        bool flag = true;
        d->setAbortFlag(&flag);
        Bytes out(20 * 10, 0xEE);
        EXPECT_THROW(d->readCurrentDownsampledRect(20, 10, 0, 0, 20, 10, out.data(), 20),
                     Zov::Exception::Aborted)
            << a.name;
        EXPECT_EQ(out, Bytes(20 * 10, 0xEE)) << a.name;
        EXPECT_EQ(d->calls().readCurrentStrip + d->calls().readCurrentTile, 0) << a.name;
    }
    // On workers too: the abort comes back to the caller's thread.
    const auto big = filledFrame(layoutOf(kInMemory, 1024, 300, 8, 1));
    big->setPropertyInt(IoImageDataDevice::ThreadCount, 4);
    bool flag = true;
    big->setAbortFlag(&flag);
    Bytes out(1024 * 300);
    EXPECT_EQ(messageOf([&] { big->readCurrentDownsampledRect(1024, 300, 0, 0, 1024, 300, out.data(), 1024); }),
              "aborted");
}

TEST(Downsample, RowsWrittenBeforeAnAbortStayWritten)
{
    bool flag = false;
    AbortingAtStrip d(layoutOf(kStrips1, 8, 8, 8, 1), 4, &flag);
    d.fill([](long, long x, long y, long) { return uint64_t(1 + x + 8 * y); });
    d.open(IoImageDataDevice::Read);
    d.setAbortFlag(&flag);
    Bytes out(64, 0);
    EXPECT_THROW(d.readCurrentDownsampledRect(8, 8, 0, 0, 8, 8, out.data(), 8), Zov::Exception::Aborted);
    // Rows 0..3 were written; the flag raised while row 4 was fetched stops
    // the read at the next row boundary.
    for (long y = 0; y < 8; ++y)
        for (long x = 0; x < 8; ++x)
            EXPECT_EQ(out[size_t(y * 8 + x)], y < 5 ? 1 + x + 8 * y : 0) << x << "," << y;
}

// --- packed and planar forms -------------------------------------------------------------

TEST(PackedDownsampledRect, OnePlaneIsReadStraightIntoTheCallersBuffer)
{
    const auto d = filledFrame(layoutOf(kPlaneOnly, 20, 10, 16, 3));
    const long lineSize = 5 * 6;
    Bytes viaPacked(size_t(lineSize * 5)), viaCurrent(size_t(lineSize * 5));
    d->packedDownsampledRect(10, 5, 2, 0, 5, 5, viaPacked.data(), lineSize);
    EXPECT_EQ(d->calls().setCurrentPlane, 1);
    d->readCurrentDownsampledRect(10, 5, 2, 0, 5, 5, viaCurrent.data(), lineSize);
    EXPECT_EQ(viaPacked, viaCurrent);
}

TEST(PackedDownsampledRect, ThreeRgbPlanesComeOutBgr)
{
    for (const Access& a : {kInMemory, kStrips7, kTiles16}) {
        FakeImageDataDevice::Layout l = layoutOf(a, 4, 2, 8, 1, 3);
        l.interpretation = IoImageDataDevice::Rgb;
        FakeImageDataDevice d(l);
        // Plane p, pixel (x, y): 100 p + 10 y + x.
        d.fill([](long p, long x, long y, long) { return uint64_t(100 * p + 10 * y + x); });
        d.open(IoImageDataDevice::Read);
        Bytes out(2 * 3 + 1, 0xEE);
        // 4 x 2 -> 2 x 1: the pixels (1, 1) and (3, 1).
        d.packedDownsampledRect(2, 1, 0, 0, 2, 1, out.data(), 6);
        EXPECT_EQ(out, (Bytes{211, 111, 11, 213, 113, 13, 0xEE})) << a.name;
    }
}

TEST(PackedDownsampledRect, SeveralPlanesRefuseBadArgumentsBeforeAnyRead)
{
    const auto d = filledFrame(layoutOf(kInMemory, 20, 10, 8, 1, 3));
    Bytes out(64);
    EXPECT_EQ(messageOf([&] { d->packedDownsampledRect(21, 10, 0, 0, 1, 1, out.data(), 3); }),
              "IoImageDataDevice::readCurrentDownsampledRect: wrong dst size");
    EXPECT_EQ(messageOf([&] { d->packedDownsampledRect(10, 5, 0, 0, 2, 1, out.data(), 5); }),
              "IoImageDataDevice::packedDownsampledRect: line size too small");
    EXPECT_EQ(d->calls().setCurrentPlane, 0);
    // 64-bit samples cannot be interleaved from several planes.
    const auto wide = filledFrame(layoutOf(kInMemory, 4, 4, 64, 1, 2));
    EXPECT_EQ(messageOf([&] { wide->packedDownsampledRect(2, 2, 0, 0, 2, 2, out.data(), 32); }),
              "copyPlaneToComponent: unsupported bitdepth for conversion");
}

TEST(PlanarDownsampledRect, BlocksAreAWholeFrameOfRowsApart)
{
    // A 3-plane frame of 8 x 6 read at 4 x 3, rectangle 2 x 2 at (1, 1):
    // block k starts at k * height() * lineSize = k * 6 * 5 even though only
    // two rows of it are written.
    for (const Access& a : {kInMemory, kStrips7, kTiles16, kPlaneOnly}) {
        FakeImageDataDevice d(layoutOf(a, 8, 6, 8, 1, 3));
        d.fill([](long p, long x, long y, long) { return uint64_t(100 * p + 10 * y + x); });
        d.open(IoImageDataDevice::Read);
        const long lineSize = 5;
        Bytes out(size_t(3 * 6 * lineSize), 0xEE);
        d.planarDownsampledRect(4, 3, 1, 1, 2, 2, out.data(), lineSize);
        // Columns 2 * (1 + j) + 1 = 3, 5; rows 2 * (1 + i) + 1 = 3, 5.
        for (long k = 0; k < 3; ++k)
            for (long i = 0; i < 6; ++i)
                for (long j = 0; j < lineSize; ++j) {
                    const unsigned char got = out[size_t((k * 6 + i) * lineSize + j)];
                    if (i < 2 && j < 2)
                        EXPECT_EQ(got, 100 * k + 10 * (2 * i + 3) + 2 * j + 3) << a.name;
                    else
                        EXPECT_EQ(got, 0xEE) << a.name << " block " << k << " row " << i << " byte " << j;
                }
    }
}

TEST(PlanarDownsampledRect, ComponentsOfOnePlaneGetABlockEach)
{
    const auto d = filledFrame(layoutOf(kStrips7, 9, 4, 16, 3));
    const long lineSize = 3 * 2;
    Bytes out(size_t(3 * 4 * lineSize), 0xEE);
    // 9 x 4 -> 3 x 2: columns 1, 4, 7; rows 1, 3.
    d->planarDownsampledRect(3, 2, 0, 0, 3, 2, out.data(), lineSize);
    const long cols[] = {1, 4, 7};
    const long rows[] = {1, 3};
    for (long k = 0; k < 3; ++k)
        for (long i = 0; i < 2; ++i)
            for (long j = 0; j < 3; ++j)
                EXPECT_EQ(readLE(&out[size_t((k * 4 + i) * lineSize + j * 2)], 2), d->sample(0, cols[j], rows[i], k))
                    << "component " << k << " output " << j << "," << i;
    EXPECT_EQ(out[size_t(2 * lineSize)], 0xEE); // rows 2 and 3 of a block stay as they were
}

TEST(DownsampledReads, NeedReadMode)
{
    FakeImageDataDevice d(layoutOf(kInMemory, 8, 8, 8, 1));
    d.open(IoImageDataDevice::Write);
    Bytes out(64);
    EXPECT_EQ(messageOf([&] { d.readCurrentDownsampledRect(4, 4, 0, 0, 4, 4, out.data(), 8); }),
              "IoImageDataDevice::readCurrentDownsampledRect: not readible");
    EXPECT_EQ(messageOf([&] { d.packedDownsampledRect(4, 4, 0, 0, 4, 4, out.data(), 8); }),
              "IoImageDataDevice::packedDownsampledRect: not readible");
    EXPECT_EQ(messageOf([&] { d.planarDownsampledRect(4, 4, 0, 0, 4, 4, out.data(), 8); }),
              "IoImageDataDevice::planarDownsampledRect: not readible");
    EXPECT_THROW(d.readCurrentDownsampledRect(4, 4, 0, 0, 4, 4, out.data(), 8), std::logic_error);
}

// --- hostile devices -----------------------------------------------------------------------

// Reports strip and tile sizes as a bad file might make a device report them.
class HostileLayout : public FakeImageDataDevice
{
public:
    HostileLayout(const Layout& l, long rowsPerStrip, long tileWidth, long tileHeight)
        : FakeImageDataDevice(l), m_rows(rowsPerStrip), m_tileWidth(tileWidth), m_tileHeight(tileHeight)
    {
    }
    bool isStriped(long* rowsPerStrip) const override
    {
        if (rowsPerStrip)
            *rowsPerStrip = m_rows;
        return m_rows != 0;
    }
    bool isTiled(long* tileWidth, long* tileHeight) const override
    {
        if (tileWidth)
            *tileWidth = m_tileWidth;
        if (tileHeight)
            *tileHeight = m_tileHeight;
        return m_tileWidth != 0 || m_tileHeight != 0;
    }

private:
    long m_rows;       // rows per strip reported, 0 for no strips
    long m_tileWidth;  // tile size reported, both 0 for no tiles
    long m_tileHeight;
};

const char* const kTooLarge = "strip or tile too large for the frame";

struct HostileRow
{
    const char* what;
    long rowsPerStrip, tileWidth, tileHeight;
    const char* message; // after "IoImageDataDevice::<operation>: ", null for a geometry error
};

const HostileRow kHostile[] = {
    {"strips of no rows", -5, 0, 0, "invalid strip size"},
    {"tiles of no width", 0, -16, 16, "invalid tile size"},
    {"tiles of no height", 0, 16, 0, "invalid tile size"},
    {"tiles a terabyte each", 0, 1L << 20, 1L << 20, kTooLarge},
    {"tiles a few rows of a terabyte", 0, 1L << 36, 4, kTooLarge},
    {"tile rows overflowing", 0, LONG_MAX / 8, 16, kTooLarge},
    {"tile line overflowing", 0, LONG_MAX / 2, 16, nullptr},
    {"tile width overflowing a row", 0, LONG_MAX / 2 + 1, 1, nullptr},
};

TEST(Downsample, StripAndTileSizesFromTheFileAreCheckedBeforeAnyBuffer)
{
    for (const HostileRow& r : kHostile) {
        HostileLayout d(layoutOf(kPlaneOnly, 40, 40, 16, 1), r.rowsPerStrip, r.tileWidth, r.tileHeight);
        d.open(IoImageDataDevice::Read);
        Bytes out(40 * 40 * 2);
        const std::string message =
            messageOf([&] { d.readCurrentDownsampledRect(40, 40, 0, 0, 40, 40, out.data(), 80); });
        if (r.message)
            EXPECT_EQ(message, std::string("IoImageDataDevice::readCurrentDownsampledRect: ") + r.message)
                << r.what;
        else
            EXPECT_EQ(message.rfind("invalid frame geometry: ", 0), 0u) << r.what << ": " << message;
        EXPECT_EQ(d.calls().readCurrentTile + d.calls().readCurrentStrip, 0) << r.what;
    }
}

TEST(PixelLists, StripAndTileSizesFromTheFileAreCheckedBeforeAnyBuffer)
{
    for (const HostileRow& r : kHostile) {
        HostileLayout d(layoutOf(kPlaneOnly, 40, 40, 16, 1), r.rowsPerStrip, r.tileWidth, r.tileHeight);
        d.open(IoImageDataDevice::Read);
        Bytes out(4);
        const std::string message = messageOf([&] { d.readCurrentPixels({{3, 3}, {39, 39}}, out.data(), 4); });
        if (r.message)
            EXPECT_EQ(message, std::string("IoImageDataDevice::readCurrentPixels: ") + r.message) << r.what;
        else
            EXPECT_EQ(message.rfind("invalid frame geometry: ", 0), 0u) << r.what << ": " << message;
        EXPECT_EQ(d.calls().readCurrentTile + d.calls().readCurrentStrip, 0) << r.what;
    }
}

} // namespace
