// the byte array ZovLegacy::CLxByteArray.
#include "legacy/CLxByteArray.h"
#include "legacy/alloc.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace ZovLegacy;

namespace {

// The vector holds GetSize() bytes, not the whole allocation, so reserved but unused room stays
// out of comparisons. A null block gives an empty vector, without pointer arithmetic on null.
std::vector<unsigned char> Bytes(const CLxByteArray& a)
{
    const auto* p = static_cast<const unsigned char*>(a.GetData());
    return p ? std::vector<unsigned char>(p, p + a.GetSize()) : std::vector<unsigned char>();
}

// The values count up from first and wrap modulo 256, so a run longer than 256 bytes repeats:
// Seq(4, 100) is 100, 101, 102, 103.
std::vector<unsigned char> Seq(unsigned long n, unsigned char first = 1)
{
    std::vector<unsigned char> v(n);
    for (unsigned long i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(first + i);
    return v;
}

} // namespace

TEST(CLxByteArray, NewArrayIsEmptyWithDefaultIncrement)
{
    CLxByteArray a;
    EXPECT_EQ(a.GetSize(), 0UL);
    EXPECT_EQ(a.GetAllocated(), 0UL);
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.GetCurrentOffset(), 0UL);
    // Increment 1024 shows in the increment growth mode.
    const unsigned char one = 7;
    // From an empty array, k = (1 - 0) / 1024 + 1 = 1, so a single step of 1024 is allocated for
    // one byte.
    EXPECT_EQ(a.SetData(&one, 1, eLxByteArrayOpAppend, eLxByteArrayAllocIncrement), 0);
    EXPECT_EQ(a.GetAllocated(), 1024UL);

    // Increment 0 is taken as 1: k = (needed - allocated) / 1 + 1 steps of 1.
    CLxByteArray b(0);
    struct Row { unsigned long allocated; };
    // Each append adds one byte. Needing 1 with 0 allocated takes 2 steps; needing 2 fits; needing
    // 3 gives (3 - 2) / 1 + 1 = 2 more, so 4, and needing 5 gives 6 the same way.
    const Row rows[] = {{2}, {2}, {4}, {4}, {6}};
    for (const Row& row : rows) {
        EXPECT_EQ(b.SetData(&one, 1, eLxByteArrayOpAppend, eLxByteArrayAllocIncrement), 0);
        EXPECT_EQ(b.GetAllocated(), row.allocated);
    }
}

