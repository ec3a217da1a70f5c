// Split and merge under faults: a tile that cannot be created, opened, read
// or written whole, a frame missing from a tile or from the source, a full
// disk and too few file descriptors. Every fault fails the operation with
// an error naming the file, and leaves the folder exactly as it was: no
// file under a tile's or the merged file's name, no temporary file, and the
// files that had those names untouched. Under a rising limit the operation
// either fails that way or succeeds with every file complete.

#include "tiling/MergeImage.h"
#include "tiling/SplitImage.h"

#include "io/TempDir.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5Format.h"
#include "support/DescriptorLimit.h"
#include "support/FileSizeLimit.h"
#include "support/OtherProcesses.h"
#include "tiling/TileGeometry.h"
#include "tiling/TilingFailure_p.h"
#include "tiling/TilingFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace {

using namespace TilingTest;
using V = Zov::Vector3d<long>;
namespace fs = std::filesystem;

// Every file and folder under root with its bytes ("/" for a folder).
std::map<std::string, std::string> contentsOf(const std::string& root)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            contents[name] = "/";
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        contents[name] = bytes.str();
    }
    return contents;
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Drops a chunk's entry from a Qv5 file's chunk map, as a file whose frame
// was never written or whose map lost an entry.
void dropFromMap(const std::string& path, const std::string& chunk)
{
    Zov::Qv5FileDevice file(path);
    ASSERT_TRUE(file.open(Zov::IoDevice::Read | Zov::IoDevice::Update, kBothOptions, nullptr));
    ASSERT_TRUE(file.chunkedDevice().removeChunkFromMap(chunk));
    file.close();
}

// Overwrites n bytes of frame seq's zlib stream, `at` bytes into it (the
// frame's chunk is found through the file's own map).
void overwriteStream(const std::string& path, unsigned seq, long at, const char* bytes, size_t n)
{
    long offset = 0;
    {
        Zov::Qv5FileDevice file(path);
        ASSERT_TRUE(file.open(Zov::IoDevice::Read, kBothOptions, nullptr));
        offset = file.chunkedDevice().chunkDataOffset("ImageDataSeq|" + std::to_string(seq) + "!");
    }
    std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(offset + long(Zov::Qv5Format::kFramePrefixSize) + at);
    io.write(bytes, std::streamsize(n));
}

// Damages the zlib stream of a compressed frame just behind its header.
void damageFrame(const std::string& path, unsigned seq)
{
    overwriteStream(path, seq, 3, "\x55\x55", 2);
}

constexpr char kStreamShort[] = "Qv5FileDevice::ImageData::open: frame stream is shorter than the plane";

// Puts in place of a compressed frame's stream a sound zlib stream of one
// stored block of 4 bytes, 0x11 each: it inflates short of any frame of the
// fixture, and the chunk keeps its length (inflate ignores what follows the
// stream). Header 78 01; final stored block of LEN 4, NLEN ~4; the bytes;
// the Adler-32 of the bytes, high byte first (a 0x45, b 0xAE).
void shortenFrame(const std::string& path, unsigned seq)
{
    static const char stream[] = "\x78\x01\x01\x04\x00\xFB\xFF\x11\x11\x11\x11\x00\xAE\x00\x45";
    overwriteStream(path, seq, 0, stream, sizeof stream - 1);
}

// What an operation did: returned (with its result) or raised, and what
// the error it raised holds nested (the original failure it names a file
// for).
struct Outcome
{
    bool raised = false;
    bool result = false;
    std::string message;
    std::error_code code;       // of a std::system_error
    std::string nested;         // the nested error's message; empty when none is nested
    std::error_code nestedCode; // of a nested std::system_error
};

void unpackNested(const std::exception& e, Outcome& o)
{
    try {
        std::rethrow_if_nested(e);
    } catch (const std::system_error& inner) {
        o.nested = inner.what();
        o.nestedCode = inner.code();
    } catch (const std::exception& inner) {
        o.nested = inner.what();
    }
}

template <typename F>
Outcome attempt(F&& operation)
{
    Outcome o;
    try {
        o.result = operation();
    } catch (const std::system_error& e) {
        o.raised = true;
        o.message = e.what();
        o.code = e.code();
        unpackNested(e, o);
    } catch (const std::exception& e) {
        o.raised = true;
        o.message = e.what();
        unpackNested(e, o);
    }
    return o;
}

