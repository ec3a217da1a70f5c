// Overlap weighting: the ramps' weights and arithmetic per sample width, the
// Z weights of whole frames, and the refusals.

#include "tiling/OverlapWeighting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

template <typename T>
std::vector<T> filled(size_t n, T v)
{
    return std::vector<T>(n, v);
}

std::string errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(OverlapWeighting, RowRampsEightBit)
{
    // Overlap 3: rows 0, 1, 2 weigh 0, 0.5, 1; 255 * 0.5 truncates to 127.
    // One column, line of 4 bytes: the 3 alignment bytes keep their value.
    std::vector<uint8_t> rows = filled<uint8_t>(4 * 3, 255);
    Zov::blendingY(rows.data(), 8, 4, 1, 3, 1, 3, true, false);
    EXPECT_EQ(rows[0], 0);
    EXPECT_EQ(rows[4], 127);
    EXPECT_EQ(rows[8], 255);
    EXPECT_EQ(rows[1], 255) << "alignment bytes are not weighted";

    // Overlap 4: 0, 1/3, 2/3, 1. The two tiles over one zone sum to 99 for
    // 100 (truncation) and to 255 for 255.
    struct Row
    {
        uint8_t value;
        uint8_t weighted[4];
    };
    const Row table[] = {{100, {0, 33, 66, 100}}, {255, {0, 85, 170, 255}}};
    for (const Row& r : table) {
        std::vector<uint8_t> up = filled<uint8_t>(4, r.value), down = filled<uint8_t>(4, r.value);
        Zov::blendingY(up.data(), 8, 1, 1, 4, 1, 4, true, false);
        Zov::blendingY(down.data(), 8, 1, 1, 4, 1, 4, false, true);
        for (int a = 0; a < 4; ++a) {
            EXPECT_EQ(up[size_t(a)], r.weighted[a]) << int(r.value) << " row " << a;
            EXPECT_EQ(down[size_t(3 - a)], r.weighted[a]) << int(r.value) << " row " << 3 - a;
        }
    }
}

TEST(OverlapWeighting, FloatRampRoundsTheDoubleProduct)
{
    std::vector<float> row = filled<float>(4, 1.0f);
    Zov::blendingX(row.data(), 32, 16, 4, 1, 1, 4, true, false);
    EXPECT_EQ(row[1], 0.33333334f);
    EXPECT_EQ(row[2], float(2.0 / 3.0));
    EXPECT_EQ(row[3], 1.0f);
}

TEST(OverlapWeighting, ColumnRampsWeighEveryComponentOfAPixel)
{
    // 16-bit, 5 pixels of 2 components, overlap 2 on both sides: a middle
    // tile. Columns 0 and 4 go to 0, 1 to 3 stay.
    const long width = 5, components = 2;
    std::vector<uint16_t> row = filled<uint16_t>(size_t(width * components), 1000);
    Zov::blendingX(row.data(), 16, width * components * 2, width, 1, components, 2, true, true);
    const std::vector<uint16_t> expected = {0, 0, 1000, 1000, 1000, 1000, 1000, 1000, 0, 0};
    EXPECT_EQ(row, expected);
}

TEST(OverlapWeighting, CornerCarriesTheProductOfBothRamps)
{
    // 4 x 4 floats, overlap 4 low on both axes: pixel (c, r) carries
    // (c / 3) * (r / 3), rounded after each step.
    std::vector<float> block = filled<float>(16, 9.0f);
    Zov::blendingY(block.data(), 32, 16, 4, 4, 1, 4, true, false);
    Zov::blendingX(block.data(), 32, 16, 4, 4, 1, 4, true, false);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const float afterY = float(9.0 * (r / 3.0));
            EXPECT_EQ(block[size_t(r * 4 + c)], float(double(afterY) * (c / 3.0))) << r << "," << c;
        }
}

