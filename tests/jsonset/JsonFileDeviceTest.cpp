// The shell of the JSON file-set device: the name test, open modes, access
// checks, the write-back of the description, frame paths and the listing of
// frame files.

#include "jsonset/JsonSetFixtures.h"
#include "support/FileSizeLimit.h"

#include <gmock/gmock.h>

#include <optional>
#include <system_error>

using namespace ZovTest;
using Zov::IoDevice;
using Zov::JsonFileDevice;

namespace {

// Drives a device over one JSON description file through opening, querying, changing and closing,
// and compares what it reports with what is on disk. Setters change a document held in memory;
// flush, close or destruction carries it to the file, so most disk checks follow one of these.
// SetFolder supplies the folder and the device, while access checks and frame paths use an Impl
// directly, without a file. An open mode is a set of bits, and the tables pair each mode with the
// result expected of it.
constexpr auto kOptions = Zov::IoImageFileDevice::OpenOptions(3);

} // namespace

// The name alone decides, so no file has to exist. The edges are a name that is nothing but the
// extension (accepted), a trailing space (refused) and a dot that belongs to a folder, as in
// "dir.json/scan" (refused).
TEST(JsonFileDevice, NameTestLooksAtTheLastExtensionOnly)
{
    const struct
    {
        const char* name;
        bool accepted;
    } cases[] = {
        {"scan.JSON", true},     {"/data/x.Json", true},     {".json", true},   {"a.qv5.json", true},
        {"scan.json.bak", false}, {"scan.jsn", false},        {"dir.json/scan", false},
        {"scan", false},          {"", false},                {"scan.json ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonFileDevice::isAcceptableFilename(std::string(c.name)), c.accepted) << c.name;
        // The wide name is made by widening byte by byte, which is correct only while the names in
        // the table stay ASCII.
        const std::string narrow(c.name);
        EXPECT_EQ(JsonFileDevice::isAcceptableFilename(std::wstring(narrow.begin(), narrow.end())), c.accepted)
            << c.name;
    }
    // Only A-Z fold: a wide character above 255 stays itself.
    EXPECT_FALSE(JsonFileDevice::isAcceptableFilename(std::wstring(L"x.\u017Fson")));
}

TEST(JsonFileDevice, ConstructionErrors)
{
    EXPECT_EQ(messageOf([] { JsonFileDevice d(4, "abcd"); }),
              "JsonFileDevice::Impl::Impl construction from memory not supported");
    // The byte 0xFF cannot occur in UTF-8, so the path is rejected by the constructor itself,
    // before any open.
    EXPECT_THROW(JsonFileDevice(std::string("bad\xff.json")), std::range_error);
}

// With the Read bit set a missing file is a failure, even together with Update; without it the
// file is created.
TEST(JsonFileDevice, OpenModesOnAMissingFile)
{
    const struct
    {
        int mode;
        bool opens;
        bool creates;
    } cases[] = {
        {IoDevice::Read, false, false},
        {IoDevice::Write, true, true},
        {IoDevice::Update, true, true},
        {IoDevice::Read | IoDevice::Update, false, false},
        {IoDevice::Write | IoDevice::Update, true, true},
    };
    for (const auto& c : cases) {
        // Each row needs its own folder: a file created by one row would no longer be missing for
        // the next.
        SetFolder set;
        JsonFileDevice device(set.description());
        EXPECT_EQ(device.open(IoDevice::OpenMode(c.mode), kOptions, nullptr), c.opens) << c.mode;
        // The device reports the exact combination it was opened with, so Write with Update is not
        // reduced to either one, and a failed open leaves 0.
        EXPECT_EQ(int(device.openMode()), c.opens ? c.mode : 0) << c.mode;
        EXPECT_EQ(set.exists("set.json"), c.creates) << c.mode;
        if (c.creates) {
            // Opening creates the file but puts no text in it; a document is written only once
            // something has changed.
            EXPECT_EQ(fs::file_size(set.description()), 0u) << c.mode;
        }
    }
}

TEST(JsonFileDevice, UnrecognisedModesRaiseAndLeaveTheDeviceClosed)
{
    // Failure messages print the mode in decimal, so 0x104 shows up as 260.
    for (int mode : {0x4, 0x104, 0x3, 0x11, 0x0}) {
        SetFolder set;
        // The device is already open for reading when the bad mode arrives. The mode of 0 checked
        // below therefore shows that the earlier opening is given up as well, not kept.
        auto device = set.open("{}", IoDevice::Read);
        EXPECT_EQ(messageOf([&] { device->open(IoDevice::OpenMode(mode), kOptions, nullptr); }),
                  "JsonFileDevice: Unrecognized open mode")
            << mode;
        EXPECT_EQ(int(device->openMode()), 0) << mode;
    }
}

// Parsing waits until the document is first needed. Open succeeds on the file it has just created,
// and the parse error for its empty text comes from the first getter.
TEST(JsonFileDevice, UpdateOnAnEmptyFileFailsAtFirstUse)
{
    SetFolder set;
    JsonFileDevice device(set.description());
    ASSERT_TRUE(device.open(IoDevice::Update, kOptions, nullptr));
    EXPECT_THROW(device.attributes(), json::parse_error);
}

// Write alone does not permit reading the description back. With mode 0, getters and setters name
// the access they lack, while a request for a frame says just that the device is not open.
TEST(JsonFileDevice, AccessChecks)
{
    const char* notRead = "JsonFileDevice: not open for reading";
    const char* notWrite = "JsonFileDevice: not open for writing";
    const struct
    {
        int mode;
        const char* getter;
        const char* setter;
        const char* frames;
    } cases[] = {
        {0, notRead, notWrite, "JsonFileDevice: not open"},
        {IoDevice::Read, "", notWrite, ""},
        {IoDevice::Write, notRead, "", ""},
        {IoDevice::Update, "", "", ""},
    };
    // One component and one file agree, and the attributes are filled in, so a request for frame 0
    // can fail only for lack of access and not because the set is malformed.
    const json document = {{"attributes", {{"widthPx", 4}, {"heightPx", 2}, {"componentCount", 1},
                                           {"bitsPerComponentInMemory", 8}, {"sequenceCount", 1}}},
                           {"frames", {{{"files", {"a.tif"}}}}}};
    for (const auto& c : cases) {
        auto impl = implOn(document, IoDevice::OpenMode(c.mode));
        EXPECT_EQ(messageOf([&] { impl->attributes(); }), c.getter) << c.mode;
        EXPECT_EQ(messageOf([&] { impl->customMetadata("x"); }), c.getter) << c.mode;
        EXPECT_EQ(messageOf([&] { impl->customMetadata("x", 0); }), c.getter) << c.mode;
        EXPECT_EQ(messageOf([&] { impl->setTextInfo(json::object()); }), c.setter) << c.mode;
        EXPECT_EQ(messageOf([&] { impl->imageData(0); }), c.frames) << c.mode;
    }
    // Custom metadata that is absent reads as JSON null and does not raise, so callers must test
    // for null.
    auto reader = implOn(document);
    EXPECT_TRUE(reader->customMetadata("anything").is_null());
}

// Without a path there is nowhere to write, yet flush and close with a change pending must
// succeed. Reading stays refused even for the document the device itself has built.
TEST(JsonFileDevice, UnnamedWriterKeepsItsDocumentInMemory)
{
    JsonFileDevice device;
    ASSERT_TRUE(device.open(IoDevice::Write, kOptions, nullptr));
    EXPECT_EQ(device.openMode(), IoDevice::Write);
    EXPECT_EQ(device.filename(), "");
    EXPECT_EQ(messageOf([&] { device.sequenceCount(); }), "JsonFileDevice: not open for reading");
    device.setTextInfo({{"author", "me"}});
    device.flush();
    device.close();
    EXPECT_EQ(device.openMode(), IoDevice::NotOpen);
}

TEST(JsonFileDevice, WriteEmptiesTheFileAtOnceAndWritesNothingWithoutChanges)
{
    SetFolder set;
    {
        auto device = set.open("{\"attributes\": {}}", IoDevice::Write);
        // Checked while the device is still open, so the emptying is the work of open and not of
        // close.
        EXPECT_EQ(fs::file_size(set.description()), 0u);
    }
    // The device has been destroyed by now. As no setter ran, its destructor wrote nothing, not
    // even an empty object.
    EXPECT_EQ(readText(set.description()), "");
}

// Keys the device has no setter for, here "padding" and "zeta", survive the rewrite. Keys come out
// sorted, so "zeta" moves from first to last, null and an empty array are written as given, and no
// newline ends the text.
TEST(JsonFileDevice, WriteBackIsTheWholeDocumentIndentedByTwo)
{
    SetFolder set;
    // Longer than what is written back: nothing of it may remain.
    const std::string stored = R"({"zeta": 1, "attributes": {"componentCount": 1}, "padding": ")"
        + std::string(200, 'x') + R"("})";
    auto device = set.open(stored, IoDevice::Read | IoDevice::Update);
    device->setTextInfo({{"description", "\xC3\xA9"}});
    device->setAttributes({{"componentCount", 1}});
    device->setMetadata(json());
    device->setExperiment(json::array());
    device->close();
    const std::string expected = "{\n"
                                 "  \"attributes\": {\n"
                                 "    \"componentCount\": 1\n"
                                 "  },\n"
                                 "  \"experiment\": [],\n"
                                 "  \"metadata\": null,\n"
                                 "  \"padding\": \"" + std::string(200, 'x') + "\",\n"
                                 "  \"textInfo\": {\n"
                                 "    \"description\": \"\xC3\xA9\"\n"
                                 "  },\n"
                                 "  \"zeta\": 1\n"
                                 "}";
    EXPECT_EQ(readText(set.description()), expected);
}

