// Split then merge over a table of geometries: padding and overlap along
// each axis, the Z-stack outside and inside the time loop, compressed and
// not, 8, 16 and 32 bits, one and three components. Every merged frame is
// compared with a model of what the tiles hold: the source sample, weighted
// by the ramps the tile got, added tile by tile in the order merge adds
// them. Outside the overlaps that is the source itself. Also padding with
// overlap along one axis, a merged file holding each frame once, and a
// grid with more tiles than may be open at once.

#include "tiling/MergeImage.h"
#include "tiling/SplitImage.h"

#include "io/TempDir.h"
#include "qv5/Qv5Format.h"
#include "support/FileSizeLimit.h"
#include "tiling/TileGeometry.h"
#include "tiling/TilingFixtures.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <stdexcept>
#include <type_traits>

namespace {

using namespace TilingTest;
using V = Zov::Vector3d<long>;

// The weighting arithmetic of the tiles: Z weights in single precision,
// ramps in double precision, integer products truncated.
template <typename T>
T timesSingle(T v, float w)
{
    if constexpr (std::is_floating_point<T>::value)
        return v * w;
    else
        return T(float(v) * w);
}

template <typename T>
T timesDouble(T v, double w)
{
    return T(double(v) * w);
}

// Integer sums wrap; floats add in single precision.
template <typename T>
T plus(T a, T b)
{
    if constexpr (std::is_floating_point<T>::value)
        return a + b;
    else
        return T(unsigned(a) + unsigned(b));
}

// The ramp weights of one axis of a tile whose core (its range without
// padding, which merge adds back) starts at `start` and is `extent` long, at
// position p: the low ramp, then the high ramp, as double-precision factors
// (-1: no factor).
struct Ramp
{
    double low = -1, high = -1;
};

Ramp rampAt(long p, long start, long extent, long overlap, long index, long tiles)
{
    Ramp r;
    if (overlap == 0)
        return r;
    const long c = p - start;
    const double denominator = double(overlap - 1);
    if (index > 0 && c < overlap)
        r.low = double(c) / denominator;
    if (index < tiles - 1 && c >= extent - overlap)
        r.high = double(overlap - 1 - (c - (extent - overlap))) / denominator;
    return r;
}

// What merge gives for frame seq (plane `plane` of the Z-stack) of a source
// split and merged with the same geometry, as the merged file stores it;
// the padding, which merge drops, does not change it.
template <typename T>
Zov::ByteBuffer modelFrame(const Source& s, long seq, long plane, const V& tiles, const V& overlap)
{
    const V size{s.width, s.height, s.zCount};
    const V share = size.interaction(tiles, Zov::tileSize);
    const long line = (s.width * s.components * long(sizeof(T)) + 3) / 4 * 4;
    Zov::ByteBuffer frame(size_t(line * s.height), 0);
    for (long i = 0; i < tiles.z; ++i)
        for (long j = 0; j < tiles.x; ++j)
            for (long k = 0; k < tiles.y; ++k) {
                const V index{j, k, i};
                // Merge adds the tile's core, where its ramps lie: the
                // padding around it does not reach the merged file.
                V dstStart, dstEnd, dstExtent;
                Zov::dstParameters(size, overlap, V{0, 0, 0}, share, index, dstStart, dstEnd, dstExtent);
                if (plane < dstStart.z || plane >= dstEnd.z)
                    continue;
                // Z weights: two single-precision factors at most.
                std::vector<float> zWeights;
                if (overlap.z != 0) {
                    const long z = plane - dstStart.z;
                    if (i > 0 && z < overlap.z)
                        zWeights.push_back(float(z) / float(overlap.z - 1));
                    if (i < tiles.z - 1 && z >= dstExtent.z - overlap.z)
                        zWeights.push_back(float(dstExtent.z - z - 1) / float(overlap.z - 1));
                }
                for (long y = dstStart.y; y < dstEnd.y; ++y) {
                    const Ramp ry = rampAt(y, dstStart.y, dstExtent.y, overlap.y, k, tiles.y);
                    for (long x = dstStart.x; x < dstEnd.x; ++x) {
                        const Ramp rx = rampAt(x, dstStart.x, dstExtent.x, overlap.x, j, tiles.x);
                        for (long c = 0; c < s.components; ++c) {
                            T v = T(sampleNumber(x, y, c, seq, s.bits));
                            for (const float w : zWeights)
                                v = timesSingle(v, w);
                            for (const Ramp& r : {ry, rx}) {
                                if (r.low >= 0)
                                    v = timesDouble(v, r.low);
                                if (r.high >= 0)
                                    v = timesDouble(v, r.high);
                            }
                            char* p = frame.data() + y * line + (x * s.components + c) * long(sizeof(T));
                            T sum;
                            std::memcpy(&sum, p, sizeof(T));
                            sum = plus(v, sum);
                            std::memcpy(p, &sum, sizeof(T));
                        }
                    }
                }
            }
    return frame;
}

Zov::ByteBuffer modelFrame(const Source& s, bool toFloat, long seq, long plane, const V& tiles, const V& overlap)
{
    if (toFloat || s.bits == 32)
        return modelFrame<float>(s, seq, plane, tiles, overlap);
    if (s.bits == 16)
        return modelFrame<uint16_t>(s, seq, plane, tiles, overlap);
    return modelFrame<uint8_t>(s, seq, plane, tiles, overlap);
}

struct Geometry
{
    const char* what;
    Source source;
    V tiles, overlap, padding;
    bool toFloat;
};

Source make(long width, long height, long components, long bits, long zCount, bool zInner, bool compressed)
{
    Source s;
    s.width = width;
    s.height = height;
    s.components = components;
    s.bits = bits;
    s.zCount = zCount;
    s.zInner = zInner;
    s.compressed = compressed;
    return s;
}

// Splits and merges, then compares the merged file with the model and the
// source's metadata and chunks.
void roundTrip(const Geometry& g)
{
    SCOPED_TRACE(g.what);
    Workspace f;
    const Source& s = g.source;
    writeSource(f.source, s);
    ASSERT_TRUE(f.split(g.tiles, g.overlap, g.padding, g.toFloat));
    ASSERT_TRUE(f.merge(g.tiles, g.overlap, g.padding, g.toFloat));

    auto source = openForReading(f.source);
    auto merged = openForReading(f.merged);
    const json a = merged->attributes();
    EXPECT_EQ(a["widthPx"], s.width);
    EXPECT_EQ(a["heightPx"], s.height);
    const auto loops = source->allLoopIndexes();
    ASSERT_EQ(merged->allLoopIndexes(), loops);
    const int z = Zov::experimentLoopPosition(source->experiment(), "ZStackLoop");
    ASSERT_GE(z, 0);
    for (size_t seq = 0; seq < loops.size(); ++seq) {
        const long plane = long(loops[seq][size_t(z)]);
        EXPECT_EQ(readFrame(*merged, unsigned(seq)),
                  modelFrame(s, g.toFloat, long(seq), plane, g.tiles, g.overlap))
            << "frame " << seq << ", plane " << plane;
    }
    EXPECT_EQ(merged->chunkedData("CustomData|X!"), customEntries(s.frames(), 1));
    EXPECT_EQ(merged->chunkedData("CustomData|Z2!"), customEntries(s.frames(), 5));
    EXPECT_EQ(merged->chunkedData("CustomDataVar|Note!"), bytes("<variant/>"));
}

TEST(SplitMergeGeometry, RoundTripGivesTheSourceOutsideOverlapsAndTheBlendInside)
{
    const Geometry table[] = {
        {"8-bit, overlap 3 along X and Y", make(10, 8, 1, 8, 4, false, false), V{2, 2, 1}, V{3, 3, 0},
         V{0, 0, 0}, false},
        {"16-bit RGB compressed, overlap 4 over three tiles along X", make(15, 5, 3, 16, 2, false, true),
         V{3, 1, 1}, V{4, 0, 0}, V{0, 0, 0}, false},
        {"32-bit float, overlap 4 along Y", make(6, 8, 1, 32, 2, false, false), V{1, 2, 1}, V{0, 4, 0},
         V{0, 0, 0}, false},
        {"16-bit, overlap 3 along Z, Z outermost", make(5, 4, 1, 16, 6, false, false), V{1, 1, 2}, V{0, 0, 3},
         V{0, 0, 0}, false},
        {"8-bit compressed, overlap along X and Z, Z inside the time loop", make(10, 4, 1, 8, 6, true, true),
         V{2, 1, 2}, V{2, 0, 3}, V{0, 0, 0}, false},
        {"padding 1 along Z, Z inside the time loop", make(5, 4, 1, 8, 4, true, false), V{1, 1, 2}, V{0, 0, 0},
         V{0, 0, 1}, false},
        {"16-bit RGB compressed, padding along every axis, Z inside", make(10, 8, 3, 16, 4, true, true),
         V{2, 2, 2}, V{0, 0, 0}, V{1, 2, 1}, false},
        {"8-bit RGB, padding along X, overlap along Y and Z", make(10, 8, 3, 8, 4, false, false), V{2, 2, 2},
         V{0, 3, 2}, V{2, 0, 0}, false},
        {"32-bit float, padding along X and Z, Z inside", make(10, 4, 1, 32, 4, true, true), V{2, 1, 2},
         V{0, 0, 0}, V{1, 0, 1}, false},
        {"padding equal to the share along every axis, overlap along X", make(10, 8, 1, 8, 4, false, false),
         V{2, 2, 2}, V{3, 0, 0}, V{5, 4, 2}, false},
        {"8-bit to float, overlap 4 along X", make(10, 3, 1, 8, 2, false, false), V{2, 1, 1}, V{4, 0, 0},
         V{0, 0, 0}, true},
        {"one tile along X: its padding and overlap do not matter", make(8, 8, 1, 16, 2, false, true),
         V{1, 2, 1}, V{5, 2, 0}, V{3, 0, 0}, false},
        // Frames large enough for the frame device's own worker threads.
        {"16-bit compressed frames of 1 MiB", make(1024, 512, 1, 16, 2, false, true), V{3, 2, 1}, V{8, 8, 0},
         V{0, 0, 0}, false},
    };
    for (const Geometry& g : table)
        roundTrip(g);
}

TEST(SplitMergeGeometry, LargeFramesReadSideBySideReachEveryTileInOrder)
{
    // Large compressed frames are inflated on several readers at once into
    // a pool of planes and their tiles stored by several threads; with more
    // frames than planes each plane is reused, and every tile still gets
    // each frame, in order, with its custom entries.
    roundTrip({"16-bit compressed frames of 1 MiB, ten frames, Z inside the time loop",
               make(1024, 512, 1, 16, 5, true, true), V{2, 2, 1}, V{8, 8, 0}, V{0, 0, 0}, false});
    // Nine tiles on fewer storing threads, each taking whichever tile's
    // next frame is read: tiles run ahead of each other by frames.
    roundTrip({"16-bit compressed frames of 1 MiB, 3 x 3 tiles, eight frames",
               make(1024, 512, 1, 16, 4, true, true), V{3, 3, 1}, V{8, 8, 0}, V{0, 0, 0}, false});
    // Uncompressed large frames: a second reader, the tiles stored side by side.
    roundTrip({"8-bit uncompressed frames of 1 MiB, three-component, six frames",
               make(512, 683, 3, 8, 3, false, false), V{3, 2, 1}, V{6, 4, 0}, V{0, 0, 0}, false});
    // Converted to float on the readers (no plane read at open), with plane
    // weights along Z applied on the storing threads; two tiles a layer, so
    // two storing threads.
    roundTrip({"16-bit compressed frames of 1 MiB to float, overlap along Z",
               make(1024, 512, 1, 16, 6, false, true), V{2, 1, 2}, V{0, 0, 3}, V{0, 0, 0}, true});
}

TEST(SplitMergeGeometry, PaddingWithOverlapAlongOneAxisMergesBack)
{
    // Split ramps the overlap zones inside the padding and merge drops the
    // padding: the merged frames are those of the same grid without
    // padding. Ramps on the padded edges would come back wrong (8-bit 92 as
    // 184).
    const Geometry rows[] = {
        {"padding 3 and overlap 4 along X", make(12, 8, 1, 16, 8, false, false), V{2, 1, 1}, V{4, 0, 0},
         V{3, 0, 0}, false},
        {"padding 1 and overlap 3 along Y", make(12, 8, 1, 16, 8, false, false), V{1, 2, 1}, V{0, 3, 0},
         V{0, 1, 0}, false},
        {"padding 2 and overlap 3 along Z", make(12, 8, 1, 16, 8, false, false), V{1, 1, 2}, V{0, 0, 3},
         V{0, 0, 2}, false},
    };
    for (const Geometry& g : rows)
        roundTrip(g);
}

TEST(SplitMergeGeometry, MergedFileHoldsEachFrameOnce)
{
    // Four tiles a frame, compressed: the merged file is no larger than the
    // source, which holds every frame once (each frame chunk is one 4 KiB
    // block here, so a copy per tile would show as blocks).
    const Source s = make(10, 8, 1, 16, 4, false, true);
    Workspace f;
    writeSource(f.source, s);
    ASSERT_TRUE(f.split(V{2, 2, 1}, V{2, 2, 0}, V{0, 0, 0}, false));
    ASSERT_TRUE(f.merge(V{2, 2, 1}, V{2, 2, 0}, V{0, 0, 0}, false));
    EXPECT_LE(std::filesystem::file_size(f.merged), std::filesystem::file_size(f.source));
}

// What an operation raised: "EFBIG" for a full disk, else its message;
// "returned" when it raised nothing.
template <typename F>
std::string failureOf(F&& operation)
{
    try {
        operation();
    } catch (const std::system_error& e) {
        return e.code() == std::errc::file_too_large ? "EFBIG" : e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "returned";
}

TEST(SplitMergeGeometry, AFailureOnAnyThreadReachesTheCaller)
{
    // The disk fills up halfway (a file-size limit), or a source frame
    // cannot be inflated. Frames of 1 MiB are read and stored on threads of
    // their own (and merged frames are always stored on one): the error
    // must leave the operation as it arose, with every thread stopped.
    const struct
    {
        const char* name;
        long width, height, frames;
    } shapes[] = {{"small frames", 256, 128, 6}, {"frames of 1 MiB", 1024, 512, 4}};
    const V tiles{2, 2, 1}, overlap{4, 4, 0}, padding{0, 0, 0};
    for (const auto& shape : shapes) {
        for (const bool compressed : {false, true}) {
            SCOPED_TRACE(std::string(shape.name) + (compressed ? ", compressed" : ", uncompressed"));
            const Source s = make(shape.width, shape.height, 1, 16, shape.frames, false, compressed);
            Workspace f;
            writeSource(f.source, s);
            const auto whole = std::filesystem::file_size(f.source);
            ASSERT_TRUE(f.split(tiles, overlap, padding));
            {
                ZovTest::FileSizeLimit full(whole / 2);
                EXPECT_EQ(failureOf([&] { f.merge(tiles, overlap, padding); }), "EFBIG") << "merge";
            }
            {
                ZovTest::FileSizeLimit full(whole / 4);
                EXPECT_EQ(failureOf([&] { f.split(tiles, overlap, padding); }), "EFBIG") << "split";
            }
            if (!compressed)
                continue;
            // Frame 2's zlib stream damaged just behind its 2-byte header
            // (one byte further in, inside the first block).
            long offset = 0;
            {
                Zov::Qv5FileDevice source(f.source);
                ASSERT_TRUE(source.open(Zov::IoDevice::Read, kBothOptions, nullptr));
                offset = source.chunkedDevice().chunkDataOffset("ImageDataSeq|2!");
            }
            std::fstream io(f.source, std::ios::in | std::ios::out | std::ios::binary);
            io.seekp(offset + long(Zov::Qv5Format::kFramePrefixSize) + 3);
            io.write("\x55\x55", 2);
            io.close();
            EXPECT_EQ(failureOf([&] { f.split(tiles, overlap, padding); }),
                      "splitImage: frame 2 of " + f.source + " cannot be read: QV5 ImageData: zlib uncompress failed")
                << "split of a damaged frame";
        }
    }
}

TEST(SplitMergeGeometry, MoreTilesThanMayBeOpenAtOnce)
{
    // With 40 file descriptors a quarter may hold tiles: 10, fewer than
    // the 16 of a layer (and the 32 of two layers that merge wants
    // together). Split then writes a layer in groups and merge reopens
    // tiles; a tile that failed to open would show as missing pixels.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 40);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(Zov::detail::maxOpenTiles(), 10);
    roundTrip({"4 x 4 x 2 tiles with overlap", make(12, 12, 1, 8, 4, true, true), V{4, 4, 2}, V{2, 2, 2},
               V{0, 0, 0}, false});
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
}

} // namespace

