// Split and merge end to end: tiles cut from small multi-frame files, their
// pixels, weights, metadata and chunks, the progress text, the round trip
// back to the source, and the refusals of degenerate grids.

#include "tiling/MergeImage.h"
#include "tiling/SplitImage.h"

#include "io/TempDir.h"
#include "tiling/TileGeometry.h"
#include "tiling/TilingProgress_p.h"
#include "tiling/TilingFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace TilingTest;
using V = Zov::Vector3d<long>;

size_t filesIn(const std::string& directory)
{
    if (!std::filesystem::exists(directory))
        return 0;
    return size_t(std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()));
}

// The default source with another width, height and number of planes.
Source shaped(long width, long height, long planes)
{
    Source s;
    s.width = width;
    s.height = height;
    s.zCount = planes;
    return s;
}

TEST(Split, OneTileHoldsTheWholeFile)
{
    Workspace w;
    const Source s;
    writeSource(w.source, s);
    ASSERT_TRUE(w.split(V{1, 1, 1}, V{0, 0, 0}, V{0, 0, 0}));
    EXPECT_EQ(filesIn(w.dir.file("tiles")), 1u);

    auto tile = openForReading(w.tile(0, 0, 0));
    EXPECT_EQ(tile->sequenceCount(), unsigned(s.frames()));
    for (long seq = 0; seq < s.frames(); ++seq)
        EXPECT_EQ(readFrame(*tile, unsigned(seq)), expectedFrame(s, seq)) << seq;
    const json a = tile->attributes();
    EXPECT_EQ(a["widthPx"], s.width);
    EXPECT_EQ(a["heightPx"], s.height);
    EXPECT_EQ(a["sequenceCount"], s.frames());
    const json z = tile->rawMetadata()["Experiment_dic"]["uLoopPars_dic"];
    EXPECT_EQ(z["uiCount_u32"], s.zCount);
    EXPECT_EQ(z["bAbsolute_bol"], true);
    EXPECT_EQ(z["dZLow_dbl"], 10.0);
    EXPECT_EQ(z["dZHigh_dbl"], 14.5);
    // Custom entries of the frames, other chunks verbatim.
    EXPECT_EQ(tile->chunkedData("CustomData|X!"), customEntries(s.frames(), 1));
    EXPECT_EQ(tile->chunkedData("CustomData|Foo!"), bytes("verbatim"));
    EXPECT_EQ(tile->chunkedData("CustomDataVar|Note!"), bytes("<variant/>"));
}

TEST(Split, ProgressCounters)
{
    struct Row
    {
        long number, count;
        const char* text;
    };
    const Row rows[] = {{1, 8, "01"}, {8, 8, "08"}, {5, 99, "05"}, {1, 100, "001"}, {1, 150, "001"},
                        {150, 150, "150"}, {1234, 150, "1234"}};
    for (const Row& r : rows)
        EXPECT_EQ(Zov::detail::tileCounter(r.number, r.count), r.text) << r.number << "/" << r.count;
}

TEST(Split, ProgressText)
{
    Workspace w;
    writeSource(w.source, Source());
    ASSERT_TRUE(w.split(V{2, 1, 2}, V{2, 0, 0}, V{0, 1, 0}));
    const std::string expected = "Splitting file " + w.source + " in 4 [2x1x2] pieces: \n" +
                                 "   overlap: [2x0x0]\n"
                                 "   padding: [0x1x0]\n"
                                 "   convert to float: false\n"
                                 "\n"
                                 "Creating file (01/4) " + w.tile(0, 0, 0) + "\n" +
                                 "Creating file (02/4) " + w.tile(1, 0, 0) + "\n" +
                                 "Creating file (03/4) " + w.tile(0, 0, 1) + "\n" +
                                 "Creating file (04/4) " + w.tile(1, 0, 1) + "\n";
    EXPECT_EQ(w.output, expected);

    ASSERT_TRUE(w.merge(V{2, 1, 2}, V{2, 0, 0}, V{0, 1, 0}, true));
    EXPECT_EQ(w.output.substr(0, w.output.find('\n') + 1),
              "Merging file " + w.merged + " from 4 [2x1x2] pieces: \n");
    EXPECT_NE(w.output.find("   convert to float: true\n\nAdding file (01/4) " + w.tile(0, 0, 0) + "\n"),
              std::string::npos);
    EXPECT_NE(w.output.find("Adding file (04/4) " + w.tile(1, 0, 1) + "\n"), std::string::npos);
}

