// The image-file facade: the device chosen by name, forwarded operations,
// typed metadata and the static file operations.

#include "jsonset/ImageFileDeviceChoice_p.h"
#include "jsonset/JsonSetFixtures.h"
#include "support/FileSizeLimit.h"
#include "metadata/IoImageFile.h"
#include "qv5/Qv5FileDevice.h"
#include "tif/TifFileDevice.h"

#include <gmock/gmock.h>

#include <fstream>

using namespace ZovTest;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Zov::FileSets;
using Zov::IoImageFile;
using Zov::JsonFileDevice;

namespace {

// Exercises IoImageFile from the choice of a device by file name, through opening and typed
// metadata, to the static copy, move and delete. Tests of the facade's own logic put a ProbeDevice
// behind it, while the others write real files in a temporary folder and read them back, often
// through a second facade. Refusals come in two forms that the tests keep apart: a false result,
// with a code in the case of open, and an exception whose text is compared through messageOf. This
// constant goes unchanged to each open of a file device.
constexpr auto kOptions = Zov::IoImageFileDevice::OpenOptions(3);

enum class Kind { None, Qv5, Tif, Json };

// Gives None both for a null pointer and for a device of another class, so the tables alone can't
// tell these apart; the isNull checks on a facade do that for names. A class derived from a listed
// one counts as that one, so a ProbeDevice would be Json.
Kind kindOf(const Zov::IoImageFileDevice* device)
{
    if (!device)
        return Kind::None;
    if (dynamic_cast<const Zov::Qv5FileDevice*>(device))
        return Kind::Qv5;
    if (dynamic_cast<const Zov::TifFileDevice*>(device))
        return Kind::Tif;
    if (dynamic_cast<const JsonFileDevice*>(device))
        return Kind::Json;
    return Kind::None;
}

// A JSON file-set device that reports a chosen mode and records the pointer
// its frame metadata is asked with.
class ProbeDevice : public JsonFileDevice
{
public:
    // The mode is an int so that 0 and or-ed flags can be passed. The string behind pointer stays
    // the caller's and must outlive the device.
    explicit ProbeDevice(int mode, std::string* pointer = nullptr) : m_mode(mode), m_pointer(pointer) {}
    // Reports the mode without open() having been called, which lets a test pick a state that
    // needs no file.
    IoDevice::OpenMode openMode() override { return IoDevice::OpenMode(m_mode); }
    // Leaves out the other keys on purpose, heightPx for one, for the test of missing attributes.
    json attributes() override { return {{"widthPx", 3}, {"compressionType", "lossy"}}; }
    json frameMetadata(unsigned int, const std::string& pointer) override
    {
        if (m_pointer)
            *m_pointer = pointer;
        // A null document, which the facade has to turn into metadata without channels.
        return json();
    }

private:
    int m_mode;
    std::string* m_pointer;
};

json grey(int width, int height, int components, int frames)
{
    return {{"widthPx", width}, {"heightPx", height}, {"componentCount", components},
            {"bitsPerComponentInMemory", 8}, {"bitsPerComponentSignificant", 8}, {"sequenceCount", frames}};
}

} // namespace

TEST(IoImageFile, DeviceIsChosenByTheLastExtension)
{
    // Upper and lower case are mixed on purpose. In a.json.qv5 the inner extension must not win,
    // and in scan.qv5.bak the known one is not last, so no device is chosen.
    const struct
    {
        const char* name;
        Kind kind;
    } cases[] = {
        {"scan.QV5", Kind::Qv5},   {"a.json.qv5", Kind::Qv5}, {"scan.TiF", Kind::Tif}, {"scan.tiff", Kind::Tif},
        {"scan.Stk", Kind::Tif},   {"set.json", Kind::Json},  {"set.JSON", Kind::Json}, {"scan.png", Kind::None},
        {"scan.qv5.bak", Kind::None}, {"noextension", Kind::None},
    };
    for (const auto& c : cases) {
        const std::string narrow(c.name);
        // The temporary that owns the device lives until the comparison is done, so the raw
        // pointer is still valid inside kindOf.
        EXPECT_EQ(kindOf(IoImageFile::createIoImageFileDevice(narrow).get()), c.kind) << c.name;
        // Widening char by char is right for these names because they are plain ASCII.
        EXPECT_EQ(kindOf(IoImageFile::createIoImageFileDevice(std::wstring(narrow.begin(), narrow.end())).get()),
                  c.kind)
            << c.name;
        IoImageFile facade(narrow);
        EXPECT_EQ(facade.isNull(), c.kind == Kind::None) << c.name;
        EXPECT_EQ(facade.isValid(), c.kind != Kind::None) << c.name;
    }
    // The name alone decides: nothing is opened or created.
    SetFolder set;
    IoImageFile facade(set.file("new.json"));
    EXPECT_FALSE(facade.isOpen());
    EXPECT_FALSE(set.exists("new.json"));
}

