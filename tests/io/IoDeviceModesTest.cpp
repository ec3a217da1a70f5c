// one table of open modes x device kinds.

#include "io/IoFileDevice.h"
#include "io/IoMemoryBuffer.h"
#include "io/IoMemoryDevice.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

using Zov::IoBaseDevice;
using Zov::IoDevice;

namespace {

enum class Kind { File, MemoryBuffer, MemoryDevice };
// Refused means open() returns false; Raises means it throws a logic_error reading "illegal mode".
// In each of these two cases the device must stay closed.
enum class Outcome { Accepted, Refused, Raises };

const char* kindName(Kind k)
{
    switch (k) {
    case Kind::File: return "File";
    case Kind::MemoryBuffer: return "MemoryBuffer";
    case Kind::MemoryDevice: return "MemoryDevice";
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return "?";
}

// The mode is a plain int so that the table can hold values that name no valid combination, such
// as 0x201 or -1. The three flags are compared only for kinds whose outcome is Accepted.
struct ModeRow
{
    int mode;
    Outcome file, buffer, memory; // per device kind
    bool readible, writable, truncated; // when accepted
};

// Short names keep the columns of the table narrow. The kinds differ in just two rows, 0x004 and
// 0x104: the memory device raises on append, while the other two accept it.
constexpr Outcome A = Outcome::Accepted, R = Outcome::Refused, X = Outcome::Raises;

// clang-format off
const ModeRow kModes[] = {
    // mode    file buffer memory  readible writable truncated
    {0x000,    R,   R,     R,      false,   false,   false},
    {0x001,    A,   A,     A,      true,    false,   false},
    {0x002,    A,   A,     A,      false,   true,    true},
    {0x004,    A,   A,     X,      false,   true,    false},
    {0x101,    A,   A,     A,      true,    true,    false},
    {0x102,    A,   A,     A,      true,    true,    true},
    {0x104,    A,   A,     X,      true,    true,    false},
    {0x003,    R,   R,     R,      false,   false,   false},
    {0x006,    R,   R,     R,      false,   false,   false},
    {0x007,    R,   R,     R,      false,   false,   false},
    {0x010,    R,   R,     R,      false,   false,   false},
    {0x011,    R,   R,     R,      false,   false,   false},
    {0x012,    R,   R,     R,      false,   false,   false},
    {0x014,    R,   R,     R,      false,   false,   false},
    {0x100,    R,   R,     R,      false,   false,   false},
    {0x103,    R,   R,     R,      false,   false,   false},
    {0x105,    R,   R,     R,      false,   false,   false},
    {0x110,    R,   R,     R,      false,   false,   false},
    {0x111,    R,   R,     R,      false,   false,   false},
    {0x112,    R,   R,     R,      false,   false,   false},
    {0x114,    R,   R,     R,      false,   false,   false},
    {0x201,    R,   R,     R,      false,   false,   false},
    {-1,       R,   R,     R,      false,   false,   false},
};
// clang-format on

class ModeTable : public ::testing::Test
{
protected:
    // Returns a new, closed device over ten bytes of content. The file and the buffer hold the
    // digits, the memory device the fixture's block, so tests that run over all kinds can rely on
    // the size but not on the bytes.
    std::unique_ptr<IoBaseDevice> make(Kind kind)
    {
        switch (kind) {
        case Kind::File: {
            // A fresh existing file for every row, so Read modes can open it.
            const std::string name = dir.file("modes.bin");
            // "wb" empties the file first, so each call restores the ten digits even after an
            // earlier row truncated or overwrote it.
            FILE* f = std::fopen(name.c_str(), "wb");
            std::fputs("0123456789", f);
            // Closing writes out stdio's buffer; until then the digits might not be in the file
            // that the device opens.
            std::fclose(f);
            return std::make_unique<Zov::IoFileDevice>(name);
        }
        case Kind::MemoryBuffer:
            // The length is given as 10, which leaves out the literal's terminating NUL.
            return std::make_unique<Zov::IoMemoryBuffer>(10, "0123456789");
        case Kind::MemoryDevice:
            return std::make_unique<Zov::IoMemoryDevice>(block, sizeof block);
        }
        return nullptr;
    }

    // The file devices of a test share one name in this directory. The loops therefore drop each
    // device at the end of its pass, before the next make() rewrites the file.
    ZovTest::TempDir dir;
    // Handed to the memory device by address; as a member of the fixture it outlives the devices,
    // which are locals of the test bodies.
    char block[10] = {};
};

// Runs 23 modes against three kinds, 69 opens in all, each on a new device so that no earlier
// outcome can influence the next.
TEST_F(ModeTable, OpenAcceptsExactlyTheListedCombinations)
{
    for (const ModeRow& row : kModes) {
        for (Kind kind : {Kind::File, Kind::MemoryBuffer, Kind::MemoryDevice}) {
            // The mode prints in hex as in the table; -1 appears as 0xffffffff.
            SCOPED_TRACE(::testing::Message() << kindName(kind) << " mode 0x" << std::hex << row.mode);
            const Outcome expected = kind == Kind::File ? row.file : kind == Kind::MemoryBuffer ? row.buffer : row.memory;
            auto dev = make(kind);
            const auto mode = IoDevice::OpenMode(row.mode);
            switch (expected) {
            case Outcome::Accepted:
                // A fatal check: if an accepted mode fails to open, the test ends here, since the
                // checks that follow would mean nothing on a closed device.
                ASSERT_TRUE(dev->open(mode));
                EXPECT_EQ(dev->openMode(), row.mode);
                EXPECT_TRUE(dev->isOpen());
                EXPECT_EQ(dev->isReadible(), row.readible);
                EXPECT_EQ(dev->isWritable(), row.writable);
                EXPECT_EQ(dev->isTruncated(), row.truncated);
                EXPECT_FALSE(dev->isSequential());
                dev->close();
                EXPECT_EQ(dev->openMode(), 0);
                break;
            case Outcome::Refused:
                EXPECT_FALSE(dev->open(mode));
                // A refusal must leave no trace of the mode that was asked for.
                EXPECT_EQ(dev->openMode(), 0);
                EXPECT_FALSE(dev->isOpen());
                break;
            case Outcome::Raises:
                try {
                    dev->open(mode);
                    // ADD_FAILURE records the failure without throwing, so the mode check below
                    // still runs.
                    ADD_FAILURE() << "open did not raise";
                } catch (const std::logic_error& e) {
                    EXPECT_STREQ(e.what(), "illegal mode");
                }
                EXPECT_EQ(dev->openMode(), 0);
                break;
            }
        }
    }
}

// The list mixes modes a closed device would accept with 0x0 and 0x11, which it would refuse by
// returning false. On an open device all of them raise the same message, so the test for "already
// open" comes before any look at the new mode.
TEST_F(ModeTable, SecondOpenRaisesAlreadyOpenAndKeepsTheFirstMode)
{
    for (Kind kind : {Kind::File, Kind::MemoryBuffer, Kind::MemoryDevice}) {
        SCOPED_TRACE(kindName(kind));
        auto dev = make(kind);
        ASSERT_TRUE(dev->open(IoDevice::Read));
        for (int mode : {0x0, 0x1, 0x2, 0x101, 0x11}) {
            try {
                dev->open(IoDevice::OpenMode(mode));
                ADD_FAILURE() << "open did not raise";
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "already open");
            }
            EXPECT_EQ(dev->openMode(), IoDevice::Read);
        }
    }
}

// Closing is tried before the first open, twice in a row, and again after a real open and close.
TEST_F(ModeTable, CloseOnAClosedDeviceDoesNothing)
{
    for (Kind kind : {Kind::File, Kind::MemoryBuffer, Kind::MemoryDevice}) {
        SCOPED_TRACE(kindName(kind));
        auto dev = make(kind);
        EXPECT_NO_THROW(dev->close());
        EXPECT_NO_THROW(dev->close());
        EXPECT_EQ(dev->openMode(), 0);
        // Read | Update, 0x101, is used because all three kinds accept it.
        ASSERT_TRUE(dev->open(IoDevice::Read | IoDevice::Update));
        dev->close();
        EXPECT_NO_THROW(dev->close());
        // Reopening with another accepted mode is allowed.
        EXPECT_TRUE(dev->open(IoDevice::Read));
    }
}

TEST_F(ModeTable, ClosedDeviceRaisesTheMisuseMessages)
{
    struct Row
    {
        const char* op;
        const char* message;
    };
    // Calls about state or position say only that the device is not open, while transfers name the
    // missing direction. map() counts as a read. The texts are the same for all three kinds.
    const Row rows[] = {
        {"atEnd", "device is not open"},
        {"pos", "device is not open"},
        {"seek", "device is not open"},
        {"readData", "device is not open for read"},
        {"writeData", "device is not open for write"},
        {"map", "device is not open for read"},
    };
    for (Kind kind : {Kind::File, Kind::MemoryBuffer, Kind::MemoryDevice}) {
        // One device serves all rows of its kind: each call is expected to raise, and the device
        // stays closed throughout.
        auto dev = make(kind);
        for (const Row& row : rows) {
            SCOPED_TRACE(::testing::Message() << kindName(kind) << " " << row.op);
            char buf[4];
            const std::string op = row.op;
            try {
                // The op's name selects the call. A name without a branch here runs no call and
                // ends at ADD_FAILURE, so a new table row cannot pass without its branch.
                if (op == "atEnd")
                    dev->atEnd();
                else if (op == "pos")
                    dev->pos();
                else if (op == "seek")
                    dev->seek(0, IoDevice::Begin);
                else if (op == "readData")
                    dev->readData(buf, 1);
                else if (op == "writeData")
                    dev->writeData(buf, 1);
                else if (op == "map")
                    dev->map(0, 1);
                ADD_FAILURE() << "no exception";
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), row.message);
            }
        }
    }
}

