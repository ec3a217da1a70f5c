// Writing a Qv5 file of 2048 x 2048 16-bit frames through the class interface
// (Qv5FileDevice::setRawMetadata, then setImageData per frame), beside what a
// perfect writer does with the same frames:
//   uncompressed      pwrite of each frame's bytes;
//   zlib level 0      (stored blocks, as the system writes): compress2 at
//                     level 0 into a buffer, then pwrite of the stream.
// The class interface always deflates at level 0, so there is no level-6
// write case. Each iteration writes a new file; removing the previous one is
// left out of the timing on both sides.

#include "BenchCommon.h"
#include "BenchQv5Files.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace ZovBench;

std::string pathOf(const char* name)
{
    return (tempDir() / name).string();
}

void writeThroughDevice(benchmark::State& state, Qv5Kind kind)
{
    const std::string path = pathOf(kind == Qv5Kind::Uncompressed ? "w-raw.qv5" : "w-z0.qv5");
    qv5FramePixels(); // made before the timing
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
        writeQv5(path, kind);
    }
    ::unlink(path.c_str());
    setCounters(state);
}

void writeBaseline(benchmark::State& state, Qv5Kind kind)
{
    const std::string path = pathOf(kind == Qv5Kind::Uncompressed ? "b-raw.qv5" : "b-z0.qv5");
    const auto& frames = qv5FramePixels();
    std::vector<Bytef> stream(compressBound(uLong(kPlaneBytes)));
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            state.SkipWithError("cannot create");
            break;
        }
        long offset = 0;
        for (int n = 0; n < kFrames; ++n) {
            const auto& pixels = frames[std::size_t(n)];
            if (kind == Qv5Kind::Uncompressed) {
                pwriteExactly(fd, pixels.data(), kPlaneBytes, offset);
                offset += long(kPlaneBytes);
            } else {
                uLongf length = uLongf(stream.size());
                if (compress2(stream.data(), &length, reinterpret_cast<const Bytef*>(pixels.data()),
                              uLong(kPlaneBytes), 0)
                    != Z_OK) {
                    state.SkipWithError("compress2 failed");
                    break;
                }
                pwriteExactly(fd, stream.data(), length, offset);
                offset += long(length);
            }
        }
        ::close(fd);
    }
    ::unlink(path.c_str());
    setCounters(state);
}

void registerAll()
{
    const struct
    {
        const char* name;
        Qv5Kind kind;
    } cases[] = {{"qv5_write_2048x2048x16/uncompressed", Qv5Kind::Uncompressed},
                 {"qv5_write_2048x2048x16/zlib0", Qv5Kind::Level0}};
    for (const auto& c : cases) {
        const Qv5Kind kind = c.kind;
        registerCase((std::string(c.name) + "/zov"), [kind](benchmark::State& s) { writeThroughDevice(s, kind); });
        registerCase((std::string(c.name) + "/baseline"), [kind](benchmark::State& s) { writeBaseline(s, kind); });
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