// The C read interface chooses through the same function, without file sets.
TEST(IoImageFile, DeviceChoiceWithoutFileSetsRefusesOnlyThem)
{
    // The two set.json rows differ in nothing but the FileSets value. The png row shows that
    // accepting file sets does not make them a fallback for unknown names.
    const struct
    {
        const char* name;
        FileSets fileSets;
        Kind kind;
    } cases[] = {
        {"scan.qv5", FileSets::Refused, Kind::Qv5},  {"scan.TIF", FileSets::Refused, Kind::Tif},
        {"set.json", FileSets::Refused, Kind::None}, {"set.json", FileSets::Accepted, Kind::Json},
        {"scan.png", FileSets::Accepted, Kind::None},
    };
    for (const auto& c : cases) {
        const std::string narrow(c.name);
        EXPECT_EQ(kindOf(Zov::chooseImageFileDevice(narrow, c.fileSets).get()), c.kind) << c.name;
        const std::wstring wide(narrow.begin(), narrow.end());
        EXPECT_EQ(kindOf(Zov::chooseImageFileDevice(wide, c.fileSets).get()), c.kind) << c.name;
    }
}

TEST(IoImageFile, FacadeWithoutDevice)
{
    IoImageFile facade(std::string("picture.png"));
    // Starts at a value other than 0, so a code merely cleared or left alone does not match by
    // accident.
    int error = 42;
    EXPECT_FALSE(facade.open(IoDevice::Read, kOptions, &error));
    EXPECT_EQ(error, Zov::IoImageFileDevice::UnknownFormat); // a refusal always sets the code
    EXPECT_EQ(facade.openMode(), IoDevice::NotOpen);
    EXPECT_FALSE(facade.isOpen());
    // Closing is harmless without a device, unlike the calls below, which raise.
    EXPECT_NO_THROW(facade.close());
    const std::string none = "IoImageFile: no file device";
    EXPECT_EQ(messageOf([&] { facade.sequenceCount(); }), none);
    EXPECT_EQ(messageOf([&] { facade.attributes(); }), none);
    EXPECT_EQ(messageOf([&] { facade.imageData(0); }), none);
    EXPECT_EQ(messageOf([&] { facade.filename(); }), none);

    // Declared with the base type so that the facade's constructor can take it by move; the null
    // pointer afterwards shows that ownership has passed.
    std::unique_ptr<Zov::IoImageFileDevice> device = std::make_unique<JsonFileDevice>();
    IoImageFile taken(std::move(device));
    EXPECT_EQ(device, nullptr);
    EXPECT_TRUE(taken.isValid());
}

