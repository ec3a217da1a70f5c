// The lock held on a file about to be replaced: refused while a writer holds
// the file, and while held it keeps writers out; nothing to hold where no
// writer could hold anything.

#include "io/WriterLock_p.h"

#include "io/IoFileDevice.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Zov::IoDevice;
using Zov::IoFileDevice;
using Zov::detail::heldByAnotherWriter;
using Zov::detail::WriterLock;

TEST(WriterLock, IsRefusedWhereAWriterHoldsTheFileAndNowhereElse)
{
    struct Row
    {
        const char* what;
        std::function<std::string(const ZovTest::TempDir&)> prepare; // makes what is at the path; returns it
        bool followLink;
        bool held; // refused: another writer holds the file
    };
    // file.bin is held by a writer throughout; free.bin is not.
    const Row rows[] = {
        {"nothing there", [](const ZovTest::TempDir& d) { return d.file("none.bin"); }, false, false},
        {"a file no writer holds", [](const ZovTest::TempDir& d) { return d.file("free.bin"); }, false, false},
        {"a file a writer holds", [](const ZovTest::TempDir& d) { return d.file("file.bin"); }, false, true},
        {"a link to it, for itself",
         [](const ZovTest::TempDir& d) {
             fs::create_symlink(d.file("file.bin"), d.file("link.bin"));
             return d.file("link.bin");
         },
         false, false},
        {"a link to it, followed",
         [](const ZovTest::TempDir& d) {
             fs::create_symlink(d.file("file.bin"), d.file("link.bin"));
             return d.file("link.bin");
         },
         true, true},
        {"a FIFO (the open must not wait for a writer)",
         [](const ZovTest::TempDir& d) {
             ::mkfifo(d.file("fifo").c_str(), 0600);
             return d.file("fifo");
         },
         false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ZovTest::TempDir dir;
        std::ofstream(dir.file("file.bin")) << "held";
        std::ofstream(dir.file("free.bin")) << "free";
        IoFileDevice writer(dir.file("file.bin"));
        ASSERT_TRUE(writer.open(IoDevice::Read | IoDevice::Update));
        WriterLock lock;
        const std::error_code error = lock.acquire(r.prepare(dir), r.followLink);
        EXPECT_EQ(error, r.held ? heldByAnotherWriter() : std::error_code());
    }
}

// Held, the lock keeps a writer from opening the file (in this process too),
// whatever the file's permissions let the lock open it with; released, the
// writer opens.
TEST(WriterLock, WhileHeldNoWriterOpensTheFile)
{
    for (const mode_t permissions : {0600, 0200}) {
        SCOPED_TRACE(::testing::Message() << "permissions 0" << std::oct << permissions);
        ZovTest::TempDir dir;
        const std::string name = dir.file("a.bin");
        std::ofstream(name) << "bytes";
        ::chmod(name.c_str(), permissions);
        WriterLock lock;
        ASSERT_FALSE(lock.acquire(name, false));
        IoFileDevice writer(name);
        EXPECT_FALSE(writer.open(IoDevice::Append));
        EXPECT_EQ(writer.openError(), EWOULDBLOCK);
        lock.release();
        EXPECT_TRUE(writer.open(IoDevice::Append));
    }
}

TEST(WriterLock, TheRefusalSaysAnotherWriterHoldsTheFile)
{
    const std::error_code error = heldByAnotherWriter();
    EXPECT_EQ(error.message(), "another writer holds the file");
    EXPECT_EQ(error, std::errc::operation_would_block);
}

} // namespace
