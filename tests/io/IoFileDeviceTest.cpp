// the file device, in a temporary directory.

#include "io/IoFileDevice.h"
#include "io/IoMemoryBuffer.h"
#include "io/StringConversions.h"
#include "TempDir.h"
#include "support/ChildProcess.h"
#include "support/FileSizeLimit.h"
#include "support/NoFallocate.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using Zov::IoDevice;
using Zov::IoFileDevice;

namespace {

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

template <typename F>
void expectErrno(F&& f, int error)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected errno " << error;
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(error, std::generic_category())) << e.what();
    }
}

void writeFile(const std::string& name, const std::string& bytes)
{
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& name)
{
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
}

class FileDevice : public ::testing::Test
{
protected:
    ZovTest::TempDir dir;
};

// Each accepted mode behaves as its stdio mode string says.
TEST_F(FileDevice, ModeStringsBehaveAsStdio)
{
    struct Row
    {
        int mode;
        bool createsMissing;  // opening a missing file creates it
        std::string afterOpen;   // file bytes right after opening "0123456789"
        std::string afterWrite;  // after seek(0) and writing "AB"
    };
    const Row rows[] = {
        {0x1, false, "0123456789", ""},
        {0x2, true, "", "AB"},
        {0x4, true, "0123456789", "0123456789AB"},
        {0x101, false, "0123456789", "AB23456789"},
        {0x102, true, "", "AB"},
        {0x104, true, "0123456789", "0123456789AB"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "mode 0x" << std::hex << r.mode);
        const std::string name = dir.file("mode.bin");
        ::unlink(name.c_str());
        {
            IoFileDevice missing(name);
            EXPECT_EQ(missing.open(IoDevice::OpenMode(r.mode)), r.createsMissing);
            missing.close();
            EXPECT_EQ(exists(name), r.createsMissing);
        }
        writeFile(name, "0123456789");
        IoFileDevice f(name);
        ASSERT_TRUE(f.open(IoDevice::OpenMode(r.mode)));
        EXPECT_EQ(readFile(name), r.afterOpen);
        if (f.isWritable()) {
            f.seek(0, IoDevice::Begin);
            EXPECT_EQ(f.writeData("AB", 2), 2u);
            f.close();
            EXPECT_FALSE(f.closeFailed());
            EXPECT_EQ(readFile(name), r.afterWrite);
        }
    }
}

// A program the host starts (fork, then exec) must not inherit the file,
// and with it a writer's lock: every mode opens close-on-exec, creating and
// truncating ones too.
TEST_F(FileDevice, EveryModeOpensCloseOnExec)
{
    const std::string name = dir.file("exec.bin");
    for (const int mode : {0x1, 0x2, 0x4, 0x101, 0x102, 0x104}) {
        SCOPED_TRACE(::testing::Message() << "mode 0x" << std::hex << mode);
        writeFile(name, "0123456789");
        IoFileDevice f(name);
        ASSERT_TRUE(f.open(IoDevice::OpenMode(mode)));
        EXPECT_NE(::fcntl(f.handle(), F_GETFD) & FD_CLOEXEC, 0);
    }
}

TEST_F(FileDevice, RefusedModesReturnFalse)
{
    const std::string name = dir.file("refused.bin");
    writeFile(name, "x");
    IoFileDevice f(name);
    for (int mode : {0x0, 0x10, 0x11, 0x12, 0x100, 0x110, 0x3, 0x105}) {
        SCOPED_TRACE(mode);
        EXPECT_FALSE(f.open(IoDevice::OpenMode(mode)));
        EXPECT_FALSE(f.isOpen());
    }
    EXPECT_FALSE(IoFileDevice(dir.file("missing.bin")).open(IoDevice::Read | IoDevice::Update));
    EXPECT_FALSE(IoFileDevice(dir.file("no/such/dir.bin")).open(IoDevice::Write));
    EXPECT_FALSE(IoFileDevice().open(IoDevice::Read)); // empty name
}

