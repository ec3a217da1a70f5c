// Tile geometry: tile sizes, covered ranges, Z-stack positions, tile file
// names and row sizes, as split and merge must both compute them.

#include "tiling/TileGeometry.h"

#include "io/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace {

using Zov::Vector3d;
using V = Vector3d<long>;
using json = nlohmann::json;

TEST(TileGeometry, TileSizeIsTheSinglePrecisionCeiling)
{
    struct Row
    {
        long size, tiles, share;
    };
    const Row rows[] = {
        {100, 3, 34}, {99, 3, 33}, {0, 3, 0}, {100, 1, 100}, {7, 7, 1}, {10, 6, 2},
        // Above 2^24 the float quotient is not exact; both operations use it.
        {16777217, 1, 16777216},
        // No tiles along an axis: nothing to divide, no tile is ever visited.
        {100, 0, 0}, {100, -2, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Zov::tileSize(r.size, r.tiles), r.share) << r.size << " / " << r.tiles;
}

TEST(TileGeometry, InteractionAppliesPerAxis)
{
    const V a{1, 2, 3}, b{10, 20, 30};
    const V sum = a.interaction(b, [](const long& p, const long& q) { return p + q; });
    EXPECT_EQ(sum.x, 11);
    EXPECT_EQ(sum.y, 22);
    EXPECT_EQ(sum.z, 33);
    EXPECT_THROW(a.interaction(b, std::function<long(const long&, const long&)>()), std::bad_function_call);
}

TEST(TileGeometry, RangesOfTheWorkedExample)
{
    // One axis (x), S = 100, n = 3, O = 10, with padding 5 and without.
    struct Row
    {
        long padding, index, start, end, extent;
    };
    const Row rows[] = {
        {5, 0, 0, 49, 49},  {5, 1, 29, 83, 54},  {5, 2, 63, 100, 37},
        {0, 0, 0, 44, 44},  {0, 1, 34, 78, 44},  {0, 2, 68, 100, 32},
    };
    for (const Row& r : rows) {
        V start, end, extent;
        Zov::dstParameters(V{100, 1, 1}, V{10, 0, 0}, V{r.padding, 0, 0}, V{34, 1, 1}, V{r.index, 0, 0}, start, end,
                           extent);
        EXPECT_EQ(start.x, r.start) << "P " << r.padding << " I " << r.index;
        EXPECT_EQ(end.x, r.end) << "P " << r.padding << " I " << r.index;
        EXPECT_EQ(extent.x, r.extent) << "P " << r.padding << " I " << r.index;
    }
    // The three axes are independent; one tile covers everything whatever
    // the overlap and padding.
    V start, end, extent;
    Zov::dstParameters(V{99, 50, 7}, V{4, 9, 3}, V{2, 8, 1}, V{33, 50, 7}, V{2, 0, 0}, start, end, extent);
    EXPECT_EQ(start.x, 64);
    EXPECT_EQ(end.x, 99);
    EXPECT_EQ(start.y, 0);
    EXPECT_EQ(end.y, 50);
    EXPECT_EQ(extent.z, 7);
}

TEST(TileGeometry, RangesPastTheEndAreEmptyNotWrapped)
{
    // S 10 cut into 8: T 2, the last tiles start at or past the end.
    V start, end, extent;
    Zov::dstParameters(V{10, 1, 1}, V{0, 0, 0}, V{0, 0, 0}, V{2, 1, 1}, V{6, 0, 0}, start, end, extent);
    EXPECT_EQ(extent.x, -2);
    // Absurd caller values saturate instead of overflowing.
    const long big = std::numeric_limits<long>::max();
    Zov::dstParameters(V{10, 1, 1}, V{big, 0, 0}, V{big, 0, 0}, V{big, 1, 1}, V{big, 0, 0}, start, end, extent);
    EXPECT_EQ(end.x, 10);
    EXPECT_EQ(start.x, 0);
}

TEST(TileGeometry, ExperimentLoopPosition)
{
    const json loops = json::parse(R"([{"type": "TimeLoop", "count": 3}, {"type": "ZStackLoopAccurate", "count": 4},
                                      {"type": "ZStackLoop", "count": 5}])");
    EXPECT_EQ(Zov::experimentLoopPosition(loops, "ZStackLoop"), 2);
    EXPECT_EQ(Zov::experimentLoopPosition(loops, "TimeLoop"), 0);
    EXPECT_EQ(Zov::experimentLoopPosition(loops, "XYPosLoop"), -1);
    EXPECT_EQ(Zov::zStackCount(loops, 2), 5);
    EXPECT_EQ(Zov::zStackCount(loops, -1), 0);
    // No experiment: position 0, and reading its element then fails.
    EXPECT_EQ(Zov::experimentLoopPosition(json(), "ZStackLoop"), 0);
    EXPECT_THROW(Zov::zStackCount(json(), 0), json::type_error);
    EXPECT_THROW(Zov::experimentLoopPosition(json::object({{"type", "ZStackLoop"}}), "ZStackLoop"), json::type_error);
    EXPECT_THROW(Zov::experimentLoopPosition(json::array({1}), "ZStackLoop"), json::type_error);
}

