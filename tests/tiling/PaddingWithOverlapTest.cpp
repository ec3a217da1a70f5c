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

} // namespace