// Mend: a name holding a NUL opened the name cut at it, and a writer
// emptied that file.
TEST_F(FileDevice, ANameWithANulNamesNoFile)
{
    const std::string name = dir.file("cut.bin");
    writeFile(name, "kept");
    for (int mode : {IoDevice::Read, IoDevice::Write, IoDevice::Read | IoDevice::Update}) {
        SCOPED_TRACE(mode);
        IoFileDevice f(name + std::string("\0.x", 3));
        EXPECT_FALSE(f.open(IoDevice::OpenMode(mode)));
        EXPECT_FALSE(f.isOpen());
        EXPECT_EQ(readFile(name), "kept");
    }
}

TEST_F(FileDevice, SecondOpenRaisesAlreadyOpen)
{
    const std::string name = dir.file("twice.bin");
    writeFile(name, "x");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read));
    expectMessage<std::logic_error>([&] { f.open(IoDevice::Read); }, "already open");
    expectMessage<std::logic_error>([&] { f.open(IoDevice::OpenMode(0x11)); }, "already open");
    EXPECT_EQ(f.openMode(), IoDevice::Read);
}

// One writer per file: while one device holds a file open for writing, a
// second device's open for writing is refused (also in this process) with
// EWOULDBLOCK and leaves the file as it was (a truncating mode too); a
// reader opens and sees the first writer's bytes. The lock goes with the
// first writer's close, also when a mapping of the file outlives it.
TEST_F(FileDevice, ASecondWriterIsRefusedAndReadersAreNot)
{
    const std::string name = dir.file("held.bin");
    const int writers[] = {IoDevice::Write, IoDevice::Append, IoDevice::Read | IoDevice::Update,
                           IoDevice::Write | IoDevice::Update, IoDevice::Append | IoDevice::Update};
    for (const int first : writers) {
        writeFile(name, "0123456789");
        IoFileDevice holder(name);
        ASSERT_TRUE(holder.open(IoDevice::OpenMode(first)));
        const std::string held = readFile(name);
        for (const int second : writers) {
            SCOPED_TRACE(::testing::Message() << "0x" << std::hex << first << " then 0x" << second);
            IoFileDevice other(name);
            EXPECT_FALSE(other.open(IoDevice::OpenMode(second)));
            EXPECT_FALSE(other.isOpen());
            EXPECT_EQ(other.openError(), EWOULDBLOCK);
            EXPECT_EQ(readFile(name), held);
        }
        IoFileDevice reader(name);
        ASSERT_TRUE(reader.open(IoDevice::Read));
        EXPECT_EQ(reader.openError(), 0);
        holder.close();
        IoFileDevice next(name);
        EXPECT_TRUE(next.open(IoDevice::Read | IoDevice::Update));
    }
    // A mapping keeps the open file description, and with it the lock, alive
    // past fclose: the device's own next open for writing must not be refused.
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read | IoDevice::Update));
    char* p = f.map(0, 4);
    ASSERT_NE(p, nullptr);
    f.close();
    EXPECT_TRUE(f.open(IoDevice::Read | IoDevice::Update));
    f.close();
    f.unmap(p);
}

TEST_F(FileDevice, SizeAtAPositionKeepsThePosition)
{
    const std::string name = dir.file("size.bin");
    writeFile(name, "0123456789");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read));
    char buf[3];
    ASSERT_EQ(f.readData(buf, 3), 3u);
    EXPECT_EQ(f.size(), 10);
    EXPECT_EQ(f.pos(), 3);
    EXPECT_EQ(f.readData(buf, 1), 1u);
    EXPECT_EQ(buf[0], '3');
}