TEST(IoImageFile, EveryFailedOpenSetsTheCallersCode)
{
    // Mended: a file that could not be opened left the caller's code as it
    // was, so a code set to 0 beforehand read as success.
    TempDir dir;
    {
        // The stream has a scope of its own: its destructor flushes and closes the file before a
        // device reads it.
        std::ofstream text(dir.file("text.tif"));
        text << "this is no TIFF at all";
    }
    struct Case
    {
        const char* what;
        std::string path;
        IoDevice::OpenMode mode;
        int code;
    };
    // text.tif appears twice: with Read | Update the mode is refused and the code is
    // FileNotOpened, with Read the contents are looked at and the code is UnknownFormat. The casts
    // are needed because or-ing the flags gives an int.
    const Case cases[] = {
        {"Qv5 in a missing folder", dir.file("missing/a.qv5"), IoDevice::OpenMode(IoDevice::Write | IoDevice::Update),
         Zov::IoImageFileDevice::FileNotOpened},
        {"Qv5 that does not exist", dir.file("none.qv5"), IoDevice::Read, Zov::IoImageFileDevice::FileNotOpened},
        {"TIFF in a missing folder", dir.file("missing/a.tif"), IoDevice::Write,
         Zov::IoImageFileDevice::FileNotOpened},
        {"TIFF that does not exist", dir.file("none.tif"), IoDevice::Read, Zov::IoImageFileDevice::FileNotOpened},
        {"TIFF in a mode it refuses", dir.file("text.tif"), IoDevice::OpenMode(IoDevice::Read | IoDevice::Update),
         Zov::IoImageFileDevice::FileNotOpened},
        {"text named as a TIFF", dir.file("text.tif"), IoDevice::Read, Zov::IoImageFileDevice::UnknownFormat},
        {"file set that does not exist", dir.file("none.json"), IoDevice::Read,
         Zov::IoImageFileDevice::FileNotOpened},
        {"file set in a missing folder", dir.file("missing/a.json"), IoDevice::Write,
         Zov::IoImageFileDevice::FileNotOpened},
        {"a name no format serves", dir.file("a.png"), IoDevice::Read, Zov::IoImageFileDevice::UnknownFormat},
    };
    for (const Case& c : cases) {
        IoImageFile file(c.path);
        // Reset for each case to the value that means success, so an open that fails without
        // setting it is caught.
        int code = 0;
        EXPECT_FALSE(file.open(c.mode, kOptions, &code)) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_FALSE(file.isOpen()) << c.what;
    }
    // Success sets 0 whatever the code held.
    IoImageFile created(dir.file("new.tif"));
    // The reverse of the loop above: a stale error must be replaced by 0.
    int code = 55;
    EXPECT_TRUE(created.open(IoDevice::Write, kOptions, &code));
    EXPECT_EQ(code, 0);
}

TEST(IoImageFile, OpenModeQueries)
{
    // Write, Append or Update each make a mode writable, but Read alone makes it readable. Update
    // without Read is therefore open for writing and not for reading, while Read | Update is both.
    const struct
    {
        int mode;
        bool open, read, write;
    } cases[] = {
        {0, false, false, false},
        {IoDevice::Read, true, true, false},
        {IoDevice::Write, true, false, true},
        {IoDevice::Append, true, false, true},
        {IoDevice::Read | IoDevice::Update, true, true, true},
        {IoDevice::Update, true, false, true},
    };
    for (const auto& c : cases) {
        IoImageFile facade(std::make_unique<ProbeDevice>(c.mode));
        EXPECT_EQ(facade.isOpen(), c.open) << c.mode;
        EXPECT_EQ(facade.isOpenForRead(), c.read) << c.mode;
        EXPECT_EQ(facade.isOpenForWrite(), c.write) << c.mode;
    }
}

TEST(IoImageFile, MissingAttributeKeysReadAsZero)
{
    IoImageFile facade(std::make_unique<ProbeDevice>(IoDevice::Read));
    // Value-initialised, so every number the probe leaves out is expected as 0. The string "lossy"
    // must arrive as the enumerator.
    IoImageFile::Attributes expected{};
    expected.widthPx = 3;
    expected.compressionType = IoImageFile::Lossy;
    EXPECT_EQ(facade.attributes(), expected);
}

TEST(IoImageFile, FrameMetadataAsksForTheWholeDocument)
{
    // The probe overwrites this seed when it is called, so a facade that answered without asking
    // its device would fail the last check.
    std::string pointer = "unset";
    IoImageFile facade(std::make_unique<ProbeDevice>(IoDevice::Read, &pointer));
    EXPECT_TRUE(facade.frameMetadata(3).channels.empty());
    EXPECT_EQ(pointer, "");
}

