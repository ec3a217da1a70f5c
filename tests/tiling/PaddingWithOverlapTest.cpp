// Padding together with overlap: split ramps the overlap zones themselves
// (the rows, columns or planes shared with the neighbour, inside the
// padding) and leaves the padding as the source's pixels; merge drops the
// padding and adds. Pinned here: where the ramps lie in a tile, the round
// trip along every axis for both Z-stack loop orders and every sample kind,
// and the bytes of tiles without padding, which must not move.

#include "tiling/MergeImage.h"
#include "tiling/SplitImage.h"

#include "tiling/TileGeometry.h"
#include "tiling/TilingFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace {

using namespace TilingTest;
using V = Zov::Vector3d<long>;

Source make(long width, long height, long components, long bits, long zCount, long timeCount, bool zInner,
            bool compressed)
{
    Source s;
    s.width = width;
    s.height = height;
    s.components = components;
    s.bits = bits;
    s.zCount = zCount;
    s.timeCount = timeCount;
    s.zInner = zInner;
    s.compressed = compressed;
    return s;
}

// FNV-1a over every frame of every tile, tiles in progress order.
uint64_t tileChecksum(const Workspace& w, const V& tiles)
{
    uint64_t hash = 14695981039346656037ull;
    for (long i = 0; i < tiles.z; ++i)
        for (long j = 0; j < tiles.x; ++j)
            for (long k = 0; k < tiles.y; ++k) {
                auto tile = openForReading(w.tile(j, k, i));
                for (unsigned seq = 0; seq < tile->sequenceCount(); ++seq)
                    for (const char b : readFrame(*tile, seq)) {
                        hash ^= uint8_t(b);
                        hash *= 1099511628211ull;
                    }
            }
    return hash;
}

TEST(PaddingWithOverlap, TilesWithoutPaddingKeepTheirBytes)
{
    // Checksums of the tiles these splits wrote before ramps were placed by
    // the padded geometry: with padding 0 the overlap zones are the tile's
    // first and last rows, columns and planes, and nothing may change.
    struct Row
    {
        const char* what;
        Source source;
        V tiles, overlap;
        bool toFloat;
        uint64_t checksum;
    };
    const Row rows[] = {
        {"8-bit, overlap 3 along X and Y", make(10, 8, 1, 8, 4, 2, false, false), V{2, 2, 1}, V{3, 3, 0}, false,
         0x52896837950cedb5ull},
        {"16-bit RGB compressed, overlap 4 over three tiles along X", make(15, 5, 3, 16, 2, 2, false, true),
         V{3, 1, 1}, V{4, 0, 0}, false, 0xa3b0efb9f96875f8ull},
        {"32-bit float, overlap 4 along Y", make(6, 8, 1, 32, 2, 2, false, false), V{1, 2, 1}, V{0, 4, 0}, false,
         0x659e624cb9f9da5full},
        {"16-bit, overlap 3 along Z, Z outermost", make(5, 4, 1, 16, 6, 2, false, false), V{1, 1, 2}, V{0, 0, 3},
         false, 0x2d9591dfb82cc5f2ull},
        {"8-bit compressed, overlap along X and Z, Z inner", make(10, 4, 1, 8, 6, 2, true, true), V{2, 1, 2},
         V{2, 0, 3}, false, 0xd0232611466ecd95ull},
        {"8-bit to float, overlap on every axis, three tiles each", make(15, 11, 1, 8, 9, 2, false, false),
         V{3, 3, 3}, V{4, 3, 2}, true, 0x18825d7b34796182ull},
        {"16-bit RGB, corners of four tiles, Z inner", make(9, 7, 3, 16, 4, 2, true, false), V{2, 2, 2},
         V{4, 3, 2}, false, 0x5c0e12ca54f57b92ull},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Workspace w;
        writeSource(w.source, r.source);
        ASSERT_TRUE(w.split(r.tiles, r.overlap, V{0, 0, 0}, r.toFloat));
        std::ostringstream hex;
        hex << std::hex << tileChecksum(w, r.tiles);
        EXPECT_EQ(tileChecksum(w, r.tiles), r.checksum) << "0x" << hex.str();
    }
}

// A sample of a frame as a number: 8 and 16 bits unsigned, 32 bits float.
double sampleAt(const Zov::ByteBuffer& frame, long offset, long bytes)
{
    if (bytes == 1)
        return double(uint8_t(frame[size_t(offset)]));
    if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, frame.data() + offset, 2);
        return double(v);
    }
    float f;
    std::memcpy(&f, frame.data() + offset, 4);
    return double(f);
}

enum class Axis { X, Y, Z };