// The size counts every write, also those still in stdio's buffer: past
// the end, inside the data, after a gap, and in append mode.
TEST_F(FileDevice, SizeFollowsEveryWrite)
{
    const std::string name = dir.file("grow.bin");
    const struct
    {
        IoDevice::OpenMode mode;
        long seekTo; // -1: write at the current position
        const char* bytes;
        long size;
    } steps[] = {
        {IoDevice::OpenMode(IoDevice::Write | IoDevice::Update), -1, "", 0},
        {IoDevice::OpenMode(0), -1, "0123456789", 10},
        {IoDevice::OpenMode(0), 4, "ab", 10},
        {IoDevice::OpenMode(0), 20, "z", 21},
        {IoDevice::OpenMode(0), 0, "", 21},
        {IoDevice::Append, -1, "", 21},
        {IoDevice::OpenMode(0), 0, "tail", 25},
        {IoDevice::OpenMode(IoDevice::Read), -1, "", 25},
    };
    IoFileDevice f(name);
    for (const auto& step : steps) {
        if (step.mode != 0) {
            f.close();
            ASSERT_TRUE(f.open(step.mode));
        }
        if (step.seekTo >= 0)
            f.seek(step.seekTo, IoDevice::Begin);
        if (*step.bytes)
            f.writeData(step.bytes, std::strlen(step.bytes));
        EXPECT_EQ(f.size(), step.size) << step.bytes;
    }
    EXPECT_EQ(readFile(name).size(), 25u);
}

// readAt reads at an absolute offset without moving the stream, and sees
// bytes still waiting in stdio's buffer.
TEST_F(FileDevice, ReadAtLeavesThePositionAndSeesPendingWrites)
{
    const std::string name = dir.file("at.bin");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::OpenMode(IoDevice::Write | IoDevice::Update)));
    f.writeData("0123456789", 10);
    char buf[8] = {};
    EXPECT_EQ(f.readAt(3, buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "3456");
    EXPECT_EQ(f.pos(), 10);
    EXPECT_EQ(f.readAt(8, buf, 8), 2u); // the end of the file
    EXPECT_EQ(f.readAt(50, buf, 8), 0u);
    // Pieces filled in turn by one read; the end of the file cuts any of them.
    const struct
    {
        long offset;
        size_t n[3];
        size_t got;
        const char* parts[3];
    } reads[] = {
        {1, {3, 4, 0}, 7, {"123", "4567", ""}},
        {0, {1, 2, 3}, 6, {"0", "12", "345"}},
        {6, {2, 8, 1}, 4, {"67", "89", ""}},
        {8, {4, 3, 1}, 2, {"89", "", ""}},
        {0, {0, 2, 0}, 2, {"", "01", ""}},
    };
    for (const auto& r : reads) {
        char b[3][8] = {};
        const iovec pieces[3] = {{b[0], r.n[0]}, {b[1], r.n[1]}, {b[2], r.n[2]}};
        EXPECT_EQ(f.readPiecesAt(r.offset, pieces, 3), r.got) << r.offset;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(std::string(b[i]), r.parts[i]) << r.offset << ", piece " << i;
    }
    EXPECT_EQ(f.pos(), 10);
    f.writeData("ab", 2);
    EXPECT_EQ(f.readAt(10, buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_THROW(f.readAt(-1, buf, 1), std::system_error);
    f.close();
    ASSERT_TRUE(f.open(IoDevice::Write));
    EXPECT_THROW(f.readAt(0, buf, 1), std::logic_error);
}

TEST_F(FileDevice, ReadToTheEndSetsAtEnd)
{
    const std::string name = dir.file("end.bin");
    writeFile(name, "0123456789");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read));
    char buf[16];
    EXPECT_EQ(f.readData(buf, 16), 10u);
    EXPECT_TRUE(f.atEnd());
    f.seek(0, IoDevice::Begin);
    EXPECT_FALSE(f.atEnd());
}

TEST_F(FileDevice, SeekPastTheEndThenWriteLeavesAGap)
{
    const std::string name = dir.file("gap.bin");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Write));
    f.seek(4, IoDevice::Begin);
    f.writeData("x", 1);
    f.close();
    EXPECT_EQ(readFile(name), std::string("\0\0\0\0x", 5));
}