TEST(IoImageFile, TypedMetadataThroughAFileSet)
{
    SetFolder set;
    IoImageFile::Attributes attributes{};
    attributes.widthPx = 6;
    attributes.heightPx = 4;
    attributes.componentCount = 2;
    attributes.bitsPerComponentInMemory = 16;
    attributes.bitsPerComponentSignificant = 12;
    attributes.sequenceCount = 2;
    // 6 pixels × 2 components × 2 bytes (16 bits in memory) = 24 bytes a row; the 12 significant
    // bits play no part in it.
    attributes.widthBytes = 24;
    IoImageFile::TextInfo text;
    text.author = "someone";
    // The two escaped bytes are one UTF-8 character, so the text also has to survive the file
    // beyond ASCII.
    text.description = "d\xC3\xA9";
    IoImageFile::ExperimentLoop loop;
    loop.type = IoImageFile::ZStackLoop;
    // Agrees with sequenceCount: one loop of 2 steps describes 2 frames.
    loop.count = 2;
    loop.parameters = {{"stepUm", 0.5}};
    IoImageFile::FrameMetadata frame;
    // One entry for each of the 2 components. The values below go to different channels, so a
    // mix-up of the two would show.
    frame.channels.resize(2);
    frame.channels[1].time.relativeTimeMs = 12.5;
    frame.channels[0].position.stagePositionUm = {1.0, 2.0, 3.0};
    {
        // This facade is destroyed at the end of the block, before the second one opens the same
        // description; what is read back thus comes from disk.
        IoImageFile facade(set.description());
        ASSERT_TRUE(facade.open(IoDevice::Write, kOptions, nullptr));
        EXPECT_EQ(facade.filename(), set.description());
        facade.setAttributes(attributes);
        facade.setTextInfo(text);
        facade.setExperiment({loop});
        // Frame 0 gets no metadata and no pixels are written, yet the set must still count 2
        // frames.
        facade.setFrameMetadata(1, frame);
    }
    IoImageFile facade(set.description());
    ASSERT_TRUE(facade.open(IoDevice::Read, kOptions, nullptr));
    EXPECT_EQ(facade.attributes(), attributes);
    EXPECT_EQ(facade.textInfo(), text);
    ASSERT_EQ(facade.experiment().size(), 1u);
    EXPECT_EQ(facade.experiment()[0].type, IoImageFile::ZStackLoop);
    EXPECT_EQ(facade.experiment()[0].parameters, loop.parameters);
    EXPECT_EQ(facade.sequenceCount(), 2u);
    // With a single loop the loop index equals the frame index, so frame 1 is {1}, and
    // sequenceIndex must lead back from {1} to 1.
    EXPECT_EQ(facade.loopIndexes(1), std::vector<unsigned int>{1});
    // Starts outside the range of 2 frames, so a call that returned true without writing the
    // result would fail.
    unsigned int index = 9;
    EXPECT_TRUE(facade.sequenceIndex({1}, &index));
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(facade.allLoopIndexes().size(), 2u);
    // setMetadata was never called: the frame count, channels and loops have to come from the
    // attributes, experiment and frame metadata written above.
    const IoImageFile::Metadata metadata = facade.metadata();
    EXPECT_EQ(metadata.frameCount, 2);
    ASSERT_EQ(metadata.channels.size(), 2u);
    EXPECT_EQ(metadata.channels[0].loops, (std::map<std::string, int>{{"ZStackLoop", 0}}));
    EXPECT_EQ(facade.frameMetadata(1), frame);
}

