// The grid record split keeps in every tile, and merge's refusal, before it
// writes anything, of any grid other than the one the tiles were cut by.

#include "tiling/TileGridRecord_p.h"

#include "io/TempDir.h"
#include "tiling/MergeImage.h"
#include "tiling/SplitImage.h"
#include "tiling/TilingFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace TilingTest;
using V = Zov::Vector3d<long>;
using Zov::detail::TileGridRecord;

// The chunk of a tile file that holds its grid record. The tests read it, expect it to be absent
// from a merged file, and overwrite it to spoil a tile. One expected refusal message spells the
// same name out, so the two must change together.
const char kGridChunk[] = "CustomData|TileGrid!";

bool same(const V& a, const V& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Reads the record back from an open tile. The check is not fatal: a chunk that does not decode is
// reported with the tile's name, and the caller goes on with a default record, so its own
// comparisons may fail as well.
TileGridRecord gridOf(Zov::Qv5FileDevice& tile)
{
    TileGridRecord record;
    EXPECT_TRUE(TileGridRecord::decode(tile.chunkedData(kGridChunk), &record)) << tile.filename();
    return record;
}

TEST(TileGridRecord, PayloadRoundTripsAndOtherBytesAreNoRecord)
{
    // The five vectors all differ from one another, and the size and index differ on all three
    // axes, so values written in one order and read in another would show.
    TileGridRecord record;
    record.size = V{300, 24, 9};
    record.tiles = V{2, 2, 3};
    record.overlap = V{10, 10, 2};
    record.padding = V{5, 5, 1};
    record.index = V{1, 0, 2};
    const Zov::ByteBuffer bytes = record.encode();
    // 8 bytes of tag, 4 of version, 4 for the number of values, then 15 values of 8 bytes: 16 +
    // 120 = 136. The offsets changed below rely on this layout.
    ASSERT_EQ(bytes.size(), 136u);
    EXPECT_EQ(std::string(bytes.data(), 8), "TileGrid");
    TileGridRecord read;
    ASSERT_TRUE(TileGridRecord::decode(bytes, &read));
    // The first element spells out std::pair so that the type of the list can be deduced; the
    // braced elements after it take that type.
    for (const auto& [a, b] : {std::pair{read.size, record.size}, {read.tiles, record.tiles},
                               {read.overlap, record.overlap}, {read.padding, record.padding},
                               {read.index, record.index}})
        EXPECT_TRUE(same(a, b));

    // Works on a copy, so each refused payload differs from the good one in a single byte.
    const auto changed = [&](size_t at, char value) {
        Zov::ByteBuffer b = bytes;
        b[at] = value;
        return b;
    };
    Zov::ByteBuffer longer = bytes;
    longer.push_back(0);
    // One row for each thing decode must check: the length, both too short and too long, the tag,
    // the version, the number of values and their sign. For the sign, values 0 to 8 are size,
    // tiles and overlap, so value 9 is the padding along x; byte 7 of it is the highest, and 0x80
    // there sets the sign bit.
    const struct
    {
        const char* what;
        Zov::ByteBuffer bytes;
    } refused[] = {
        {"empty", Zov::ByteBuffer()},
        {"a byte short", Zov::ByteBuffer(bytes.begin(), bytes.end() - 1)},
        {"a byte more", longer},
        {"another tag", changed(0, 't')},
        {"version 2", changed(8, 2)},
        {"14 values", changed(12, 14)},
        {"a negative padding", changed(16 + 8 * 9 + 7, char(0x80))},
    };
    for (const auto& r : refused) {
        // Filled with good values beforehand, so a decode that cleared the size before refusing
        // would be noticed: a refusal must leave the caller's record alone.
        TileGridRecord untouched = record;
        EXPECT_FALSE(TileGridRecord::decode(r.bytes, &untouched)) << r.what;
        EXPECT_TRUE(same(untouched.size, record.size)) << r.what;
    }
}

TEST(TileGridRecord, SplitRecordsTheGridInEveryTileAndNothingCarriesIt)
{
    Workspace w;
    const Source s; // 10 x 8 pixels, 4 planes
    writeSource(w.source, s);
    const V tiles{2, 2, 2}, overlap{2, 2, 2}, padding{0, 1, 1};
    ASSERT_TRUE(w.split(tiles, overlap, padding));
    // i runs along z, j along x and k along y, which is why the tile's index is written (j, k, i).
    for (long i = 0; i < 2; ++i)
        for (long j = 0; j < 2; ++j)
            for (long k = 0; k < 2; ++k) {
                SCOPED_TRACE(w.tile(j, k, i));
                // The opened file lives until the end of this statement; that is enough, because
                // gridOf returns the record by value.
                const TileGridRecord grid = gridOf(*openForReading(w.tile(j, k, i)));
                EXPECT_TRUE(same(grid.size, V{10, 8, 4}));
                EXPECT_TRUE(same(grid.tiles, tiles));
                EXPECT_TRUE(same(grid.overlap, overlap));
                EXPECT_TRUE(same(grid.padding, padding));
                EXPECT_TRUE(same(grid.index, V{j, k, i}));
            }
    // The merged file is no tile.
    ASSERT_TRUE(w.merge(tiles, overlap, padding));
    EXPECT_FALSE(openForReading(w.merged)->chunkedDevice().hasChunk(kGridChunk, nullptr));
    // A tile cut again records the grid of the second split alone: the
    // record of the tile it came from is not carried.
    const std::string again = w.dir.file("again/t_");
    ASSERT_TRUE(w.captured([&] {
        return Zov::splitImage(w.tile(1, 1, 1).c_str(), again.c_str(), V{2, 1, 1}, V{0, 0, 0}, V{0, 0, 0}, false);
    }));
    const TileGridRecord second = gridOf(*openForReading(Zov::partialFileName(again, V{1, 0, 0}, false)));
    // A tile starts at its index times the share, less the padding, and ends at the file's edge at
    // the latest. The shares of 10 x 8 x 4 cut in two are 5, 4 and 2, so tile (1, 1, 1) starts at
    // 5 - 0, 4 - 1 and 2 - 1, which leaves 5 columns, 5 rows and 3 planes.
    EXPECT_TRUE(same(second.size, V{5, 5, 3})); // tile (1, 1, 1): columns 5-9, rows 3-7, planes 1-3
    EXPECT_TRUE(same(second.tiles, V{2, 1, 1}));
    EXPECT_TRUE(same(second.index, V{1, 0, 0}));
}

// The modification time of a folder, which changes whenever a file is made
// or removed in it.
struct timespec folderTime(const std::string& folder)
{
    // Zeroed, so that a failed stat, which does not end the test, still returns a defined time.
    struct stat st = {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    return st.st_mtim;
}

// Mended: each merge returned true with a wrong result (most of another
// size), and docs/tiling.md called it a blind spot. The tiles' records now
// tell: the merge raises naming the tile, what it records and what merge
// was given, before anything is written (the merged file's folder is never
// touched, no progress line of the adding is printed).
TEST(Merge, AnotherGridThanTheSplitsIsRefusedBeforeAnythingIsWritten)
{
    struct Row
    {
        const char* what;
        long width, height, planes;
        V tiles, overlap, padding;              // as split was given
        V mergeTiles, mergeOverlap, mergePadding; // as merge is given
        std::function<void(Workspace&)> fault;  // done to the tiles after the split; may be empty
        V failing;                              // the tile named
        std::string reason;                     // the message after the tile's name; {first}: tile (0, 0, 0)
    };
    // Shared by the four rows 300 pixels wide. Their tiles are 165 and 155 wide: 0 to 150 + 10 +
    // 5, and 150 - 5 to 300. The same two widths also fit a file 304 wide with padding 3 (0 to 152
    // + 13, 149 to 304), 310 with padding 0, 294 with padding 8, or 301 with overlap 9. The widths
    // alone therefore cannot contradict the wrong arguments; the record does.
    const std::string cut300 = "of 2 x 2 x 1 tiles, overlap 10 x 10 x 0, padding 5 x 5 x 0, of a file of 300 x 24 "
                               "pixels and 1 plane; merge was given 2 x 2 x 1 tiles, ";
    // The first six rows give merge other arguments than split had; the last four give it the same
    // ones and spoil the tiles. In the first row tile 0 ends at 32 + 16 + 16 = 64, so it is as
    // wide as the whole source and passes for an uncut file. In the second, tile 0 holds planes 0
    // to 3 and looks like a complete file of 4 planes.
    const Row rows[] = {
        {"64 x 64 cut in 2 along x with overlap 16 and padding 16, merged as one tile", 64, 64, 1, V{2, 1, 1},
         V{16, 0, 0}, V{16, 0, 0}, V{1, 1, 1}, V{16, 0, 0}, V{16, 0, 0}, {}, V{0, 0, 0},
         "split cut it as tile (0, 0, 0) of 2 x 1 x 1 tiles, overlap 16 x 0 x 0, padding 16 x 0 x 0, of a file of "
         "64 x 64 pixels and 1 plane; merge was given 1 x 1 x 1 tiles, overlap 16 x 0 x 0, padding 16 x 0 x 0, "
         "which makes it tile (0, 0, 0)"},
        {"8 planes cut in 2 along z, merged as one layer", 4, 3, 8, V{1, 1, 2}, V{0, 0, 0}, V{0, 0, 0}, V{1, 1, 1},
         V{0, 0, 0}, V{0, 0, 0}, {}, V{0, 0, 0},
         "split cut it as tile (0, 0, 0) of 1 x 1 x 2 tiles, overlap 0 x 0 x 0, padding 0 x 0 x 0, of a file of "
         "4 x 3 pixels and 8 planes; merge was given 1 x 1 x 1 tiles, overlap 0 x 0 x 0, padding 0 x 0 x 0, which "
         "makes it tile (0, 0, 0)"},
        {"300 wide, 2 x 2, overlap 10, padding 5, merged with padding 3", 300, 24, 1, V{2, 2, 1}, V{10, 10, 0},
         V{5, 5, 0}, V{2, 2, 1}, V{10, 10, 0}, V{3, 5, 0}, {}, V{0, 0, 0},
         "split cut it as tile (0, 0, 0) " + cut300 + "overlap 10 x 10 x 0, padding 3 x 5 x 0, which makes it tile "
                                                      "(0, 0, 0)"},
        {"... with padding 0", 300, 24, 1, V{2, 2, 1}, V{10, 10, 0}, V{5, 5, 0}, V{2, 2, 1}, V{10, 10, 0},
         V{0, 0, 0}, {}, V{0, 0, 0},
         "split cut it as tile (0, 0, 0) " + cut300 + "overlap 10 x 10 x 0, padding 0 x 0 x 0, which makes it tile "
                                                      "(0, 0, 0)"},
        {"... with padding 8", 300, 24, 1, V{2, 2, 1}, V{10, 10, 0}, V{5, 5, 0}, V{2, 2, 1}, V{10, 10, 0},
         V{8, 5, 0}, {}, V{0, 0, 0},
         "split cut it as tile (0, 0, 0) " + cut300 + "overlap 10 x 10 x 0, padding 8 x 5 x 0, which makes it tile "
                                                      "(0, 0, 0)"},
        {"... with overlap 9", 300, 24, 1, V{2, 2, 1}, V{10, 10, 0}, V{5, 5, 0}, V{2, 2, 1}, V{9, 10, 0},
         V{5, 5, 0}, {}, V{0, 0, 0},
         "split cut it as tile (0, 0, 0) " + cut300 + "overlap 9 x 10 x 0, padding 5 x 5 x 0, which makes it tile "
                                                      "(0, 0, 0)"},
        {"a tile put in another's place", 10, 8, 2, V{2, 1, 1}, V{0, 0, 0}, V{0, 0, 0}, V{2, 1, 1}, V{0, 0, 0},
         V{0, 0, 0},
         [](Workspace& w) {
             // Both tiles are 5 pixels wide, so the copy fits its new place by size; the index in
             // its record is what gives it away.
             std::filesystem::copy_file(w.tile(0, 0, 0), w.tile(1, 0, 0),
                                        std::filesystem::copy_options::overwrite_existing);
         },
         V{1, 0, 0},
         "split cut it as tile (0, 0, 0) of 2 x 1 x 1 tiles, overlap 0 x 0 x 0, padding 0 x 0 x 0, of a file of "
         "10 x 8 pixels and 2 planes; merge was given 2 x 1 x 1 tiles, overlap 0 x 0 x 0, padding 0 x 0 x 0, which "
         "makes it tile (1, 0, 0)"},
        {"a tile of another file's split", 10, 8, 2, V{2, 1, 1}, V{0, 0, 0}, V{0, 0, 0}, V{2, 1, 1}, V{0, 0, 0},
         V{0, 0, 0},
         [](Workspace& w) {
             // A width of 11 has a share of 6, so its tile 1 covers columns 6 to 10 and is 5 wide,
             // just like tile 1 of the 10 wide source. Grid and index agree too; the recorded
             // source size is the one difference.
             Source wider;
             wider.width = 11;
             wider.zCount = 2;
             const std::string other = w.dir.file("other.qv5"), prefix = w.dir.file("other/t_");
             writeSource(other, wider);
             // A fatal check inside this lambda leaves the lambda alone; the test goes on to
             // compare the error message.
             ASSERT_TRUE(w.captured([&] {
                 return Zov::splitImage(other.c_str(), prefix.c_str(), V{2, 1, 1}, V{0, 0, 0}, V{0, 0, 0}, false);
             }));
             std::filesystem::copy_file(Zov::partialFileName(prefix, V{1, 0, 0}, false), w.tile(1, 0, 0),
                                        std::filesystem::copy_options::overwrite_existing);
         },
         V{1, 0, 0},
         "split cut it as tile (1, 0, 0) of 2 x 1 x 1 tiles, overlap 0 x 0 x 0, padding 0 x 0 x 0, of a file of "
         "11 x 8 pixels and 2 planes; tile {first} was cut from a file of 10 x 8 pixels, 2 planes"},
        {"a record that cannot be read", 10, 8, 2, V{2, 1, 1}, V{0, 0, 0}, V{0, 0, 0}, V{2, 1, 1}, V{0, 0, 0},
         V{0, 0, 0},
         [](Workspace& w) {
             Zov::Qv5FileDevice tile(w.tile(1, 0, 0));
             ASSERT_TRUE(tile.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Read | Zov::IoDevice::Update),
                                   kBothOptions, nullptr));
             // The chunk is there but has neither the length nor the tag of a record, so decode
             // refuses it.
             tile.setChunkedData(kGridChunk, bytes("a record of another layout"));
             tile.close();
         },
         V{1, 0, 0}, "its grid record (CustomData|TileGrid!) cannot be read"},
        {"records that name another source than the tiles measure", 10, 8, 2, V{2, 1, 1}, V{0, 0, 0}, V{0, 0, 0},
         V{2, 1, 1}, V{0, 0, 0}, V{0, 0, 0},
         [](Workspace& w) {
             // Both tiles get the same wrong width. Their records then agree with each other and
             // with merge's arguments, and only the measured pixels, 5 + 5 = 10 against 12,
             // disagree. With one tile changed, the records would differ from each other, which is
             // the case of the row about another file's split.
             for (long x : {0L, 1L}) {
                 Zov::Qv5FileDevice tile(w.tile(x, 0, 0));
                 ASSERT_TRUE(tile.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Read | Zov::IoDevice::Update),
                                       kBothOptions, nullptr));
                 TileGridRecord record = gridOf(tile);
                 record.size.x = 12;
                 tile.setChunkedData(kGridChunk, record.encode());
                 tile.close();
             }
         },
         V{0, 0, 0},
         "split cut it as tile (0, 0, 0) of 2 x 1 x 1 tiles, overlap 0 x 0 x 0, padding 0 x 0 x 0, of a file of "
         "12 x 8 pixels and 2 planes; the tiles measure a file of 10 x 8 pixels, 2 planes"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Workspace w;
        Source s;
        s.width = r.width;
        s.height = r.height;
        s.zCount = r.planes;
        s.timeCount = 1;
        writeSource(w.source, s);
        ASSERT_TRUE(w.split(r.tiles, r.overlap, r.padding));
        if (r.fault)
            r.fault(w);
        // The path of tile (0, 0, 0) is known once the workspace exists, so the placeholder, 7
        // characters long, is filled in on a copy.
        std::string reason = r.reason;
        if (const size_t at = reason.find("{first}"); at != std::string::npos)
            reason.replace(at, 7, w.tile(0, 0, 0));
        // Taken after the split and the fault, since a fault may itself make files in this folder.
        const auto before = folderTime(w.dir.path().string());
        EXPECT_EQ(errorOf([&] { w.merge(r.mergeTiles, r.mergeOverlap, r.mergePadding); }),
                  "mergeImage: tile " + w.tile(r.failing.x, r.failing.y, r.failing.z) + ": " + reason);
        const auto after = folderTime(w.dir.path().string());
        EXPECT_TRUE(before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec) << "the folder was written";
        EXPECT_FALSE(std::filesystem::exists(w.merged));
        EXPECT_EQ(w.output.find("Adding file"), std::string::npos);
        // Shows that the arguments alone caused the refusal and that the refused merge left the
        // tiles usable. Rows with a fault are left out, as they already passed the split's own
        // grid.
        if (!r.fault) { // the same tiles merge with the grid they were cut by
            EXPECT_TRUE(w.merge(r.tiles, r.overlap, r.padding));
        }
    }
}