TEST_F(FileDevice, FailingSeekRaisesSystemError)
{
    const std::string name = dir.file("seek.bin");
    writeFile(name, "0123456789");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read));
    expectErrno([&] { f.seek(-1, IoDevice::Begin); }, EINVAL);
    expectErrno([&] { f.seek(0, IoDevice::Origin(9)); }, EINVAL);
}

TEST_F(FileDevice, FailingReadRaisesSystemError)
{
    // A directory opens for reading, but reading it fails with EISDIR.
    IoFileDevice f(dir.path().string());
    ASSERT_TRUE(f.open(IoDevice::Read));
    char buf[4];
    expectErrno([&] { f.readData(buf, 4); }, EISDIR);
}

TEST_F(FileDevice, ClosedDeviceMisuseMessages)
{
    IoFileDevice f(dir.file("closed.bin"));
    expectMessage<std::logic_error>([&] { f.size(); }, "device is not open");
    expectMessage<std::logic_error>([&] { f.handle(); }, "device is not open");
    expectMessage<std::logic_error>([&] { f.flush(); }, "device is not open");
    expectMessage<std::logic_error>([&] { f.fileCreationTime(); }, "device is not open");
    expectMessage<std::logic_error>([&] { f.map(0, 1); }, "device is not open for read");
}

TEST_F(FileDevice, MapOfANegativeOffsetOrWithoutReadRaises)
{
    const std::string name = dir.file("neg.bin");
    writeFile(name, "0123456789");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read));
    expectMessage<std::logic_error>([&] { f.map(-1, 1); }, "device is not open for read");
    f.close();
    ASSERT_TRUE(f.open(IoDevice::Append));
    expectMessage<std::logic_error>([&] { f.map(0, 1); }, "device is not open for read");
}

TEST_F(FileDevice, MapAndUnmapErrors)
{
    const std::string name = dir.file("map.bin");
    writeFile(name, "0123456789");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read));
    char* p = f.map(0, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 10), "0123456789");
    expectMessage<std::logic_error>([&] { f.unmap(p + 1); }, "invalid address");
    EXPECT_NO_THROW(f.unmap(p));
    expectMessage<std::logic_error>([&] { f.unmap(p); }, "invalid address");
    expectMessage<std::logic_error>([&] { f.unmap(nullptr); }, "invalid address");
}

TEST_F(FileDevice, MapAtOffset5000UsesThePageOffset)
{
    if (::sysconf(_SC_PAGESIZE) != 4096)
        GTEST_SKIP() << "needs 4 KiB pages";
    const std::string name = dir.file("map5000.bin");
    std::string bytes(10000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 256);
    writeFile(name, bytes);
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read));
    char* p = f.map(5000, 100);
    ASSERT_NE(p, nullptr);
    // 5000 = 4096 + 904: the mapping starts at file offset 4096, 904 bytes
    // before the address handed out.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 904u);
    EXPECT_EQ(std::string(p, 100), bytes.substr(5000, 100));
    // The page offset bytes before the address belong to the same mapping.
    EXPECT_EQ(std::string(p - 904, 904), bytes.substr(4096, 904));
    EXPECT_NO_THROW(f.unmap(p));
}

// Mend: a range past the file's end would SIGBUS when touched.
TEST_F(FileDevice, MapPastTheEndOrOverflowingReturnsNull)
{
    const std::string name = dir.file("short.bin");
    writeFile(name, "0123456789");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read));
    const struct
    {
        long offset;
        size_t length;
        bool ok;
    } rows[] = {
        {0, 10, true},          {9, 1, true},         {0, 11, false},
        {5, 6, false},          {4096, 1, false},     {20, 1, false},
        {5, SIZE_MAX, false},   {1, SIZE_MAX - 0, false}, {LONG_MAX, 1, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.offset << "+" << r.length);
        char* p = f.map(r.offset, r.length);
        if (r.ok) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p[r.length - 1], "0123456789"[r.offset + long(r.length) - 1]);
            f.unmap(p);
        } else {
            EXPECT_EQ(p, nullptr);
        }
    }
}

