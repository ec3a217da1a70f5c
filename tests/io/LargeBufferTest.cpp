// resizeLargeBuffer: sizing of the library's reused working buffers.

#include "io/LargeBuffer_p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <malloc.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// Growing from each size to each larger one keeps the bytes already held and
// gives the asked size, and shrinking keeps the block for the next frame; a
// block of huge pages costs what a plain vector of its capacity costs.
TEST(LargeBuffer, ResizeKeepsTheBytesHeldAndCostsNoMoreThanAVector)
{
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    struct Case
    {
        std::size_t from, to;
    };
    const Case cases[] = {{0, 1000}, {1000, 3 * kMiB}, {kMiB, 2 * kMiB}, {0, 8 * kMiB + 5}, {3 * kMiB, kMiB}, {0, 0}};
    for (const Case& c : cases) {
        Zov::ByteBuffer b;
        for (std::size_t i = 0; i < c.from; ++i)
            b.push_back(char(i * 7));
        const char* block = b.data();
        Zov::resizeLargeBuffer(b, c.to);
        ASSERT_EQ(b.size(), c.to) << c.from << " -> " << c.to;
        for (std::size_t i = 0; i < std::min(c.from, c.to); i += 997)
            ASSERT_EQ(b[i], char(i * 7)) << c.from << " -> " << c.to << " at " << i;
        if (c.to > 0) {
            std::memset(b.data(), 1, b.size());
            EXPECT_LE(::malloc_usable_size(b.data()), b.capacity() + page) << c.from << " -> " << c.to;
        }
        if (c.to <= c.from) {
            EXPECT_EQ(b.data(), block) << "a buffer that fits is not moved";
        }
    }
}

} // namespace
