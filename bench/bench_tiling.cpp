// Split and merge of a Qv5 file of 20 frames of 2048 x 2048 16-bit pixels
// (one Z-stack of 20 planes) into 3 x 3 x 1 tiles with an overlap of 64
// pixels along X and Y, beside a plain copy of the uncompressed file (read
// and write of the same bytes in 1 MiB blocks), which is what moving the
// frames once costs. Sources: stored uncompressed, or deflated at level 6 as
// other writers store frames (tiles and merged file are then written at
// level 0, as the library writes).
//
// One operation per process, as a program splitting or merging a file runs;
// scripts/bench-tiling writes the sources once, then runs every case and the
// copy alternately in fresh processes and prints the medians and ratios.
//
//   bench_tiling source raw|zlib <file>        writes a source (untimed)
//   bench_tiling split <source> <prefix>       prints "ns=<time of the split>"
//   bench_tiling merge <merged> <prefix>       prints "ns=<time of the merge>"
//   bench_tiling copy <source> <copy>          prints "ns=<time of the copy>"
//
// Progress text goes to /dev/null. The outputs must not exist beforehand
// (the driver removes them between runs, outside the timing).

#include "BenchCommon.h"
#include "BenchQv5Files.h"

#include "tiling/MergeImage.h"
#include "tiling/SplitImage.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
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

// The source: one Z-stack of kPlanes frames, uncompressed through
// setImageData, or each frame deflated at level 6 through the frame device.
void writeSource(const std::string& path, bool compressed)
{
    Shape shape;
    shape.frames = kPlanes;
    const nlohmann::json zStack = {{"eType_u32", 4},
                                   {"uLoopPars_dic",
                                    {{"uiCount_u32", kPlanes},
                                     {"dZLow_dbl", 0.0},
                                     {"dZHigh_dbl", double(kPlanes - 1)},
                                     {"dZStep_dbl", 1.0},
                                     {"iType_i32", 0},
                                     {"bAbsolute_bol", true}}}};
    writeQv5(path, compressed ? Qv5Kind::Level6 : Qv5Kind::Uncompressed, shape, makeQv5FramePixels(shape), zStack);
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

// The plain copy: read and write of the file's bytes, its buffer allocated
// inside the timing as any program's is. 1 MiB blocks: the fastest size
// measured here (8 MiB blocks took 1.6-2.5x as long, in page faults of the
// larger buffer and copies through a buffer larger than the caches).
void copyFile(const char* source, const char* copy)
{
    constexpr std::size_t kBlock = 1u << 20;
    std::vector<char> block(kBlock);
    const int in = ::open(source, O_RDONLY);
    const int out = ::open(copy, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0)
        throw std::runtime_error("cannot open");
    long offset = 0;
    for (;;) {
        const ssize_t got = ::pread(in, block.data(), kBlock, offset);
        if (got < 0)
            throw std::runtime_error("pread failed");
        if (got == 0)
            break;
        pwriteExactly(out, block.data(), std::size_t(got), offset);
        offset += got;
    }
    ::close(in);
    ::close(out);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "source" && argc == 4) {
            writeSource(argv[3], std::strcmp(argv[2], "zlib") == 0);
            return 0;
        }
        if ((mode == "split" || mode == "merge" || mode == "copy") && argc == 4) {
            const auto start = std::chrono::steady_clock::now();
            bool ok = true;
            {
                QuietStdout quiet;
                if (mode == "split")
                    ok = Zov::splitImage(argv[2], argv[3], kTiles, kOverlap, kPadding, false);
                else if (mode == "merge")
                    ok = Zov::mergeImage(argv[2], argv[3], kTiles, kOverlap, kPadding, false);
                else
                    copyFile(argv[2], argv[3]);
            }
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now()
                                                                                 - start)
                                .count();
            if (!ok) {
                std::fprintf(stderr, "%s failed\n", mode.c_str());
                return 1;
            }
            std::printf("ns=%lld\n", static_cast<long long>(ns));
            return 0;
        }
        std::fprintf(stderr, "usage: %s source raw|zlib <file> | split|merge|copy <file> <prefix or copy>\n",
                     argv[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 2;
}
