// the aligned allocator ZovLegacy::CLxAlloc.
#include "legacy/alloc.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

using ZovLegacy::CLxAlloc;

namespace {

// Exercises the aligned allocator through its static calls, from empty requests to sizes that
// overflow. Blocks come from Alloc, which takes flags, size and alignment, or from ReAlloc. Tests
// then compare the recorded size, the contents and the address with expected values. The two
// helpers turn pointers into integers, so that alignment and the gap to the system block can be
// checked with plain arithmetic. A block must be given back exactly once, through Free,
// FreeAndSetNull or a successful ReAlloc.
std::uintptr_t Address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

// The system block's address, stored in the word 16 bytes before the block.
std::uintptr_t SystemBlockOf(const void* block)
{
    std::uintptr_t word = 0;
    // The read lies in front of the block, so the pointer must be a live one from the allocator.
    // Copying the bytes avoids reading them through a pointer of another type.
    std::memcpy(&word, static_cast<const unsigned char*>(block) - 16, sizeof word);
    return word;
}

} // namespace

TEST(CLxAlloc, NullAndEmptyRequests)
{
    EXPECT_EQ(CLxAlloc::Alloc(0, 0, 16), nullptr);
    // A zero size gives null even with the zero-fill flag, 8, and a valid alignment.
    EXPECT_EQ(CLxAlloc::Alloc(8, 0, 64), nullptr);
    EXPECT_EQ(CLxAlloc::Size(nullptr, 0), 0UL);
    CLxAlloc::Free(nullptr); // ignored
    CLxAlloc::FreeAndSetNull(nullptr);
    void* slot = nullptr;
    // Here the slot exists but holds null, while the call above has no slot at all.
    CLxAlloc::FreeAndSetNull(&slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(CLxAlloc::CheckAllMemory(), 1);
    EXPECT_EQ(CLxAlloc::CheckAllMemoryInAllHeaps(), 1);
}

TEST(CLxAlloc, ZeroFillFlagGivesZeroBytesAndRecordsTheSize)
{
    auto* p = static_cast<unsigned char*>(CLxAlloc::Alloc(8, 10, 16));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Address(p) % 16, 0U);
    EXPECT_EQ(CLxAlloc::Size(p, 0), 10UL);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(p[i], 0) << i;
    CLxAlloc::Free(p);
}

TEST(CLxAlloc, EffectiveAlignmentIsAPowerOfTwoOfAtLeast16)
{
    struct Row { unsigned long requested; unsigned long effective; };
    // Requests below 16 are raised to 16 and others round up to the next power of two: 17 gives
    // 32, 5000 gives 8192.
    const Row rows[] = {
        {0, 16}, {1, 16}, {4, 16}, {8, 16}, {16, 16}, {17, 32}, {32, 32},
        {48, 64}, {64, 64}, {100, 128}, {4096, 4096}, {5000, 8192},
    };
    for (const Row& row : rows) {
        void* p = CLxAlloc::Alloc(0, 10, row.requested);
        ASSERT_NE(p, nullptr) << row.requested;
        EXPECT_EQ(Address(p) % row.effective, 0U) << row.requested;
        // Block layout: the block is the smallest multiple of A strictly
        // above the system block, which lies at most A bytes before it and
        // leaves room for the two header words.
        const std::uintptr_t system = SystemBlockOf(p);
        // With an effective alignment of 16 the two bounds meet, so the gap must be exactly 16;
        // with 4096 it may be anything from 16 to 4096.
        EXPECT_GE(Address(p) - system, 16U) << row.requested;
        EXPECT_LE(Address(p) - system, row.effective) << row.requested;
        EXPECT_EQ(CLxAlloc::Size(p, 0), 10UL);
        CLxAlloc::Free(p);
    }
}