TEST(OverlapWeighting, WholeFrameWeightInSinglePrecision)
{
    // Alignment bytes are part of the rows here.
    std::vector<uint8_t> frame = filled<uint8_t>(8, 200);
    Zov::multipication(frame.data(), 8, 4, 2, 0.5f);
    EXPECT_EQ(frame, filled<uint8_t>(8, 100));

    // Z weights, overlap 4, second of three Z tiles of extent 10: plane 1
    // gets 1/3 in float, so 300 becomes 100; plane 8 gets (10 - 8 - 1) / 3.
    struct Row
    {
        long index, z;
        uint16_t expected;
    };
    const Row table[] = {{1, 1, 100}, {1, 0, 0}, {1, 3, 300}, {1, 5, 300}, {1, 8, 100}, {1, 9, 0},
                         {0, 0, 300}, {2, 9, 300}};
    for (const Row& r : table) {
        uint16_t sample[2] = {300, 300};
        Zov::detail::weightFrameZ(sample, 16, 4, 1, 4, 3, r.index, 10, r.z);
        EXPECT_EQ(sample[0], r.expected) << "tile " << r.index << " plane " << r.z;
    }
    float one = 1.0f;
    Zov::multipication(&one, 32, 4, 1, 1.0f / 3.0f);
    EXPECT_EQ(one, 0.33333334f);
}

TEST(OverlapWeighting, NoRampWithoutNeighbourOrOverlap)
{
    std::vector<uint8_t> tile = filled<uint8_t>(16, 77);
    Zov::blendingY(tile.data(), 8, 4, 4, 4, 1, 3, false, false);
    Zov::blendingX(tile.data(), 8, 4, 4, 4, 1, 0, true, true);
    Zov::detail::weightFrameZ(tile.data(), 8, 4, 4, 0, 3, 1, 5, 0);
    EXPECT_EQ(tile, filled<uint8_t>(16, 77));
}

TEST(OverlapWeighting, LargeBuffersGiveTheSameWeightsOnWorkerThreads)
{
    // Big enough for worker threads; each row must still see its own weight.
    const long width = 700, height = 400;
    std::vector<uint8_t> tile = filled<uint8_t>(size_t(width * height), 90);
    Zov::blendingY(tile.data(), 8, width, width, height, 1, height, true, false);
    Zov::blendingX(tile.data(), 8, width, width, height, 1, width, false, true);
    for (long r : {0L, 1L, 199L, 399L})
        for (long c : {0L, 350L, 699L}) {
            const uint8_t afterY = uint8_t(90.0 * (double(r) / double(height - 1)));
            const uint8_t expected = uint8_t(double(afterY) * (double(width - 1 - c) / double(width - 1)));
            EXPECT_EQ(tile[size_t(r * width + c)], expected) << r << "," << c;
        }
}

TEST(OverlapWeighting, RefusalsLeaveTheBufferUnchanged)
{
    std::vector<uint8_t> tile = filled<uint8_t>(64, 9);
    void* p = tile.data();
    struct Row
    {
        const char* what;
        std::function<void()> call;
        std::string message;
    };
    const Row rows[] = {
        {"64-bit samples", [&] { Zov::multipication(p, 64, 8, 1, 0.5f); },
         "multipication: unsupported bitdepth for conversion"},
        {"64-bit rows", [&] { Zov::blendingY(p, 64, 8, 1, 8, 1, 2, true, true); },
         "blendingY: unsupported bitdepth for conversion"},
        {"64-bit columns", [&] { Zov::blendingX(p, 64, 8, 1, 8, 1, 2, true, true); },
         "blendingX: unsupported bitdepth for conversion"},
        {"overlap 1 has no slope", [&] { Zov::blendingY(p, 8, 8, 8, 8, 1, 1, true, false); },
         "blendingY: an overlap of 1 has no ramp"},
        {"overlap past the rows", [&] { Zov::blendingY(p, 8, 8, 8, 8, 1, 9, false, true); },
         "blendingY: overlap larger than the tile"},
        {"overlap past the columns", [&] { Zov::blendingX(p, 8, 8, 8, 8, 1, 9, true, false); },
         "blendingX: overlap larger than the tile"},
        {"row wider than the line", [&] { Zov::blendingX(p, 8, 8, 8, 8, 2, 2, true, false); },
         "blendingX: a row does not fit in the line size"},
        {"weight above 1", [&] { Zov::multipication(p, 8, 8, 8, 1.5f); }, "multipication: weight outside [0, 1]"},
        {"NaN weight", [&] { Zov::multipication(p, 16, 8, 4, std::numeric_limits<float>::quiet_NaN()); },
         "multipication: weight outside [0, 1]"},
        {"Z overlap 1", [&] { Zov::detail::weightFrameZ(p, 8, 8, 8, 1, 3, 1, 4, 0); },
         "weightFrameZ: an overlap of 1 has no ramp"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(errorOf(r.call), r.message) << r.what;
        EXPECT_EQ(tile, filled<uint8_t>(64, 9)) << r.what;
    }
}

} // namespace

