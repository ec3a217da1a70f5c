// Frame file lists, invented names, the frame devices handed out and their
// TIFF files, written and read back.

#include "jsonset/JsonImageData.h"
#include "jsonset/JsonSetFixtures.h"
#include "metadata/IoImageFile.h"
#include "tif/TifFileDevice.h"

#include <gmock/gmock.h>

#include <functional>
#include <numeric>

using namespace ZovTest;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Zov::JsonFileDevice;
using Zov::TifFileDevice;

namespace {

// Follows frame entries of a description into frame devices and on to the TIFF files that hold the
// pixels. A request for a frame takes the stored list of names, or invents one in a set opened for
// writing, and yields an ImageData for a single file or an ImageDataN with one plane per component
// file. The TIFF is touched only when that frame device is opened. The helpers write small grey
// files whose bytes count upward from a start value, so a read shows which file and which position
// it came from.
constexpr auto kOptions = Zov::IoImageFileDevice::OpenOptions(3);
// Raised by a single-file device that holds no inner TIFF device: before the first open, after a
// failed open and after close.
const char* kNotAvailable = "JsonFileDevice::ImageData::idd imageDataDevice not available";

// One depth serves as both the in-memory and the significant bits. The frame count is taken as
// JSON and stored as it comes.
json attributesOf(int width, int height, int components, json frames, int bits = 8)
{
    return {{"widthPx", width},
            {"heightPx", height},
            {"componentCount", components},
            {"bitsPerComponentInMemory", bits},
            {"bitsPerComponentSignificant", bits},
            {"sequenceCount", std::move(frames)}};
}

// Values wrap at 256, so ramp(8, 200) gives 200 to 207, while a 64 x 64 plane repeats 0 to 255
// sixteen times.
std::vector<unsigned char> ramp(std::size_t n, int start)
{
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(start + int(i));
    return bytes;
}

// A one-frame 8-bit grey TIFF written through the TIFF device.
void writeTiff(const std::string& path, int width, int height, int start)
{
    TifFileDevice tif(path);
    // A fatal assertion leaves only this helper; the calling test carries on and then fails for
    // want of the file.
    ASSERT_TRUE(tif.open(IoDevice::Write, kOptions, nullptr));
    tif.setAttributes(attributesOf(width, height, 1, 1));
    auto frame = tif.imageData(0);
    frame->open(IoImageDataDevice::Write);
    const auto pixels = ramp(std::size_t(width) * height, start);
    // With one 8-bit component a line takes as many bytes as it has pixels, so the width is also
    // the stride.
    frame->writeCurrentPlane(pixels.data(), width);
    frame->close();
    tif.close();
}

// A 2 x 1 two-channel set whose one frame has its channels in a.tif (2 x 1)
// and b.tif (width x height), opened for reading.
std::unique_ptr<IoImageDataDevice> twoFileFrame(SetFolder& set, int width, int height)
{
    writeTiff(set.file("a.tif"), 2, 1, 1);
    writeTiff(set.file("b.tif"), width, height, 11);
    // The description promises 2 x 1 whatever size b.tif was given, so a caller can build a set
    // whose second file contradicts the first.
    auto device = set.open(json({{"attributes", attributesOf(2, 1, 2, 1)},
                                 {"metadata", json::object()},
                                 {"frames", {{{"files", {"a.tif", "b.tif"}}}}}})
                               .dump());
    // The set device is destroyed when this function returns, while the frame lives on; the frame
    // must therefore not depend on it.
    auto frame = device->imageData(0);
    // A fatal assertion cannot be used in a function that returns a value, so a failed open is
    // raised as an exception.
    if (!frame->open(IoImageDataDevice::Read))
        throw std::runtime_error("the two-file frame does not open");
    return frame;
}

std::vector<unsigned char> readPlane(IoImageDataDevice& frame)
{
    // Sized from the plane that is current now, at one byte per component: a 6 x 2 grey plane
    // gives 12 bytes. Select the plane before calling.
    std::vector<unsigned char> bytes(std::size_t(frame.width() * frame.height() * frame.componentsPerPixel()));
    frame.readCurrentPlane(bytes.data(), frame.width() * frame.componentsPerPixel());
    return bytes;
}

} // namespace