TEST(CLxAlloc, ReAllocKeepsTheBytesAndZeroFillsTheGrownPart)
{
    struct Row { unsigned long newSize; std::vector<unsigned char> expected; };
    const Row rows[] = {
        {8, {1, 2, 3, 4, 0, 0, 0, 0}},
        {2, {1, 2}},
        {4, {1, 2, 3, 4}},
    };
    for (const Row& row : rows) {
        void* p = CLxAlloc::Alloc(0, 4, 16);
        ASSERT_NE(p, nullptr);
        const unsigned char init[] = {1, 2, 3, 4};
        std::memcpy(p, init, 4);
        // Success hands the old block over to ReAlloc, so afterwards p is only compared, and q
        // alone is freed.
        void* q = CLxAlloc::ReAlloc(p, row.newSize, 8, 16);
        ASSERT_NE(q, nullptr);
        EXPECT_NE(q, p) << "the new block is always a different one";
        EXPECT_EQ(CLxAlloc::Size(q, 0), row.newSize);
        EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char*>(q),
                                             static_cast<unsigned char*>(q) + row.newSize),
                  row.expected);
        CLxAlloc::Free(q);
    }
}

TEST(CLxAlloc, ReAllocOfNullAndToZero)
{
    EXPECT_EQ(CLxAlloc::ReAlloc(nullptr, 0, 0, 16), nullptr);
    void* p = CLxAlloc::ReAlloc(nullptr, 5, 8, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Address(p) % 64, 0U);
    EXPECT_EQ(CLxAlloc::Size(p, 0), 5UL);
    EXPECT_EQ(CLxAlloc::ReAlloc(p, 0, 0, 16), nullptr); // freed (ASan reports a leak otherwise)
}

TEST(CLxAlloc, IsBadPtrComparesTheRecordedSize)
{
    void* p = CLxAlloc::Alloc(0, 12, 16);
    struct Row { unsigned long size; bool bad; };
    // The size must match exactly: 11 fits inside the 12-byte block yet counts as bad.
    const Row rows[] = {{12, false}, {0, true}, {11, true}, {13, true}};
    for (const Row& row : rows)
        EXPECT_EQ(CLxAlloc::IsBadPtr(p, row.size), row.bad) << row.size;
    EXPECT_FALSE(CLxAlloc::IsBadPtr(nullptr, 0));
    EXPECT_TRUE(CLxAlloc::IsBadPtr(nullptr, 1));
    CLxAlloc::Free(p);
}

TEST(CLxAlloc, FreeAndSetNullClearsTheSlot)
{
    void* slot = CLxAlloc::Alloc(0, 3, 16);
    ASSERT_NE(slot, nullptr);
    CLxAlloc::FreeAndSetNull(&slot);
    EXPECT_EQ(slot, nullptr);
}

// Mended fault: size + alignment was not checked, so a 64-bit length from a
// file near 2^64 wrapped to a tiny system block that callers then filled.
TEST(CLxAlloc, AllocReturnsNullWhenSizePlusAlignmentOverflows)
{
    struct Row { unsigned long size; unsigned long align; };
    // With a 64-bit unsigned long, ULONG_MAX - 15 plus 16 wraps to 0, and ULONG_MAX - 100 plus
    // 4096 wraps to 3995.
    const Row rows[] = {
        {ULONG_MAX, 16}, {ULONG_MAX - 15, 16}, {ULONG_MAX - 8, 16},
        {ULONG_MAX - 63, 64}, {ULONG_MAX - 100, 4096},
        {10, (1UL << 63) + 1}, // no power of two of 64 bits is that large
    };
    for (const Row& row : rows)
        EXPECT_EQ(CLxAlloc::Alloc(8, row.size, row.align), nullptr) << row.size << " " << row.align;
}

TEST(CLxAlloc, FailedReAllocReturnsNullAndKeepsTheOldBlock)
{
    auto* p = static_cast<unsigned char*>(CLxAlloc::Alloc(0, 4, 16));
    ASSERT_NE(p, nullptr);
    const unsigned char init[] = {9, 8, 7, 6};
    std::memcpy(p, init, 4);
    for (unsigned long size : {ULONG_MAX, ULONG_MAX - 15}) {
        // Null here leaves the caller owning p, unlike a resize to zero, which frees it. The
        // second pass reuses the same block, so it also depends on the first failure leaving it
        // intact.
        EXPECT_EQ(CLxAlloc::ReAlloc(p, size, 8, 16), nullptr);
        EXPECT_EQ(CLxAlloc::Size(p, 0), 4UL);
        EXPECT_EQ(std::memcmp(p, init, 4), 0);
    }
    CLxAlloc::Free(p);
}