TEST(PaddingWithOverlap, SplitRampsTheOverlapZoneAndLeavesThePaddingUnweighted)
{
    // One axis of S elements cut into n tiles, overlap O, padding P, the
    // other axes one element wide; 16-bit samples. Tile m covers its
    // padded range, and its core (the range without padding, what merge
    // adds back) [T*m, min(S, T*m + T + O)) carries the ramps on its first
    // O elements (shared with tile m - 1) and its last O (shared with
    // m + 1); everything else of the tile, padding included, is the
    // source's sample. Ramps along X and Y are applied in double precision,
    // along Z in single precision, products truncated.
    struct Row
    {
        const char* what;
        Axis axis;
        long size, tiles, overlap, padding;
    };
    const Row rows[] = {
        {"X, the worked example: tiles of 49, 54 and 37", Axis::X, 100, 3, 10, 5},
        {"Y, the worked example", Axis::Y, 100, 3, 10, 5},
        {"Z, padding 2 around zones of 4 planes", Axis::Z, 24, 3, 4, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const long s = r.size;
        const Source source = r.axis == Axis::X   ? make(s, 1, 1, 16, 1, 0, false, false)
                              : r.axis == Axis::Y ? make(1, s, 1, 16, 1, 0, false, false)
                                                  : make(1, 1, 1, 16, s, 0, false, false);
        const auto on = [&](long value, long other) {
            return V{r.axis == Axis::X ? value : other, r.axis == Axis::Y ? value : other,
                     r.axis == Axis::Z ? value : other};
        };
        Workspace w;
        writeSource(w.source, source);
        ASSERT_TRUE(w.split(on(r.tiles, 1), on(r.overlap, 0), on(r.padding, 0)));
        const long share = Zov::tileSize(s, r.tiles);
        for (long m = 0; m < r.tiles; ++m) {
            V start, end, extent, coreStart, coreEnd, coreExtent;
            Zov::dstParameters(on(s, 1), on(r.overlap, 0), on(r.padding, 0), on(share, 1), on(m, 0), start, end,
                               extent);
            Zov::dstParameters(on(s, 1), on(r.overlap, 0), V{0, 0, 0}, on(share, 1), on(m, 0), coreStart, coreEnd,
                               coreExtent);
            const auto pick = [&](const V& v) { return r.axis == Axis::X ? v.x : r.axis == Axis::Y ? v.y : v.z; };
            const long first = pick(start), last = pick(end), cs = pick(coreStart), ce = pick(coreEnd);
            const V index = on(m, 0);
            auto tile = openForReading(w.tile(index.x, index.y, index.z));
            const Zov::ByteBuffer plane0 = readFrame(*tile, 0);
            for (long p = first; p < last; ++p) {
                const long q = p - first;
                const uint16_t v = uint16_t(r.axis == Axis::X   ? sampleValue(p, 0, 0, 0, 16)
                                            : r.axis == Axis::Y ? sampleValue(0, p, 0, 0, 16)
                                                                : sampleValue(0, 0, 0, p, 16));
                const bool low = m > 0 && p >= cs && p < cs + r.overlap;
                const bool high = m < r.tiles - 1 && p >= ce - r.overlap && p < ce;
                const long rising = p - cs, falling = ce - 1 - p;
                uint16_t expected = v;
                if (r.axis == Axis::Z) {
                    if (low)
                        expected = uint16_t(float(expected) * (float(rising) / float(r.overlap - 1)));
                    if (high)
                        expected = uint16_t(float(expected) * (float(falling) / float(r.overlap - 1)));
                } else {
                    if (low)
                        expected = uint16_t(double(expected) * (double(rising) / double(r.overlap - 1)));
                    if (high)
                        expected = uint16_t(double(expected) * (double(falling) / double(r.overlap - 1)));
                }
                const double got = r.axis == Axis::X   ? sampleAt(plane0, q * 2, 2)
                                   : r.axis == Axis::Y ? sampleAt(plane0, q * 4, 2)
                                                       : sampleAt(readFrame(*tile, unsigned(q)), 0, 2);
                EXPECT_EQ(got, double(expected)) << "tile " << m << ", position " << p << " (tile element " << q
                                                 << ", core [" << cs << ", " << ce << "))";
            }
        }
    }
}

// Whether position p of an axis of `size` cut into `tiles` lies in an
// overlap zone: the first `overlap` elements of a tile's share after the
// first tile.
bool inOverlapZone(long p, long size, long tiles, long overlap)
{
    const long share = Zov::tileSize(size, tiles);
    for (long m = 1; m < tiles; ++m)
        if (p >= share * m && p < share * m + overlap)
            return true;
    return false;
}

TEST(PaddingWithOverlap, RoundTripGivesTheSourceBack)
{
    // Split with padding and overlap, merge with the same: every merged
    // sample is the source's, exactly outside the overlap zones; inside
    // them within the rounding of the weights. A sample in the zones of a
    // axes is the sum of 2^a tiles, each through at most a truncated
    // products: integers come back at most 2^a * a - 1 low, floats within
    // a few float roundings.
    struct Row
    {
        const char* what;
        Source source;
        V tiles, overlap, padding;
        bool toFloat;
    };
    const Row rows[] = {
        {"X, the worked example: tiles of 49, 54 and 37 pixels merge back to 100, 8-bit",
         make(100, 2, 1, 8, 1, 0, false, false), V{3, 1, 1}, V{10, 0, 0}, V{5, 0, 0}, false},
        {"Y, the worked example, 16-bit", make(2, 100, 1, 16, 1, 0, false, false), V{1, 3, 1}, V{0, 10, 0},
         V{0, 5, 0}, false},
        {"Z outermost, 16-bit", make(5, 4, 1, 16, 12, 2, false, false), V{1, 1, 3}, V{0, 0, 3}, V{0, 0, 2}, false},
        {"Z inside the time loop, 8-bit compressed", make(5, 4, 1, 8, 12, 2, true, true), V{1, 1, 3}, V{0, 0, 4},
         V{0, 0, 1}, false},
        {"float samples, every axis, Z inside", make(12, 10, 1, 32, 8, 2, true, false), V{2, 2, 2}, V{3, 3, 2},
         V{2, 1, 1}, false},
        {"16-bit RGB to float, X and Y, padding wider than the overlap", make(15, 8, 3, 16, 2, 2, false, true),
         V{3, 2, 1}, V{4, 2, 0}, V{3, 2, 0}, true},
        {"8-bit RGB, X and Z outermost, padding wider than the overlap", make(10, 3, 3, 8, 6, 2, false, false),
         V{2, 1, 2}, V{2, 0, 2}, V{4, 0, 2}, false},
        {"16-bit to float, every axis, Z inside", make(9, 9, 1, 16, 6, 2, true, false), V{2, 2, 2}, V{2, 3, 2},
         V{2, 2, 1}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Source& s = r.source;
        Workspace w;
        writeSource(w.source, s);
        ASSERT_TRUE(w.split(r.tiles, r.overlap, r.padding, r.toFloat));
        ASSERT_TRUE(w.merge(r.tiles, r.overlap, r.padding, r.toFloat));
        auto source = openForReading(w.source);
        auto merged = openForReading(w.merged);
        const json a = merged->attributes();
        EXPECT_EQ(a["widthPx"], s.width);
        EXPECT_EQ(a["heightPx"], s.height);
        const auto loops = source->allLoopIndexes();
        ASSERT_EQ(merged->allLoopIndexes(), loops);
        const int z = Zov::experimentLoopPosition(source->experiment(), "ZStackLoop");
        ASSERT_GE(z, 0);
        const bool isFloat = r.toFloat || s.bits == 32;
        const long bytes = isFloat ? 4 : s.bytesPerSample();
        const long line = (s.width * s.components * bytes + 3) / 4 * 4;
        long zoneSamples = 0;
        for (size_t seq = 0; seq < loops.size(); ++seq) {
            const long plane = long(loops[seq][size_t(z)]);
            const Zov::ByteBuffer frame = readFrame(*merged, unsigned(seq));
            ASSERT_EQ(frame.size(), size_t(line * s.height));
            const int inZ = inOverlapZone(plane, s.zCount, r.tiles.z, r.overlap.z);
            for (long y = 0; y < s.height; ++y)
                for (long x = 0; x < s.width; ++x) {
                    const int axes = inZ + inOverlapZone(y, s.height, r.tiles.y, r.overlap.y) +
                                     inOverlapZone(x, s.width, r.tiles.x, r.overlap.x);
                    zoneSamples += axes > 0 ? s.components : 0;
                    for (long c = 0; c < s.components; ++c) {
                        const double v = sampleNumber(x, y, c, long(seq), s.bits);
                        const double got = sampleAt(frame, y * line + (x * s.components + c) * bytes, bytes);
                        const long tileProducts = (1L << axes) * axes;
                        if (axes == 0)
                            EXPECT_EQ(got, v) << "frame " << seq << " (" << x << ", " << y << ") " << c;
                        else if (isFloat)
                            EXPECT_NEAR(got, v, 4.0 * double(tileProducts) * 1.2e-7 * std::max(1.0, v))
                                << "frame " << seq << " (" << x << ", " << y << ") " << c;
                        else {
                            EXPECT_GE(v - got, 0.0) << "frame " << seq << " (" << x << ", " << y << ") " << c;
                            EXPECT_LE(v - got, double(tileProducts - 1))
                                << "frame " << seq << " (" << x << ", " << y << ") " << c;
                        }
                    }
                }
        }
        EXPECT_GT(zoneSamples, 0) << "the grid has overlap zones";
        EXPECT_EQ(merged->chunkedData("CustomData|X!"), customEntries(s.frames(), 1));
    }
}

} // namespace