namespace {

// The bytes the whole-frame operations give, in split's order.
std::vector<char> weighedWhole(std::vector<char> frame, long bits, long line, long width, long height,
                               long components, long oz, long tiles, long index, long extent, long plane,
                               const Zov::detail::RowWeighting::Ramp& y, const Zov::detail::RowWeighting::Ramp& x)
{
    Zov::detail::weightFrameZ(frame.data(), bits, line, height, oz, tiles, index, extent, plane);
    if (y.overlap != 0)
        Zov::blendingY(frame.data(), bits, line, width, height, components, y.overlap, y.lower, y.upper);
    if (x.overlap != 0)
        Zov::blendingX(frame.data(), bits, line, width, height, components, x.overlap, x.lower, x.upper);
    return frame;
}

// Frame bytes of no pattern; floats finite in [0, 1000).
std::vector<char> scrambledFrame(long bits, long line, long height)
{
    std::vector<char> frame(size_t(line * height));
    uint32_t seed = 12345;
    for (size_t b = 0; b < frame.size(); ++b) {
        seed = seed * 1103515245u + 12345u;
        frame[b] = char(seed >> 16);
    }
    if (bits > 16)
        for (size_t f = 0; f + 4 <= frame.size(); f += 4) {
            const float v = float(uint8_t(frame[f])) * 3.9f;
            std::memcpy(&frame[f], &v, 4);
        }
    return frame;
}

long sampleBytesOf(long bits)
{
    return bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
}

} // namespace

// Split weighs each row as it cuts it: the bytes must be those of the three
// whole-frame operations, including where ramps overlap each other (a tile
// shorter than two overlaps), both Z weights apply, and for every sample type.
TEST(OverlapWeighting, RowByRowGivesTheWholeFrameBytes)
{
    using Ramp = Zov::detail::Ramp;
    struct Case
    {
        long bits, components, width, height;
        long oz, tiles, index, extent, plane;
        Ramp y, x;
    };
    const Case cases[] = {
        {8, 1, 9, 7, 0, 1, 0, 1, 0, {3, true, true}, {4, true, true}},
        {16, 1, 10, 5, 0, 1, 0, 1, 0, {4, true, true}, {6, true, false}}, // Y ramps overlap each other
        {8, 1, 8, 2, 0, 1, 0, 1, 0, {0, false, false}, {5, true, true}},  // X ramps overlap each other
        {16, 3, 6, 6, 3, 3, 1, 4, 1, {2, false, true}, {3, true, true}},  // both Z weights
        {32, 1, 5, 8, 4, 2, 1, 6, 2, {0, false, false}, {5, true, false}},
        {32, 3, 7, 4, 2, 3, 0, 5, 4, {3, true, false}, {0, false, false}},
        {12, 1, 3, 3, 3, 2, 1, 3, 2, {0, false, false}, {0, false, false}}, // Z only
    };
    for (const Case& c : cases) {
        const long line = (c.width * c.components * sampleBytesOf(c.bits) + 3) / 4 * 4;
        std::vector<char> frame = scrambledFrame(c.bits, line, c.height);
        const std::vector<char> expected = weighedWhole(frame, c.bits, line, c.width, c.height, c.components, c.oz,
                                                        c.tiles, c.index, c.extent, c.plane, c.y, c.x);
        const Ramp z{c.oz, c.index > 0, c.index < c.tiles - 1, 0, c.extent};
        const Zov::detail::RowWeighting rows(c.bits, line, c.width, c.height, c.components, z, c.plane, c.y, c.x);
        for (long r = 0; r < c.height; ++r)
            rows.apply(frame.data() + r * line, r);
        EXPECT_EQ(frame, expected) << "bits " << c.bits << ", components " << c.components << ", height "
                                   << c.height;
    }
    // The refusals of the whole-frame operations, with their messages.
    EXPECT_EQ(errorOf([] { Zov::detail::RowWeighting(16, 4, 2, 2, 1, {1, true, false, 0, 2}, 0, {}, {}); }),
              "weightFrameZ: an overlap of 1 has no ramp");
    EXPECT_EQ(errorOf([] { Zov::detail::RowWeighting(16, 4, 2, 2, 1, {}, 0, {3, true, false}, {}); }),
              "blendingY: overlap larger than the tile");
    EXPECT_EQ(errorOf([] { Zov::detail::RowWeighting(16, 2, 2, 2, 1, {}, 0, {}, {2, true, false}); }),
              "blendingX: a row does not fit in the line size");
}