// The workspace of the fault tests: a 16 x 12 source of 4 planes and 2
// time points cut into 2 x 2 tiles, and files already holding the names of
// tile (1, 0, 0) and of the merged file, which a failed operation must leave
// as they are.
struct Faults : Workspace
{
    Source s;
    const V tiles, none{0, 0, 0};

    explicit Faults(bool compressed = false, const V& grid = V{2, 2, 1}) : tiles(grid)
    {
        s.width = 16;
        s.height = 12;
        s.compressed = compressed;
        writeSource(source, s);
        fs::create_directories(dir.file("tiles"));
    }

    bool splitTiles() { return Zov::splitImage(source.c_str(), prefix.c_str(), tiles, none, none, false); }
    bool mergeTiles() { return Zov::mergeImage(merged.c_str(), prefix.c_str(), tiles, none, none, false); }

    // Tile (j, k, 0) as split cuts it, every frame of the source.
    void expectCompleteTile(long j, long k)
    {
        const V size{s.width, s.height, s.zCount};
        const V share = size.interaction(tiles, [](const long& a, const long& n) { return (a + n - 1) / n; });
        V start, end, extent;
        Zov::dstParameters(size, none, none, share, V{j, k, 0}, start, end, extent);
        const std::string name = tile(j, k, 0);
        auto file = openForReading(name);
        ASSERT_EQ(long(file->sequenceCount()), s.frames()) << name;
        for (long seq = 0; seq < s.frames(); ++seq)
            EXPECT_EQ(readFrame(*file, unsigned(seq)), expectedFrame(s, seq, start.x, start.y, extent.x, extent.y))
                << name << " frame " << seq;
    }
    void expectCompleteTiles()
    {
        for (long j = 0; j < tiles.x; ++j)
            for (long k = 0; k < tiles.y; ++k)
                expectCompleteTile(j, k);
    }
    void expectCompleteMerge()
    {
        auto file = openForReading(merged);
        ASSERT_EQ(long(file->sequenceCount()), s.frames());
        for (long seq = 0; seq < s.frames(); ++seq)
            EXPECT_EQ(readFrame(*file, unsigned(seq)), expectedFrame(s, seq)) << "merged frame " << seq;
    }
};

// Puts in place of one tile the same tile of another split of the source:
// with another padding, or of float samples.
void replaceTile(Faults& f, const V& index, const V& padding, bool toFloat)
{
    const std::string other = f.dir.file("other_");
    ASSERT_TRUE(f.captured([&] {
        return Zov::splitImage(f.source.c_str(), other.c_str(), f.tiles, f.none, padding, toFloat);
    }));
    fs::copy_file(Zov::partialFileName(other, index, false), f.tile(index.x, index.y, index.z),
                  fs::copy_options::overwrite_existing);
    for (long j = 0; j < f.tiles.x; ++j)
        for (long k = 0; k < f.tiles.y; ++k)
            fs::remove(Zov::partialFileName(other, V{j, k, 0}, false));
}

// A fault made in the fixture's files, and the failure it must raise: its
// message, and the message of the original error nested in it where the
// failure arose below split or merge (empty: none nested).
struct FaultRow
{
    const char* what;
    bool compressed; // the source's frames deflated
    std::function<void(Faults&)> fault;
    std::function<std::string(const Faults&)> message;
    const char* nested;
    std::function<std::string(const Faults&)> nestedOf = nullptr; // when the nested text names a file
};