// What a merged file holds: its attributes' size and every frame.
struct Merged
{
    long width = 0, height = 0;
    std::vector<Zov::ByteBuffer> frames;

    // Compares the number of frames as well as their bytes, so a missing or extra plane counts as
    // a difference.
    bool operator==(const Merged& o) const { return width == o.width && height == o.height && frames == o.frames; }
};

Merged mergedContents(const std::string& path)
{
    auto file = openForReading(path);
    Merged m;
    // An attribute that is absent reads as 0 instead of raising an error.
    m.width = file->attributes().value("widthPx", 0L);
    m.height = file->attributes().value("heightPx", 0L);
    for (unsigned seq = 0; seq < file->sequenceCount(); ++seq)
        m.frames.push_back(readFrame(*file, seq));
    return m;
}

// The sweep, bounded to seconds: random sources (1-300 pixels wide,
// 1-9 planes) cut by random grids, each merged with other arguments. Every
// such merge is refused or gives exactly what the merge with the split's
// own arguments gives (another overlap or padding along an axis of one tile,
// which is the whole axis whatever they are); none returns true with another
// result. Before the grid record, 652 of 2,628 did.
TEST(Merge, EveryOtherGridIsRefusedOrMergesExactly)
{
    // A fixed seed repeats the same sweep on each run with one standard library. The generator's
    // numbers are set by the standard but the distribution's are not, so another library may draw
    // other grids.
    std::mt19937 random(48);
    // Both ends are included. All draws share one generator, so adding, removing or moving a call
    // changes every case after it.
    const auto pick = [&](long low, long high) { return std::uniform_int_distribution<long>(low, high)(random); };
    int merged = 0, refused = 0, exact = 0;
    for (int run = 0; run < 24; ++run) {
        Source s;
        s.width = pick(1, 300);
        s.height = pick(1, 12);
        s.zCount = pick(1, 9);
        s.timeCount = 1;
        const V tiles{pick(1, 3), pick(1, 2), pick(1, 3)};
        // The factor of 0 or 1 gives about half of the grids no overlap along an axis; otherwise
        // it is 2 to 8 along x and 2 along y and z.
        const V overlap{pick(0, 1) * pick(2, 8), pick(0, 1) * 2, pick(0, 1) * 2};
        const V padding{pick(0, 4), pick(0, 1), pick(0, 1)};
        SCOPED_TRACE("run " + std::to_string(run));
        Workspace w;
        writeSource(w.source, s);
        try {
            // A grid may be turned down by a false return or by invalid_argument; both skip the
            // run. An exception of another type is not caught and fails the test.
            if (!w.split(tiles, overlap, padding))
                continue;
        } catch (const std::invalid_argument&) {
            continue; // a grid that does not fit the file
        }
        ASSERT_TRUE(w.merge(tiles, overlap, padding));
        // Read into memory once as the yardstick for the up to five merges that follow.
        const Merged reference = mergedContents(w.merged);
        for (int other = 0; other < 5; ++other) {
            V t = tiles, o = overlap, p = padding;
            // Pointers to members let one draw choose the axis, so each case changes a single
            // number of a single vector.
            long V::*axes[] = {&V::x, &V::y, &V::z};
            long V::*axis = axes[pick(0, 2)];
            switch (pick(0, 2)) {
            // One tile more or one fewer, but at least one: a count of 1 less 1 is raised back to
            // 1 and leaves the grid unchanged.
            case 0: t.*axis = std::max(1L, t.*axis + (pick(0, 1) ? 1 : -1)); break;
            case 1: o.*axis = o.*axis + (pick(0, 1) ? 1 : 2); break;
            // Padding above 0 shrinks by 1 about half the time and otherwise grows by 1 to 3;
            // padding of 0 can only grow, so it never turns negative.
            default: p.*axis = p.*axis > 0 && pick(0, 1) ? p.*axis - 1 : p.*axis + pick(1, 3); break;
            }
            // Just the tile count held at 1 can get here unchanged. That merge would be the
            // reference again and would count as exact without testing anything.
            if (same(t, tiles) && same(o, overlap) && same(p, padding))
                continue;
            // A new name for each case, so that the check after a refusal cannot be misled by the
            // file of an earlier merge.
            const std::string destination = w.dir.file("other" + std::to_string(other) + ".qv5");
            bool result = false;
            try {
                result = w.captured(
                    [&] { return Zov::mergeImage(destination.c_str(), w.prefix.c_str(), t, o, p, false); });
            } catch (const std::exception&) {
                // Any standard exception counts as a refusal, provided that no destination file
                // was left behind.
                ++refused;
                EXPECT_FALSE(std::filesystem::exists(destination));
                continue;
            }
            // Returning false without raising is neither a refusal nor a result, and ends the
            // test.
            ASSERT_TRUE(result);
            ++merged;
            // From here to the end of the loop body this name hides the function same(), which is
            // needed further up to compare the grids.
            const bool same = mergedContents(destination) == reference;
            exact += same;
            EXPECT_TRUE(same) << "merged with other arguments into another file";
        }
    }
    // The sweep saw both kinds.
    EXPECT_GT(refused, 20);
    EXPECT_GT(exact, 0);
    EXPECT_EQ(merged, exact);
}

} // namespace