// Worked cases, one SetData step per row on one array.
TEST(CLxByteArray, SetDataGrowthAndStatusCodes)
{
    // The last three fields are what is expected after the step. A null source makes the step a
    // reservation: it can enlarge the block but leaves the size alone.
    struct Step {
        const char* what;
        bool nullSource;
        unsigned long n;
        ELxByteArrayModeOp op;
        ELxByteArrayModeAlloc alloc;
        int result;
        unsigned long size;
        unsigned long allocated;
    };
    struct Case {
        unsigned long increment;
        std::vector<Step> steps;
    };
    // The step formula adds a whole extra increment when the shortfall is an exact multiple: 1024
    // bytes into nothing gives 1024 / 1024 + 1 = 2 steps, so 2048, and 25 more bytes on 5 in a
    // block of 10 give (30 - 10) / 10 + 1 = 3 steps, so 40. In fixed mode, 4 bytes with room for 2
    // store 2 and return -8; with no room left the result is -9.
    const Case cases[] = {
        {1024, {{"10 bytes replace exact", false, 10, eLxByteArrayOpReplace, eLxByteArrayAllocExact, 0, 10, 10},
                {"5 more append exact", false, 5, eLxByteArrayOpAppend, eLxByteArrayAllocExact, 0, 15, 15},
                {"replace 0 bytes keeps the array", false, 0, eLxByteArrayOpReplace, eLxByteArrayAllocExact, 0, 15, 15},
                {"replace 3 bytes fits", false, 3, eLxByteArrayOpReplace, eLxByteArrayAllocExact, 0, 3, 15}}},
        {1024, {{"1 byte increment", false, 1, eLxByteArrayOpAppend, eLxByteArrayAllocIncrement, 0, 1, 1024}}},
        {1024, {{"1024 bytes increment", false, 1024, eLxByteArrayOpAppend, eLxByteArrayAllocIncrement, 0, 1024, 2048}}},
        {1024, {{"reserve 8", true, 8, eLxByteArrayOpReplace, eLxByteArrayAllocExact, 0, 0, 8},
                {"6 bytes", false, 6, eLxByteArrayOpReplace, eLxByteArrayAllocFixed, 0, 6, 8},
                {"append 4 into fixed 8 holding 6", false, 4, eLxByteArrayOpAppend, eLxByteArrayAllocFixed, -8, 8, 8},
                {"append again", false, 4, eLxByteArrayOpAppend, eLxByteArrayAllocFixed, -9, 8, 8},
                {"reserve in fixed mode", true, 100, eLxByteArrayOpReplace, eLxByteArrayAllocFixed, 0, 8, 8}}},
        {1024, {{"reserve 100", true, 100, eLxByteArrayOpReplace, eLxByteArrayAllocExact, 0, 0, 100}}},
        {10, {{"5 bytes increment 10", false, 5, eLxByteArrayOpAppend, eLxByteArrayAllocIncrement, 0, 5, 10},
              {"25 more", false, 25, eLxByteArrayOpAppend, eLxByteArrayAllocIncrement, 0, 30, 40}}},
        {1024, {{"unknown modes act as replace and exact", false, 4, static_cast<ELxByteArrayModeOp>(7),
                 static_cast<ELxByteArrayModeAlloc>(9), 0, 4, 4}}},
    };
    // This must stay at least as long as the largest n of a row that has a source, now 1024.
    const std::vector<unsigned char> source = Seq(2048);
    for (const Case& c : cases) {
        // A fresh array for each case; within a case the steps build on each other, so their order
        // matters.
        CLxByteArray a(c.increment);
        for (const Step& s : c.steps) {
            EXPECT_EQ(a.SetData(s.nullSource ? nullptr : source.data(), s.n, s.op, s.alloc), s.result) << s.what;
            EXPECT_EQ(a.GetSize(), s.size) << s.what;
            EXPECT_EQ(a.GetAllocated(), s.allocated) << s.what;
        }
    }
}

TEST(CLxByteArray, AppendKeepsBytesAndTruncationCopiesWhatFits)
{
    CLxByteArray a;
    const std::vector<unsigned char> six = Seq(6, 1), four = Seq(4, 100);
    // The block has to be reserved first, because the fixed mode used below does not enlarge it.
    ASSERT_EQ(a.SetData(nullptr, 8), 0);
    ASSERT_EQ(a.SetData(six.data(), 6, eLxByteArrayOpReplace, eLxByteArrayAllocFixed), 0);
    ASSERT_EQ(a.SetData(four.data(), 4, eLxByteArrayOpAppend, eLxByteArrayAllocFixed), -8);
    // Six bytes in a block of 8 leave room for two, so 100 and 101 are stored and 102 and 103 are
    // dropped. The -8 above tells the caller of the partial copy.
    EXPECT_EQ(Bytes(a), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 100, 101}));
}

TEST(CLxByteArray, ReserveThenGetDataSetsTheSize)
{
    CLxByteArray a;
    ASSERT_EQ(a.SetData(nullptr, 100, eLxByteArrayOpReplace, eLxByteArrayAllocExact), 0);
    void* p = a.GetData();
    ASSERT_NE(p, nullptr);
    // Callers can rely on the block being aligned to 16 bytes.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0U);
    struct Row { unsigned long n; unsigned long size; };
    // The rows run in order on one array of 100 allocated bytes. A count from 1 to 100 becomes the
    // size; 0 and counts above 100 leave the previous size, as 200 leaves 40. The block pointer
    // comes back in every row, so a caller can't detect a refused count from it.
    const Row rows[] = {{40, 40}, {200, 40}, {0, 40}, {100, 100}, {101, 100}};
    for (const Row& row : rows) {
        EXPECT_EQ(a.GetData(row.n), p) << row.n;
        EXPECT_EQ(a.GetSize(), row.size) << row.n;
    }
    a.SetSize(10);
    EXPECT_EQ(a.GetSize(), 10UL);
    // SetSize has the same upper limit as GetData(n): 101 exceeds the 100 allocated bytes, so the
    // size stays 10 and nothing reports the refusal.
    a.SetSize(101);
    EXPECT_EQ(a.GetSize(), 10UL);
}

