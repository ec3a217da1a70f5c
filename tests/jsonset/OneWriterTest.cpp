// One writer per file, through the JSON file set and the image-file facade:
// a set's description and its frame files take one writer at a time, a copy
// or move never replaces a file another writer holds, and a program started
// by a writer (fork, then exec) holds neither its descriptors nor its lock.
// The other writers run in processes of their own where it matters.

#include "io/IoFileDevice.h"
#include "jsonset/JsonImageData.h"
#include "jsonset/JsonSetFixtures.h"
#include "metadata/IoImageFile.h"
#include "qv5/Qv5RawFixtures.h"
#include "support/OtherProcesses.h"

#include <gmock/gmock.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using namespace ZovTest;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Zov::IoImageFile;
using Zov::IoImageFileDevice;
using Zov::JsonFileDevice;

namespace {

constexpr auto kOptions = IoImageFileDevice::OpenOptions(3);
constexpr auto kReadUpdate = IoDevice::OpenMode(IoDevice::Read | IoDevice::Update);
constexpr auto kWriteUpdate = IoDevice::OpenMode(IoDevice::Write | IoDevice::Update);

json grey(int width, int height, int frames)
{
    return {{"widthPx", width}, {"heightPx", height}, {"componentCount", 1}, {"bitsPerComponentInMemory", 8},
            {"bitsPerComponentSignificant", 8}, {"sequenceCount", frames}};
}

// Every file below root with its bytes ("/" for a folder).
std::map<std::string, std::string> contentsOf(const fs::path& root)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        contents[name] = entry.is_directory() ? "/" : readText(entry.path().string());
    }
    return contents;
}

// A JSON device on path opened with mode; the code its open stored.
std::unique_ptr<JsonFileDevice> openSet(const std::string& path, IoDevice::OpenMode mode, int* code)
{
    auto device = std::make_unique<JsonFileDevice>(path);
    *code = 1;
    device->open(mode, kOptions, code);
    return device;
}

// An 8 x 2 grey frame of a Qv5 file, every byte `value`.
Zov::ByteBuffer qv5Frame(char value)
{
    return Zov::ByteBuffer(16, value);
}

// A Qv5 file of two 8 x 2 frames of which only frame 0 (all 1) is stored.
void writeQv5(const std::string& path)
{
    Qv5Test::FrameShape shape;
    shape.width = 8;
    shape.height = 2;
    shape.sequences = 2;
    auto file = Qv5Test::newFile(path, Qv5Test::rawOf(shape));
    ASSERT_TRUE(file->setImageData(qv5Frame(1), 0));
    file->close();
}

} // namespace

// Two writers of one set: the second, whatever its mode, is refused with
// FileLocked before anything of the description changes (a truncating mode
// included), in this process as in another; the first writer's changes are
// stored at its close and nothing of the second's ever lands.
TEST(OneWriter, ASecondWriterOfASetIsRefusedAndChangesNothing)
{
    const IoDevice::OpenMode seconds[] = {kReadUpdate, IoDevice::Update, IoDevice::Write, kWriteUpdate};
    for (const bool otherProcess : {false, true}) {
        SCOPED_TRACE(otherProcess ? "the first writer in another process" : "both writers in this process");
        SetFolder set;
        const std::string stored = json({{"attributes", grey(2, 2, 2)}, {"textInfo", {{"author", "old"}}}}).dump();
        writeText(set.description(), stored);
        std::unique_ptr<JsonFileDevice> first;
        const auto hold = [&] {
            int code = 0;
            first = openSet(set.description(), kReadUpdate, &code);
            first->setTextInfo({{"author", "first"}});
            return code == 0;
        };
        const auto finish = [&] {
            first->close();
            return true;
        };
        std::unique_ptr<OtherWriter> other;
        if (otherProcess) {
            other = std::make_unique<OtherWriter>(hold, finish);
            ASSERT_TRUE(other->held());
        } else {
            ASSERT_TRUE(hold());
        }
        for (const IoDevice::OpenMode mode : seconds) {
            SCOPED_TRACE(::testing::Message() << "second writer's mode 0x" << std::hex << int(mode));
            int code = 0;
            auto second = openSet(set.description(), mode, &code);
            EXPECT_EQ(second->openMode(), IoDevice::NotOpen);
            EXPECT_EQ(code, IoImageFileDevice::FileLocked);
            if (second->openMode()) {
                second->setMetadata({{"second", true}});
                second->close();
            }
            EXPECT_EQ(readText(set.description()), stored);
        }
        // Readers are never refused.
        int code = 0;
        EXPECT_EQ(openSet(set.description(), IoDevice::Read, &code)->textInfo()["author"], "old");
        if (otherProcess)
            EXPECT_TRUE(other->finish());
        else
            finish();
        const json written = json::parse(readText(set.description()));
        EXPECT_EQ(written["textInfo"]["author"], "first");
        EXPECT_FALSE(written.contains("metadata"));
        // Once the first writer closed, the next one opens.
        EXPECT_EQ(openSet(set.description(), kReadUpdate, &code)->openMode(), kReadUpdate);
        EXPECT_EQ(code, 0);
    }
}