TEST(JsonFileDevice, FlushWritesWhileTheFileStaysOpenAndDestructorWritesBack)
{
    SetFolder set;
    {
        auto device = set.open("{}", IoDevice::Update);
        device->setTextInfo({{"author", "a"}});
        device->flush();
        EXPECT_EQ(json::parse(readText(set.description()))["textInfo"]["author"], "a");
        // Neither flush nor close follows, so "b" can reach the file only through the destructor
        // at the end of this block. It also shows that a flush does not stop later changes from
        // being noticed.
        device->setTextInfo({{"author", "b"}});
    }
    EXPECT_EQ(json::parse(readText(set.description()))["textInfo"]["author"], "b");
}

TEST(JsonFileDevice, ReadingNeverWrites)
{
    SetFolder set;
    const std::string stored = R"({"attributes": {"widthPx": 2, "heightPx": 2, "componentCount": 1,
        "bitsPerComponentInMemory": 8, "sequenceCount": 1}, "frames": []})";
    writeText(set.description(), stored);
    // Setting the time back an hour exposes a rewrite with identical bytes, which comparing the
    // text alone would miss.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(set.description(), old);
    // The second mode is permitted to write but has nothing changed, so permission alone must not
    // cause a write.
    for (int mode : {IoDevice::Read, IoDevice::Read | IoDevice::Update}) {
        auto device = set.openExisting(IoDevice::OpenMode(mode));
        device->attributes();
        device->metadata();
        device->flush();
        device->close();
        EXPECT_EQ(fs::last_write_time(set.description()), old) << mode;
        EXPECT_EQ(readText(set.description()), stored) << mode;
    }
}