// Mend: a store through a writable mapping into a hole of a sparse file
// needs room found at that moment, and on a full disk the process dies of
// SIGBUS. A writable mapping comes backed by blocks, or not at all.
TEST_F(FileDevice, AWritableMappingOfAHoleComesBackedByBlocks)
{
    const std::string name = dir.file("sparse.bin");
    const long size = 4 << 20;
    {
        IoFileDevice f(name);
        ASSERT_TRUE(f.open(IoDevice::Write));
        ASSERT_EQ(f.writeAt(size - 1, "x", 1), 1u);
        f.close();
    }
    struct stat before = {};
    ASSERT_EQ(::stat(name.c_str(), &before), 0);
    ASSERT_LT(long(before.st_blocks) * 512, size / 2) << "the file system did not keep the file sparse";

    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read | IoDevice::Update));
    char* p = f.map(4096, size_t(size - 8192));
    ASSERT_NE(p, nullptr);
    struct stat after = {};
    ASSERT_EQ(::stat(name.c_str(), &after), 0);
    EXPECT_GE(long(after.st_blocks) * 512, size - 8192);
    EXPECT_EQ(after.st_size, size);
    p[0] = 'a';
    f.unmap(p);

    // A read-only mapping allocates nothing.
    const std::string other = dir.file("sparse2.bin");
    {
        IoFileDevice w(other);
        ASSERT_TRUE(w.open(IoDevice::Write));
        ASSERT_EQ(w.writeAt(size - 1, "x", 1), 1u);
        w.close();
    }
    IoFileDevice r(other);
    ASSERT_TRUE(r.open(IoDevice::Read));
    char* q = r.map(4096, size_t(size - 8192));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[0], 0);
    r.unmap(q);
    struct stat readOnly = {};
    ASSERT_EQ(::stat(other.c_str(), &readOnly), 0);
    EXPECT_LT(long(readOnly.st_blocks) * 512, size / 2);
}

// Mend: bytes still in stdio's buffer must reach the file before mapping.
TEST_F(FileDevice, MapFlushesPendingWrites)
{
    const std::string name = dir.file("flushmap.bin");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Write | IoDevice::Update));
    const std::string text = "written through stdio";
    ASSERT_EQ(f.writeData(text.data(), text.size()), text.size());
    char* p = f.map(0, text.size());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, text.size()), text);
    // What is written through the mapping is not overwritten by stale stdio
    // output at close.
    p[0] = 'W';
    f.unmap(p);
    f.close();
    EXPECT_EQ(readFile(name), "W" + text.substr(1));
}

// Mend: after a writable mapping is unmapped, reads see what was written
// through it, not stdio's stale read buffer.
TEST_F(FileDevice, ReadsAfterUnmapSeeBytesWrittenThroughTheMapping)
{
    const std::string name = dir.file("stale.bin");
    writeFile(name, "0123456789");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read | IoDevice::Update));
    char* p = f.map(0, 10);
    ASSERT_NE(p, nullptr);
    char c;
    ASSERT_EQ(f.readData(&c, 1), 1u); // fills stdio's buffer with all ten bytes
    p[5] = 'X';
    f.unmap(p);
    EXPECT_EQ(f.pos(), 1);
    char buf[9];
    ASSERT_EQ(f.readData(buf, 9), 9u);
    EXPECT_EQ(std::string(buf, 9), "1234X6789");
}

TEST_F(FileDevice, MappingsSurviveCloseAndCanBeUnmappedAfterwards)
{
    const std::string name = dir.file("survive.bin");
    writeFile(name, "0123456789");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read));
    char* p = f.map(2, 3);
    ASSERT_NE(p, nullptr);
    f.close();
    EXPECT_EQ(std::string(p, 3), "234");
    EXPECT_NO_THROW(f.unmap(p));
}