// For 0x104, Append | Update, both masks leave a bit set, so both directions work. For 0x4 the
// read mask leaves nothing, and readData must raise.
TEST_F(ModeTable, DirectionChecksFollowTheModeBits)
{
    // readData needs mode & 0x101, writeData mode & 0x106.
    const struct
    {
        int mode;
        bool canRead, canWrite;
    } rows[] = {
        {0x1, true, false},  {0x2, false, true},  {0x4, false, true},
        {0x101, true, true}, {0x102, true, true}, {0x104, true, true},
    };
    for (Kind kind : {Kind::File, Kind::MemoryBuffer, Kind::MemoryDevice}) {
        for (const auto& row : rows) {
            // The memory device raises on any mode with the Append bit, so 0x4 and 0x104 have no
            // open device to test.
            if (kind == Kind::MemoryDevice && (row.mode & IoDevice::Append))
                continue;
            SCOPED_TRACE(::testing::Message() << kindName(kind) << " mode 0x" << std::hex << row.mode);
            auto dev = make(kind);
            ASSERT_TRUE(dev->open(IoDevice::OpenMode(row.mode)));
            char c = 'x';
            // The write comes first so that the truncating modes have a byte to read back; on
            // opening, 0x2 and 0x102 leave the file empty.
            if (row.canWrite)
                EXPECT_EQ(dev->writeData(&c, 1), 1u);
            else
                EXPECT_THROW(dev->writeData(&c, 1), std::logic_error);
            // Puts the position back to the start, so the read begins on existing bytes whether or
            // not the write moved it.
            dev->seek(0, IoDevice::Begin);
            if (row.canRead)
                EXPECT_NO_THROW(dev->readData(&c, 1));
            else
                EXPECT_THROW(dev->readData(&c, 1), std::logic_error);
        }
    }
}

} // namespace
