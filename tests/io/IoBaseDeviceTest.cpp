// the base device's own behaviour, through a minimal device and
// through the memory buffer.

#include "io/IoBaseDevice.h"
#include "io/IoMemoryBuffer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

using Zov::IoDevice;

namespace {

// The smallest device: the base Impl plus a fixed one-byte answer.
class OneByteDevice : public Zov::IoBaseDevice
{
public:
    using IoBaseDevice::setOpenMode;
    // None of these overrides looks at the open mode, so what the tests see of modes comes from
    // IoBaseDevice alone.
    bool atEnd() const override { return false; }
    long pos() const override { return 0; }
    void seek(long, Origin) override {}
    long size() override { return 1; }
    // A request for 0 bytes touches nothing, so dst may then be null; any larger request still
    // delivers one byte.
    size_t readData(void* dst, size_t n) override
    {
        if (n)
            *static_cast<char*>(dst) = 'q';
        return n ? 1 : 0;
    }
    size_t writeData(const void*, size_t n) override { return n ? 1 : 0; }
    char* map(long, size_t) override { return nullptr; }
    void unmap(void*) override {}
};

// Checked when the test is compiled: making the device copyable breaks the build, not a test run.
static_assert(!std::is_copy_constructible<Zov::IoBaseDevice>::value, "devices own their state");

TEST(IoBaseDevice, BaseOpenWithZeroReturnsFalseAndStaysClosed)
{
    OneByteDevice dev;
    EXPECT_FALSE(dev.open(IoDevice::OpenMode(0)));
    EXPECT_FALSE(dev.isOpen());
    EXPECT_EQ(dev.openMode(), 0);
}

// 0x11 is Read | Text, which the file and memory devices refuse. The base tests only for zero, so
// the choice of valid combinations is left to the derived devices.
TEST(IoBaseDevice, BaseOpenStoresAnyNonZeroModeAndRefusesASecondOpen)
{
    OneByteDevice dev;
    EXPECT_TRUE(dev.open(IoDevice::OpenMode(0x11)));
    EXPECT_EQ(dev.openMode(), 0x11);
    try {
        dev.open(IoDevice::Read);
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "already open");
    }
    // The failed second open must not replace the stored mode with Read.
    EXPECT_EQ(dev.openMode(), 0x11);
    dev.close();
    EXPECT_EQ(dev.openMode(), 0);
}

// 0x7 sets Read, Write and Append together; the Write bit alone makes isTruncated() true.
TEST(IoBaseDevice, SetOpenModeStoresWithoutTest)
{
    OneByteDevice dev;
    dev.setOpenMode(IoDevice::OpenMode(0x7));
    EXPECT_EQ(dev.openMode(), 0x7);
    EXPECT_TRUE(dev.isReadible());
    EXPECT_TRUE(dev.isTruncated());
}

TEST(IoBaseDevice, ModeTestsFollowTheBits)
{
    struct Row
    {
        int mode;
        bool open, readible, writable, truncated;
    };
    // Readible follows mode & 0x101, writable mode & 0x106 and truncated the bit 0x2. Update
    // alone, 0x100, therefore counts as both readible and writable.
    const Row rows[] = {
        {0x0, false, false, false, false},  {0x1, true, true, false, false},
        {0x2, true, false, true, true},     {0x4, true, false, true, false},
        {0x101, true, true, true, false},   {0x102, true, true, true, true},
        {0x104, true, true, true, false},   {0x100, true, true, true, false},
    };
    for (const Row& r : rows) {
        // The trace prints the mode in decimal, so a failure at 0x101 is labelled 257.
        SCOPED_TRACE(r.mode);
        OneByteDevice dev;
        dev.setOpenMode(IoDevice::OpenMode(r.mode));
        EXPECT_EQ(dev.isOpen(), r.open);
        EXPECT_EQ(dev.isReadible(), r.readible);
        EXPECT_EQ(dev.isWritable(), r.writable);
        EXPECT_EQ(dev.isTruncated(), r.truncated);
        EXPECT_FALSE(dev.isSequential());
    }
}

TEST(IoBaseDevice, GetCharAtTheEndReturnsFalseAndStoresZero)
{
    Zov::IoMemoryBuffer buf(2, "ab");
    ASSERT_TRUE(buf.open(IoDevice::Read));
    char c = 'x';
    EXPECT_TRUE(buf.getChar(&c));
    EXPECT_EQ(c, 'a');
    EXPECT_TRUE(buf.getChar(&c));
    EXPECT_EQ(c, 'b');
    // Reset to a non-zero value, so that the zero found below must have been stored by the failing
    // call.
    c = 'x';
    EXPECT_FALSE(buf.getChar(&c));
    EXPECT_EQ(c, '\0');
}

// The first call drops 'a' but still moves the position, so the next one delivers 'b'. At the end
// a null target gets false like any other.
TEST(IoBaseDevice, GetCharWithNullStillConsumesAByte)
{
    Zov::IoMemoryBuffer buf(2, "ab");
    ASSERT_TRUE(buf.open(IoDevice::Read));
    EXPECT_TRUE(buf.getChar(nullptr));
    EXPECT_EQ(buf.pos(), 1);
    char c = 0;
    EXPECT_TRUE(buf.getChar(&c));
    EXPECT_EQ(c, 'b');
    EXPECT_FALSE(buf.getChar(nullptr));
}

// A NUL counts as a byte like any other: two calls give a size of 2.
TEST(IoBaseDevice, PutCharWritesOneByte)
{
    Zov::IoMemoryBuffer buf;
    ASSERT_TRUE(buf.open(IoDevice::Write));
    EXPECT_TRUE(buf.putChar('\0'));
    EXPECT_TRUE(buf.putChar('z'));
    EXPECT_EQ(buf.size(), 2);
    EXPECT_EQ(buf.data()[0], '\0');
    EXPECT_EQ(buf.data()[1], 'z');
}

TEST(IoBaseDevice, OpenModeFlagsCombineToTheEnumType)
{
    // As a constexpr of the enum type, this compiles only while operator| is itself constexpr and
    // returns OpenMode rather than int.
    constexpr IoDevice::OpenMode m = IoDevice::Write | IoDevice::Update;
    static_assert(m == 0x102, "Write|Update");
    static_assert(IoDevice::Read == 0x1 && IoDevice::Write == 0x2 && IoDevice::Append == 0x4 &&
                      IoDevice::Text == 0x10 && IoDevice::Update == 0x100,
                  "documented open-mode values");
    static_assert(IoDevice::Begin == 0 && IoDevice::Current == 1 && IoDevice::End == 2, "whence values");
    static_assert(sizeof(IoDevice::OpenMode) == 4, "a 32-bit int");
    // The checks above run at compile time; reaching this line is the whole result.
    SUCCEED();
}

} // namespace