// A document that cannot be serialised used to cost the stored file: it was
// emptied before the text was made.
TEST(JsonFileDevice, FailedWriteBackKeepsTheStoredDescription)
{
    SetFolder set;
    auto device = set.open("{\"keep\": true}", IoDevice::Read | IoDevice::Update);
    // The setter accepts the invalid byte; it is noticed only when the document is turned into
    // text, which is why flush raises and not this call.
    device->setTextInfo({{"author", "bad \xFF utf-8"}});
    EXPECT_THROW(device->flush(), json::type_error);
    EXPECT_EQ(readText(set.description()), "{\"keep\": true}");
    // The change is still pending, and stays so.
    EXPECT_THROW(device->close(), json::type_error);
    // A close that raises leaves the device open in its old mode, so the caller can still repair
    // the document and close again.
    EXPECT_EQ(device->openMode(), IoDevice::Read | IoDevice::Update);
    // Replaces the whole textInfo object, which drops the invalid string and lets the next close
    // succeed.
    device->setTextInfo(json::object());
    device->close();
    EXPECT_EQ(json::parse(readText(set.description()))["textInfo"], json::object());
}

TEST(JsonFileDevice, WriteBackWithoutRoomKeepsTheStoredDescription)
{
    // A description that grows on a full disk: the write-back fails, and the
    // set must still be described by what was stored, not by a cut-off
    // prefix of the new text or by nothing.
    const struct
    {
        const char* what;
        IoDevice::OpenMode mode;
    } cases[] = {
        {"read and update", IoDevice::Read | IoDevice::Update},
        {"update", IoDevice::Update},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetFolder set;
        const std::string stored = "{\"attributes\": {\"sequenceCount\": 1}, \"keep\": true}";
        auto device = set.open(stored, c.mode);
        // The 8192 characters alone exceed the 4096 bytes allowed below, while the stored text
        // fits easily.
        device->setTextInfo({{"description", std::string(8192, 'x')}});
        {
            // The limit lasts for this block only, so the later close has room again.
            const FileSizeLimit full(4096);
            EXPECT_ANY_THROW(device->flush());
        }
        // Compared whole, but not printed: a cut-off text runs to kilobytes.
        EXPECT_TRUE(readText(set.description()) == stored);
        // The change is still pending: with room again, it is written whole.
        device->close();
        const json written = json::parse(readText(set.description()));
        EXPECT_EQ(written["textInfo"]["description"], std::string(8192, 'x'));
        EXPECT_EQ(written["keep"], true);
    }
}