TEST(Split, TilesHoldTheirColumnsWithoutWeightsWhenOverlapIsZero)
{
    Workspace w;
    const Source s; // 10 wide
    writeSource(w.source, s);
    ASSERT_TRUE(w.split(V{2, 1, 1}, V{0, 0, 0}, V{0, 0, 0}));
    auto left = openForReading(w.tile(0, 0, 0));
    auto right = openForReading(w.tile(1, 0, 0));
    for (long seq : {0L, 5L}) {
        EXPECT_EQ(readFrame(*left, unsigned(seq)), expectedFrame(s, seq, 0, 0, 5, s.height));
        EXPECT_EQ(readFrame(*right, unsigned(seq)), expectedFrame(s, seq, 5, 0, 5, s.height));
    }
    EXPECT_EQ(right->rawMetadata()["Attributes_dic"]["uiWidthBytes_u32"], 8);
    // Rows of 5 samples stored in 8 bytes: the 3 alignment bytes of every
    // row reach the file as zeros, not as whatever the buffer held.
    const Zov::ByteBuffer chunk = right->chunkedData("ImageDataSeq|0!");
    ASSERT_EQ(chunk.size(), size_t(8 + 8 * s.height));
    for (long y = 0; y < s.height; ++y)
        for (long b = 5; b < 8; ++b)
            EXPECT_EQ(chunk[size_t(8 + y * 8 + b)], 0) << "row " << y << " byte " << b;
}

TEST(Split, ZTilesOverlapWithPlaneWeights)
{
    // Ten planes, no other loop, cut in two along Z with overlap 2: planes
    // 0-6 and 5-9; planes 5 and 6 weigh 1 and 0 in the first tile, 0 and 1
    // in the second.
    Workspace w;
    Source s;
    s.width = 3;
    s.height = 2;
    s.zCount = 10;
    s.timeCount = 0;
    s.bits = 16;
    writeSource(w.source, s);
    ASSERT_TRUE(w.split(V{1, 1, 2}, V{0, 0, 2}, V{0, 0, 0}));
    auto first = openForReading(w.tile(0, 0, 0));
    auto second = openForReading(w.tile(0, 0, 1));
    ASSERT_EQ(first->sequenceCount(), 7u);
    ASSERT_EQ(second->sequenceCount(), 5u);
    const Zov::ByteBuffer zero(expectedFrame(s, 0).size(), 0);
    EXPECT_EQ(readFrame(*first, 4), expectedFrame(s, 4));
    EXPECT_EQ(readFrame(*first, 5), expectedFrame(s, 5));
    EXPECT_EQ(readFrame(*first, 6), zero);
    EXPECT_EQ(readFrame(*second, 0), zero);
    EXPECT_EQ(readFrame(*second, 1), expectedFrame(s, 6));
    EXPECT_EQ(readFrame(*second, 4), expectedFrame(s, 9));
    const json z = second->rawMetadata()["Experiment_dic"]["uLoopPars_dic"];
    EXPECT_EQ(z["uiCount_u32"], 5);
    EXPECT_EQ(z["dZLow_dbl"], 10.0 + 5 * 1.5);
    // Entries of the custom keys follow their frames.
    Zov::ByteBuffer entries = second->chunkedData("CustomData|X!");
    const Zov::ByteBuffer all = customEntries(s.frames(), 1);
    EXPECT_EQ(entries, Zov::ByteBuffer(all.begin() + 5 * 8, all.end()));
}

TEST(Split, FloatTilesHoldTheSameValues)
{
    Workspace w;
    const Source s;
    writeSource(w.source, s);
    ASSERT_TRUE(w.split(V{1, 2, 1}, V{0, 0, 0}, V{0, 0, 0}, true));
    auto tile = openForReading(w.tile(0, 1, 0));
    const json a = tile->attributes();
    EXPECT_EQ(a["bitsPerComponentInMemory"], 32);
    EXPECT_EQ(a["pixelDataType"], "float");
    EXPECT_EQ(tile->rawMetadata()["Attributes_dic"]["ePixelType_i32"], 2);
    const Zov::ByteBuffer frame = readFrame(*tile, 3);
    ASSERT_EQ(frame.size(), size_t(s.width * 4 * 4));
    for (long y = 0; y < 4; ++y)
        for (long x = 0; x < s.width; ++x) {
            float v;
            std::memcpy(&v, frame.data() + (y * s.width + x) * 4, 4);
            EXPECT_EQ(v, float(sampleValue(x, y + 4, 0, 3, 8))) << x << "," << y;
        }
}

struct RoundTrip
{
    const char* what;
    Source source;
    V tiles, overlap, padding;
    bool toFloat;
};