// Mend: switching between reading and writing on an update stream needs a
// positioning call in C.
TEST_F(FileDevice, UpdateStreamSwitchesDirectionsInPlace)
{
    const std::string name = dir.file("switch.bin");
    writeFile(name, "0123456789");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read | IoDevice::Update));
    char buf[10];
    ASSERT_EQ(f.readData(buf, 2), 2u);
    ASSERT_EQ(f.writeData("AB", 2), 2u); // lands at 2 and 3
    EXPECT_EQ(f.pos(), 4);
    ASSERT_EQ(f.readData(buf, 2), 2u); // reads 4 and 5
    EXPECT_EQ(std::string(buf, 2), "45");
    ASSERT_EQ(f.writeData("CD", 2), 2u); // lands at 6 and 7
    ASSERT_EQ(f.readData(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_EQ(f.readData(buf, 1), 0u);
    EXPECT_TRUE(f.atEnd());
    ASSERT_EQ(f.writeData("E", 1), 1u); // the positioning call clears the end flag
    EXPECT_FALSE(f.atEnd());
    f.close();
    EXPECT_EQ(readFile(name), "01AB45CD89E");
}

// Mend: close never raises, so a failing fclose is remembered; flush raises.
TEST_F(FileDevice, FailingCloseIsRememberedAndFlushRaises)
{
    if (!exists("/dev/full"))
        GTEST_SKIP() << "needs /dev/full";
    IoFileDevice f(std::string("/dev/full"));
    ASSERT_TRUE(f.open(IoDevice::Write));
    EXPECT_EQ(f.writeData("data", 4), 4u); // buffered: the failure comes later
    expectErrno([&] { f.flush(); }, ENOSPC);
    f.close();
    EXPECT_EQ(f.openMode(), 0);

    ASSERT_TRUE(f.open(IoDevice::Write));
    EXPECT_FALSE(f.closeFailed()); // a successful open forgets the last failure
    EXPECT_EQ(f.writeData("data", 4), 4u);
    EXPECT_NO_THROW(f.close());
    EXPECT_TRUE(f.closeFailed());
    EXPECT_EQ(f.closeError(), ENOSPC);
}

TEST_F(FileDevice, FlushWritesPendingBytes)
{
    const std::string name = dir.file("flush.bin");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Write));
    f.writeData("abc", 3);
    f.flush();
    EXPECT_EQ(readFile(name), "abc");
    f.close();
    EXPECT_FALSE(f.closeFailed());
    EXPECT_EQ(f.closeError(), 0);
}

TEST_F(FileDevice, HandleIsTheStreamDescriptor)
{
    const std::string name = dir.file("handle.bin");
    writeFile(name, "0123456789");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read));
    const int fd = f.handle();
    EXPECT_GE(fd, 0);
    struct stat a, b;
    ASSERT_EQ(::fstat(fd, &a), 0);
    ASSERT_EQ(::stat(name.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
}

// A status-change time cannot be set from outside: the formula is checked
// against fstat's own st_ctim.
TEST_F(FileDevice, FileCreationTimeIsTheStatusChangeTimeAsAJulianDay)
{
    const std::string name = dir.file("ctime.bin");
    writeFile(name, "x");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read));
    struct stat st;
    ASSERT_EQ(::fstat(f.handle(), &st), 0);
    EXPECT_EQ(f.fileCreationTime(), double(st.st_ctim.tv_sec) / 86400.0 + 2440587.5);
    // The formula's golden case: 1970-01-02T00:00:00Z is Julian day 2440588.5.
    EXPECT_EQ(86400 / 86400.0 + 2440587.5, 2440588.5);
}

// Mend: a failing fstat raises instead of reading an uninitialised structure.
TEST_F(FileDevice, FileCreationTimeRaisesWhenFstatFails)
{
    const std::string name = dir.file("fstat.bin");
    writeFile(name, "x");
    IoFileDevice f(name);
    ASSERT_TRUE(f.open(IoDevice::Read));
    ASSERT_EQ(::close(f.handle()), 0); // pull the descriptor from under the stream
    expectErrno([&] { f.fileCreationTime(); }, EBADF);
    f.close(); // fclose now fails with EBADF: remembered, not raised
    EXPECT_TRUE(f.closeFailed());
    EXPECT_EQ(f.closeError(), EBADF);
}