// Two writers of one frame file: the second's open is refused, and what it
// is asked afterwards says that another writer holds the file; the first
// writer's frame is stored whole.
TEST(OneWriter, ASecondWriterOfAFrameFileIsToldAnotherWriterHoldsIt)
{
    SetFolder set;
    auto device = set.open("", IoDevice::Write);
    device->setAttributes(grey(4, 2, 1));
    auto first = device->imageData(0);
    auto second = device->imageData(0);
    ASSERT_TRUE(first->open(IoImageDataDevice::Write));
    EXPECT_FALSE(second->open(IoImageDataDevice::Write));
    EXPECT_EQ(messageOf([&] { second->width(); }),
              "JsonFileDevice::ImageData::idd imageDataDevice not available: another writer holds " +
                  set.file("seq001_c1.tif"));
    const std::vector<unsigned char> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    first->writeCurrentPlane(pixels.data(), 4);
    first->close();
    device->close();

    auto reader = set.openExisting();
    auto frame = reader->imageData(0);
    ASSERT_TRUE(frame->open(IoImageDataDevice::Read));
    std::vector<unsigned char> read(8);
    frame->readCurrentPlane(read.data(), 4);
    EXPECT_EQ(read, pixels);
}

// copyFile and moveFile, of single files and of whole sets, onto a file
// another process holds for writing: refused with false before any file is
// touched (no temporary file left either), and the holder's own writes and
// close then land in its file as if nothing had happened.
TEST(OneWriter, CopyAndMoveRefuseATargetAnotherProcessHolds)
{
    enum class Held { Qv5, Description, Frame };
    struct Row
    {
        const char* what;
        Held held;
        std::function<bool(const SetFolder& from, const SetFolder& to)> operation;
    };
    const Row rows[] = {
        {"copyFile over a Qv5 file", Held::Qv5,
         [](const SetFolder& from, const SetFolder& to) {
             return IoImageFile::copyFile(from.file("a.qv5"), to.file("a.qv5"), true);
         }},
        {"moveFile onto a Qv5 file", Held::Qv5,
         [](const SetFolder& from, const SetFolder& to) {
             return IoImageFile::moveFile(from.file("a.qv5"), to.file("a.qv5"));
         }},
        {"copyFile of a set over its description", Held::Description,
         [](const SetFolder& from, const SetFolder& to) {
             return IoImageFile::copyFile(from.description(), to.description(), true);
         }},
        {"moveFile of a set onto its description", Held::Description,
         [](const SetFolder& from, const SetFolder& to) {
             return IoImageFile::moveFile(from.description(), to.description());
         }},
        {"copyFile of a set over one of its frames", Held::Frame,
         [](const SetFolder& from, const SetFolder& to) {
             return IoImageFile::copyFile(from.description(), to.description(), true);
         }},
        {"moveFile of a set onto one of its frames", Held::Frame,
         [](const SetFolder& from, const SetFolder& to) {
             return IoImageFile::moveFile(from.description(), to.description());
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SetFolder from, to;
        for (const SetFolder* folder : {&from, &to}) {
            writeQv5(folder->file("a.qv5"));
            writeText(folder->file("f1.tif"), "frame 1 of " + folder->dir.path().string());
            writeText(folder->file("f2.tif"), "frame 2 of " + folder->dir.path().string());
            writeText(folder->description(), json({{"attributes", grey(2, 2, 2)},
                                                   {"frames", {{{"files", {"f1.tif"}}}, {{"files", {"f2.tif"}}}}}})
                                                 .dump());
        }
        std::unique_ptr<Zov::Qv5FileDevice> qv5;
        std::unique_ptr<JsonFileDevice> description;
        std::unique_ptr<Zov::IoFileDevice> frame;
        const auto hold = [&] {
            switch (r.held) {
            case Held::Qv5:
                qv5 = std::make_unique<Zov::Qv5FileDevice>(to.file("a.qv5"));
                return qv5->open(kReadUpdate, kOptions, nullptr);
            case Held::Description:
                description = std::make_unique<JsonFileDevice>(to.description());
                return description->open(kReadUpdate, kOptions, nullptr);
            case Held::Frame:
                frame = std::make_unique<Zov::IoFileDevice>(to.file("f2.tif"));
                return frame->open(IoDevice::Append);
            }
            return false;
        };
        const auto finish = [&] {
            switch (r.held) {
            case Held::Qv5:
                qv5->setImageData(qv5Frame(2), 1);
                qv5->close();
                return true;
            case Held::Description:
                description->setTextInfo({{"author", "holder"}});
                description->close();
                return true;
            case Held::Frame:
                frame->writeData(" and more", 9);
                frame->close();
                return frame->closeError() == 0;
            }
            return false;
        };
        OtherWriter holder(hold, finish);
        ASSERT_TRUE(holder.held());
        const auto before = contentsOf(from.dir.path());
        const auto targets = contentsOf(to.dir.path());
        EXPECT_FALSE(r.operation(from, to));
        EXPECT_EQ(contentsOf(from.dir.path()), before);
        EXPECT_EQ(contentsOf(to.dir.path()), targets);

        ASSERT_TRUE(holder.finish());
        switch (r.held) {
        case Held::Qv5: {
            auto file = Qv5Test::openForReading(to.file("a.qv5"));
            EXPECT_EQ(Qv5Test::readFrame(*file, 0), qv5Frame(1));
            EXPECT_EQ(Qv5Test::readFrame(*file, 1), qv5Frame(2));
            break;
        }
        case Held::Description:
            EXPECT_EQ(json::parse(readText(to.description()))["textInfo"]["author"], "holder");
            break;
        case Held::Frame:
            EXPECT_EQ(readText(to.file("f2.tif")), "frame 2 of " + to.dir.path().string() + " and more");
            break;
        }
    }
}

// A writer that starts a program (fork, then exec) while it holds a file
// gives it neither its descriptor nor its lock: the program holds no
// descriptor on the file, and once the writer closes the file, or dies, the
// next writer opens it while the program still runs. Qv5 and TIFF files, a
// set's description and a set's frame file alike.
TEST(OneWriter, AProgramAWriterStartsHoldsNeitherItsDescriptorsNorItsLock)
{
    struct Row
    {
        const char* what;
        std::string file;                                   // the file held, below the folder
        std::function<bool(const SetFolder&, std::shared_ptr<void>&)> open; // opens a writer of it
        std::function<bool(const SetFolder&)> next;         // a later writer's open
    };
    const auto facadeWriter = [](const char* name, IoDevice::OpenMode mode) {
        return [name, mode](const SetFolder& folder, std::shared_ptr<void>& kept) {
            auto file = std::make_shared<IoImageFile>(folder.file(name));
            kept = file;
            return file->open(mode, kOptions, nullptr);
        };
    };
    const auto nextFacadeWriter = [](const char* name, IoDevice::OpenMode mode) {
        return [name, mode](const SetFolder& folder) {
            IoImageFile file(folder.file(name));
            int code = 1;
            return file.open(mode, kOptions, &code) && code == 0;
        };
    };
    const Row rows[] = {
        {"a Qv5 file", "a.qv5", facadeWriter("a.qv5", kReadUpdate), nextFacadeWriter("a.qv5", kReadUpdate)},
        {"a TIFF file", "a.tif", facadeWriter("a.tif", IoDevice::Write), nextFacadeWriter("a.tif", IoDevice::Write)},
        {"a set's description", "set.json", facadeWriter("set.json", kReadUpdate),
         nextFacadeWriter("set.json", kReadUpdate)},
        {"a set's frame file", "seq001_c1.tif",
         [](const SetFolder& folder, std::shared_ptr<void>& kept) {
             auto set = std::make_shared<IoImageFile>(folder.description());
             if (!set->open(kReadUpdate, kOptions, nullptr))
                 return false;
             auto frame = std::shared_ptr<IoImageDataDevice>(set->imageData(0).release());
             kept = std::make_shared<std::pair<std::shared_ptr<IoImageFile>, std::shared_ptr<IoImageDataDevice>>>(
                 set, frame);
             return frame->open(IoImageDataDevice::Write);
         },
         nextFacadeWriter("seq001_c1.tif", IoDevice::Write)},
    };
    for (const Row& r : rows) {
        for (const bool dies : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (dies ? ", the writer dies" : ", the writer closes"));
            SetFolder folder;
            writeQv5(folder.file("a.qv5"));
            writeText(folder.description(),
                      json({{"attributes", grey(2, 1, 1)}, {"frames", {{{"files", {"seq001_c1.tif"}}}}}}).dump());
            const std::string held = folder.file(r.file);
            pid_t program = -1;
            std::unique_ptr<OtherWriter> writer;
            std::shared_ptr<void> kept;
            std::unique_ptr<ExecChild> started;
            if (dies) {
                // The program's number comes back through a file: the writer
                // runs in a process of its own, killed below.
                const std::string pidFile = folder.file("program.pid");
                writer = std::make_unique<OtherWriter>(
                    [&] {
                        if (!r.open(folder, kept))
                            return false;
                        // Never destroyed: the writer is killed, the program outlives it.
                        const ExecChild* program = new ExecChild();
                        std::ofstream(pidFile) << program->pid();
                        return program->started();
                    },
                    [] { return true; });
                ASSERT_TRUE(writer->held());
                std::ifstream(pidFile) >> program;
            } else {
                ASSERT_TRUE(r.open(folder, kept));
                started = std::make_unique<ExecChild>();
                ASSERT_TRUE(started->started());
                program = started->pid();
            }
            ASSERT_GT(program, 0);
            EXPECT_FALSE(holdsDescriptorOn(program, held));
            if (dies)
                writer->kill();
            else
                kept.reset(); // closes the file
            EXPECT_EQ(::kill(program, 0), 0) << "the program still runs";
            EXPECT_TRUE(r.next(folder));
            if (dies)
                ::kill(program, SIGKILL);
        }
    }
}
