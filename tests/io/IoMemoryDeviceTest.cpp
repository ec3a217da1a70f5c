// the fixed, caller-owned memory device.

#include "io/IoMemoryDevice.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

using Zov::IoDevice;
using Zov::IoMemoryDevice;

namespace {

// Checks both that f throws an E and that its text is the whole message. An exception of another
// type is left to gtest, which fails the test.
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

TEST(IoMemoryDevice, WritesAreClippedToTheBlock)
{
    char block[4] = {'.', '.', '.', '.'};
    IoMemoryDevice d(block, sizeof block);
    ASSERT_TRUE(d.open(IoDevice::Write));
    // Four of six bytes fit. The count returned is the only sign of the clipping; no exception is
    // raised.
    EXPECT_EQ(d.writeData("abcdef", 6), 4u);
    EXPECT_EQ(std::string(block, 4), "abcd");
    EXPECT_EQ(d.pos(), 4);
    EXPECT_EQ(d.size(), 4);
    // A position outside the block is accepted. The write there stores nothing and returns 0, and
    // the size stays 4 because the device cannot grow.
    d.seek(10, IoDevice::Begin);
    EXPECT_EQ(d.writeData("xy", 2), 0u);
    EXPECT_EQ(std::string(block, 4), "abcd");
    EXPECT_EQ(d.size(), 4);
    d.seek(2, IoDevice::Begin);
    // From offset 2 there is room for two of the three bytes, so Z is dropped.
    EXPECT_EQ(d.writeData("XYZ", 3), 2u);
    EXPECT_EQ(std::string(block, 4), "abXY");
}

// The caller owns the block and may write parts of it onto itself.
TEST(IoMemoryDevice, OverlappingCopiesWithinTheBlockMoveTheBytes)
{
    char block[8] = {'0', '1', '2', '3', '4', '5', '6', '7'};
    IoMemoryDevice d(block, sizeof block);
    ASSERT_TRUE(d.open(IoDevice::Read | IoDevice::Update));
    d.seek(2, IoDevice::Begin);
    // Bytes 0 to 5 go to 2 to 7. A forward byte copy would overwrite offset 2 before reading it
    // and give 01010101.
    EXPECT_EQ(d.writeData(block, 6), 6u);
    EXPECT_EQ(std::string(block, 8), "01012345");
    d.seek(1, IoDevice::Begin);
    // The overlap in the other direction: bytes 1 to 7 go to 0 to 6, and the last byte keeps its
    // old 5.
    EXPECT_EQ(d.readData(block, 7), 7u);
    EXPECT_EQ(std::string(block, 8), "10123455");
}

TEST(IoMemoryDevice, AppendModesRaiseIllegalMode)
{
    char block[4] = {};
    IoMemoryDevice d(block, sizeof block);
    // Appending needs room to grow, which a fixed block does not have. The open throws rather than
    // returning false, and the device stays closed.
    expectMessage<std::logic_error>([&] { d.open(IoDevice::Append); }, "illegal mode");
    expectMessage<std::logic_error>([&] { d.open(IoDevice::Append | IoDevice::Update); }, "illegal mode");
    EXPECT_FALSE(d.isOpen());
}

TEST(IoMemoryDevice, WriteOpenDoesNotEmptyTheBlock)
{
    char block[4] = {'a', 'b', 'c', 'd'};
    IoMemoryDevice d(block, sizeof block);
    // Update is what permits the read below. The position starts at 0, so all four old bytes come
    // back.
    ASSERT_TRUE(d.open(IoDevice::Write | IoDevice::Update));
    EXPECT_EQ(d.size(), 4);
    char buf[4];
    EXPECT_EQ(d.readData(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "abcd");
}

TEST(IoMemoryDevice, ReadsAtTheEnd)
{
    char block[10];
    for (int i = 0; i < 10; ++i)
        block[i] = char('0' + i);
    IoMemoryDevice d(block, sizeof block);
    ASSERT_TRUE(d.open(IoDevice::Read));
    d.seek(8, IoDevice::Begin);
    char buf[4];
    // 8 + 2 ends exactly at the size and leaves the flag false. The later request for 4 from the
    // same place gets 2 and sets it.
    EXPECT_EQ(d.readData(buf, 2), 2u);
    EXPECT_FALSE(d.atEnd());
    d.seek(8, IoDevice::Begin);
    EXPECT_EQ(d.readData(buf, 4), 2u);
    EXPECT_TRUE(d.atEnd());
    EXPECT_EQ(d.readData(buf, 4), 0u);
    // A seek relative to the end clears the flag as well; -2 from 10 gives 8.
    d.seek(-2, IoDevice::End);
    EXPECT_FALSE(d.atEnd());
    EXPECT_EQ(d.pos(), 8);
    EXPECT_EQ(d.readData(buf, SIZE_MAX), 2u); // no wrap of position + n
}

TEST(IoMemoryDevice, SeekErrors)
{
    char block[4] = {};
    IoMemoryDevice d(block, sizeof block);
    ASSERT_TRUE(d.open(IoDevice::Read));
    expectMessage<std::invalid_argument>([&] { d.seek(-1, IoDevice::Begin); }, "pos points before origin");
    expectMessage<std::invalid_argument>([&] { d.seek(0, IoDevice::Origin(7)); }, "origin is incorrect");
    // LONG_MAX itself is a valid position. One step further from there cannot be represented, so
    // it is refused instead of wrapping to a negative number.
    d.seek(LONG_MAX, IoDevice::Begin);
    expectMessage<std::invalid_argument>([&] { d.seek(1, IoDevice::Current); }, "pos is out of range");
    // Counts from the size and not from the far position left by the seek before: 4 + 5 = 9.
    d.seek(5, IoDevice::End);
    EXPECT_EQ(d.pos(), 9);
}

TEST(IoMemoryDevice, MapAndUnmap)
{
    char block[10] = {};
    IoMemoryDevice d(block, sizeof block);
    ASSERT_TRUE(d.open(IoDevice::Read));
    // The address lies in the caller's own block, so no copy is made and the block has to live as
    // long as the mapping is used.
    EXPECT_EQ(d.map(8, 2), block + 8);
    expectMessage<std::logic_error>([&] { d.map(8, 3); }, "cannot map beyond end");
    // 1 + SIZE_MAX wraps to 0 in size_t, so a check on the plain sum would let it pass.
    expectMessage<std::logic_error>([&] { d.map(1, SIZE_MAX); }, "cannot map beyond end");
    expectMessage<std::logic_error>([&] { d.map(-1, 1); }, "cannot map beyond end");
    // Offset 9 was not returned by map but lies inside the block, and that is what counts; 10 is
    // one past its last byte.
    EXPECT_NO_THROW(d.unmap(block + 9));
    expectMessage<std::logic_error>([&] { d.unmap(block + 10); }, "invalid address");
}

TEST(IoMemoryDevice, SetDataReplacesTheBlockAndKeepsThePosition)
{
    char a[4] = {'a', 'a', 'a', 'a'};
    char b[8] = {'0', '1', '2', '3', '4', '5', '6', '7'};
    IoMemoryDevice d(a, sizeof a);
    EXPECT_EQ(d.data(), static_cast<void*>(a));
    ASSERT_TRUE(d.open(IoDevice::Read));
    char buf[8];
    // Eight bytes are asked for and four exist, so the position is 4 and the flag is set when the
    // block is exchanged.
    d.readData(buf, 8);
    ASSERT_TRUE(d.atEnd());
    d.setData(b, sizeof b);
    EXPECT_FALSE(d.atEnd());
    EXPECT_EQ(d.pos(), 4);
    EXPECT_EQ(d.size(), 8);
    // Position 4 is carried over into the new block, which leaves 8 - 4 = 4 bytes and skips 0123.
    EXPECT_EQ(d.readData(buf, 8), 4u);
    EXPECT_EQ(std::string(buf, 4), "4567");
}

TEST(IoMemoryDevice, DefaultDeviceIsEmpty)
{
    IoMemoryDevice d;
    // Without a block the data is null and the size 0. Opening still succeeds; a read then returns
    // 0 and sets the flag, and a write stores nothing.
    EXPECT_EQ(d.data(), nullptr);
    EXPECT_EQ(d.size(), 0);
    ASSERT_TRUE(d.open(IoDevice::Read | IoDevice::Update));
    char c;
    EXPECT_EQ(d.readData(&c, 1), 0u);
    EXPECT_TRUE(d.atEnd());
    EXPECT_EQ(d.writeData("x", 1), 0u);
}

} // namespace
