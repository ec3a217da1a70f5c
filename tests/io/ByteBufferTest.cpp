// the byte buffer and its allocator.

#include "io/ByteBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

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

TEST(ByteBuffer, LargeBuffersStartOnAHugePageAndKeepTheirBytesAsTheyGrowAndShrink)
{
    constexpr std::size_t kHuge = Zov::detail::kLargeAllocationAlignment;
    const auto aligned = [&](const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kHuge == 0; };
    // Small to large, large to larger, large back to small: every move keeps
    // the bytes, whichever allocation each side came from.
    Zov::ByteBuffer b;
    for (int i = 0; i < 1000; ++i)
        b.push_back(char(i * 7));
    for (const std::size_t size : {Zov::detail::kLargeAllocationBytes, 3 * kHuge + 5, std::size_t(1000)}) {
        const std::size_t before = b.size();
        b.resize(size, '\x5A');
        if (size < before)
            b.shrink_to_fit();
        if (b.capacity() >= Zov::detail::kLargeAllocationBytes) {
            EXPECT_TRUE(aligned(b.data())) << size;
        }
        for (std::size_t i = 0; i < std::min<std::size_t>(size, 1000); ++i)
            ASSERT_EQ(b[i], char(i * 7)) << size;
        for (std::size_t i = 1000; i < size; i += 4093)
            ASSERT_EQ(b[i], '\x5A') << size << " at " << i;
    }
    EXPECT_LT(b.capacity(), Zov::detail::kLargeAllocationBytes);
    // Other element types count the bytes, not the elements.
    Zov::DefaultInitVector<double> times(Zov::detail::kLargeAllocationBytes / sizeof(double), 1.5);
    EXPECT_TRUE(aligned(times.data()));
    const Zov::DefaultInitVector<double> copy = times;
    EXPECT_TRUE(aligned(copy.data()));
    EXPECT_EQ(copy, times);
    Zov::DefaultInitVector<double> few(Zov::detail::kLargeAllocationBytes / sizeof(double) - 1, 2.5);
    EXPECT_EQ(few.back(), 2.5);
    // An impossible size fails as the standard allocator fails: too many
    // elements for their bytes, or bytes that round past the address space
    // to whole huge pages.
    EXPECT_THROW(default_init_allocator<double>().allocate(std::size_t(-1) / 4), std::bad_alloc);
    EXPECT_THROW(default_init_allocator<char>().allocate(std::size_t(-1)), std::bad_alloc);
    EXPECT_THROW(default_init_allocator<char>().allocate(std::size_t(-1) - Zov::detail::kLargeAllocationAlignment + 2),
                 std::bad_alloc);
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