TEST(TilingFailures, NamingAFailureKeepsTheOriginalNested)
{
    // Split and merge name the file a failure concerns in front of its
    // message and nest the original, which keeps its type and code; a
    // failure that names its file already passes as it is, and so does
    // anything that is not a standard error.
    const std::error_code full = std::make_error_code(std::errc::file_too_large);
    struct Row
    {
        const char* what;
        std::function<void()> raise;
        std::string message; // of the error that comes out
        std::error_code code; // its code when it is a std::system_error
        std::string nested;  // the nested error's message; empty: none nested
        std::error_code nestedCode;
    };
    const Row rows[] = {
        {"a system error with a text of its own", [&] { throw std::system_error(full, "writing chunk"); },
         "splitImage: tile t.qv5: writing chunk: " + full.message(), full, "writing chunk: " + full.message(), full},
        {"a system error with only its code", [&] { throw std::system_error(full); },
         "splitImage: tile t.qv5: " + full.message(), full, full.message(), full},
        {"any other standard error", [] { throw std::logic_error("device is not open"); },
         "splitImage: tile t.qv5: device is not open", {}, "device is not open", {}},
        {"a failure that names its file", [] { Zov::detail::fail("splitImage: frame 2 of s.qv5 is missing"); },
         "splitImage: frame 2 of s.qv5 is missing", {}, "", {}},
        {"a failure named already, closer to where it arose",
         [] { Zov::detail::naming("splitImage", "frame 2 of s.qv5", [] { throw std::runtime_error("short"); }); },
         "splitImage: frame 2 of s.qv5: short", {}, "short", {}},
        {"not a standard error", [] { throw 7; }, "7", {}, "", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Outcome o = attempt([&] {
            try {
                Zov::detail::naming("splitImage", "tile t.qv5", [&] { r.raise(); });
            } catch (int passed) {
                throw std::runtime_error(std::to_string(passed));
            }
            return true;
        });
        EXPECT_TRUE(o.raised);
        EXPECT_EQ(o.message, r.message);
        EXPECT_EQ(o.code, r.code);
        EXPECT_EQ(o.nested, r.nested);
        EXPECT_EQ(o.nestedCode, r.nestedCode);
    }
}

TEST(TilingFailures, SplitFaultsFailNamingTheFileAndLeaveTheFolderAsItWas)
{
    const FaultRow rows[] = {
        {"a directory where tile (1, 1, 0) goes", false,
         [](Faults& f) { fs::create_directories(f.tile(1, 1, 0)); },
         [](const Faults& f) { return "splitImage: tile " + f.tile(1, 1, 0) + " cannot be created: Is a directory"; },
         ""},
        {"a source frame missing from the chunk map", false,
         [](Faults& f) { dropFromMap(f.source, "ImageDataSeq|3!"); },
         [](const Faults& f) { return "splitImage: frame 3 of " + f.source + " is missing or does not open"; }, ""},
        {"a source frame that cannot be inflated", true, [](Faults& f) { damageFrame(f.source, 2); },
         [](const Faults& f) {
             return "splitImage: frame 2 of " + f.source + " cannot be read: QV5 ImageData: zlib uncompress failed";
         },
         "QV5 ImageData: zlib uncompress failed"},
        // A sound stream with too few bytes: never tiles with a zero tail.
        {"a source frame whose stream inflates short", true, [](Faults& f) { shortenFrame(f.source, 5); },
         [](const Faults& f) {
             return "splitImage: frame 5 of " + f.source + " cannot be read: " + kStreamShort;
         },
         kStreamShort},
    };
    for (const FaultRow& r : rows) {
        SCOPED_TRACE(r.what);
        Faults f(r.compressed);
        writeText(f.tile(1, 0, 0), "a file that had the tile's name");
        r.fault(f);
        const auto before = contentsOf(f.dir.path().string());
        const Outcome o = attempt([&] { return f.captured([&] { return f.splitTiles(); }); });
        EXPECT_TRUE(o.raised);
        EXPECT_EQ(o.message, r.message(f));
        EXPECT_EQ(o.nested, r.nestedOf ? r.nestedOf(f) : std::string(r.nested));
        EXPECT_EQ(contentsOf(f.dir.path().string()), before);
    }
}

TEST(TilingFailures, AFailedSplitRemovesTheFoldersItMadeForTheTiles)
{
    // The tiles' folder is made when the first tile is created; a split that
    // fails afterwards takes away the folders it made, and only those.
    struct Row
    {
        const char* what;
        const char* prefix; // below the workspace
        const char* kept;   // a folder that existed before and stays
    };
    const Row rows[] = {
        {"one new folder", "new/t_", nullptr},
        {"new folders in new folders", "new/deeper/deepest/t_", nullptr},
        {"new folders in the existing tiles folder", "tiles/new/deeper/t_", "tiles"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Faults f;
        f.prefix = f.dir.file(r.prefix);
        dropFromMap(f.source, "ImageDataSeq|3!");
        // The names alone: the files' bytes are the other tests' concern.
        const auto names = [&] {
            std::vector<std::string> all;
            for (const auto& entry : contentsOf(f.dir.path().string()))
                all.push_back(entry.first);
            return all;
        };
        const auto before = names();
        const Outcome o = attempt([&] { return f.captured([&] { return f.splitTiles(); }); });
        EXPECT_TRUE(o.raised);
        EXPECT_EQ(o.message, "splitImage: frame 3 of " + f.source + " is missing or does not open");
        EXPECT_EQ(names(), before);
        if (r.kept) {
            EXPECT_TRUE(fs::is_directory(f.dir.file(r.kept)));
        }
    }
}

TEST(TilingFailures, MergeFaultsFailNamingTheFileAndLeaveTheFolderAsItWas)
{
    const FaultRow rows[] = {
        {"tile (1, 0, 0) missing", false, [](Faults& f) { fs::remove(f.tile(1, 0, 0)); },
         [](const Faults& f) {
             return "mergeImage: tile " + f.tile(1, 0, 0) + " does not open: No such file or directory";
         },
         ""},
        {"tile (0, 1, 0) cut to half its size", false,
         [](Faults& f) { fs::resize_file(f.tile(0, 1, 0), fs::file_size(f.tile(0, 1, 0)) / 2); },
         [](const Faults& f) {
             return "mergeImage: tile " + f.tile(0, 1, 0) +
                    " does not open: its chunk map cannot be read (the file is cut short or damaged)";
         },
         ""},
        {"tile (1, 1, 0) without frame 5", false, [](Faults& f) { dropFromMap(f.tile(1, 1, 0), "ImageDataSeq|5!"); },
         [](const Faults& f) {
             return "mergeImage: tile " + f.tile(1, 1, 0) + ": frame 5 is missing or does not open";
         },
         ""},
        {"a directory in place of tile (0, 1, 0)", false,
         [](Faults& f) {
             fs::remove(f.tile(0, 1, 0));
             fs::create_directories(f.tile(0, 1, 0));
         },
         [](const Faults& f) { return "mergeImage: tile " + f.tile(0, 1, 0) + ": Is a directory"; }, "",
         [](const Faults& f) { return f.tile(0, 1, 0) + ": Is a directory"; }},
        {"tile (1, 0, 0) of float samples", false, [](Faults& f) { replaceTile(f, V{1, 0, 0}, f.none, true); },
         [](const Faults& f) {
             return "mergeImage: tile " + f.tile(1, 0, 0) +
                    ": frame 0 has samples of 4 bytes a pixel, the merged file 1";
         },
         ""},
        // Not a tile the merged size is measured on: it would land shifted
        // by its padding row. Its grid record tells, before anything is
        // written.
        {"tile (1, 1, 0) cut with a padding the merge is not given", false,
         [](Faults& f) { replaceTile(f, V{1, 1, 0}, V{0, 1, 0}, false); },
         [](const Faults& f) {
             return "mergeImage: tile " + f.tile(1, 1, 0) +
                    ": split cut it as tile (1, 1, 0) of 2 x 2 x 1 tiles, overlap 0 x 0 x 0, padding 0 x 1 x 0, of a "
                    "file of 16 x 12 pixels and 4 planes; merge was given 2 x 2 x 1 tiles, overlap 0 x 0 x 0, padding "
                    "0 x 0 x 0, which makes it tile (1, 1, 0)";
         },
         ""},
        {"a frame of tile (0, 1, 0) whose stream is damaged", true, [](Faults& f) { damageFrame(f.tile(0, 1, 0), 6); },
         [](const Faults& f) {
             return "mergeImage: tile " + f.tile(0, 1, 0) +
                    ": frame 6 cannot be read: QV5 ImageData: zlib uncompress failed";
         },
         "QV5 ImageData: zlib uncompress failed"},
        {"a frame of tile (1, 0, 0) whose stream inflates short", true,
         [](Faults& f) { shortenFrame(f.tile(1, 0, 0), 3); },
         [](const Faults& f) {
             return "mergeImage: tile " + f.tile(1, 0, 0) + ": frame 3 cannot be read: " + kStreamShort;
         },
         kStreamShort},
    };
    for (const FaultRow& r : rows) {
        SCOPED_TRACE(r.what);
        Faults f(r.compressed);
        ASSERT_TRUE(f.captured([&] { return f.splitTiles(); }));
        writeText(f.merged, "a file that had the merged file's name");
        r.fault(f);
        const auto before = contentsOf(f.dir.path().string());
        const Outcome o = attempt([&] { return f.captured([&] { return f.mergeTiles(); }); });
        EXPECT_TRUE(o.raised);
        EXPECT_EQ(o.message, r.message(f));
        EXPECT_EQ(o.nested, r.nestedOf ? r.nestedOf(f) : std::string(r.nested));
        EXPECT_EQ(contentsOf(f.dir.path().string()), before);
    }
}

// A split or merge whose output would replace a file another process holds
// for writing (a rename over it would take everything the holder goes on
// writing): refused before any work, a merge with false as for a merged
// file that does not open, a split raising for its tile; the folder stays as
// it was, and the holder's later writes and close land in its file.
TEST(TilingFailures, SplitAndMergeRefuseAFileAnotherProcessHolds)
{
    struct Row
    {
        const char* what;
        std::function<std::string(const Faults&)> held;
        std::function<Outcome(Faults&)> operation;
        std::function<std::string(const Faults&)> message; // empty: returns false
    };
    const Row rows[] = {
        {"merge onto the merged file", [](const Faults& f) { return f.merged; },
         [](Faults& f) { return attempt([&] { return f.captured([&] { return f.mergeTiles(); }); }); },
         [](const Faults&) { return std::string(); }},
        {"split onto tile (1, 0, 0)", [](const Faults& f) { return f.tile(1, 0, 0); },
         [](Faults& f) { return attempt([&] { return f.captured([&] { return f.splitTiles(); }); }); },
         [](const Faults& f) {
             return "splitImage: tile " + f.tile(1, 0, 0) + " cannot be created: another writer holds the file";
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Faults f;
        ASSERT_TRUE(f.captured([&] { return f.splitTiles(); }));
        const std::string held = r.held(f);
        fs::copy_file(f.source, held, fs::copy_options::overwrite_existing);
        std::unique_ptr<Zov::Qv5FileDevice> holder;
        ZovTest::OtherWriter writer(
            [&] {
                holder = std::make_unique<Zov::Qv5FileDevice>(held);
                return holder->open(Zov::IoDevice::Read | Zov::IoDevice::Update, kBothOptions, nullptr);
            },
            [&] {
                holder->setChunkedData("CustomData|Held!", bytes("held"));
                holder->close();
                return true;
            });
        ASSERT_TRUE(writer.held());
        const auto before = contentsOf(f.dir.path().string());
        const Outcome o = r.operation(f);
        const std::string message = r.message(f);
        EXPECT_EQ(o.raised, !message.empty());
        EXPECT_FALSE(o.result);
        EXPECT_EQ(o.message, message);
        EXPECT_EQ(contentsOf(f.dir.path().string()), before);

        ASSERT_TRUE(writer.finish());
        auto file = openForReading(held);
        EXPECT_EQ(file->chunkedData("CustomData|Held!"), bytes("held"));
        ASSERT_EQ(long(file->sequenceCount()), f.s.frames());
        for (long seq = 0; seq < f.s.frames(); ++seq)
            EXPECT_EQ(readFrame(*file, unsigned(seq)), expectedFrame(f.s, seq)) << "frame " << seq;
    }
}

// Runs the operation under rising limits until it succeeds. Each failed
// run must have returned false or raised an error of the expected kind, and
// left the folder as it was; the successful one must have written complete
// files. Returns how many runs raised.
template <typename Limit>
int untilItSucceeds(Faults& f, const std::function<bool()>& operation, const std::vector<rlim_t>& limits,
                    const std::function<bool(const Outcome&)>& expectedFailure, const std::function<void()>& complete)
{
    int failures = 0;
    for (const rlim_t limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const auto before = contentsOf(f.dir.path().string());
        testing::internal::CaptureStdout();
        Outcome o;
        {
            const Limit held(limit);
            o = attempt(operation);
        }
        testing::internal::GetCapturedStdout();
        if (o.raised || !o.result) {
            // False only for a source or merged file that does not open.
            if (o.raised) {
                ++failures;
                EXPECT_TRUE(expectedFailure(o)) << o.message;
            }
            EXPECT_EQ(contentsOf(f.dir.path().string()), before);
            continue;
        }
        complete();
        return failures;
    }
    ADD_FAILURE() << "no limit let the operation succeed";
    return failures;
}

std::vector<rlim_t> rising(rlim_t from, rlim_t to, rlim_t step)
{
    std::vector<rlim_t> limits;
    for (rlim_t l = from; l <= to; l += step)
        limits.push_back(l);
    return limits;
}

// The file system's code on the error raised, and on the original nested in it.
bool isFullDisk(const Outcome& o, const char* operation)
{
    return o.code == std::errc::file_too_large && o.nestedCode == std::errc::file_too_large &&
           o.message.rfind(operation, 0) == 0;
}

TEST(TilingFailures, FullDiskFailsEveryFileOrNone)
{
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        Faults f(compressed);
        writeText(f.tile(1, 0, 0), "a file that had the tile's name");
        EXPECT_GT(untilItSucceeds<ZovTest::FileSizeLimit>(
                      f, [&] { return f.splitTiles(); }, rising(300, 120000, 3000),
                      [](const Outcome& o) { return isFullDisk(o, "splitImage: tile "); },
                      [&] { f.expectCompleteTiles(); }),
                  0);
        writeText(f.merged, "a file that had the merged file's name");
        EXPECT_GT(untilItSucceeds<ZovTest::FileSizeLimit>(
                      f, [&] { return f.mergeTiles(); }, rising(300, 240000, 3000),
                      [](const Outcome& o) { return isFullDisk(o, "mergeImage: merged file "); },
                      [&] { f.expectCompleteMerge(); }),
                  0);
    }
}

TEST(TilingFailures, TooFewDescriptorsFailEveryFileOrNone)
{
    // A split keeps at most a quarter of the descriptors' limit of tiles
    // open, but never fewer than 4: with 4 x 4 tiles a layer and a handful
    // of descriptors it runs out. A refused source or merged file returns
    // false, as a file that does not open always did.
    Faults f(false, V{4, 4, 1});
    // The sanitizer checks a dynamic type it meets for the first time
    // through a pipe, which needs two free descriptors: one run of each
    // operation, and one failing run, without a limit show it every type the
    // runs under the limit meet.
    ASSERT_TRUE(f.captured([&] { return f.splitTiles(); }));
    ASSERT_TRUE(f.captured([&] { return f.mergeTiles(); }));
    EXPECT_TRUE(attempt([&] {
                    return f.captured([&] {
                        return Zov::mergeImage(f.merged.c_str(), f.dir.file("absent_").c_str(), f.tiles, f.none,
                                               f.none, false);
                    });
                }).raised);
    fs::remove_all(f.dir.file("tiles"));
    fs::create_directories(f.dir.file("tiles"));
    writeText(f.tile(1, 0, 0), "a file that had the tile's name");
    writeText(f.merged, "a file that had the merged file's name");

    const auto outOfDescriptors = [](const char* operation) {
        return [operation](const Outcome& o) {
            return o.message.rfind(operation, 0) == 0 &&
                   o.message.find("Too many open files") != std::string::npos;
        };
    };
    EXPECT_GT(untilItSucceeds<ZovTest::DescriptorLimit>(f, [&] { return f.splitTiles(); }, rising(0, 40, 1),
                                                        outOfDescriptors("splitImage: tile "),
                                                        [&] { f.expectCompleteTiles(); }),
              0);
    EXPECT_GT(untilItSucceeds<ZovTest::DescriptorLimit>(f, [&] { return f.mergeTiles(); }, rising(0, 40, 1),
                                                        outOfDescriptors("mergeImage: tile "),
                                                        [&] { f.expectCompleteMerge(); }),
              0);
}

} // namespace
