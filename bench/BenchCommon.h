#pragma once

// Shared by the benchmarks: the frame geometry, camera-like frames, a
// temporary folder removed at exit, exact pread/pwrite for the baselines and
// the counters every case reports.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace ZovBench {

constexpr long kWidth = 2048;
constexpr long kHeight = 2048;
constexpr long kLine = kWidth * 2; // 16-bit samples: already a multiple of 4
constexpr std::size_t kPlaneBytes = std::size_t(kLine) * kHeight;
constexpr int kFrames = 8;

// A camera-like frame: a smooth background with structures and pixel noise,
// so that level 6 compresses about as real frames do. The values use 12 bits
// but all 16 are declared significant, so no read masks its samples (the
// baselines do not).
inline std::vector<std::uint16_t> makeFrame(int n)
{
    std::vector<std::uint16_t> p(std::size_t(kWidth) * kHeight);
    std::uint32_t s = 0x12345u + std::uint32_t(n) * 977u;
    for (long y = 0; y < kHeight; ++y)
        for (long x = 0; x < kWidth; ++x) {
            s = s * 1664525u + 1013904223u;
            const long cell = ((x / 64 + y / 64 + n) % 5) * 300;
            p[std::size_t(y * kWidth + x)] = std::uint16_t((180 + cell + (s >> 26)) & 0x0FFF);
        }
    return p;
}

// The folder of this process's files, made on first use and removed at exit
// (the benchmarks may still run during static destruction, so it is never
// destroyed before).
inline const std::filesystem::path& tempDir()
{
    static const std::filesystem::path* dir = [] {
        auto* d = new std::filesystem::path(std::filesystem::temp_directory_path()
                                            / ("zov-bench-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(tempDir(), ec);
        });
        return d;
    }();
    return *dir;
}

inline void preadExactly(int fd, void* dst, std::size_t n, long offset)
{
    char* p = static_cast<char*>(dst);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, offset);
        if (got <= 0)
            throw std::runtime_error("pread failed");
        p += got;
        n -= std::size_t(got);
        offset += got;
    }
}

inline void pwriteExactly(int fd, const void* src, std::size_t n, long offset)
{
    const char* p = static_cast<const char*>(src);
    while (n > 0) {
        const ssize_t put = ::pwrite(fd, p, n, offset);
        if (put <= 0)
            throw std::runtime_error("pwrite failed");
        p += put;
        n -= std::size_t(put);
        offset += put;
    }
}

// Bytes per iteration (frames * frameBytes) and the machine's thread count.
// Registers a case timed in wall-clock milliseconds, as every case here is.
template <typename F>
void registerCase(const std::string& name, F&& run)
{
    benchmark::RegisterBenchmark(name.c_str(), std::forward<F>(run))->Unit(benchmark::kMillisecond)->UseRealTime();
}

inline void setCounters(benchmark::State& state, int frames = kFrames, std::size_t frameBytes = kPlaneBytes)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * frames * std::int64_t(frameBytes));
    state.counters["threads"] = double(std::thread::hardware_concurrency());
}

} // namespace ZovBench
