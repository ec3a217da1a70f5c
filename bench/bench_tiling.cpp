// Split and merge of a Qv5 file of 20 frames of 2048 x 2048 16-bit pixels
// (one Z-stack of 20 planes) into 3 x 3 x 1 tiles with an overlap of 64
// pixels along X and Y, beside a plain copy of the uncompressed file (read
// and write of the same bytes in 8 MiB blocks), which is what moving the
// frames once costs:
//   uncompressed/split, uncompressed/merge   the source stored uncompressed;
//   zlib/split, zlib/merge                   the source deflated at level 6,
//                                            as other writers store frames;
//                                            tiles and merged file at level 0,
//                                            as the library writes.
// Every case's baseline is the same copy of the uncompressed file, so each
// ratio says how many copies of the frames a split or merge costs. Merge
// cases report the merged file's size over the uncompressed file's
// ("merged_over_uncompressed") and over the source's ("merged_over_source").
// Each iteration writes new files; removing the previous ones is left out of
// the timing on both sides. Progress text goes to /dev/null.
//
// Run on its own: build/bench/bench/bench_tiling, or scripts/bench-tiling
// for the table of medians.

#include "BenchCommon.h"
#include "BenchGoogle.h"
#include "BenchQv5Files.h"

#include "tiling/MergeImage.h"
#include "tiling/SplitImage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace ZovBench;
using V = Zov::Vector3d<long>;

constexpr int kPlanes = 20;
const V kTiles{3, 3, 1};
const V kOverlap{64, 64, 0};
const V kPadding{0, 0, 0};

std::string pathOf(const std::string& name)
{
    return (tempDir() / name).string();
}

nlohmann::json tilingRawMetadata(bool compressed)
{
    using json = nlohmann::json;
    const json attributes = {{"uiWidth_u32", kWidth},
                             {"uiWidthBytes_u32", kLine},
                             {"uiHeight_u32", kHeight},
                             {"uiComp_u32", 1},
                             {"uiBpcInMemory_i32", 16},
                             {"uiBpcSignificant_i32", 16},
                             {"uiSequenceCount_u32", kPlanes},
                             {"ePixelType_i32", 1},
                             {"eCompression_i32", compressed ? 0 : 2},
                             {"dCompressionParam_dbl", 0.0}};
    const json zStack = {{"eType_u32", 4},
                         {"uLoopPars_dic",
                          {{"uiCount_u32", kPlanes},
                           {"dZLow_dbl", 0.0},
                           {"dZHigh_dbl", double(kPlanes - 1)},
                           {"dZStep_dbl", 1.0},
                           {"iType_i32", 0},
                           {"bAbsolute_bol", true}}}};
    return {{"Attributes_dic", attributes}, {"Experiment_dic", zStack}};
}

// The source: uncompressed through setImageData, or each frame deflated at
// level 6 through the frame device.
void writeSource(const std::string& path, bool compressed)
{
    Zov::Qv5FileDevice file(path);
    if (!file.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update), kQv5Options, nullptr))
        throw std::runtime_error("cannot create " + path);
    if (!file.setRawMetadata(tilingRawMetadata(compressed)))
        throw std::runtime_error("cannot store the metadata of " + path);
    for (int n = 0; n < kPlanes; ++n) {
        const auto pixels = makeFrame(n);
        Zov::ByteBuffer frame(kPlaneBytes);
        std::memcpy(frame.data(), pixels.data(), kPlaneBytes);
        if (compressed) {
            using Frame = Zov::Qv5FileDevice::ImageData;
            using Zov::IoImageDataDevice;
            Frame device(file.chunkedDevice(), qv5FrameName(n), kWidth, kHeight, 16, 16, 1,
                         IoImageDataDevice::Default, IoImageDataDevice::Unsigned, Frame::Lossless, 6);
            device.open(IoImageDataDevice::Write);
            device.writeCurrentPlane(frame.data(), kLine);
            if (!device.close())
                throw std::runtime_error("cannot store a frame of " + path);
        } else if (!file.setImageData(frame, unsigned(n))) {
            throw std::runtime_error("cannot store a frame of " + path);
        }
    }
    file.close();
}

