// the byte buffer and its allocator.

#include "io/ByteBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace {

using Zov::detail::default_init_allocator;

static_assert(std::is_same<Zov::ByteBuffer, std::vector<char, default_init_allocator<char>>>::value,
              "the byte buffer type");
static_assert(std::is_same<std::allocator_traits<default_init_allocator<char>>::rebind_alloc<double>,
                           default_init_allocator<double>>::value,
              "rebind gives the same adaptor for another element type");
static_assert(std::is_same<Zov::DefaultInitVector<double>, std::vector<double, default_init_allocator<double>>>::value,
              "the frame-time vector");

TEST(ByteBuffer, ResizeWithoutAValueDoesNotZeroFill)
{
    Zov::ByteBuffer b;
    b.reserve(64);
    b.resize(64, '\xAB');
    const char* storage = b.data();
    b.resize(0);
    b.resize(64); // same storage, default-initialised: the old bytes remain
    ASSERT_EQ(b.data(), storage);
    for (char c : b)
        ASSERT_EQ(static_cast<unsigned char>(c), 0xABu);
}

TEST(ByteBuffer, ResizeAndInsertWithAValueFill)
{
    Zov::ByteBuffer b;
    b.resize(8, 'x');
    EXPECT_EQ(std::string(b.begin(), b.end()), "xxxxxxxx");
    b.insert(b.begin(), 2, 'y');
    EXPECT_EQ(std::string(b.begin(), b.end()), "yyxxxxxxxx");
    b.push_back('z');
    EXPECT_EQ(b.back(), 'z');
}

TEST(ByteBuffer, VectorOfDoublesWorksWithTheSameAllocator)
{
    Zov::DefaultInitVector<double> times;
    times.resize(3, 0.0);
    times.push_back(1.5);
    times.emplace_back(2.5);
    EXPECT_EQ(times.size(), 5u);
    EXPECT_EQ(times[3], 1.5);
    EXPECT_EQ(times[4], 2.5);
    Zov::DefaultInitVector<double> copy = times;
    EXPECT_EQ(copy, times);
}

TEST(ByteBuffer, AllocatorsConvertAndCompareEqual)
{
    default_init_allocator<char> a;
    default_init_allocator<double> b(a);
    default_init_allocator<char> c(b);
    EXPECT_TRUE(a == c);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    double* p = b.allocate(4);
    b.deallocate(p, 4);
}

TEST(ByteBuffer, LargeBuffersKeepTheirBytesAsTheyGrowAndShrink)
{
    // Small to large, large to larger, large back to small: every move keeps
    // the bytes.
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    Zov::ByteBuffer b;
    for (int i = 0; i < 1000; ++i)
        b.push_back(char(i * 7));
    for (const std::size_t size : {kMiB, 6 * kMiB + 5, std::size_t(1000)}) {
        const std::size_t before = b.size();
        b.resize(size, '\x5A');
        if (size < before)
            b.shrink_to_fit();
        for (std::size_t i = 0; i < std::min<std::size_t>(size, 1000); ++i)
            ASSERT_EQ(b[i], char(i * 7)) << size;
        for (std::size_t i = 1000; i < size; i += 4093)
            ASSERT_EQ(b[i], '\x5A') << size << " at " << i;
    }
    EXPECT_EQ(b.capacity(), 1000u);
    const Zov::DefaultInitVector<double> times(kMiB / sizeof(double), 1.5);
    const Zov::DefaultInitVector<double> copy = times;
    EXPECT_EQ(copy, times);
    // An impossible size fails as the standard allocator fails.
    EXPECT_THROW(static_cast<void>(default_init_allocator<double>().allocate(std::size_t(-1) / 4)), std::bad_alloc);
    EXPECT_THROW(static_cast<void>(default_init_allocator<char>().allocate(std::size_t(-1))), std::bad_alloc);
}

// Resident pages of this process, in bytes.
std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * std::size_t(::sysconf(_SC_PAGESIZE));
}

// A large buffer costs what a vector of its size costs: the bytes it holds,
// not a rounding up to some larger unit (2 MiB pages once made a 1.0 MiB
// buffer cost 2.0x and a 1.1 MiB one 1.83x). Twenty live buffers of each size
// are filled; the blocks behind them hold at most a page more than asked for,
// and the process grows by at most their bytes and the sanitizer's shadow of
// them (an eighth).
TEST(ByteBuffer, LargeBuffersCostTheirSizeInAllocationAndResidentMemory)
{
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    constexpr std::size_t kLive = 20;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    for (const std::size_t size : {kMiB, kMiB + kMiB / 10, 3 * kMiB}) {
        const std::size_t before = residentBytes();
        std::vector<Zov::ByteBuffer> live;
        live.reserve(kLive);
        std::size_t usable = 0;
        for (std::size_t i = 0; i < kLive; ++i) {
            live.emplace_back(size);
            std::memset(live.back().data(), int(i + 1), size);
            usable += ::malloc_usable_size(live.back().data());
        }
        const std::size_t asked = kLive * size;
        EXPECT_LE(usable, asked + kLive * page) << size;
        const std::size_t grown = residentBytes() - std::min(before, residentBytes());
        EXPECT_LE(grown, asked + asked / 8 + 64 * page) << size << ": grew by " << grown;
        for (std::size_t i = 0; i < kLive; ++i)
            ASSERT_EQ(live[i][size - 1], char(i + 1));
    }
    // The frame times of 131,072 frames are as large as 1 MiB of bytes.
    const Zov::DefaultInitVector<double> times(kMiB / sizeof(double), 0.5);
    EXPECT_LE(::malloc_usable_size(const_cast<double*>(times.data())), kMiB + page);
}

TEST(ByteBuffer, DefaultConstructRunsConstructorsOfClassTypes)
{
    struct Counted
    {
        Counted() : value(42) {}
        int value;
    };
    std::vector<Counted, default_init_allocator<Counted>> v(3);
    for (const Counted& c : v)
        EXPECT_EQ(c.value, 42);
}

} // namespace