TEST(TileGeometry, TileFileNames)
{
    EXPECT_EQ(Zov::partialFileName("/data/out/tile_", V{2, 0, 1}, false), "/data/out/tile_x2_y0_z1.qv5");
    EXPECT_EQ(Zov::partialFileName("/data/out/", V{0, 0, 0}, false), "/data/out/x0_y0_z0.qv5");
    EXPECT_EQ(Zov::partialFileName("p", V{10, 0, 3}, false), "px10_y0_z3.qv5");
    EXPECT_FALSE(std::filesystem::exists("/data/out")); // nothing created without createDirectory
}

TEST(TileGeometry, TileFileDirectoryIsCreatedWithItsAncestors)
{
    ZovTest::TempDir dir;
    const std::string prefix = dir.file("b/c/t_");
    EXPECT_EQ(Zov::partialFileName(prefix, V{1, 2, 3}, true), dir.file("b/c/t_x1_y2_z3.qv5"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("b/c")));
    // An existing directory is left alone; a prefix without a directory
    // names files in the current directory.
    EXPECT_NO_THROW(Zov::partialFileName(prefix, V{0, 0, 0}, true));
    EXPECT_EQ(Zov::partialFileName("t_", V{0, 0, 0}, true), "t_x0_y0_z0.qv5");

    // A directory that cannot be created: under a regular file.
    std::ofstream(dir.file("plain")) << "x";
    try {
        Zov::partialFileName(dir.file("plain/sub/t_"), V{0, 0, 0}, true);
        FAIL() << "no error";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot create directories"), std::string::npos) << e.what();
    }
}

TEST(TileGeometry, LineSizeCountsBits)
{
    struct Row
    {
        long width, bits, components, alignment, bytes;
    };
    const Row rows[] = {
        {100, 32, 1, 4, 400}, {100, 16, 1, 4, 200}, {101, 8, 3, 4, 304},
        {3, 12, 1, 1, 5},     {3, 12, 1, 4, 8},     {0, 16, 3, 4, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Zov::lineSize(r.width, r.bits, r.components, r.alignment), r.bytes) << r.width << " " << r.bits;
    EXPECT_EQ(Zov::align(303, 4), 304);
    EXPECT_THROW(Zov::lineSize(1L << 40, 1L << 20, 1L << 10, 4), std::runtime_error);
    EXPECT_THROW(Zov::lineSize(-1, 8, 1, 4), std::invalid_argument);
}

TEST(TileGeometry, SelectLoopIndexesByZStackElement)
{
    const std::vector<std::vector<unsigned>> all = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
    const std::vector<std::vector<unsigned>> expected = {{1, 0}, {1, 1}, {2, 0}, {2, 1}};
    EXPECT_EQ(Zov::selectLoopIndexes(all, 0, 1, 3), expected);
    EXPECT_EQ(Zov::selectLoopIndexes(all, 1, 1, 2).size(), 3u);
    EXPECT_THROW(Zov::selectLoopIndexes(all, 2, 0, 1), std::out_of_range);
    EXPECT_THROW(Zov::selectLoopIndexes(all, -1, 0, 1), std::out_of_range);
}

TEST(TileGeometry, TileCountRefusesNegativeArguments)
{
    EXPECT_EQ(Zov::detail::tileCount("op", V{2, 3, 2}, V{0, 0, 0}, V{0, 0, 0}), 12);
    EXPECT_EQ(Zov::detail::tileCount("op", V{2, 0, 2}, V{0, 0, 0}, V{0, 0, 0}), 0);
    EXPECT_THROW(Zov::detail::tileCount("op", V{-1, 1, 1}, V{}, V{}), std::invalid_argument);
    EXPECT_THROW(Zov::detail::tileCount("op", V{1, 1, 1}, V{0, -4, 0}, V{}), std::invalid_argument);
    EXPECT_THROW(Zov::detail::tileCount("op", V{1, 1, 1}, V{}, V{0, 0, -1}), std::invalid_argument);
    const long big = 1L << 40;
    EXPECT_THROW(Zov::detail::tileCount("op", V{big, big, 1}, V{}, V{}), std::invalid_argument);
}

} // namespace