TEST(IoImageFile, FileWithoutLoopsHasAnEmptyExperiment)
{
    SetFolder set;
    {
        // Written through the TIFF device itself, so that the facade under test does nothing but
        // read the file.
        Zov::TifFileDevice tif(set.file("plain.tif"));
        ASSERT_TRUE(tif.open(IoDevice::Write, kOptions, nullptr));
        // The attributes go in before the frame is asked for, as they give its size.
        tif.setAttributes(grey(2, 2, 1, 1));
        auto frame = tif.imageData(0);
        frame->open(IoImageDataDevice::Write);
        // 2 × 2 pixels of one 8-bit component take exactly 4 bytes.
        const unsigned char pixels[4] = {1, 2, 3, 4};
        frame->writeCurrentPlane(pixels, 2);
        frame->close();
    }
    IoImageFile facade(set.file("plain.tif"));
    ASSERT_TRUE(facade.open(IoDevice::Read, kOptions, nullptr));
    EXPECT_TRUE(facade.experiment().empty());
    EXPECT_EQ(facade.attributes().widthPx, 2);
    auto frame = facade.imageData(0);
    ASSERT_TRUE(frame->open(IoImageDataDevice::Read));
    EXPECT_EQ(frame->width(), 2);
    // Reading works on this file, but the format has no text setter; the error names the device
    // class, so the facade passes it on as it is.
    EXPECT_EQ(messageOf([&] { facade.setTextInfo({}); }), "TifFileDevice::setTextInfo not implemented");
}

TEST(IoImageFile, SettersAFormatRefusesRaiseItsError)
{
    // x.qv5 is never created or opened, so these refusals do not depend on the state of the
    // device.
    IoImageFile facade(std::string("x.qv5"));
    EXPECT_EQ(messageOf([&] { facade.setMetadata({}); }), "Qv5FileDevice::setMetadata not implemented");
    EXPECT_EQ(messageOf([&] { facade.setExperiment({}); }), "Qv5FileDevice::setExperiment not implemented");
}

TEST(IoImageFile, StaticFileOperationsOnSingleFiles)
{
    SetFolder set;
    writeText(set.file("a.qv5"), "qv5 bytes");
    EXPECT_TRUE(IoImageFile::copyFile(set.file("a.qv5"), set.file("b.qv5"), false));
    EXPECT_EQ(readText(set.file("b.qv5")), "qv5 bytes");
    // New contents in the source make it visible whether the next two copies touched the target.
    writeText(set.file("a.qv5"), "new bytes");
    EXPECT_FALSE(IoImageFile::copyFile(set.file("a.qv5"), set.file("b.qv5"), false));
    EXPECT_EQ(readText(set.file("b.qv5")), "qv5 bytes");
    EXPECT_TRUE(IoImageFile::copyFile(set.file("a.qv5"), set.file("b.qv5"), true));
    EXPECT_EQ(readText(set.file("b.qv5")), "new bytes");
    // The extensions differ in case alone, which still counts as the same format.
    EXPECT_TRUE(IoImageFile::moveFile(set.file("b.qv5"), set.file("c.QV5")));
    EXPECT_FALSE(set.exists("b.qv5"));
    EXPECT_TRUE(IoImageFile::deleteFile(set.file("c.QV5")));
    EXPECT_FALSE(set.exists("c.QV5"));
    // Deleting a file that isn't there is a success, while copying or moving from a missing source
    // returns false.
    EXPECT_TRUE(IoImageFile::deleteFile(set.file("never.qv5")));
    EXPECT_FALSE(IoImageFile::copyFile(set.file("never.tif"), set.file("x.tif"), true));
    EXPECT_FALSE(IoImageFile::moveFile(set.file("never.tif"), set.file("x.tif")));

    EXPECT_EQ(messageOf([&] { IoImageFile::deleteFile(set.file("x.png")); }), "Unsupported format!");
    // One message serves two refusals: formats that differ, and equal extensions that no format
    // serves. a.json was never written, so getting this message and not false shows that the names
    // are judged before the files.
    const std::string pair = "Unsupported format or from/to differ!";
    EXPECT_EQ(messageOf([&] { IoImageFile::copyFile(set.file("a.qv5"), set.file("a.tif"), true); }), pair);
    EXPECT_EQ(messageOf([&] { IoImageFile::moveFile(set.file("a.json"), set.file("a.qv5")); }), pair);
    EXPECT_EQ(messageOf([&] { IoImageFile::copyFile(set.file("a.png"), set.file("b.png"), true); }), pair);
    EXPECT_TRUE(set.exists("a.qv5"));
}

