// Positioned reads and writes on every byte device: they reach the offset
// asked for without using or moving the device's position, so a format can
// mix them with seek and read.

#include "io/IoFileDevice.h"
#include "io/IoMemoryBuffer.h"
#include "io/IoMemoryDevice.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace {

using Zov::IoDevice;

// One kind of byte device together with a factory, so that each test starts from fresh data. The
// file uses folder, the fixed device uses block, and the memory buffer needs neither.
struct DeviceKind
{
    const char* name;
    // A device holding "0123456789", not open.
    std::function<std::unique_ptr<IoDevice>(const std::string& folder, std::array<char, 10>& block)> make;
    bool grows; // writes past the end extend the data
};

const DeviceKind kKinds[] = {
    {"File",
     [](const std::string& folder, std::array<char, 10>&) {
         const std::string path = folder + "/bytes.bin";
         // The temporary stream is destroyed at the end of this statement, which flushes and
         // closes the file before the device gets its path.
         std::ofstream(path, std::ios::binary) << "0123456789";
         return std::unique_ptr<IoDevice>(new Zov::IoFileDevice(path));
     },
     true},
    {"MemoryBuffer",
     [](const std::string&, std::array<char, 10>&) {
         return std::unique_ptr<IoDevice>(new Zov::IoMemoryBuffer(10, "0123456789"));
     },
     true},
    {"MemoryDevice",
     [](const std::string&, std::array<char, 10>& block) {
         // The device works on this block directly, so the block must outlive it.
         std::copy_n("0123456789", 10, block.begin());
         return std::unique_ptr<IoDevice>(new Zov::IoMemoryDevice(block.data(), block.size()));
     },
     false},
};

class PositionedTransfer : public ::testing::TestWithParam<DeviceKind>
{
protected:
    // Uses EXPECT_TRUE because the ASSERT macros need a function that returns void. A failed open
    // is recorded and the test goes on.
    std::unique_ptr<IoDevice> open(IoDevice::OpenMode mode)
    {
        auto device = GetParam().make(dir.path().string(), block);
        EXPECT_TRUE(device->open(mode));
        return device;
    }
    // As members of the fixture, dir and block live longer than the devices, which are local to
    // the test bodies.
    ZovTest::TempDir dir;
    std::array<char, 10> block{};
};

TEST_P(PositionedTransfer, ReadsLeaveThePositionAndEndFlagAlone)
{
    auto device = open(IoDevice::Read);
    device->seek(2, IoDevice::Begin);
    char buf[8] = {};
    // The offset counts from the start of the data, not from position 2, so the bytes are 567.
    EXPECT_EQ(device->readAt(5, buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "567");
    EXPECT_EQ(device->readAt(8, buf, 8), 2u) << "fewer bytes at the end";
    EXPECT_EQ(device->readAt(50, buf, 8), 0u);
    EXPECT_EQ(device->pos(), 2);
    EXPECT_FALSE(device->atEnd());

    char a[2], b[3];
    const iovec pieces[] = {{a, sizeof a}, {b, sizeof b}};
    // One read fills the pieces in turn: from offset 1, two bytes go to a and the next three to b.
    // The return value is the total.
    EXPECT_EQ(device->readPiecesAt(1, pieces, 2), 5u);
    EXPECT_EQ(std::string(a, 2) + std::string(b, 3), "12345");

    char c = 0;
    ASSERT_EQ(device->readData(&c, 1), 1u);
    EXPECT_EQ(c, '2') << "the stream read goes on where it was";
}

TEST_P(PositionedTransfer, WritesLandAtTheirOffsetAndReportWhatDoesNotFit)
{
    auto device = open(IoDevice::Read | IoDevice::Update);
    device->seek(1, IoDevice::Begin);
    EXPECT_EQ(device->writeAt(7, "ab", 2), 2u);
    EXPECT_EQ(device->pos(), 1);
    char buf[10] = {};
    ASSERT_EQ(device->readAt(0, buf, 10), 10u);
    EXPECT_EQ(std::string(buf, 10), "0123456ab9");

    // iovec holds a pointer to non-const memory, hence the casts on the literals.
    const iovec pieces[] = {{const_cast<char*>("xy"), 2}, {const_cast<char*>("z"), 1}};
    if (GetParam().grows) {
        // The data ends at 10, so writing three bytes at 12 leaves a gap at 10 and 11 and moves
        // the end to 15.
        EXPECT_EQ(device->writePiecesAt(12, pieces, 2), 3u);
        char tail[5] = {};
        ASSERT_EQ(device->readAt(10, tail, 5), 5u);
        EXPECT_EQ(std::string(tail, 5), std::string("\0\0xyz", 5)) << "the gap reads as zeros";
    } else {
        // 9 + 3 = 12 passes the end at 10. The stream write of this device returns a short count
        // in such a case, while the positioned write throws.
        EXPECT_THROW(device->writePiecesAt(9, pieces, 2), std::system_error) << "a fixed block cannot take it";
    }
}

TEST_P(PositionedTransfer, RefusesWhatTheModeOrArgumentsDoNotAllow)
{
    char buf[1] = {};
    {
        auto device = open(IoDevice::Read);
        EXPECT_THROW(device->writeAt(0, "a", 1), std::logic_error);
        // A call the mode forbids raises logic_error, whereas a bad offset raises system_error, so
        // callers can tell the two apart.
        EXPECT_THROW(device->readAt(-1, buf, 1), std::system_error);
    }
    // The fixed device is left out because it throws when opened for append and would not get as
    // far as the positioned calls.
    if (GetParam().grows) {
        auto device = open(IoDevice::Append);
        EXPECT_THROW(device->writeAt(0, "a", 1), std::logic_error) << "an append device writes at its end";
        EXPECT_THROW(device->readAt(0, buf, 1), std::logic_error);
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, PositionedTransfer, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