TEST(SplitMerge, RoundTripReproducesEveryPixel)
{
    // Overlaps of 2 weigh the shared rows 1 and 0, so integers come back
    // exactly; paddings need no overlap to come back exactly.
    Source rgb16;
    rgb16.components = 3;
    rgb16.bits = 16;
    rgb16.compressed = true;
    rgb16.width = 9;
    rgb16.height = 7;
    Source unsignedKeys;
    unsignedKeys.unsignedBitKeys = true;
    const RoundTrip cases[] = {
        {"8-bit, overlap on every axis", Source(), V{2, 2, 2}, V{2, 2, 2}, V{0, 0, 0}, false},
        {"16-bit RGB compressed, three tiles a row", rgb16, V{3, 2, 1}, V{2, 2, 0}, V{0, 0, 0}, false},
        // Three tiles of 8 rows with padding 2: the last is thinner than
        // the padding it would trail, which the merged size must not count.
        {"padding without overlap", Source(), V{2, 3, 1}, V{0, 0, 0}, V{1, 2, 0}, false},
        {"padding along Z", Source(), V{1, 1, 2}, V{0, 0, 0}, V{0, 0, 1}, false},
        {"float", Source(), V{2, 2, 2}, V{2, 2, 2}, V{0, 0, 0}, true},
        {"depth under unsigned keys", unsignedKeys, V{2, 1, 1}, V{2, 0, 0}, V{0, 0, 0}, false},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace w;
        const Source& s = c.source;
        writeSource(w.source, s);
        ASSERT_TRUE(w.split(c.tiles, c.overlap, c.padding, c.toFloat));
        ASSERT_TRUE(w.merge(c.tiles, c.overlap, c.padding, c.toFloat));

        auto merged = openForReading(w.merged);
        const json a = merged->attributes();
        EXPECT_EQ(a["widthPx"], s.width);
        EXPECT_EQ(a["heightPx"], s.height);
        ASSERT_EQ(merged->sequenceCount(), unsigned(s.frames()));
        EXPECT_EQ(merged->allLoopIndexes(), openForReading(w.source)->allLoopIndexes());
        const json z = merged->rawMetadata()["Experiment_dic"]["uLoopPars_dic"];
        EXPECT_EQ(z["uiCount_u32"], s.zCount);
        EXPECT_EQ(z["dZLow_dbl"], 10.0);
        EXPECT_EQ(z["dZHigh_dbl"], 10.0 + 1.5 * double(s.zCount - 1));
        for (long seq = 0; seq < s.frames(); ++seq) {
            const Zov::ByteBuffer frame = readFrame(*merged, unsigned(seq));
            if (!c.toFloat) {
                EXPECT_EQ(frame, expectedFrame(s, seq)) << "frame " << seq;
                continue;
            }
            ASSERT_EQ(frame.size(), size_t(s.width * s.height * 4));
            for (long i = 0; i < s.width * s.height; ++i) {
                float v;
                std::memcpy(&v, frame.data() + i * 4, 4);
                EXPECT_EQ(v, float(sampleValue(i % s.width, i / s.width, 0, seq, s.bits))) << seq << " " << i;
            }
        }
        EXPECT_EQ(merged->chunkedData("CustomData|X!"), customEntries(s.frames(), 1));
        EXPECT_EQ(merged->chunkedData("CustomData|Z2!"), customEntries(s.frames(), 5));
        EXPECT_EQ(merged->chunkedData("CustomData|Foo!"), bytes("verbatim"));
        EXPECT_EQ(merged->chunkedData("CustomDataVar|Note!"), bytes("<variant/>"));
    }
}