TEST(IoImageFile, ACopyThatFindsNoRoomLeavesNoFileChanged)
{
    // A copy that runs out of room part way: the file it was to replace keeps
    // its bytes, and a new target is not left behind as a cut-off copy, for
    // a single file and for a file set's frames and description alike.
    const std::string big(64 * 1024, 'n');
    const struct
    {
        const char* what;
        const char* from;
        const char* to;
    } cases[] = {{"qv5", "a.qv5", "b.qv5"}, {"tif", "a.tif", "b.tif"}};
    for (const auto& c : cases) {
        for (const bool overwrite : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (overwrite ? " over an old file" : " to a new file"));
            // A fresh folder for each run, since the file count below relies on it starting empty.
            SetFolder set;
            writeText(set.file(c.from), big);
            if (overwrite)
                writeText(set.file(c.to), "old bytes");
            {
                // Set up after the source is written, as it would stop that as well: the source is
                // 64 KiB, the limit 16 KiB. It ends with the block, before the checks.
                const FileSizeLimit full(16 * 1024);
                EXPECT_FALSE(IoImageFile::copyFile(set.file(c.from), set.file(c.to), overwrite));
            }
            // Compared, not printed: a cut-off copy runs to kilobytes.
            if (overwrite)
                EXPECT_TRUE(readText(set.file(c.to)) == "old bytes");
            else
                EXPECT_FALSE(set.exists(c.to));
            std::size_t files = 0;
            for (const auto& entry : fs::directory_iterator(set.dir.path()))
                files += entry.is_regular_file() ? 1 : 0;
            // The source and the old target make 2, the source alone 1; a leftover temporary file
            // would add one more.
            EXPECT_EQ(files, overwrite ? 2u : 1u) << "no temporary file left behind";
        }
    }
    {
        SCOPED_TRACE("file set");
        SetFolder from;
        SetFolder to;
        writeText(from.file("f.tif"), big);
        // The nesting of the braces decides between arrays and objects: this yields {"frames":
        // [{"files": ["f.tif"]}]}.
        writeText(from.description(), json({{"frames", {{{"files", {"f.tif"}}}}}}).dump());
        writeText(to.file("f.tif"), "old frame");
        writeText(to.description(), "old description");
        {
            const FileSizeLimit full(16 * 1024);
            // The description is small enough to fit under the limit, so its old text surviving
            // shows that it isn't replaced when a frame fails.
            EXPECT_FALSE(IoImageFile::copyFile(from.description(), to.description(), true));
        }
        EXPECT_TRUE(readText(to.file("f.tif")) == "old frame");
        EXPECT_TRUE(readText(to.description()) == "old description");
    }
}

TEST(IoImageFile, StaticFileOperationsTreatAFileSetAsOneUnit)
{
    SetFolder from;
    SetFolder to;
    writeText(from.file("f.tif"), "frame");
    writeText(from.description(), R"({"frames": [{"files": ["f.tif"]}]})");
    // Only the description is named; the frame file is found through its "files" entry and must
    // arrive beside it.
    EXPECT_TRUE(IoImageFile::copyFile(from.description(), to.description(), false));
    EXPECT_EQ(readText(to.file("f.tif")), "frame");
    EXPECT_TRUE(IoImageFile::deleteFile(to.description()));
    EXPECT_FALSE(to.exists("f.tif"));
    // Works without an overwrite flag because the deletion above has emptied the target of both
    // files.
    EXPECT_TRUE(IoImageFile::moveFile(from.description(), to.description()));
    EXPECT_TRUE(to.exists("f.tif"));
    EXPECT_FALSE(from.exists("f.tif"));
    // A hostile set is refused through the facade as well.
    writeText(to.description(), R"({"frames": [{"files": ["../victim.tif"]}]})");
    // The listed name leads out of the set's folder. The answer is false, not an exception, and
    // the description stays too, so nothing is half deleted.
    EXPECT_FALSE(IoImageFile::deleteFile(to.description()));
    EXPECT_TRUE(to.exists("set.json"));
}
