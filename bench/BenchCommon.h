#pragma once

// Shared by the benchmarks: the frame geometry, camera-like frames, a
// temporary folder removed at exit, exact pread/pwrite for the baselines, and
// the clock, frame fingerprint and result line of the read-once and
// write-once programs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace ZovBench {

constexpr long kWidth = 2048;
constexpr long kHeight = 2048;
constexpr long kLine = kWidth * 2; // 16-bit samples: already a multiple of 4
constexpr std::size_t kPlaneBytes = std::size_t(kLine) * kHeight;
constexpr int kFrames = 8;

// A file's frame geometry: 16-bit samples, one component, rows already a
// multiple of 4 bytes.
struct Shape
{
    long width = kWidth;
    long height = kHeight;
    int frames = kFrames;

    long line() const { return width * 2; }
    std::size_t planeBytes() const { return std::size_t(line()) * std::size_t(height); }
};

// A camera-like frame: a smooth background with structures and pixel noise,
// so that level 6 compresses about as real frames do. The values use 12 bits
// but all 16 are declared significant, so no read masks its samples (the
// baselines do not).
inline std::vector<std::uint16_t> makeFrame(int n, long width = kWidth, long height = kHeight)
{
    std::vector<std::uint16_t> p(std::size_t(width) * std::size_t(height));
    std::uint32_t s = 0x12345u + std::uint32_t(n) * 977u;
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            s = s * 1664525u + 1013904223u;
            const long cell = ((x / 64 + y / 64 + n) % 5) * 300;
            p[std::size_t(y * width + x)] = std::uint16_t((180 + cell + (s >> 26)) & 0x0FFF);
        }
    return p;
}

// Files of many frames cycle through this many distinct ones: their content
// does not change what a read or write costs, and making thousands of frames
// would dominate the untimed set-up.
constexpr int kDistinctFrames = 8;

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

// --- the read-once and write-once programs ------------------------------------

// Wall-clock nanoseconds on the monotonic clock.
inline std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A cheap fingerprint of a frame (three 8-byte words), so the driver can
// check that a program and its baseline delivered the same pixels without
// charging either for a pass over every byte.
inline std::uint64_t frameCheck(const void* frame, std::size_t bytes)
{
    const char* p = static_cast<const char*>(frame);
    std::uint64_t words[3] = {};
    if (bytes >= 8) {
        std::memcpy(&words[0], p, 8);
        std::memcpy(&words[1], p + (bytes / 2 & ~std::size_t(7)), 8);
        std::memcpy(&words[2], p + bytes - 8, 8);
    }
    return words[0] * 3 + words[1] * 5 + words[2] * 7;
}

// The shape given on a command line as <width> <height> <frames>.
inline Shape shapeFromArgs(char** argv)
{
    Shape s;
    s.width = std::atol(argv[0]);
    s.height = std::atol(argv[1]);
    s.frames = std::atoi(argv[2]);
    if (s.width <= 0 || s.height <= 0 || s.frames <= 0)
        throw std::runtime_error("bad shape");
    return s;
}

// What every program prints on success, the one line the driver reads.
inline void printResult(std::int64_t ns, long frames, std::uint64_t check)
{
    std::printf("ns=%lld frames=%ld check=%016llx\n", static_cast<long long>(ns), frames,
                static_cast<unsigned long long>(check));
}

// Runs body on `threads` threads at once and joins them all; the first
// exception any of them raised is raised here afterwards.
template <typename F>
void runOnThreads(int threads, F&& body)
{
    std::mutex failure;
    std::exception_ptr error;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            try {
                body();
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failure);
                if (!error)
                    error = std::current_exception();
            }
        });
    for (std::thread& thread : pool)
        thread.join();
    if (error)
        std::rethrow_exception(error);
}

// A program's body, with any failure reported on standard error and as exit
// status 1 (the driver then stops with that message).
template <typename F>
int runProgram(F&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace ZovBench