TEST_F(FileDevice, Utf8NameAndItsWideFormNameOneFile)
{
    const std::string utf8 = dir.file("t\xc3\xa9st-\xf0\x9f\x98\x80.bin"); // "tést-😀.bin"
    const std::wstring wide = Zov::StringConversions::utf8_to_wstring(utf8);
    EXPECT_NE(wide.find(L"t\u00e9st-\U0001F600.bin"), std::wstring::npos);
    {
        IoFileDevice w(wide);
        EXPECT_EQ(w.fileNameUtf8(), utf8);
        ASSERT_TRUE(w.open(IoDevice::Write));
        w.writeData("same", 4);
        w.close();
    }
    EXPECT_EQ(readFile(utf8), "same"); // the bytes on disk are the UTF-8 name
    IoFileDevice n(utf8);
    EXPECT_EQ(n.fileName(), wide);
    ASSERT_TRUE(n.open(IoDevice::Read));
    char buf[4];
    ASSERT_EQ(n.readData(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "same");
}

TEST_F(FileDevice, NamesAndTheirConversionErrors)
{
    expectMessage<std::range_error>([] { IoFileDevice f(std::string("bad\xff")); }, "wstring_convert::from_bytes");
    IoFileDevice f;
    EXPECT_EQ(f.fileName(), L"");
    f.setFileName(std::wstring(1, wchar_t(0x110000)));
    expectMessage<std::range_error>([&] { f.fileNameUtf8(); }, "wstring_convert::to_bytes");
    expectMessage<std::range_error>([&] { f.open(IoDevice::Read); }, "wstring_convert::to_bytes");
    EXPECT_FALSE(f.isOpen());
    expectMessage<std::range_error>([&] { f.setFileName(std::string("\xc0\x80")); }, "wstring_convert::from_bytes");

    // A new name takes effect at the next open and leaves the open file alone.
    const std::string a = dir.file("a.bin"), b = dir.file("b.bin");
    writeFile(a, "A");
    writeFile(b, "B");
    f.setFileName(a);
    ASSERT_TRUE(f.open(IoDevice::Read));
    f.setFileName(Zov::StringConversions::utf8_to_wstring(b));
    char c;
    ASSERT_EQ(f.readData(&c, 1), 1u);
    EXPECT_EQ(c, 'A');
    f.close();
    EXPECT_EQ(f.fileNameUtf8(), b); // the name survives close
    ASSERT_TRUE(f.open(IoDevice::Read));
    ASSERT_EQ(f.readData(&c, 1), 1u);
    EXPECT_EQ(c, 'B');
}

int openDescriptorCount()
{
    int count = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++count;
        ::closedir(d);
    }
    return count;
}

bool isMapped(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

// Mend: the destructor closes the stream and unmaps live mappings.
TEST_F(FileDevice, DestructorClosesTheStreamAndUnmaps)
{
    const std::string name = dir.file("dtor-mapped.bin");
    writeFile(name, "0123456789");
    const int before = openDescriptorCount();
    {
        IoFileDevice f(name);
        ASSERT_TRUE(f.open(IoDevice::Read));
        ASSERT_NE(f.map(0, 10), nullptr);
        EXPECT_EQ(openDescriptorCount(), before + 1);
        EXPECT_TRUE(isMapped(name));
    }
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_FALSE(isMapped(name));

    // Pending writes reach the file when an open device is destroyed.
    const std::string written = dir.file("dtor-written.bin");
    {
        IoFileDevice f(written);
        ASSERT_TRUE(f.open(IoDevice::Write));
        f.writeData("kept", 4);
    }
    EXPECT_EQ(readFile(written), "kept");
}

} // namespace