TEST(CLxByteArray, CurrentOffset)
{
    CLxByteArray a;
    // Without a block the allocated size is 0, so 0 is the one offset accepted.
    EXPECT_EQ(a.SetCurrentOffset(0), 0);
    EXPECT_EQ(a.SetCurrentOffset(1), -4);
    int dummy = 0;
    EXPECT_EQ(a.SetCurrentOffsetPtr(&dummy), -4) << "no block";
    // This reservation leaves the size at 0, so the offsets accepted below show that the limit is
    // the allocated size and not the number of bytes in use.
    ASSERT_EQ(a.SetData(nullptr, 16), 0);
    auto* data = static_cast<unsigned char*>(a.GetData());

    struct Row { unsigned long offset; int result; unsigned long current; };
    // Offset 16, one past the last byte, is valid, while 17 is refused and leaves the earlier 16
    // in place.
    const Row rows[] = {{16, 0, 16}, {17, -4, 16}, {5, 0, 5}, {0, 0, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(a.SetCurrentOffset(row.offset), row.result) << row.offset;
        EXPECT_EQ(a.GetCurrentOffset(), row.current) << row.offset;
        EXPECT_EQ(a.GetCurrentOffsetPtr(), data + row.current) << row.offset;
    }
    EXPECT_EQ(a.SetCurrentOffsetPtr(nullptr), -4);
    // The pointer is turned into its distance from the start of the block, here 7.
    EXPECT_EQ(a.SetCurrentOffsetPtr(data + 7), 0);
    EXPECT_EQ(a.GetCurrentOffset(), 7UL);
    EXPECT_EQ(a.SetCurrentOffsetPtr(data + 17), -4);
    EXPECT_EQ(a.GetCurrentOffset(), 7UL);
    // Growth never moves the current offset.
    const std::vector<unsigned char> more = Seq(40);
    // The size is still 0, so 40 bytes are needed against 16 allocated and the block must grow. It
    // may move, so data must not be used after this call.
    ASSERT_EQ(a.SetData(more.data(), 40, eLxByteArrayOpAppend, eLxByteArrayAllocExact), 0);
    EXPECT_EQ(a.GetCurrentOffset(), 7UL);
    // FreeData resets it.
    a.FreeData();
    EXPECT_EQ(a.GetCurrentOffset(), 0UL);
    EXPECT_EQ(a.GetAllocated(), 0UL);
    EXPECT_EQ(a.GetData(), nullptr);
}

TEST(CLxByteArray, EqualityComparesSizeAndBytesOnly)
{
    const std::vector<unsigned char> x = Seq(5);
    CLxByteArray exact(x.data(), 5, 1);
    CLxByteArray grown(3);
    // Five bytes with increment 3 take 5 / 3 + 1 = 2 steps. The bytes match those of exact, but
    // the allocation is 6 instead of 5.
    grown.SetData(x.data(), 5, eLxByteArrayOpAppend, eLxByteArrayAllocIncrement); // allocated 6
    // A prefix of exact: comparing just the common bytes would wrongly call the two equal.
    CLxByteArray shorter(x.data(), 4, 1024);
    CLxByteArray other(x.data(), 5, 1024);
    // The difference is in the last byte, so a comparison that stops early would miss it.
    static_cast<unsigned char*>(other.GetData())[4] = 0;
    CLxByteArray empty1, empty2(7);
    empty2.SetData(nullptr, 30); // allocated but empty

    // The members are references, so the rows compare the arrays themselves and not copies, which
    // would lose the differing allocations.
    struct Row { const CLxByteArray& a; const CLxByteArray& b; bool equal; };
    const Row rows[] = {
        {exact, grown, true}, {exact, shorter, false}, {exact, other, false},
        {empty1, empty2, true}, {empty1, exact, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.a == row.b, row.equal);
        EXPECT_EQ(row.a != row.b, !row.equal);
    }
}

TEST(CLxByteArray, CopyAndAssignmentCopyTheBytesExactly)
{
    const std::vector<unsigned char> x = Seq(10);
    CLxByteArray a(5);
    // Ten bytes with increment 5 take 10 / 5 + 1 = 3 steps, so 15 bytes are allocated. A copy that
    // took over the allocation would show 15 instead of the 10 expected below.
    a.SetData(x.data(), 10, eLxByteArrayOpAppend, eLxByteArrayAllocIncrement);
    a.SetCurrentOffset(3);

    CLxByteArray copy(a);
    EXPECT_EQ(Bytes(copy), x);
    EXPECT_EQ(copy.GetAllocated(), 10UL);
    EXPECT_EQ(copy.GetCurrentOffset(), 0UL);
    // Each array needs its own block, since a shared one would be freed twice.
    EXPECT_NE(copy.GetData(), a.GetData());
    // The copy has the source's increment.
    const unsigned char one = 1;
    // Eleven bytes are needed and 10 allocated, so (11 - 10) / 5 + 1 = 1 step of 5 gives 15. With
    // the default increment it would be 1034.
    copy.SetData(&one, 1, eLxByteArrayOpAppend, eLxByteArrayAllocIncrement);
    EXPECT_EQ(copy.GetAllocated(), 15UL);

    CLxByteArray target(7);
    // The target starts with a larger block and a nonzero offset, so the checks show that
    // assignment replaces both.
    target.SetData(Seq(50).data(), 50);
    target.SetCurrentOffset(20);
    target = a;
    EXPECT_EQ(Bytes(target), x);
    EXPECT_EQ(target.GetAllocated(), 10UL);
    EXPECT_EQ(target.GetCurrentOffset(), 0UL);

    CLxByteArray empty;
    // Assigning an empty array also drops the target's block instead of keeping it for reuse.
    target = empty;
    EXPECT_EQ(target.GetSize(), 0UL);
    EXPECT_EQ(target.GetData(), nullptr);
}

// Mended fault: operator= freed the target's block before reading the
// source, so assigning an array to itself emptied it.
TEST(CLxByteArray, SelfAssignmentKeepsTheBytes)
{
    const std::vector<unsigned char> x = Seq(12);
    CLxByteArray a(x.data(), 12, 1024);
    CLxByteArray& alias = a;
    a = alias;
    EXPECT_EQ(Bytes(a), x);
    EXPECT_EQ(a.GetAllocated(), 12UL);
}

// Mended fault: sizes whose arithmetic overflows (start + n, allocated +
// k * increment) wrapped to a small block that SetData then wrote past or
// took for a success. They are a failed growth: -3 for a reservation, -8 or
// -9 for data, and the array is unchanged.
TEST(CLxByteArray, SetDataTreatsAnOverflowingSizeAsAFailedGrowth)
{
    struct Row {
        const char* what;
        unsigned long increment;
        bool nullSource;
        unsigned long n;
        ELxByteArrayModeOp op;
        ELxByteArrayModeAlloc alloc;
        int result;
    };
    // The value 2^63 needs a 64-bit unsigned long.
    const unsigned long half = 1UL << 63;
    // Start is 16 for the appends, so 16 + (2^64 - 6) wraps to 10. With increment 2^63 + 8 the
    // shortfall takes 2 steps, whose product wraps to 16 and gives a 32-byte total. With increment
    // 2^63 the product wraps to 0. With increment 2^64 - 8, one step added to 16 wraps to 8. The
    // last row wraps nothing; its size simply can't be allocated.
    const Row rows[] = {
        {"start + n wraps, exact, data", 1024, false, ULONG_MAX - 5, eLxByteArrayOpAppend, eLxByteArrayAllocExact, -9},
        {"start + n wraps, exact, reservation", 1024, true, ULONG_MAX - 5, eLxByteArrayOpAppend, eLxByteArrayAllocExact, -3},
        {"start + n wraps, increment, reservation", 1024, true, ULONG_MAX - 5, eLxByteArrayOpAppend, eLxByteArrayAllocIncrement, -3},
        {"k * increment wraps, data", half + 8, false, half + 8, eLxByteArrayOpAppend, eLxByteArrayAllocIncrement, -9},
        {"k * increment wraps, reservation", half, true, half, eLxByteArrayOpAppend, eLxByteArrayAllocIncrement, -3},
        {"allocated + k * increment wraps, reservation", ULONG_MAX - 7, true, 1, eLxByteArrayOpAppend, eLxByteArrayAllocIncrement, -3},
        {"n too large for the allocator, reservation", 1024, true, ULONG_MAX, eLxByteArrayOpReplace, eLxByteArrayAllocExact, -3},
    };
    // The source is only ever read for the bytes that fit, here none; a
    // faulty wrap to a 32-byte block would read 16 of them.
    const std::vector<unsigned char> source = Seq(64);
    // The 16 bytes fill the block, so a failed growth leaves no room and data gives -9, not -8.
    // Starting at 50 makes them differ from the first bytes of the source.
    const std::vector<unsigned char> initial = Seq(16, 50);
    for (const Row& row : rows) {
        CLxByteArray a(initial.data(), 16, row.increment); // size 16, allocated 16
        void* before = a.GetData();
        EXPECT_EQ(a.SetData(row.nullSource ? nullptr : source.data(), row.n, row.op, row.alloc), row.result) << row.what;
        EXPECT_EQ(a.GetSize(), 16UL) << row.what;
        EXPECT_EQ(a.GetAllocated(), 16UL) << row.what;
        EXPECT_EQ(a.GetData(), before) << row.what;
        EXPECT_EQ(Bytes(a), initial) << row.what;
    }
}

// A source inside the array's own block stays readable when the block grows
// (ReAlloc frees the old block before SetData would copy from it).
TEST(CLxByteArray, AppendingItsOwnBytesGrowsSafely)
{
    struct Row { ELxByteArrayModeAlloc alloc; unsigned long offset; unsigned long n; std::vector<unsigned char> expected; };
    const Row rows[] = {
        {eLxByteArrayAllocExact, 0, 4, {1, 2, 3, 4, 1, 2, 3, 4}},
        {eLxByteArrayAllocIncrement, 1, 2, {1, 2, 3, 4, 2, 3}},
    };
    for (const Row& row : rows) {
        const std::vector<unsigned char> init = Seq(4);
        // The constructor allocates exactly 4 bytes, so both appends have to grow the block.
        CLxByteArray a(init.data(), 4, 1);
        // After the growing append this pointer refers to the old block and must not be used
        // again.
        const auto* src = static_cast<const unsigned char*>(a.GetData()) + row.offset;
        EXPECT_EQ(a.SetData(src, row.n, eLxByteArrayOpAppend, row.alloc), 0);
        EXPECT_EQ(Bytes(a), row.expected);
    }
    // In place, without growth: replace with an overlapping tail.
    const std::vector<unsigned char> init = Seq(6);
    CLxByteArray b(init.data(), 6, 1);
    // Bytes 2 to 5 move to positions 0 to 3, so source and target overlap at 2 and 3 and the copy
    // must tolerate that.
    EXPECT_EQ(b.SetData(static_cast<unsigned char*>(b.GetData()) + 2, 4), 0);
    EXPECT_EQ(Bytes(b), (std::vector<unsigned char>{3, 4, 5, 6}));
}

TEST(CLxByteArray, InitForgetsTheBlockWithoutFreeingIt)
{
    CLxByteArray a(Seq(8).data(), 8, 1024);
    // The pointer must be saved before Init, which leaves the array with no way to reach the
    // block.
    void* block = a.GetData();
    a.Init(0);
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.GetSize(), 0UL);
    EXPECT_EQ(a.GetAllocated(), 0UL);
    EXPECT_EQ(CLxAlloc::Size(block, 0), 8UL); // still valid: Init freed nothing
    // The test owns the block after Init and has to free it here; the array's own pointer is null
    // by now, so its destructor does not free this block again.
    CLxAlloc::Free(block);
}
