// the growable memory buffer.

#include "io/IoMemoryBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

using Zov::IoDevice;
using Zov::IoMemoryBuffer;

namespace {

// The array has 11 bytes with its terminator, so the tests pass the length 10 themselves.
const char kTen[] = "0123456789";

// Takes the length from size() and not from a terminator, so zero bytes inside the buffer take
// part in the comparisons.
std::string contents(const IoMemoryBuffer& b)
{
    return std::string(b.data(), size_t(b.size()));
}

// Fails when f returns normally and when the text differs from the whole message. An exception
// that is not an E passes through and gtest reports it as a failure of the test.
template <typename E, typename F>
void expectMessage(F&& f, const char* message)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected \"" << message << "\"";
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

TEST(IoMemoryBuffer, ShortReadAtTheEndSetsAtEndAndTheNextReturnsZero)
{
    IoMemoryBuffer b(10, kTen);
    ASSERT_TRUE(b.open(IoDevice::Read));
    b.seek(8, IoDevice::Begin);
    char buf[4] = {};
    // 8 + 4 goes past the end at 10, so two bytes are copied and the position stops at 10. It is
    // the short count that turns atEnd true.
    EXPECT_EQ(b.readData(buf, 4), 2u);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_TRUE(b.atEnd());
    EXPECT_EQ(b.pos(), 10);
    EXPECT_EQ(b.readData(buf, 4), 0u);
    EXPECT_TRUE(b.atEnd());
    // A seek clears the flag, even though no read has succeeded since.
    b.seek(0, IoDevice::Begin);
    EXPECT_FALSE(b.atEnd());
}

TEST(IoMemoryBuffer, ReadingExactlyToTheEndLeavesAtEndFalse)
{
    IoMemoryBuffer b(10, kTen);
    ASSERT_TRUE(b.open(IoDevice::Read));
    b.seek(8, IoDevice::Begin);
    char buf[2];
    // The flag records a request for more than was left, not a position equal to the size: 8 + 2 =
    // 10 takes the last byte and leaves it false, as feof does in C.
    EXPECT_EQ(b.readData(buf, 2), 2u);
    EXPECT_FALSE(b.atEnd());
}

TEST(IoMemoryBuffer, SeekTable)
{
    // Each row seeks to start from Begin, then applies offset with origin. Begin, Current and End
    // count from 0, from start and from the size 10, so 5 from End gives 15 and -11 falls before
    // the first byte. Positions past the end are accepted.
    struct Row
    {
        long start;
        long offset;
        int origin;
        long expected;      // -1: raises
        const char* message; // when raising
    };
    // The range errors are told apart by direction. LONG_MAX + 1 cannot be represented and is out
    // of range, while 5 + LONG_MIN can be represented and is simply negative, so it counts as
    // before the origin.
    const Row rows[] = {
        {0, 0, IoDevice::Begin, 0, nullptr},
        {3, 4, IoDevice::Current, 7, nullptr},
        {3, -3, IoDevice::Current, 0, nullptr},
        {0, 5, IoDevice::End, 15, nullptr},
        {0, -10, IoDevice::End, 0, nullptr},
        {0, 100, IoDevice::Begin, 100, nullptr},
        {0, -1, IoDevice::Begin, -1, "pos points before origin"},
        {3, -4, IoDevice::Current, -1, "pos points before origin"},
        {0, -11, IoDevice::End, -1, "pos points before origin"},
        {0, 0, 3, -1, "origin is incorrect"},
        {0, 0, -1, -1, "origin is incorrect"},
        // Mend: no wrap. LONG_MAX + 1 from the current position overflows.
        {LONG_MAX, 1, IoDevice::Current, -1, "pos is out of range"},
        {0, LONG_MAX, IoDevice::End, -1, "pos is out of range"},
        {5, LONG_MIN, IoDevice::Current, -1, "pos points before origin"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.start << " " << r.offset << " " << r.origin);
        IoMemoryBuffer b(10, kTen);
        ASSERT_TRUE(b.open(IoDevice::Read));
        b.seek(r.start, IoDevice::Begin);
        if (r.expected >= 0) {
            b.seek(r.offset, IoDevice::Origin(r.origin));
            EXPECT_EQ(b.pos(), r.expected);
        } else {
            expectMessage<std::invalid_argument>([&] { b.seek(r.offset, IoDevice::Origin(r.origin)); }, r.message);
            // A refused seek must leave the position where the first seek put it.
            EXPECT_EQ(b.pos(), r.start);
        }
    }
}

TEST(IoMemoryBuffer, WritingPastTheEndGrowsWithAZeroGap)
{
    IoMemoryBuffer b(10, kTen);
    ASSERT_TRUE(b.open(IoDevice::Read | IoDevice::Update));
    b.seek(5, IoDevice::End);
    EXPECT_EQ(b.pos(), 15);
    // The write starts at 10 + 5 = 15 and ends at 18. Offsets 10 to 14 were never written and must
    // read as zeros, not as leftover memory.
    EXPECT_EQ(b.writeData("abc", 3), 3u);
    EXPECT_EQ(b.size(), 18);
    EXPECT_EQ(b.pos(), 18);
    // The length 18 is spelled out because the literal holds zero bytes, at which a plain C string
    // would end.
    EXPECT_EQ(contents(b), std::string("0123456789\0\0\0\0\0abc", 18));
}

TEST(IoMemoryBuffer, AppendWritesNeverLandBeforeTheSizeAtOpen)
{
    IoMemoryBuffer b(10, kTen);
    ASSERT_TRUE(b.open(IoDevice::Append));
    // Opening for append leaves the position at 0; it is the write that moves to the append base.
    EXPECT_EQ(b.pos(), 0);
    b.seek(0, IoDevice::Begin);
    // Asked to write at 0, the device lifts the write to 10, so it ends at 12 and the old digits
    // stay.
    EXPECT_EQ(b.writeData("AB", 2), 2u);
    EXPECT_EQ(contents(b), "0123456789AB");
    EXPECT_EQ(b.pos(), 12);
    // The append base is the size at open (10), not the current size (12).
    b.seek(0, IoDevice::Begin);
    // Lifted to 10 again, CD replaces AB and the size stays 12. With the current size as base the
    // result would end in ABCD.
    EXPECT_EQ(b.writeData("CD", 2), 2u);
    EXPECT_EQ(contents(b), "0123456789CD");
}

TEST(IoMemoryBuffer, AppendUpdateReadsFromTheStart)
{
    IoMemoryBuffer b(10, kTen);
    ASSERT_TRUE(b.open(IoDevice::Append | IoDevice::Update));
    char buf[3];
    EXPECT_EQ(b.readData(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "012");
    // The read left the position at 3, yet the byte lands at 10: the append base applies to
    // writes, while reads use the position as it is.
    EXPECT_EQ(b.writeData("x", 1), 1u);
    EXPECT_EQ(contents(b), "0123456789x");
}

TEST(IoMemoryBuffer, WriteEmptiesAndReadReadsWhatWasWritten)
{
    IoMemoryBuffer b(10, kTen);
    ASSERT_TRUE(b.open(IoDevice::Write));
    // Opening with Write drops the ten old bytes, unlike the fixed memory device, whose block
    // keeps its contents.
    EXPECT_EQ(b.size(), 0);
    EXPECT_EQ(b.writeData("hello", 5), 5u);
    b.close();
    EXPECT_EQ(b.size(), 5); // bytes survive close
    ASSERT_TRUE(b.open(IoDevice::Read));
    char buf[8];
    // Eight bytes are asked for and five are stored, so the count returned is 5 and the rest of
    // buf is not looked at.
    EXPECT_EQ(b.readData(buf, 8), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
}

TEST(IoMemoryBuffer, WriteOpenKeepsTheCapacity)
{
    // Sized first, filled later: the Qv5 chunk map relies on no reallocation.
    IoMemoryBuffer b(100, nullptr);
    // Taken before the open, which sets the size to 0 but must keep the storage. The write of 100
    // bytes then fits in place and the address is the same; a pointer into the data taken earlier
    // would otherwise dangle.
    const char* before = b.data();
    ASSERT_TRUE(b.open(IoDevice::Write));
    char chunk[100];
    std::memset(chunk, 'c', sizeof chunk);
    EXPECT_EQ(b.writeData(chunk, sizeof chunk), 100u);
    EXPECT_EQ(b.data(), before);
}

TEST(IoMemoryBuffer, PositionSurvivesClose)
{
    IoMemoryBuffer b(10, kTen);
    ASSERT_TRUE(b.open(IoDevice::Read));
    b.seek(4, IoDevice::Begin);
    b.close();
    // Reopening resets it (Read: position 0), but setData does not.
    ASSERT_TRUE(b.open(IoDevice::Read));
    b.seek(7, IoDevice::Begin);
    // The new data is shorter than the position, which stays at 7 although the size is now 3. Code
    // that replaces the data has to seek before it reads.
    b.setData(3, "xyz");
    EXPECT_EQ(b.pos(), 7);
    EXPECT_EQ(b.size(), 3);
}

TEST(IoMemoryBuffer, ConstructorsAndSetDataCopy)
{
    Zov::ByteBuffer v{'a', 'b', 'c'};
    IoMemoryBuffer fromConst(v);
    // std::move only permits a move. The constructor must still copy, because v is checked and
    // used again below.
    IoMemoryBuffer fromTemp(std::move(v));
    EXPECT_EQ(contents(fromConst), "abc");
    EXPECT_EQ(contents(fromTemp), "abc");
    EXPECT_EQ(v.size(), 3u); // the argument keeps its bytes
    EXPECT_FALSE(fromTemp.isOpen());

    IoMemoryBuffer b;
    EXPECT_EQ(b.size(), 0);
    b.setData(v);
    EXPECT_EQ(contents(b), "abc");
    Zov::ByteBuffer w{'x'};
    // The same rule for setData: w keeps its one byte although it was passed as an rvalue.
    b.setData(std::move(w));
    EXPECT_EQ(contents(b), "x");
    EXPECT_EQ(w.size(), 1u);
    // A null source with a length sets the size; the test looks at the size alone and not at the
    // bytes.
    b.setData(4, nullptr);
    EXPECT_EQ(b.size(), 4);
    // A length of 0 empties the buffer even when the source is not null.
    b.setData(0, kTen);
    EXPECT_EQ(b.size(), 0);
}

TEST(IoMemoryBuffer, SetDataClearsAtEnd)
{
    IoMemoryBuffer b(2, "ab");
    ASSERT_TRUE(b.open(IoDevice::Read));
    char buf[4];
    // Asking for 4 of 2 bytes sets the flag and leaves the position at 2. After setData four bytes
    // are held, so the old flag would be wrong.
    b.readData(buf, 4);
    ASSERT_TRUE(b.atEnd());
    b.setData(4, "abcd");
    EXPECT_FALSE(b.atEnd());
}

TEST(IoMemoryBuffer, MapAndUnmapTable)
{
    struct Row
    {
        long offset;
        size_t length;
        bool ok;
    };
    // A range may end exactly at the size: 8 + 2 = 10 passes, and so does an empty range at 10. 8
    // + 3 = 11 and an empty range at 11 are refused. As size_t sums, 1 + SIZE_MAX and 2 +
    // (SIZE_MAX - 1) both wrap to 0 and would look valid.
    const Row rows[] = {
        {0, 10, true},
        {8, 2, true},
        {10, 0, true},
        {8, 3, false},
        {11, 0, false},
        {-1, 1, false},
        // Mend: offset + length must not wrap round to something small.
        {1, SIZE_MAX, false},
        {2, SIZE_MAX - 1, false},
        {LONG_MAX, 2, false},
    };
    IoMemoryBuffer b(10, kTen);
    ASSERT_TRUE(b.open(IoDevice::Read));
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.offset << "+" << r.length);
        if (r.ok)
            EXPECT_EQ(b.map(r.offset, r.length), b.data() + r.offset);
        else
            expectMessage<std::logic_error>([&] { b.map(r.offset, r.length); }, "cannot map beyond end");
    }
    EXPECT_NO_THROW(b.unmap(b.data()));
    // The address need not be one that map returned; it has to lie inside the data. Offset 9 is
    // the last byte, and 10 is refused below although map gives that address for an empty range.
    EXPECT_NO_THROW(b.unmap(b.data() + 9));
    expectMessage<std::logic_error>([&] { b.unmap(b.data() + 10); }, "invalid address");
    expectMessage<std::logic_error>([&] { b.unmap(b.data() - 1); }, "invalid address");
    expectMessage<std::logic_error>([&] { b.unmap(nullptr); }, "invalid address");
}

TEST(IoMemoryBuffer, MapNeedsAReadableMode)
{
    IoMemoryBuffer b(10, kTen);
    // Append without Update gives no read access, so map and unmap are refused for the mode
    // although the range and the address are good ones.
    ASSERT_TRUE(b.open(IoDevice::Append));
    expectMessage<std::logic_error>([&] { b.map(0, 1); }, "device is not open for read");
    expectMessage<std::logic_error>([&] { b.unmap(b.data()); }, "device is not open for read");
}

TEST(IoMemoryBuffer, HugeReadCountDoesNotWrap)
{
    // position + n wraps for n near SIZE_MAX; only the 2 bytes left may be copied.
    IoMemoryBuffer b(10, kTen);
    ASSERT_TRUE(b.open(IoDevice::Read));
    b.seek(8, IoDevice::Begin);
    char buf[2];
    // 8 + SIZE_MAX wraps to 7, which would pass as an end inside the buffer. The bound that holds
    // is 10 - 8 = 2, and buf has room for no more.
    EXPECT_EQ(b.readData(buf, SIZE_MAX), 2u);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_TRUE(b.atEnd());
}

TEST(IoMemoryBuffer, ReadsFarPastTheEndReturnZero)
{
    IoMemoryBuffer b(10, kTen);
    ASSERT_TRUE(b.open(IoDevice::Read));
    // The seek itself is allowed, so the read has to cope with a position beyond the size, where
    // size minus position is negative and would be huge as an unsigned count.
    b.seek(LONG_MAX, IoDevice::Begin);
    char c;
    EXPECT_EQ(b.readData(&c, 1), 0u);
    EXPECT_TRUE(b.atEnd());
}

TEST(IoMemoryBuffer, WriteWhoseEndOverflowsRaisesLengthError)
{
    IoMemoryBuffer b(10, kTen);
    ASSERT_TRUE(b.open(IoDevice::Read | IoDevice::Update));
    b.seek(LONG_MAX, IoDevice::Begin);
    // An end of LONG_MAX + 2 cannot be represented. The write has to throw before it touches the
    // data, so the size is still 10 afterwards.
    EXPECT_THROW(b.writeData("ab", 2), std::length_error);
    EXPECT_EQ(b.size(), 10);
}

TEST(IoMemoryBuffer, ReadAndWriteClearAtEnd)
{
    IoMemoryBuffer b(2, "ab");
    ASSERT_TRUE(b.open(IoDevice::Read | IoDevice::Update));
    char buf[4];
    b.readData(buf, 4);
    ASSERT_TRUE(b.atEnd());
    // The position is 2 after the short read, so this write extends the buffer by one byte and
    // clears the flag.
    b.writeData("c", 1);
    EXPECT_FALSE(b.atEnd());
}

// Bytes taken from the buffer itself (through data() or map()) may be written
// back to it: growing the buffer moves its data, and the source range may
// overlap the destination.
TEST(IoMemoryBuffer, WritingItsOwnBytesCopiesThemFirst)
{
    // n bytes from offset from of the buffer's own data are written at seekTo. In the row {2, 0,
    // 8} bytes 0 to 7 go to 2 to 9; a plain forward copy would read bytes it had just overwritten
    // and repeat 01 to the end. In {12, 8, 2} the gap at 10 and 11 is filled with zeros before 89.
    struct Row { long seekTo; long from; size_t n; std::string result; };
    const Row rows[] = {
        {10, 0, 10, "01234567890123456789"}, // grows: the old storage is released
        {12, 8, 2, std::string("0123456789\0\0" "89", 14)},
        {2, 0, 8, "0101234567"},             // overlapping, no growth
        {0, 2, 8, "2345678989"},
    };
    for (const Row& row : rows) {
        IoMemoryBuffer b(10, kTen);
        ASSERT_TRUE(b.open(IoDevice::Read | IoDevice::Update));
        b.seek(row.seekTo, IoDevice::Begin);
        EXPECT_EQ(b.writeData(b.data() + row.from, row.n), row.n);
        EXPECT_EQ(contents(b), row.result) << row.seekTo << " " << row.from;
    }
    IoMemoryBuffer set(4, "abcd");
    // setData has the same duty: the source starts at offset 1 of the very storage that is being
    // replaced.
    set.setData(3, set.data() + 1);
    EXPECT_EQ(contents(set), "bcd");
}

} // namespace
