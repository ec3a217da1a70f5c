// LargeBuffer: the library's reused working buffers, on huge pages from 1 MiB.

#include "io/LargeBuffer_p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// Growing from each size to each larger one keeps the bytes already held and
// gives the asked size; shrinking keeps the block for the next frame. A block
// from 1 MiB on starts on a huge-page boundary (a huge page must lie whole in
// the advised range); a smaller one is the standard allocator's.
TEST(LargeBuffer, ResizeKeepsTheBytesHeldAndPlacesLargeBlocksOnHugePages)
{
    struct Case
    {
        std::size_t from, to;
    };
    const Case cases[] = {{0, 1000},        {1000, 3 * kMiB}, {kMiB - 1, kMiB}, {kMiB, 2 * kMiB},
                          {0, 8 * kMiB + 5}, {3 * kMiB, kMiB}, {0, 0}};
    for (const Case& c : cases) {
        Zov::LargeBuffer b;
        for (std::size_t i = 0; i < c.from; ++i)
            b.push_back(char(i * 7));
        const char* block = b.data();
        b.resize(c.to);
        ASSERT_EQ(b.size(), c.to) << c.from << " -> " << c.to;
        for (std::size_t i = 0; i < std::min(c.from, c.to); i += 997)
            ASSERT_EQ(b[i], char(i * 7)) << c.from << " -> " << c.to << " at " << i;
        if (c.to > 0)
            std::memset(b.data(), 1, b.size()); // every byte is the buffer's
        if (b.capacity() >= kMiB) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % (2 * kMiB), 0u) << c.from << " -> " << c.to;
        }
        if (c.to <= c.from) {
            EXPECT_EQ(b.data(), block) << "a buffer that fits is not moved";
        }
    }
}

// Moving a buffer hands its block over, as the container's spare pool does
// from frame to frame.
TEST(LargeBuffer, MoveHandsTheBlockOver)
{
    Zov::LargeBuffer a(3 * kMiB);
    const char* block = a.data();
    Zov::LargeBuffer b = std::move(a);
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(b.size(), 3 * kMiB);
}

} // namespace