// The sources, each written once per process when first wanted.
const std::string& sourcePath(bool compressed)
{
    if (compressed) {
        static const std::string zlib = [] {
            const std::string p = pathOf("src-zlib.qv5");
            writeSource(p, true);
            return p;
        }();
        return zlib;
    }
    static const std::string raw = [] {
        const std::string p = pathOf("src-raw.qv5");
        writeSource(p, false);
        return p;
    }();
    return raw;
}

// Standard output sent to /dev/null while the progress text is printed.
class QuietStdout
{
public:
    QuietStdout()
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

void removeTiles(const std::string& dir)
{
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void split(benchmark::State& state, bool compressed)
{
    const std::string& source = sourcePath(compressed);
    const std::string dir = pathOf(compressed ? "split-zlib" : "split-raw");
    const std::string prefix = dir + "/t_";
    for (auto _ : state) {
        state.PauseTiming();
        removeTiles(dir);
        state.ResumeTiming();
        QuietStdout quiet;
        if (!Zov::splitImage(source.c_str(), prefix.c_str(), kTiles, kOverlap, kPadding, false)) {
            state.SkipWithError("split failed");
            break;
        }
    }
    removeTiles(dir);
    setCounters(state, kPlanes);
}

void merge(benchmark::State& state, bool compressed)
{
    const std::string& source = sourcePath(compressed);
    const std::string dir = pathOf(compressed ? "merge-zlib" : "merge-raw");
    const std::string prefix = dir + "/t_";
    const std::string merged = pathOf(compressed ? "merged-zlib.qv5" : "merged-raw.qv5");
    {
        QuietStdout quiet;
        if (!Zov::splitImage(source.c_str(), prefix.c_str(), kTiles, kOverlap, kPadding, false))
            throw std::runtime_error("cannot split " + source);
    }
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(merged.c_str());
        state.ResumeTiming();
        QuietStdout quiet;
        if (!Zov::mergeImage(merged.c_str(), prefix.c_str(), kTiles, kOverlap, kPadding, false)) {
            state.SkipWithError("merge failed");
            break;
        }
    }
    const double mergedBytes = double(std::filesystem::file_size(merged));
    state.counters["merged_over_uncompressed"] = mergedBytes / double(std::filesystem::file_size(sourcePath(false)));
    state.counters["merged_over_source"] = mergedBytes / double(std::filesystem::file_size(source));
    ::unlink(merged.c_str());
    removeTiles(dir);
    setCounters(state, kPlanes);
}

// The plain copy of the uncompressed file: read and write of its bytes.
void copyBaseline(benchmark::State& state)
{
    const std::string& source = sourcePath(false);
    const std::string copy = pathOf("copy.qv5");
    constexpr std::size_t kBlock = 8u << 20;
    std::vector<char> block(kBlock);
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(copy.c_str());
        state.ResumeTiming();
        const int in = ::open(source.c_str(), O_RDONLY);
        const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) {
            state.SkipWithError("cannot open");
            break;
        }
        long offset = 0;
        for (;;) {
            const ssize_t got = ::pread(in, block.data(), kBlock, offset);
            if (got <= 0)
                break;
            pwriteExactly(out, block.data(), std::size_t(got), offset);
            offset += got;
        }
        ::close(in);
        ::close(out);
    }
    ::unlink(copy.c_str());
    setCounters(state, kPlanes);
}

void registerAll()
{
    for (const bool compressed : {false, true}) {
        const std::string kind = compressed ? "zlib" : "uncompressed";
        registerCase("tiling/" + kind + "/split/zov", [compressed](benchmark::State& s) { split(s, compressed); });
        registerCase("tiling/" + kind + "/split/baseline", copyBaseline);
        registerCase("tiling/" + kind + "/merge/zov", [compressed](benchmark::State& s) { merge(s, compressed); });
        registerCase("tiling/" + kind + "/merge/baseline", copyBaseline);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