namespace {

// The reference for a tile with padding: the whole-frame operations run
// over the core alone (a sub-buffer of the frame with the frame's line
// size), the Z weights row by row over the core's columns and, when the
// core reaches the end of the row, its alignment bytes.
std::vector<char> weighedCore(std::vector<char> frame, long bits, long line, long width, long components,
                              const Zov::detail::Ramp& z, long plane, const Zov::detail::Ramp& y, long rows,
                              const Zov::detail::Ramp& x, long columns)
{
    if (plane < z.from || (z.length >= 0 && plane >= z.from + z.length))
        return frame;
    const long pixel = components * sampleBytesOf(bits);
    char* core = frame.data() + y.from * line + x.from * pixel;
    const long span = x.from + columns == width ? line - x.from * pixel : columns * pixel;
    // A tile with a neighbour below has index 1, one with a neighbour above
    // one more tile after it.
    const long tiles = 1 + long(z.lower) + long(z.upper), index = z.lower ? 1 : 0;
    for (long r = 0; r < rows; ++r)
        Zov::detail::weightFrameZ(core + r * line, bits, span, 1, z.overlap, tiles, index, z.length,
                                  plane - z.from);
    if (y.overlap != 0)
        Zov::blendingY(core, bits, line, columns, rows, components, y.overlap, y.lower, y.upper);
    if (x.overlap != 0)
        Zov::blendingX(core, bits, line, columns, rows, components, x.overlap, x.lower, x.upper);
    return frame;
}

} // namespace

// With padding only the core is weighted, its ramps at the core's ends;
// padding planes, rows and columns keep every byte.
TEST(OverlapWeighting, RowByRowWeighsOnlyTheCore)
{
    using Ramp = Zov::detail::Ramp;
    struct Case
    {
        const char* what;
        long bits, components, width, height;
        Ramp z;
        long plane;
        Ramp y, x;
    };
    const Case cases[] = {
        {"8-bit, padding around both ramps of both axes", 8, 1, 12, 9, {}, 0, {3, true, true, 2, 5},
         {3, true, true, 3, 6}},
        {"16-bit RGB, Z weight and a core reaching the row's end", 16, 3, 7, 6, {3, true, true, 1, 4}, 2,
         {2, false, true, 0, 4}, {2, true, false, 2, 5}},
        {"float, both Z weights inside padding on every side", 32, 1, 9, 7, {2, true, true, 1, 2}, 2,
         {2, true, true, 1, 4}, {3, true, true, 2, 5}},
        {"float, the frame of a padding plane", 32, 1, 9, 7, {2, true, true, 2, 3}, 1, {2, true, true, 1, 4},
         {3, true, true, 2, 5}},
        {"16-bit, the plane after the core", 16, 1, 4, 3, {2, false, true, 0, 3}, 3, {2, true, false, 1, 2},
         {}},
    };
    for (const Case& c : cases) {
        const long line = (c.width * c.components * sampleBytesOf(c.bits) + 3) / 4 * 4;
        const long rows = c.y.length < 0 ? c.height - c.y.from : c.y.length;
        const long columns = c.x.length < 0 ? c.width - c.x.from : c.x.length;
        std::vector<char> frame = scrambledFrame(c.bits, line, c.height);
        const std::vector<char> expected =
            weighedCore(frame, c.bits, line, c.width, c.components, c.z, c.plane, c.y, rows, c.x, columns);
        const Zov::detail::RowWeighting weighting(c.bits, line, c.width, c.height, c.components, c.z, c.plane, c.y,
                                                  c.x);
        for (long r = 0; r < c.height; ++r)
            weighting.apply(frame.data() + r * line, r);
        EXPECT_EQ(frame, expected) << c.what;
    }
    EXPECT_EQ(errorOf([] { Zov::detail::RowWeighting(8, 8, 8, 8, 1, {}, 0, {2, true, false, 3, 6}, {}); }),
              "blendingY: the part between the paddings lies outside the tile");
    EXPECT_EQ(errorOf([] { Zov::detail::RowWeighting(8, 8, 8, 8, 1, {}, 0, {}, {2, true, false, 9, -1}); }),
              "blendingX: the part between the paddings lies outside the tile");
    EXPECT_EQ(errorOf([] { Zov::detail::RowWeighting(8, 8, 8, 8, 1, {2, true, false}, 0, {}, {}); }),
              "weightFrameZ: the planes of the tile are not known");
}