// Numbers in names count from one and are padded with zeros. The rows fit a width one less than
// the digits of the total plus one, but at least three for frames and one for components: 9998
// frames give 3, 9999 give 4, 98 components give 1 and 99 give 2. Longer numbers are not cut, so
// index 999 becomes seq1000.
TEST(JsonFrames, InventedNames)
{
    const struct
    {
        // The largest index has to be raised by one in a wider type; in 32 bits 4294967295 would
        // wrap round to 0.
        unsigned int frame;
        // Signed 64-bit, and the extremes matter: a negative total falls back to the smallest
        // width, and INT64_MAX leaves no room to add one in the same type.
        std::int64_t frames;
        std::int64_t component;
        std::int64_t components;
        const char* name;
    } cases[] = {
        {0, 20, 0, 1, "seq001_c1.tif"},
        {11, 20, 2, 3, "seq012_c3.tif"},
        {998, 20, 0, 1, "seq999_c1.tif"},
        {999, 20, 0, 1, "seq1000_c1.tif"},
        {0, 9998, 0, 1, "seq001_c1.tif"},
        {0, 9999, 0, 1, "seq0001_c1.tif"},
        {0, 10000, 0, 1, "seq0001_c1.tif"},
        {0, 1, 0, 120, "seq001_c01.tif"},
        {0, 1, 0, 99, "seq001_c01.tif"},
        {0, 1, 0, 98, "seq001_c1.tif"},
        {0, 1, 119, 120, "seq001_c120.tif"},
        {4294967295u, 1, 0, 1, "seq4294967296_c1.tif"},
        {0, -5, 0, 1, "seq001_c1.tif"},
        {0, INT64_MAX, 0, 1, "seq000000000000000001_c1.tif"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonFileDevice::Impl::frameFileName(c.frame, c.frames, c.component, c.components), c.name);
}

TEST(JsonFrames, NewSetInventsOneNamePerComponent)
{
    SetFolder set;
    auto device = set.open("", IoDevice::Write);
    // Twenty frames are announced, but only the one asked for gets an entry in the written list.
    device->setAttributes(attributesOf(4, 4, 1, 20));
    auto frame = device->imageData(0);
    EXPECT_NE(dynamic_cast<JsonFileDevice::ImageData*>(frame.get()), nullptr);
    device->close();
    EXPECT_EQ(json::parse(readText(set.description()))["frames"], json::parse(R"([{"files": ["seq001_c1.tif"]}])"));
    // Nothing is created before the frame device is opened.
    EXPECT_FALSE(set.exists("seq001_c1.tif"));

    SetFolder rgb;
    auto three = rgb.open("", IoDevice::Write);
    three->setAttributes(attributesOf(4, 4, 3, 20));
    auto first = three->imageData(0);
    // Fatal, because the pointer is used on the next line. The type tells one device per component
    // file from a single-file device.
    ASSERT_NE(dynamic_cast<JsonFileDevice::ImageDataN*>(first.get()), nullptr);
    EXPECT_EQ(first->planes(), 3);
    // The returned device is dropped on purpose: the request alone records the names. Index 11
    // lengthens the list to twelve entries, and the skipped ones become empty objects.
    three->imageData(11);
    three->close();
    const json frames = json::parse(readText(rgb.description()))["frames"];
    ASSERT_EQ(frames.size(), 12u);
    EXPECT_EQ(frames[0]["files"], json::parse(R"(["seq001_c1.tif", "seq001_c2.tif", "seq001_c3.tif"])"));
    EXPECT_EQ(frames[11]["files"], json::parse(R"(["seq012_c1.tif", "seq012_c2.tif", "seq012_c3.tif"])"));
    for (std::size_t k = 1; k <= 10; ++k)
        EXPECT_EQ(frames[k], json::object()) << k;
}

// As many files as components gives one plane per file, and a lone file may hold all the
// components. Other counts are refused, and an entry without a "files" array counts as having
// none, even when the entry is not an object.
TEST(JsonFrames, StoredListsDecideTheDevice)
{
    const struct
    {
        int components;
        json frames;
        unsigned int index;
        // Compared in full, so the row with numbers for names also depends on the JSON library's
        // own wording. That row has the right count of names and fails only when one is converted
        // to a string.
        std::string error;
        long planes; // 0: a single-file device
    } cases[] = {
        {3, json::parse(R"([{}, {}, {}, {}, {"x": 1}])"), 4, "JsonFileDevice: files missing for frame #4", 0},
        {3, json::parse(R"([{"files": "a.tif"}])"), 0, "JsonFileDevice: files missing for frame #0", 0},
        {3, json::parse(R"([{"files": ["a.tif", "b.tif"]}])"), 0,
         "JsonFileDevice: unexpected number of files for frame #0", 0},
        {2, json::parse(R"([{"files": ["a.tif", "b.tif"]}])"), 0, "", 2},
        {3, json::parse(R"([{"files": ["all.tif"]}])"), 0, "", 0},
        {1, json::parse(R"([{"files": []}])"), 0, "JsonFileDevice: unexpected number of files for frame #0", 0},
        {2, json::parse(R"([{"files": [1, 2]}])"), 0, "[json.exception.type_error.302] type must be string, but is number", 0},
        {2, json::parse(R"([5])"), 0, "JsonFileDevice: files missing for frame #0", 0},
        {2, json::parse(R"([])"), 0, "JsonFileDevice: seqIndex out of range", 0},
    };
    for (const auto& c : cases) {
        SetFolder set;
        // The attributes promise five frames, yet the row with an empty list is out of range: when
        // reading, the stored list sets the limit and not sequenceCount.
        auto device = set.open(json({{"attributes", attributesOf(4, 4, c.components, 5)}, {"frames", c.frames}}).dump());
        std::unique_ptr<IoImageDataDevice> frame;
        EXPECT_EQ(messageOf([&] { frame = device->imageData(c.index); }), c.error) << c.frames;
        // When the request raises, the assignment inside the lambda never takes place, so a null
        // frame means there is no device to inspect.
        if (!frame)
            continue;
        if (c.planes == 0)
            EXPECT_NE(dynamic_cast<JsonFileDevice::ImageData*>(frame.get()), nullptr) << c.frames;
        else
            EXPECT_EQ(frame->planes(), c.planes) << c.frames;
    }
}

// Names are invented for a set opened with Write; with Read and Update a frame without files is an
// error.
TEST(JsonFrames, UpdateDoesNotInventNames)
{
    SetFolder set;
    auto device = set.open(json({{"attributes", attributesOf(4, 4, 1, 5)}, {"frames", json::array({json::object()})}}).dump(),
                           IoDevice::Read | IoDevice::Update);
    EXPECT_EQ(messageOf([&] { device->imageData(2); }), "JsonFileDevice: files missing for frame #2");
    // The failed request still had an effect: the list grew from one entry to three to reach index
    // 2, and close writes that growth to the file.
    EXPECT_EQ(device->contents()["frames"], json::parse("[{}, {}, {}]"));
    device->close();
    EXPECT_EQ(json::parse(readText(set.description()))["frames"], json::parse("[{}, {}, {}]"));
}

TEST(JsonFrames, ComponentlessFrameIsRefused)
{
    // Zero components would invent an empty list of names, which is refused just as a stored empty
    // list is.
    auto impl = implOn({{"attributes", attributesOf(4, 4, 0, 1)}}, IoDevice::Write);
    EXPECT_EQ(messageOf([&] { impl->imageData(0); }), "JsonFileDevice: unexpected number of files for frame #0");
    // The huge count is refused with a message of its own, so it must be caught before a name is
    // made for each component.
    auto huge = implOn({{"attributes", attributesOf(4, 4, 1000000000, 1)}, {"metadata", json::object()}},
                       IoDevice::Write);
    EXPECT_EQ(messageOf([&] { huge->imageData(0); }), "JsonFileDevice: componentCount out of range");
    // Two stored files do not match a billion components either, but the range error is the one
    // reported, so the count is checked before the files are compared with it.
    auto stored = implOn({{"attributes", attributesOf(4, 4, 1000000000, 1)}, {"metadata", json::object()},
                          {"frames", {{{"files", {"a.tif", "b.tif"}}}}}});
    EXPECT_EQ(messageOf([&] { stored->imageData(0); }), "JsonFileDevice: componentCount out of range");
}

TEST(JsonFrames, FrameRefReadsAndReplacesTheList)
{
    auto impl = implOn({{"frames", {json::object(), {{"files", 7}}}}}, IoDevice::Update);
    // No "files" key reads as null, and the 7 below comes back as it is: frameRef hands out what
    // is stored without checking its shape, which is left to imageData.
    EXPECT_TRUE(impl->frameRef(0).is_null());
    EXPECT_EQ(impl->frameRef(1), 7);
    impl->setFrameRef(0, json::array({"one.tif"}));
    EXPECT_EQ(impl->frameRef(0), json::array({"one.tif"}));
    // Write-back depends on a change having been noted, so replacing the list has to set this flag
    // or the new names would never reach the file.
    EXPECT_TRUE(impl->changed);
    auto reader = implOn({{"frames", {json::object()}}});
    EXPECT_EQ(messageOf([&] { reader->setFrameRef(0, json::array()); }), "JsonFileDevice: not open for writing");
}

TEST(JsonFrames, WrittenSetReadsBack)
{
    SetFolder set;
    {
        auto device = set.open("", IoDevice::Write);
        device->setAttributes(attributesOf(5, 3, 1, 2));
        for (unsigned int s = 0; s < 2; ++s) {
            auto frame = device->imageData(s);
            ASSERT_TRUE(frame->open(IoImageDataDevice::Write));
            // Frame 0 holds 0 to 14 and frame 1 holds 10 to 24, so frames swapped or written to
            // the same file would show when read back.
            const auto pixels = ramp(15, 10 * int(s));
            frame->writeCurrentPlane(pixels.data(), 5);
            frame->close();
        }
    }
    EXPECT_TRUE(set.exists("seq001_c1.tif"));
    EXPECT_TRUE(set.exists("seq002_c1.tif"));

    // The first device went out of scope above, and its destructor wrote the description; this one
    // knows only what is on disk.
    auto device = set.openExisting();
    EXPECT_EQ(device->sequenceCount(), 2u);
    for (unsigned int s = 0; s < 2; ++s) {
        auto frame = device->imageData(s);
        ASSERT_TRUE(frame->open(IoImageDataDevice::Read));
        EXPECT_EQ(frame->width(), 5);
        EXPECT_EQ(frame->height(), 3);
        EXPECT_EQ(frame->lineAlignment(), 1);
        // No mapped pointer is offered for these frames, so callers must go through the reading
        // calls.
        EXPECT_EQ(frame->memoryMappedPlane(), nullptr);
        std::vector<unsigned char> packed(15);
        frame->packedImage(packed.data(), 5);
        EXPECT_EQ(packed, ramp(15, 10 * int(s))) << s;
        frame->close();
    }
}

TEST(JsonFrames, PerComponentFilesArePlanes)
{
    SetFolder set;
    writeTiff(set.file("a.tif"), 4, 2, 0);
    // Wider than its neighbours on purpose: each plane reports the size of its own file, and
    // opening does not compare them.
    writeTiff(set.file("b.tif"), 6, 2, 100);
    writeTiff(set.file("c.tif"), 4, 2, 200);
    auto device = set.open(json({{"attributes", attributesOf(4, 2, 3, 1)},
                                 {"metadata", json::object()},
                                 {"frames", {{{"files", {"a.tif", "b.tif", "c.tif"}}}}}})
                               .dump());
    auto frame = device->imageData(0);
    EXPECT_EQ(frame->planes(), 3);
    ASSERT_TRUE(frame->open(IoImageDataDevice::Read));
    // Selects the component file that the size and read calls refer to from here on.
    frame->setCurrentPlane(1);
    EXPECT_EQ(frame->width(), 6);
    EXPECT_EQ(readPlane(*frame), ramp(12, 100));
    frame->setCurrentPlane(2);
    EXPECT_EQ(readPlane(*frame), ramp(8, 200));
    // The null buffer does no harm because the call raises before it would use it.
    EXPECT_EQ(messageOf([&] { frame->readCurrentPlaneRect(nullptr, 0, Zov::Rectangle{0, 0, 1, 1}); }),
              "JsonFileDevice::ImageData::readCurrentPlane: not implemented");
    EXPECT_EQ(messageOf([&] { frame->writeCurrentPlaneRect(nullptr, 0, Zov::Rectangle{0, 0, 1, 1}); }),
              "JsonFileDevice::ImageData::writeCurrentPlane: not implemented");
    // A plane that names no component file is refused, not read out of bounds.
    for (long plane : {3L, -1L}) {
        // Any number is accepted here; the error comes from the next call that needs the plane's
        // file.
        frame->setCurrentPlane(plane);
        EXPECT_THROW(frame->width(), std::out_of_range) << plane;
    }
    // The current plane is still -1 at this point, so closing must go through the component files
    // and not through the current plane.
    EXPECT_TRUE(frame->close());
    EXPECT_EQ(messageOf([&] { frame->close(); }), "IoImageDataDevice::close: already closed");
}

TEST(JsonFrames, PackedImageInterleavesTheComponentFiles)
{
    SetFolder set;
    auto frame = twoFileFrame(set, 2, 1);
    std::vector<unsigned char> packed(4);
    frame->packedImage(packed.data(), 4);
    // Pixel 0 takes 1 from a.tif and 11 from b.tif, pixel 1 takes 2 and 12, which fills the
    // four-byte line.
    EXPECT_EQ(packed, (std::vector<unsigned char>{1, 11, 2, 12}));
}

TEST(JsonFrames, OpeningStopsAtTheFirstMissingComponent)
{
    SetFolder set;
    writeTiff(set.file("a.tif"), 4, 2, 0);
    writeTiff(set.file("c.tif"), 4, 2, 0);
    auto a = std::make_shared<JsonFileDevice::ImageData>(set.file("a.tif"), json(), json());
    auto b = std::make_shared<JsonFileDevice::ImageData>(set.file("missing.tif"), json(), json());
    auto c = std::make_shared<JsonFileDevice::ImageData>(set.file("c.tif"), json(), json());
    // The parts are shared, so the test can look at each one after the joint open has failed.
    JsonFileDevice::ImageDataN frame({a, b, c});
    EXPECT_FALSE(frame.open(IoImageDataDevice::Read));
    // A failed joint open does not roll back: the first part stays open and usable, and the third
    // was never tried.
    EXPECT_EQ(a->openMode(), IoImageDataDevice::Read);
    EXPECT_NO_THROW(a->width());
    EXPECT_EQ(c->openMode(), 0);
    EXPECT_EQ(messageOf([&] { c->width(); }), kNotAvailable);
}

TEST(JsonFrames, SingleFileDeviceLifecycle)
{
    SetFolder set;
    writeTiff(set.file("f.tif"), 4, 2, 0);
    JsonFileDevice::ImageData frame(set.file("f.tif"), json(), json());
    EXPECT_EQ(messageOf([&] { frame.width(); }), kNotAvailable);
    EXPECT_EQ(messageOf([&] { frame.close(); }), "IoImageDataDevice::close: already closed");
    ASSERT_TRUE(frame.open(IoImageDataDevice::Read));
    // A second open raises instead of returning false, so it cannot be mistaken for a missing
    // file.
    EXPECT_EQ(messageOf([&] { frame.open(IoImageDataDevice::Read); }), "already open");
    EXPECT_EQ(frame.width(), 4);
    EXPECT_TRUE(frame.close());
    // Closing deleted the TIFF format the inner device referred to: the
    // device is gone with it rather than left dangling.
    EXPECT_EQ(messageOf([&] { frame.width(); }), kNotAvailable);
    // After a close the same object can be opened again, and it builds a new inner device.
    ASSERT_TRUE(frame.open(IoImageDataDevice::Read));
    EXPECT_EQ(readPlane(frame), ramp(8, 0));

    JsonFileDevice::ImageData missing(set.file("nothing.tif"), json(), json());
    // A missing file is reported by the return value and not by an exception, and it leaves no
    // inner device behind.
    EXPECT_FALSE(missing.open(IoImageDataDevice::Read));
    EXPECT_EQ(messageOf([&] { missing.width(); }), kNotAvailable);

    // A frame file replaced by a folder never serves a frame: reading raises
    // the system's reason (the folder opens, its first read fails), writing
    // does not open; either way the folder is left as it was and the frame
    // has no device that could read zeros as its pixels.
    fs::create_directory(set.file("folder.tif"));
    // The inner file is there to show whether the folder was emptied or replaced by the attempts
    // below.
    writeText(set.file("folder.tif/inner"), "inner");
    const struct
    {
        IoImageDataDevice::OpenMode mode;
        const char* message;
    } folderRows[] = {{IoImageDataDevice::Read, ": Is a directory"}, {IoImageDataDevice::Write, ""}};
    for (const auto& row : folderRows) {
        JsonFileDevice::ImageData folder(set.file("folder.tif"), json(), json());
        // Stays false when open raises, so the check below covers both the row that raises and the
        // row that returns false.
        bool opened = false;
        // The system's reason, after the file's name.
        EXPECT_EQ(messageOf([&] { opened = folder.open(row.mode); }),
                  *row.message ? set.file("folder.tif") + row.message : "")
            << row.mode;
        EXPECT_FALSE(opened) << row.mode;
        EXPECT_EQ(messageOf([&] { folder.width(); }), kNotAvailable) << row.mode;
        EXPECT_EQ(readText(set.file("folder.tif/inner")), "inner") << row.mode;
    }
}

TEST(JsonFrames, ReadingNeverPushesTheDocuments)
{
    SetFolder set;
    writeTiff(set.file("f.tif"), 4, 2, 0);
    // The document claims 64 x 64 with three components while the file is 4 x 2 with one. Had it
    // been pushed into the TIFF device on a read, the size and component count below would be
    // wrong.
    JsonFileDevice::ImageData frame(set.file("f.tif"), attributesOf(64, 64, 3, 1), json::object());
    ASSERT_TRUE(frame.open(IoImageDataDevice::Read));
    EXPECT_EQ(frame.width(), 4);
    EXPECT_EQ(frame.componentsPerPixel(), 1);
    EXPECT_EQ(readPlane(frame), ramp(8, 0));
}

TEST(JsonFrames, ReadWriteModeTruncatesTheFile)
{
    SetFolder set;
    writeTiff(set.file("f.tif"), 64, 64, 0);
    const auto before = fs::file_size(set.file("f.tif"));
    JsonFileDevice::ImageData frame(set.file("f.tif"), attributesOf(64, 64, 1, 1), json());
    ASSERT_TRUE(frame.open(IoImageDataDevice::Read | IoImageDataDevice::Write));
    // Nothing has been written yet, so open alone cut the file down from its 4096 bytes of pixels
    // and more. Read together with Write therefore does not preserve the old image.
    EXPECT_LT(fs::file_size(set.file("f.tif")), before);
}

TEST(JsonFrames, WritingPushesTheDocumentsIntoTheTiff)
{
    // Three components with no metadata: the attributes alone make an RGB
    // file; metadata of three one-component channels makes it grey.
    Zov::IoImageFile::Metadata threeChannels;
    threeChannels.channels.resize(3);
    for (auto& c : threeChannels.channels)
        c.volume.componentCount = 1;
    const struct
    {
        json metadata;
        IoImageDataDevice::Interpretation interpretation;
    } cases[] = {
        {json(), IoImageDataDevice::Rgb},
        {json(threeChannels), IoImageDataDevice::Default},
    };
    for (const auto& c : cases) {
        SetFolder set;
        {
            JsonFileDevice::ImageData frame(set.file("f.tif"), attributesOf(2, 2, 3, 1), c.metadata);
            ASSERT_TRUE(frame.open(IoImageDataDevice::Write));
            const auto pixels = ramp(12, 0);
            // Two pixels of three bytes make a line of 6, and two such lines use up the 12 bytes.
            frame.writeCurrentPlane(pixels.data(), 6);
            frame.close();
        }
        // Reopened with null documents, so the component count and interpretation can come only
        // from what was stored in the TIFF.
        JsonFileDevice::ImageData frame(set.file("f.tif"), json(), json());
        ASSERT_TRUE(frame.open(IoImageDataDevice::Read));
        EXPECT_EQ(frame.componentsPerPixel(), 3);
        EXPECT_EQ(frame.interpretation(), c.interpretation);
    }
}

TEST(JsonFrames, SingleFileOfAMultiComponentFrameKeepsEveryChannel)
{
    SetFolder set;
    {
        auto device = set.open("", IoDevice::Write);
        device->setAttributes(attributesOf(2, 2, 3, 1));
        // Has to come before the request for the frame: with a list of one name in place, no name
        // per component is invented and the single file takes all three components.
        device->setFrameRef(0, json::array({"all.tif"}));
        auto frame = device->imageData(0);
        ASSERT_TRUE(frame->open(IoImageDataDevice::Write));
        EXPECT_EQ(frame->componentsPerPixel(), 3);
        const auto pixels = ramp(12, 0);
        frame->writeCurrentPlane(pixels.data(), 6);
        frame->close();
    }
    // Read through the plain TIFF device, so the checks concern the file itself and not what the
    // JSON set says about it.
    TifFileDevice tif(set.file("all.tif"));
    ASSERT_TRUE(tif.open(IoDevice::Read, kOptions, nullptr));
    EXPECT_EQ(tif.attributes()["componentCount"], 3);
    EXPECT_EQ(tif.attributes()["sequenceCount"], 1);
    auto frame = tif.imageData(0);
    frame->open(IoImageDataDevice::Read);
    EXPECT_EQ(frame->interpretation(), IoImageDataDevice::Rgb);
}

// A 64 x 64 compressed TIFF whose strips are garbage; its directory intact.
void writeDamagedTiff(const std::string& path)
{
    {
        TifFileDevice tif(path);
        ASSERT_TRUE(tif.open(IoDevice::Write, kOptions, nullptr));
        json attributes = attributesOf(64, 64, 1, 1);
        // Compression is what makes the damage detectable: in an uncompressed strip the garbage
        // would simply be read as pixel values.
        attributes["compressionType"] = "lossless";
        tif.setAttributes(attributes);
        auto frame = tif.imageData(0);
        frame->open(IoImageDataDevice::Write);
        const auto pixels = ramp(64 * 64, 0);
        frame->writeCurrentPlane(pixels.data(), 64);
        frame->close();
        tif.close();
    }
    // Opened for both reading and writing so that the existing bytes are kept; output alone would
    // empty the file.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // A classic TIFF header takes up the first eight bytes, so it survives while the 200 bytes
    // after it are overwritten in place.
    file.seekp(8);
    const std::string garbage(200, '\xFF');
    file.write(garbage.data(), std::streamsize(garbage.size()));
}

// The caller's Strict property reaches the TIFF frame device that decodes,
// whether it was set before the frame opened or after (mended: set after,
// it never reached the TIFF frame, and a strict read gave zeros as success).
TEST(JsonFrames, StrictPropertyReachesTheDecoder)
{
    SetFolder set;
    writeDamagedTiff(set.file("f.tif"));
    const struct
    {
        const char* name;
        bool perComponent; // an ImageDataN of the one file, else its ImageData
        bool afterOpen;    // Strict set once the frame is open
        int strict;
    } rows[] = {
        {"lenient", false, false, 0},
        {"strict before open", false, false, 1},
        {"strict after open", false, true, 1},
        {"per component, strict before open", true, false, 1},
        {"per component, strict after open", true, true, 1},
        {"per component, lenient", true, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto single = std::make_shared<JsonFileDevice::ImageData>(set.file("f.tif"), json(), json());
        std::unique_ptr<IoImageDataDevice> components;
        if (row.perComponent)
            components = std::make_unique<JsonFileDevice::ImageDataN>(
                std::vector<std::shared_ptr<JsonFileDevice::ImageData>>{single});
        // Either object is handled through the common base, so the same steps run with and without
        // the per-component layer.
        IoImageDataDevice& frame = components ? *components : *single;
        if (!row.afterOpen)
            frame.setPropertyInt(IoImageDataDevice::Strict, row.strict);
        // Handled without a fatal assertion, so one row that does not open leaves the others to
        // run.
        if (!frame.open(IoImageDataDevice::Read)) {
            ADD_FAILURE() << "open";
            continue;
        }
        if (row.afterOpen)
            frame.setPropertyInt(IoImageDataDevice::Strict, row.strict);
        // Filled with a value other than zero, so zeros found afterwards were put there by the
        // read and are not an untouched buffer.
        std::vector<unsigned char> plane(64 * 64, 0xA5);
        if (row.strict) {
            EXPECT_THROW(frame.readCurrentPlane(plane.data(), 64), std::runtime_error);
        } else {
            EXPECT_NO_THROW(frame.readCurrentPlane(plane.data(), 64));
            EXPECT_EQ(plane, std::vector<unsigned char>(64 * 64, 0)) << "the broken strip reads as zeros";
        }
    }
}

TEST(JsonFrames, SharedReadsRefuseComponentFilesOfAnotherSize)
{
    // The frame's buffers are sized from its first component file (2 x 1
    // pixels); a second file of another size is a bad set, refused by every
    // shared read rather than read past those buffers.
    const struct
    {
        // One row differs only in height and the other only in width, so a check of just one
        // dimension would let a row through.
        const char* what;
        int width;
        int height;
    } seconds[] = {{"taller", 2, 64}, {"wider", 64, 1}};
    using Read = std::function<void(IoImageDataDevice&, unsigned char*)>;
    const Zov::IoImageDataDevice::Coordinates origin{0, 0};
    // The last arguments are strides in bytes for two pixels of two channels: 4 when packed, 2 for
    // a single channel's line, and 16 for packed floats of four bytes each.
    const struct
    {
        const char* what;
        Read read;
    } reads[] = {
        {"packedImage", [](IoImageDataDevice& f, unsigned char* b) { f.packedImage(b, 4); }},
        {"planarImage", [](IoImageDataDevice& f, unsigned char* b) { f.planarImage(b, 2); }},
        {"packedImageToFloat",
         [](IoImageDataDevice& f, unsigned char* b) { f.packedImageToFloat(reinterpret_cast<float*>(b), 16); }},
        {"packedPixels", [&](IoImageDataDevice& f, unsigned char* b) { f.packedPixels({origin}, b, 2); }},
        {"planarPixels", [&](IoImageDataDevice& f, unsigned char* b) { f.planarPixels({origin}, b, 2); }},
        {"packedDownsampledRect",
         [](IoImageDataDevice& f, unsigned char* b) { f.packedDownsampledRect(2, 1, 0, 0, 2, 1, b, 4); }},
        {"planarDownsampledRect",
         [](IoImageDataDevice& f, unsigned char* b) { f.planarDownsampledRect(2, 1, 0, 0, 2, 1, b, 2); }},
    };
    for (const auto& second : seconds) {
        SetFolder set;
        // The mismatched set still opens, or this helper would raise; the refusal has to come from
        // each read.
        auto frame = twoFileFrame(set, second.width, second.height);
        for (const auto& read : reads) {
            // As large as the frame's packed floats: 2 pixels of 2 channels.
            std::vector<unsigned char> buffer(16);
            // Puts every read on the same footing, with the 2 x 1 first file current, whatever the
            // read before it left selected.
            frame->setCurrentPlane(0);
            EXPECT_EQ(messageOf([&] { read.read(*frame, buffer.data()); }), "invalid frame geometry: planes differ")
                << second.what << " " << read.what;
        }
    }
}