TEST(JsonFileDevice, FailedWriteBackRaisesTheFileSystemErrorWithThePathAndTheReason)
{
    // Callers catch the file-system library's error, the type the write-back
    // raised before it claimed room first: it names the description and the
    // system's reason.
    const struct
    {
        const char* what;
        bool remove; // the description is removed while the set is open
        rlim_t room; // bytes a file may grow to during the write-back; 0: no limit
        std::errc reason;
    } cases[] = {
        {"the description removed while open", true, 0, std::errc::no_such_file_or_directory},
        {"no room for the longer text", false, 4096, std::errc::file_too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetFolder set;
        const std::string stored = "{\"keep\": true}";
        auto device = set.open(stored, IoDevice::Read | IoDevice::Update);
        device->setTextInfo({{"description", std::string(8192, 'x')}});
        if (c.remove)
            fs::remove(set.description());
        // Held in an optional so that only rows with a limit install one, and so that it can be
        // lifted before the row ends.
        std::optional<FileSizeLimit> full;
        if (c.room != 0)
            full.emplace(c.room);
        // Caught by hand because the path, the code and the message are all checked; an exception
        // of another type escapes and fails the test.
        try {
            device->flush();
            ADD_FAILURE() << "the write-back reported no failure";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.path1(), fs::u8path(set.description()));
            EXPECT_EQ(e.code(), std::make_error_code(c.reason));
            EXPECT_THAT(e.what(), testing::HasSubstr("JsonFileDevice: cannot write the description"));
        }
        full.reset();
        // A removed description is not made again; one that had no room
        // keeps its text.
        EXPECT_EQ(set.exists("set.json"), !c.remove);
        if (!c.remove) {
            EXPECT_EQ(readText(set.description()), stored);
        }
    }
}