// FNV-1a over the bytes of the files, one after another.
uint64_t bytesHash(const std::vector<std::string>& paths)
{
    uint64_t hash = 14695981039346656037ull;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(bytes.empty()) << path;
        for (const char b : bytes) {
            hash ^= uint8_t(b);
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

TEST(SplitMerge, TilesAndMergedFileKeepTheirBytes)
{
    // Whole files, not only their frames: chunk order, metadata, stream
    // bytes and chunk map of every tile and of the merged file stay as they
    // were written when split and merge were first measured (the tiles
    // since they hold their grid record, the merged file ever). How the frames
    // reach the files (threads, reused buffers, which device interface)
    // must never show in them. Large frames are read and stored on threads
    // of their own.
    Source compressed8;
    compressed8.compressed = true;
    Source rgb16 = shaped(9, 7, 4);
    rgb16.components = 3;
    Source large = shaped(1024, 512, 2);
    for (Source* s : {&rgb16, &large}) {
        s->bits = 16;
        s->compressed = true;
    }
    struct Row
    {
        const char* what;
        Source source;
        V tiles, overlap, padding;
        bool toFloat;
        uint64_t tileBytes, mergedBytes;
    };
    const Row rows[] = {
        {"8-bit uncompressed, overlap and padding", Source(), V{2, 2, 2}, V{2, 2, 0}, V{0, 1, 1}, false,
         0x69eda09e27478c3dull, 0xbeefb2c9ba85be43ull},
        {"16-bit RGB compressed", rgb16, V{3, 2, 1}, V{2, 2, 0}, V{0, 0, 0}, false, 0x3cf309797e9ce893ull,
         0x5e54487de399b4adull},
        {"8-bit compressed to float", compressed8, V{2, 1, 2}, V{2, 0, 2}, V{0, 0, 0}, true, 0x6866f6b44c832cecull,
         0xf417e425629a5a7cull},
        {"16-bit compressed frames of 1 MiB", large, V{2, 2, 1}, V{8, 8, 0}, V{0, 0, 0}, false,
         0x7bf6717e02ec3413ull, 0x3e7bd715256f9c3dull},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Workspace w;
        writeSource(w.source, r.source);
        ASSERT_TRUE(w.split(r.tiles, r.overlap, r.padding, r.toFloat));
        ASSERT_TRUE(w.merge(r.tiles, r.overlap, r.padding, r.toFloat));
        std::vector<std::string> tiles;
        for (long i = 0; i < r.tiles.z; ++i)
            for (long j = 0; j < r.tiles.x; ++j)
                for (long k = 0; k < r.tiles.y; ++k)
                    tiles.push_back(w.tile(j, k, i));
        EXPECT_EQ(bytesHash(tiles), r.tileBytes) << std::hex << bytesHash(tiles);
        EXPECT_EQ(bytesHash({w.merged}), r.mergedBytes) << std::hex << bytesHash({w.merged});
    }
}

TEST(SplitMerge, OverlapFourTruncatesTheBlend)
{
    // 8-bit samples under weights 1/3 and 2/3 sum to one less where the
    // truncations meet: v = 100 comes back as 99.
    Workspace w;
    Source s;
    s.width = 12;
    s.height = 1;
    s.zCount = 1;
    s.timeCount = 0;
    writeSource(w.source, s);
    ASSERT_TRUE(w.split(V{2, 1, 1}, V{4, 0, 0}, V{0, 0, 0}));
    ASSERT_TRUE(w.merge(V{2, 1, 1}, V{4, 0, 0}, V{0, 0, 0}));
    const Zov::ByteBuffer frame = readFrame(*openForReading(w.merged), 0);
    const Zov::ByteBuffer source = expectedFrame(s, 0);
    for (long x = 0; x < s.width; ++x) {
        const auto v = uint8_t(source[size_t(x)]);
        // Tile 1 starts at column 6; columns 7 and 8 carry 1/3 and 2/3.
        uint8_t expected = v;
        if (x == 7 || x == 8)
            expected = uint8_t(uint8_t(double(v) * (2.0 / 3.0)) + uint8_t(double(v) * (1.0 / 3.0)));
        EXPECT_EQ(uint8_t(frame[size_t(x)]), expected) << "column " << x;
    }
}

TEST(Merge, MissingTileFailsTheMerge)
{
    // Without tile (1, 1, 0) its region would stay zero in every frame: the
    // merge fails naming the tile, and no merged file is left.
    Workspace w;
    const Source s;
    writeSource(w.source, s);
    ASSERT_TRUE(w.split(V{2, 2, 1}, V{0, 0, 0}, V{0, 0, 0}));
    std::filesystem::remove(w.tile(1, 1, 0));
    EXPECT_EQ(errorOf([&] { w.merge(V{2, 2, 1}, V{0, 0, 0}, V{0, 0, 0}); }),
              "mergeImage: tile " + w.tile(1, 1, 0) + " does not open: No such file or directory");
    // Every tile is opened before any is added.
    EXPECT_EQ(w.output.find("Adding file"), std::string::npos);
    EXPECT_EQ(filesIn(w.dir.path().string()), 2u); // the source and the tile folder
}

// The grid record of every tile taken out, as tiles written before split
// kept one have none.
void forgetGrids(const Workspace& w, const V& tiles)
{
    for (long i = 0; i < tiles.z; ++i)
        for (long j = 0; j < tiles.x; ++j)
            for (long k = 0; k < tiles.y; ++k) {
                Zov::Qv5FileDevice tile(w.tile(j, k, i));
                ASSERT_TRUE(tile.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Read | Zov::IoDevice::Update),
                                      kBothOptions, nullptr));
                ASSERT_TRUE(tile.chunkedDevice().removeChunkFromMap("CustomData|TileGrid!"));
                tile.close();
            }
}

