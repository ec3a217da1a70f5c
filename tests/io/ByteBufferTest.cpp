// the byte buffer and its allocator.

#include "io/ByteBuffer.h"

#include <gtest/gtest.h>

#include <memory>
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