// The joining is purely textual: ".." stays in the result, an absolute frame name replaces the
// folder altogether, and a description without a folder gives the bare frame name.
TEST(JsonFileDevice, FramePathsReplaceTheDescriptionsLastComponent)
{
    const struct
    {
        const char* description;
        const char* frame;
        const char* path;
    } cases[] = {
        {"/data/set.json", "seq001_c1.tif", "/data/seq001_c1.tif"},
        {"/data/set.json", "tif/seq001_c1.tif", "/data/tif/seq001_c1.tif"},
        {"/data/set.json", "/other/a.tif", "/other/a.tif"},
        {"/data/set.json", "../x.tif", "/data/../x.tif"},
        {"set.json", "a.tif", "a.tif"},
        {"rel/set.json", "f.tif", "rel/f.tif"},
        {"rel/set.json", "/abs/f.tif", "/abs/f.tif"},
    };
    for (const auto& c : cases) {
        JsonFileDevice::Impl impl{std::string(c.description)};
        EXPECT_EQ(impl.absoluteFramePath(c.frame), c.path) << c.description << " " << c.frame;
    }
}

// Entries of the wrong shape are skipped and the rest keep their order. Names are returned as
// stored, including "../up.tif" and "/abs.tif", so whoever uses them must judge where they lead.
TEST(JsonFileDevice, ListingFrameFiles)
{
    const struct
    {
        const char* document;
        std::vector<std::string> names;
    } cases[] = {
        {R"({"frames": [{"files": ["a.tif", "b.tif"]}, {}, {"files": ["c.tif"]}]})", {"a.tif", "b.tif", "c.tif"}},
        {R"({"frames": {"files": ["a.tif"]}})", {}},
        {R"({"frames": [{"files": "a.tif"}, {"files": ["b.tif"]}]})", {"b.tif"}},
        {R"({"frames": [5, null, [1], {"files": ["../up.tif", "/abs.tif"]}]})", {"../up.tif", "/abs.tif"}},
        {R"({"other": 1})", {}},
        {R"([1, 2])", {}},
    };
    for (const auto& c : cases) {
        SetFolder set;
        EXPECT_EQ(set.open(c.document)->allFrameFilenames(), c.names) << c.document;
    }
    SetFolder set;
    // A number inside a proper "files" array is not skipped like a misshapen entry; converting it
    // to a string raises.
    EXPECT_THROW(set.open(R"({"frames": [{"files": [1]}]})")->allFrameFilenames(), json::type_error);
}

// Listing on a device never opened used to cache an empty document, which a
// later open then served in place of the file's.
TEST(JsonFileDevice, ListingBeforeOpenDoesNotHideTheFile)
{
    SetFolder set;
    writeText(set.description(), R"({"frames": [{"files": ["a.tif"]}]})");
    JsonFileDevice device(set.description());
    // The file on disk does list a frame, so the empty answer shows that listing does not open the
    // device by itself.
    EXPECT_TRUE(device.allFrameFilenames().empty());
    ASSERT_TRUE(device.open(IoDevice::Read, kOptions, nullptr));
    EXPECT_EQ(device.allFrameFilenames(), std::vector<std::string>{"a.tif"});
}

TEST(JsonFileDevice, FrameDeviceOpenModeMapping)
{
    EXPECT_EQ(Zov::toFileOpenMode(Zov::IoImageDataDevice::Read), IoDevice::Read);
    EXPECT_EQ(Zov::toFileOpenMode(Zov::IoImageDataDevice::Write), IoDevice::Write);
    // Asking for both gives plain Write, not Update, so the frame file is started afresh and its
    // old pixels are not available.
    EXPECT_EQ(Zov::toFileOpenMode(Zov::IoImageDataDevice::Read | Zov::IoImageDataDevice::Write), IoDevice::Write);
}