TEST(Merge, TilesOfAnotherGeometryFailTheMergeNamingTheTile)
{
    // Merged with another overlap or padding than they were cut with, the
    // tiles measure another file and land shifted: seams, repeated columns
    // and a wrong size, reported as success. Tiles without a grid record
    // (written before split kept one) are known by their sizes: every
    // tile's size is checked against the range the given grid cuts for it,
    // also tiles the merged size is not measured on.
    struct Row
    {
        const char* what;
        long width, height, planes;
        V tiles, overlap, padding;           // as split was given
        V mergeOverlap, mergePadding;        // as merge is given
        V failing;                           // the tile named
        std::string sizes;                   // its size, then the expected one
    };
    const Row rows[] = {
        {"cut with overlap 16, merged with 8", 64, 4, 2, V{2, 1, 1}, V{16, 0, 0}, V{0, 0, 0}, V{8, 0, 0},
         V{0, 0, 0}, V{0, 0, 0},
         "is 48 x 4 pixels, 2 planes; the tiles, overlap and padding given make it 44 x 4 pixels, 2 planes"},
        {"cut with padding 4, merged with 0", 24, 4, 2, V{3, 1, 1}, V{0, 0, 0}, V{4, 0, 0}, V{0, 0, 0},
         V{0, 0, 0}, V{0, 0, 0},
         "is 12 x 4 pixels, 2 planes; the tiles, overlap and padding given make it 14 x 4 pixels, 2 planes"},
        {"cut without overlap, merged with overlap 4", 10, 8, 4, V{2, 1, 1}, V{0, 0, 0}, V{0, 0, 0},
         V{4, 0, 0}, V{0, 0, 0}, V{0, 0, 0},
         "is 5 x 8 pixels, 4 planes; the tiles, overlap and padding given make it 6 x 8 pixels, 4 planes"},
        {"cut with padding 1 plane, merged with 0", 4, 3, 6, V{1, 1, 3}, V{0, 0, 0}, V{0, 0, 1}, V{0, 0, 0},
         V{0, 0, 0}, V{0, 0, 0},
         "is 4 x 3 pixels, 3 planes; the tiles, overlap and padding given make it 4 x 3 pixels, 4 planes"},
        {"cut without padding, merged with padding 2: the last tile", 4, 12, 2, V{1, 3, 1}, V{0, 0, 0},
         V{0, 0, 0}, V{0, 0, 0}, V{0, 2, 0}, V{0, 2, 0},
         "is 4 x 4 pixels, 2 planes; the tiles, overlap and padding given make it 4 x 2 pixels, 2 planes"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Workspace w;
        const Source s = shaped(r.width, r.height, r.planes);
        writeSource(w.source, s);
        ASSERT_TRUE(w.split(r.tiles, r.overlap, r.padding));
        forgetGrids(w, r.tiles);
        EXPECT_EQ(errorOf([&] { w.merge(r.tiles, r.mergeOverlap, r.mergePadding); }),
                  "mergeImage: tile " + w.tile(r.failing.x, r.failing.y, r.failing.z) + ": " + r.sizes);
        EXPECT_EQ(filesIn(w.dir.path().string()), 2u); // the source and the tile folder
        // The same tiles merge with the grid they were cut by.
        EXPECT_TRUE(w.merge(r.tiles, r.overlap, r.padding));
        EXPECT_EQ(openForReading(w.merged)->attributes()["widthPx"], s.width);
    }
}

TEST(Merge, MissingFirstTileCreatesNothing)
{
    Workspace w;
    writeSource(w.source, Source());
    ASSERT_TRUE(w.split(V{2, 1, 1}, V{0, 0, 0}, V{0, 0, 0}));
    std::filesystem::remove(w.tile(0, 0, 0));
    EXPECT_THROW(w.merge(V{2, 1, 1}, V{0, 0, 0}, V{0, 0, 0}), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(w.merged));
}

TEST(Merge, MergedSizesOfThePaddedWorkedExample)
{
    // Tiles of widths 49, 54 and 37 (S 100, n 3, O 10, P 5) measure 100.
    Workspace w;
    Source s;
    s.width = 100;
    s.height = 1;
    s.zCount = 1;
    s.timeCount = 0;
    writeSource(w.source, s);
    ASSERT_TRUE(w.split(V{3, 1, 1}, V{10, 0, 0}, V{5, 0, 0}));
    const long widths[] = {49, 54, 37};
    for (long k = 0; k < 3; ++k)
        EXPECT_EQ(openForReading(w.tile(k, 0, 0))->attributes()["widthPx"], widths[k]);
    long size = -1;
    Zov::determineMergedParametersX(w.prefix, 3, 10, 5, size);
    EXPECT_EQ(size, 100);
    long frames = -1;
    Zov::determineMergedParametersZ(w.prefix, 1, 0, 0, size, frames);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(frames, 1);
    Zov::determineMergedParametersY(w.prefix + "absent_", 2, 0, 0, size);
    EXPECT_EQ(size, 0);
}

TEST(SplitMerge, RefusedNamesAndFilesPrintNothing)
{
    Workspace w;
    writeSource(w.source, Source());
    const V one{1, 1, 1}, zero{0, 0, 0};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Zov::splitImage(w.dir.file("src.tif").c_str(), w.prefix.c_str(), one, zero, zero, false));
    EXPECT_FALSE(Zov::splitImage(w.dir.file("absent.qv5").c_str(), w.prefix.c_str(), one, zero, zero, false));
    EXPECT_FALSE(Zov::splitImage(nullptr, w.prefix.c_str(), one, zero, zero, false));
    // A folder under a Qv5 name opens as a file but cannot be read: a
    // source that does not open, not an exception.
    std::filesystem::create_directories(w.dir.file("folder.qv5"));
    EXPECT_FALSE(Zov::splitImage(w.dir.file("folder.qv5").c_str(), w.prefix.c_str(), one, zero, zero, false));
    EXPECT_FALSE(Zov::mergeImage(w.dir.file("out.qv5.bak").c_str(), w.prefix.c_str(), one, zero, zero, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(filesIn(w.dir.file("tiles")), 0u);
}

TEST(Split, DegenerateGridsAreRefusedBeforeAnyTile)
{
    struct Row
    {
        const char* what;
        V tiles, overlap, padding;
        std::string message;
    };
    const Row rows[] = {
        {"more tiles than columns", V{20, 1, 1}, V{0, 0, 0}, V{0, 0, 0},
         "splitImage: more tiles than the image holds along x"},
        {"more tiles than planes", V{1, 1, 5}, V{0, 0, 0}, V{0, 0, 0},
         "splitImage: more tiles than the image holds along z"},
        {"trailing tiles past the end", V{1, 6, 1}, V{0, 0, 0}, V{0, 0, 0},
         "splitImage: more tiles than the image holds along y"},
        // Mended: the padding filled the empty tiles, and the refusal was of
        // the padding ("... at most the tile share 1").
        {"more tiles than columns, with padding", V{11, 1, 1}, V{0, 0, 0}, V{5, 0, 0},
         "splitImage: more tiles than the image holds along x"},
        {"more tiles than planes, with overlap and padding", V{1, 1, 5}, V{0, 0, 2}, V{0, 0, 3},
         "splitImage: more tiles than the image holds along z"},
        {"overlap beyond a tile", V{2, 1, 1}, V{6, 0, 0}, V{0, 0, 0},
         "splitImage: overlap along x must be 0 or from 2 to the smallest tile extent 5"},
        // The last tile's core is columns 8 and 9: its padding reaches back
        // to column 6, but the ramps must lie where merge adds the tiles.
        {"overlap beyond the last tile without its padding", V{3, 1, 1}, V{3, 0, 0}, V{2, 0, 0},
         "splitImage: overlap along x must be 0 or from 2 to the smallest tile extent without padding 2"},
        {"overlap of one", V{1, 2, 1}, V{0, 1, 0}, V{0, 0, 0},
         "splitImage: overlap along y must be 0 or from 2 to the smallest tile extent 4"},
        {"overlap of one plane", V{1, 1, 2}, V{0, 0, 1}, V{0, 0, 0},
         "splitImage: overlap along z must be 0 or from 2 to the smallest tile extent 2"},
        {"negative overlap", V{2, 1, 1}, V{-2, 0, 0}, V{0, 0, 0},
         "splitImage: negative tile count, overlap or padding"},
    };
    for (const Row& r : rows) {
        Workspace w;
        writeSource(w.source, Source()); // 10 x 8, 4 planes
        EXPECT_EQ(errorOf([&] { w.split(r.tiles, r.overlap, r.padding); }), r.message) << r.what;
        EXPECT_EQ(filesIn(w.dir.file("tiles")), 0u) << r.what;
    }
}

TEST(Split, PaddingBeyondTheShareIsRefusedBeforeAnyTile)
{
    // Merge drops the first `padding` elements of every tile after the first
    // along an axis; the range rule clips a tile's leading padding at the
    // file's edge as soon as it exceeds the share T, and merge would then
    // cut off and shift real pixels (a 10-wide file cut in 3 with padding 5
    // merged back 9 wide). Up to T the tiles are the source's ranges.
    struct Row
    {
        const char* what;
        long width, height, planes;
        V tiles, padding;
        std::string message; // empty: the split is accepted
    };
    const Row rows[] = {
        {"10 x 4 in 3 along X, padding 5 over a share of 4", 10, 4, 2, V{3, 1, 1}, V{5, 0, 0},
         "splitImage: padding along x must be at most the tile share 4"},
        {"10 x 4 in 2 along X, padding 6 over a share of 5", 10, 4, 2, V{2, 1, 1}, V{6, 0, 0},
         "splitImage: padding along x must be at most the tile share 5"},
        {"7 planes in 7, padding 2 planes over a share of 1", 4, 3, 7, V{1, 1, 7}, V{0, 0, 2},
         "splitImage: padding along z must be at most the tile share 1"},
        {"37 x 29 in 2 x 2, padding 50", 37, 29, 2, V{2, 2, 1}, V{50, 50, 0},
         "splitImage: padding along x must be at most the tile share 19"},
        {"29 high in 2 along Y, padding 16 over a share of 15", 37, 29, 2, V{1, 2, 1}, V{0, 16, 0},
         "splitImage: padding along y must be at most the tile share 15"},
        {"padding equal to the share", 10, 4, 4, V{2, 2, 2}, V{5, 2, 2}, ""},
        {"padding below the share", 10, 4, 2, V{3, 1, 1}, V{3, 0, 0}, ""},
        {"one tile along the axis: any padding", 37, 29, 2, V{1, 2, 1}, V{50, 3, 9}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Workspace w;
        const Source s = shaped(r.width, r.height, r.planes);
        writeSource(w.source, s);
        if (!r.message.empty()) {
            EXPECT_THROW(w.split(r.tiles, V{0, 0, 0}, r.padding), std::invalid_argument);
            EXPECT_EQ(errorOf([&] { w.split(r.tiles, V{0, 0, 0}, r.padding); }), r.message);
            EXPECT_EQ(w.output.find("Creating file"), std::string::npos);
            EXPECT_EQ(filesIn(w.dir.file("tiles")), 0u);
            continue;
        }
        ASSERT_TRUE(w.split(r.tiles, V{0, 0, 0}, r.padding));
        // Without overlap the tiles hold the source's samples unweighted:
        // each frame is the rectangle of its range.
        const V size{s.width, s.height, s.zCount};
        const V share = size.interaction(r.tiles, Zov::tileSize);
        for (long i = 0; i < r.tiles.z; ++i)
            for (long j = 0; j < r.tiles.x; ++j)
                for (long k = 0; k < r.tiles.y; ++k) {
                    V start, end, extent;
                    Zov::dstParameters(size, V{0, 0, 0}, r.padding, share, V{j, k, i}, start, end, extent);
                    auto tile = openForReading(w.tile(j, k, i));
                    ASSERT_EQ(long(tile->sequenceCount()), extent.z * s.timeCount) << w.tile(j, k, i);
                    for (long n = 0; n < extent.z * s.timeCount; ++n)
                        EXPECT_EQ(readFrame(*tile, unsigned(n)),
                                  expectedFrame(s, start.z * s.timeCount + n, start.x, start.y, extent.x, extent.y))
                            << w.tile(j, k, i) << " frame " << n;
                }
    }
}

TEST(Split, TileThatCannotBeCreatedFailsTheSplit)
{
    // A directory where the first tile file should go: the split fails
    // after that tile's progress line, naming it, and writes no other tile.
    Workspace w;
    const Source s;
    writeSource(w.source, s);
    std::filesystem::create_directories(w.tile(0, 0, 0));
    EXPECT_EQ(errorOf([&] { w.split(V{2, 1, 1}, V{0, 0, 0}, V{0, 0, 0}); }),
              "splitImage: tile " + w.tile(0, 0, 0) + " cannot be created: Is a directory");
    EXPECT_NE(w.output.find("Creating file (01/2) " + w.tile(0, 0, 0) + "\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(w.tile(0, 0, 0)));
    EXPECT_EQ(filesIn(w.dir.file("tiles")), 1u);
}

TEST(Split, TileLargerThanTheImageIsTheWholeImage)
{
    // One tile per axis whatever the overlap and padding: the range is
    // clipped to the file.
    Workspace w;
    const Source s;
    writeSource(w.source, s);
    ASSERT_TRUE(w.split(V{1, 1, 1}, V{50, 50, 50}, V{20, 20, 20}));
    auto tile = openForReading(w.tile(0, 0, 0));
    EXPECT_EQ(tile->attributes()["widthPx"], s.width);
    EXPECT_EQ(readFrame(*tile, 7), expectedFrame(s, 7));
}

TEST(Split, NoTilesAlongAnAxisWritesNothing)
{
    Workspace w;
    writeSource(w.source, Source());
    EXPECT_TRUE(w.split(V{2, 2, 0}, V{0, 0, 0}, V{0, 0, 0}));
    EXPECT_NE(w.output.find("in 0 [2x2x0] pieces: \n"), std::string::npos);
    EXPECT_EQ(w.output.find("Creating"), std::string::npos);
    EXPECT_EQ(filesIn(w.dir.file("tiles")), 0u);
    EXPECT_TRUE(w.merge(V{2, 2, 0}, V{0, 0, 0}, V{0, 0, 0}));
    EXPECT_FALSE(std::filesystem::exists(w.merged));
}

// Mended: a plain 2-D file (no loops, one frame) failed with the JSON
// library's "cannot use at() with null".
TEST(Split, SourceWithoutZStackIsAnErrorNamingWhatItLacks)
{
    struct Row
    {
        const char* what;
        json experiment;
        const char* lacks; // after "splitImage: <source> "
    };
    const Row rows[] = {
        {"no experiment", nullptr, "has no loops at all, so no Z-stack loop"},
        {"time loop only", experimentLevel(1, {{"uiCount_u32", 2}, {"dPeriod_dbl", 1.0}}), "has no Z-stack loop"}};
    for (const Row& r : rows) {
        Workspace w;
        Source s;
        s.zCount = 1;
        s.timeCount = 0;
        json raw = sourceRaw(s);
        if (r.experiment.is_null())
            raw.erase("Experiment_dic");
        else
            raw["Experiment_dic"] = r.experiment;
        {
            auto device = std::make_unique<Zov::Qv5FileDevice>(w.source);
            ASSERT_TRUE(device->open(kWriteUpdate, kBothOptions, nullptr));
            ASSERT_TRUE(device->setRawMetadata(raw));
        }
        EXPECT_THROW(w.split(V{1, 1, 1}, V{0, 0, 0}, V{0, 0, 0}), std::out_of_range) << r.what;
        EXPECT_EQ(errorOf([&] { w.split(V{1, 1, 1}, V{0, 0, 0}, V{0, 0, 0}); }),
                  "splitImage: " + w.source + " " + r.lacks)
            << r.what;
        EXPECT_NE(w.output.find("pieces: "), std::string::npos) << r.what;
        EXPECT_EQ(filesIn(w.dir.file("tiles")), 0u) << r.what;
    }
}

// As docs/tiling.md says: reads clear the bits above the significant ones,
// so processing that raises a 12-bit source's samples past 4095 loses their
// high bits in the tiles and in the merged file, without a word. Splitting
// to float, or giving the tiles 16 significant bits before writing them,
// keeps them.
TEST(SplitMerge, ProcessingPastTheSignificantBitsNeedsFloatOrWiderTiles)
{
    Source s;
    s.bits = 16;
    s.significant = 12;
    constexpr uint16_t kAdded = 5000;
    const auto readOptions = kBothOptions;
    const auto update = Zov::IoDevice::OpenMode(Zov::IoDevice::Read | Zov::IoDevice::Update);
    // The guide's widening: 16 significant bits, then the tile reopened.
    const auto widen = [&](const std::string& name) {
        Zov::Qv5FileDevice tile{name};
        ASSERT_TRUE(tile.open(update, readOptions, nullptr));
        json raw = tile.rawMetadata();
        raw["Attributes_dic"]["uiBpcSignificant_u32"] = 16;
        tile.setRawMetadata(raw);
        tile.close();
    };
    // The guide's processing loop, adding kAdded to every sample.
    const auto addToTile = [&](const std::string& name, bool toFloat) {
        Zov::Qv5FileDevice tile{name};
        ASSERT_TRUE(tile.open(update, readOptions, nullptr));
        for (unsigned seq = 0; seq < tile.sequenceCount(); ++seq) {
            Zov::ByteBuffer pixels = readFrame(tile, seq);
            for (size_t at = 0; at < pixels.size(); at += toFloat ? 4 : 2) {
                if (toFloat) {
                    float v;
                    std::memcpy(&v, pixels.data() + at, 4);
                    v += kAdded;
                    std::memcpy(pixels.data() + at, &v, 4);
                } else {
                    uint16_t v;
                    std::memcpy(&v, pixels.data() + at, 2);
                    v = uint16_t(v + kAdded);
                    std::memcpy(pixels.data() + at, &v, 2);
                }
            }
            ASSERT_TRUE(tile.setImageData(pixels, seq));
        }
        tile.close();
    };
    struct Row
    {
        const char* what;
        bool compressed, toFloat, widened;
        uint32_t keptMask; // the bits of source + kAdded the merged file keeps
    };
    const Row rows[] = {
        {"12 significant bits: the high bits are lost", false, false, false, 0x0FFF},
        {"... compressed frames alike", true, false, false, 0x0FFF},
        {"tiles widened to 16 significant bits", false, false, true, 0xFFFF},
        {"... compressed frames alike", true, false, true, 0xFFFF},
        {"float tiles", false, true, false, 0xFFFFFFFF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Workspace w;
        s.compressed = r.compressed;
        writeSource(w.source, s);
        const V tiles{2, 2, 1}, none{0, 0, 0};
        ASSERT_TRUE(w.split(tiles, none, none, r.toFloat));
        for (long j = 0; j < 2; ++j)
            for (long k = 0; k < 2; ++k) {
                if (r.widened)
                    widen(w.tile(j, k, 0));
                addToTile(w.tile(j, k, 0), r.toFloat);
            }
        ASSERT_TRUE(w.merge(tiles, none, none, r.toFloat));
        auto merged = openForReading(w.merged);
        for (long seq = 0; seq < s.frames(); ++seq) {
            const Zov::ByteBuffer frame = readFrame(*merged, unsigned(seq));
            const long b = r.toFloat ? 4 : 2;
            ASSERT_EQ(frame.size(), size_t(s.width * s.height * b));
            for (long i = 0; i < s.width * s.height; ++i) {
                const uint32_t source = sampleValue(i % s.width, i / s.width, 0, seq, 16) & 0x0FFF;
                if (r.toFloat) {
                    float v;
                    std::memcpy(&v, frame.data() + i * 4, 4);
                    ASSERT_EQ(v, float(source + kAdded)) << "frame " << seq << " sample " << i;
                } else {
                    uint16_t v;
                    std::memcpy(&v, frame.data() + i * 2, 2);
                    ASSERT_EQ(v, (source + kAdded) & r.keptMask) << "frame " << seq << " sample " << i;
                }
            }
        }
    }
}

} // namespace
