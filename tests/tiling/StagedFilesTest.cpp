// Output files staged under temporary names: they take their final names
// together at commit, and a batch never committed, or a commit that fails
// halfway, leaves the folder as it was.

#include "tiling/StagedFiles_p.h"

#include "io/IoFileDevice.h"
#include "io/TempDir.h"
#include "qv5/Qv5FileDevice.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using Zov::detail::StagedFiles;

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Every entry of a folder with its bytes ("/" for a folder).
std::map<std::string, std::string> contentsOf(const ZovTest::TempDir& dir)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        std::ostringstream bytes;
        if (entry.is_directory())
            bytes << "/";
        else
            bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
        contents[entry.path().filename().string()] = bytes.str();
    }
    return contents;
}

TEST(StagedFiles, TemporaryNamesLieBesideTheFinalNameAndAreNoQv5Names)
{
    ZovTest::TempDir dir;
    StagedFiles staged;
    std::error_code error;
    const std::string final = dir.file("t_x0_y0_z0.qv5");
    const std::string temporary = staged.add(final, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(fs::path(temporary).parent_path(), dir.path());
    EXPECT_EQ(temporary.rfind(final + ".", 0), 0u) << temporary;
    EXPECT_FALSE(Zov::Qv5FileDevice::isAcceptableFilename(temporary)) << temporary;
    EXPECT_TRUE(fs::is_regular_file(temporary));
    EXPECT_FALSE(fs::exists(final));
    // Two files staged for one name never share a temporary.
    EXPECT_NE(staged.add(final, error), temporary);
}

TEST(StagedFiles, AddRefusesWhatCannotBecomeTheFile)
{
    struct Row
    {
        const char* what;
        std::string name;
        std::errc expected;
    };
    ZovTest::TempDir dir;
    fs::create_directories(dir.file("taken.qv5"));
    const Row rows[] = {
        {"a directory at the final name", dir.file("taken.qv5"), std::errc::is_a_directory},
        {"a folder that does not exist", dir.file("absent/t.qv5"), std::errc::no_such_file_or_directory},
    };
    for (const Row& r : rows) {
        const auto before = contentsOf(dir);
        StagedFiles staged;
        std::error_code error;
        EXPECT_EQ(staged.add(r.name, error), "") << r.what;
        EXPECT_EQ(error, std::make_error_code(r.expected)) << r.what;
        EXPECT_EQ(contentsOf(dir), before) << r.what;
    }
}

TEST(StagedFiles, CommitGivesEveryFileItsNameAndReplacesWhatHadIt)
{
    ZovTest::TempDir dir;
    writeText(dir.file("b.qv5"), "old b");
    {
        StagedFiles staged;
        std::error_code error;
        writeText(staged.add(dir.file("a.qv5"), error), "new a");
        writeText(staged.add(dir.file("b.qv5"), error), "new b");
        staged.commit();
    }
    const std::map<std::string, std::string> expected = {{"a.qv5", "new a"}, {"b.qv5", "new b"}};
    EXPECT_EQ(contentsOf(dir), expected);
}

TEST(StagedFiles, WithoutCommitTheFolderStaysAsItWas)
{
    ZovTest::TempDir dir;
    writeText(dir.file("b.qv5"), "old b");
    const auto before = contentsOf(dir);
    {
        StagedFiles staged;
        std::error_code error;
        writeText(staged.add(dir.file("a.qv5"), error), "new a");
        writeText(staged.add(dir.file("b.qv5"), error), "new b");
    }
    EXPECT_EQ(contentsOf(dir), before);
}

TEST(StagedFiles, FoldersMadeForABatchGoUnlessCommittedOrHoldingOtherFiles)
{
    struct Row
    {
        const char* what;
        bool commit;
        bool otherFile; // another program's file in the deepest folder
        bool kept;      // the made folders are there afterwards
    };
    const Row rows[] = {
        {"not committed", false, false, false},
        {"committed", true, false, true},
        {"not committed, holding another file", false, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ZovTest::TempDir dir;
        const std::string deepest = dir.file("made/deeper");
        {
            StagedFiles staged;
            staged.noteMissingDirectories(deepest);
            staged.noteMissingDirectories(dir.path().string()); // exists: nothing noted
            fs::create_directories(deepest);
            std::error_code error;
            writeText(staged.add(deepest + "/a.qv5", error), "new a");
            if (r.otherFile)
                writeText(deepest + "/other", "another program's");
            if (r.commit)
                staged.commit();
        }
        EXPECT_EQ(fs::is_directory(deepest), r.kept);
        EXPECT_EQ(fs::is_directory(dir.file("made")), r.kept);
        EXPECT_EQ(fs::exists(deepest + "/a.qv5"), r.commit);
    }
}

TEST(StagedFiles, AFailedRenameTakesBackTheRenamesBeforeIt)
{
    // A directory takes the third name between staging and commit: the
    // first file, new, goes again, the second name gets its old file back.
    ZovTest::TempDir dir;
    writeText(dir.file("b.qv5"), "old b");
    std::map<std::string, std::string> before;
    {
        StagedFiles staged;
        std::error_code error;
        writeText(staged.add(dir.file("a.qv5"), error), "new a");
        writeText(staged.add(dir.file("b.qv5"), error), "new b");
        writeText(staged.add(dir.file("c.qv5"), error), "new c");
        fs::create_directories(dir.file("c.qv5"));
        before = {{"b.qv5", "old b"}, {"c.qv5", "/"}};
        try {
            staged.commit();
            ADD_FAILURE() << "commit did not fail";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::is_a_directory);
            EXPECT_EQ(std::string(e.what()), "renaming to " + dir.file("c.qv5") + ": Is a directory");
        }
    }
    EXPECT_EQ(contentsOf(dir), before);
}

// A file at a final name that another writer holds is never replaced: the
// writer would go on writing into a file no name leads to any more. Refused
// at add, before any work; a writer that appears after add is met at commit,
// which takes back what it renamed. The holder's writes land in its file.
TEST(StagedFiles, AFileAnotherWriterHoldsIsNeverReplaced)
{
    struct Row
    {
        const char* what;
        const char* held;  // the final name a writer holds
        bool beforeAdd;    // the writer holds it before the files are added
    };
    const Row rows[] = {
        {"held before add", "b.qv5", true},
        {"held at commit, the first name", "a.qv5", false},
        {"held at commit, the second name", "b.qv5", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ZovTest::TempDir dir;
        writeText(dir.file("a.qv5"), "old a");
        writeText(dir.file("b.qv5"), "old b");
        const auto before = contentsOf(dir);
        Zov::IoFileDevice holder(dir.file(r.held));
        {
            StagedFiles staged;
            std::error_code error;
            if (r.beforeAdd) {
                ASSERT_TRUE(holder.open(Zov::IoDevice::Append));
            }
            writeText(staged.add(dir.file("a.qv5"), error), "new a");
            ASSERT_FALSE(error);
            const std::string b = staged.add(dir.file("b.qv5"), error);
            if (r.beforeAdd) {
                EXPECT_EQ(b, "");
                EXPECT_EQ(error, std::errc::operation_would_block);
                EXPECT_EQ(error.message(), "another writer holds the file");
            } else {
                writeText(b, "new b");
                ASSERT_TRUE(holder.open(Zov::IoDevice::Append));
                try {
                    staged.commit();
                    ADD_FAILURE() << "commit did not fail";
                } catch (const std::system_error& e) {
                    EXPECT_EQ(e.code(), std::errc::operation_would_block);
                    EXPECT_EQ(std::string(e.what()),
                              "renaming to " + dir.file(r.held) + ": another writer holds the file");
                }
            }
        }
        EXPECT_EQ(contentsOf(dir), before);
        holder.writeData(" held", 5);
        holder.close();
        EXPECT_EQ(contentsOf(dir)[r.held], "old " + std::string(1, r.held[0]) + " held");
    }
}

} // namespace

namespace {

size_t openDescriptors()
{
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

// Closing a file whose length was cut to zero makes ext4 write back all its
// bytes in the closing thread, which once made the close of every tile cost
// a flush. A staged file reaches its writer empty and holding no descriptor,
// and the writer's open (the byte device a Qv5 file is written through,
// opened to create or truncate, as split and merge open their outputs)
// leaves it untruncated: its modification time, which any truncation sets,
// stays as it was. A file that held bytes is truncated by the same open.
TEST(StagedFiles, TheWriterOpensAStagedFileWithoutTruncatingIt)
{
    struct Row
    {
        const char* what;
        std::string content; // written into the staged file before its writer opens it
        bool truncated;
    };
    const Row rows[] = {
        {"a staged file as add() leaves it", "", false},
        {"a file holding bytes", "earlier bytes", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ZovTest::TempDir dir;
        const size_t before = openDescriptors();
        StagedFiles staged;
        std::error_code error;
        const std::string temporary = staged.add(dir.file("a.qv5"), error);
        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(openDescriptors(), before);
        if (!r.content.empty())
            writeText(temporary, r.content);
        // An hour back, so that a truncation now cannot leave the time as it was.
        const timespec past[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, temporary.c_str(), past, 0), 0);
        Zov::IoFileDevice writer(temporary);
        ASSERT_TRUE(writer.open(Zov::IoDevice::Write | Zov::IoDevice::Update));
        struct stat status{};
        ASSERT_EQ(::stat(temporary.c_str(), &status), 0);
        EXPECT_EQ(status.st_size, 0);
        EXPECT_EQ(status.st_mtim.tv_sec != past[1].tv_sec, r.truncated);
        writer.close();
    }
}

} // namespace