namespace {

// The file device and the memory buffer follow the same rules for reads,
// writes and seeks inside the data: random sequences on an update stream
// must agree byte for byte with the buffer as model.
TEST_F(FileDevice, RandomUpdateSequencesAgreeWithTheMemoryModel)
{
    const std::string name = dir.file("random.bin");
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 200; ++round) {
        std::string initial(64 + next(64), '\0');
        for (char& c : initial)
            c = char('a' + next(26));
        writeFile(name, initial);
        IoFileDevice f(name);
        Zov::IoMemoryBuffer m(initial.size(), initial.data());
        ASSERT_TRUE(f.open(IoDevice::Read | IoDevice::Update));
        ASSERT_TRUE(m.open(IoDevice::Read | IoDevice::Update));
        for (int step = 0; step < 40; ++step) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " step " << step);
            const unsigned op = next(5);
            const size_t n = 1 + next(12);
            if (op < 2) {
                char a[16] = {}, b[16] = {};
                const size_t got = f.readData(a, n);
                ASSERT_EQ(got, m.readData(b, n));
                ASSERT_EQ(std::string(a, got), std::string(b, got));
            } else if (op < 4) {
                char text[16];
                for (size_t i = 0; i < n; ++i)
                    text[i] = char('A' + next(26));
                ASSERT_EQ(f.writeData(text, n), m.writeData(text, n));
            } else {
                const long to = long(next(unsigned(m.size()) + 1));
                f.seek(to, IoDevice::Begin);
                m.seek(to, IoDevice::Begin);
            }
            ASSERT_EQ(f.pos(), m.pos());
            // A write after a short read must clear the end flag: only the
            // positioning call between directions does that to a stream.
            ASSERT_EQ(f.atEnd(), m.atEnd());
        }
        f.close();
        ASSERT_EQ(readFile(name), std::string(m.data(), size_t(m.size()))) << "round " << round;
    }
}

// A writer makes sure of its room before it writes what would need it:
// allocateTo grows the file with zeros whose space is taken, and a refusal
// (a file-size limit here, as a full disk) leaves the file as it was. The
// same where the file system has no fallocate: zeros are written instead.
// In a child process each, whose limits are its own.
TEST_F(FileDevice, AllocateToGrowsWithZerosOrLeavesTheFileAsItWas)
{
    for (bool fallocate : {true, false}) {
        if (!fallocate && !ZovTest::fallocateCanBeRemoved()) {
            std::printf("note: no seccomp filter here: allocateTo without fallocate is left out\n");
            continue;
        }
        SCOPED_TRACE(fallocate ? "fallocate" : "without fallocate");
        const std::string name = dir.file(fallocate ? "a.bin" : "b.bin");
        ZovTest::ChildProcess child([&](const ZovTest::ChildProcess::Report& report) {
            if (!fallocate && !ZovTest::withoutFallocate())
                return false;
            IoFileDevice f(name);
            if (!f.open(IoDevice::Write | IoDevice::Update))
                return false;
            f.writeAt(0, "abc", 3);
            report(f.allocateTo(10000) && f.size() == 10000 ? 'g' : 'x');
            report(f.allocateTo(5000) && f.size() == 10000 ? 'n' : 'x'); // long enough already
            ZovTest::FileSizeLimit limit(20000);
            try {
                f.allocateTo(30000);
                report('x');
            } catch (const std::system_error& e) {
                report(e.code().value() == EFBIG && f.size() == 10000 ? 'r' : 'x');
            }
            f.close();
            return true;
        });
        std::string reports;
        for (int r = child.next(); r >= 0; r = child.next())
            reports += char(r);
        EXPECT_TRUE(child.finished());
        EXPECT_EQ(reports, "gnr");
        EXPECT_EQ(readFile(name), "abc" + std::string(9997, '\0'));
    }
    EXPECT_FALSE(Zov::IoMemoryBuffer(0, nullptr).allocateTo(100)); // memory grows as it is written
}

} // namespace
