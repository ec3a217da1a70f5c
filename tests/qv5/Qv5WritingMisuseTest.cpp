// Misuse of the Qv5 writing interface as a new user meets it: metadata that no
// reader could build documents from and frames of the wrong size are refused
// with a message that names what is wrong, before any byte is written; a frame
// index past the declared count is stored as asked; every failed open sets
// the caller's code.

#include "qv5/Qv5FileDevice.h"

#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5Fixtures.h"
#include "qv5/Qv5RawFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Qv5Test;
using Zov::ByteBuffer;
using Zov::IoDevice;
using Zov::Qv5FileDevice;

bool mentionsAll(const std::string& message, const std::vector<std::string>& parts)
{
    for (const std::string& part : parts)
        if (message.find(part) == std::string::npos)
            return false;
    return true;
}

TEST(Qv5WritingMisuse, MetadataNoReaderCouldBuildIsRefusedBeforeAnyWrite)
{
    struct Case
    {
        const char* what;
        json raw;
        std::vector<std::string> named; // parts the message must hold
    };
    FrameShape shape;
    shape.frames = Frames::Compressed; // eCompression_i32 0
    auto without = [&](const char* key, json attributes) {
        attributes.erase(key);
        return json{{"Attributes_dic", attributes}};
    };
    json lossy = rawAttributes(shape);
    lossy["eCompression_i32"] = 1;
    json noType = rawAttributes(shape);
    noType.erase("eCompression_i32");
    const Case cases[] = {
        {"compressed frames without a level", without("dCompressionParam_dbl", rawAttributes(shape)),
         {"\"Attributes_dic\"", "\"dCompressionParam_dbl\"", "\"eCompression_i32\""}},
        {"lossy without a level", without("dCompressionParam_dbl", lossy), {"\"dCompressionParam_dbl\""}},
        {"no compression type and no level", without("dCompressionParam_dbl", noType),
         {"\"dCompressionParam_dbl\""}},
        {"an empty attributes record", {{"Attributes_dic", json::object()}}, {"\"Attributes_dic\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("refused.qv5");
        {
            Qv5FileDevice device(path);
            ASSERT_TRUE(device.open(kWriteUpdate, kBothOptions, nullptr));
            std::string message;
            try {
                device.setRawMetadata(c.raw);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                message = e.what();
            }
            EXPECT_TRUE(mentionsAll(message, c.named)) << message;
            EXPECT_TRUE(mentionsAll(message, {"Qv5FileDevice::setRawMetadata: ", "nothing was written"})) << message;
            EXPECT_TRUE(device.chunkedDevice().chunkNames().empty());
        }
        // Nothing but the signature and an empty chunk map: a file that opens.
        Qv5FileDevice reader(path);
        int code = -7;
        EXPECT_TRUE(reader.open(IoDevice::Read, kBothOptions, &code));
        EXPECT_EQ(code, 0);
    }
}

TEST(Qv5WritingMisuse, MetadataThatReadsBackIsAccepted)
{
    // Uncompressed frames need no level; the documented minimum is enough.
    FrameShape shape;
    json uncompressed = rawAttributes(shape);
    uncompressed.erase("dCompressionParam_dbl");
    uncompressed["eCompression_i32"] = 2;
    for (const json& attributes : {rawAttributes(shape), uncompressed}) {
        TempDir dir;
        auto device = newFile(dir.file("ok.qv5"), {{"Attributes_dic", attributes}});
        EXPECT_EQ(device->attributes().value("widthPx", 0), int(shape.width));
    }
}

TEST(Qv5WritingMisuse, MissingAttributesRecordKeepsTheContainersRefusal)
{
    // Without attributes the first chunk would be empty: the container's
    // own refusal, before anything is written.
    TempDir dir;
    Qv5FileDevice device(dir.file("none.qv5"));
    ASSERT_TRUE(device.open(kWriteUpdate, kBothOptions, nullptr));
    EXPECT_EQ(errorOf([&] { device.setRawMetadata(json()); }), "size is zero");
    EXPECT_EQ(errorOf([&] { device.setRawMetadata({{"Metadata_dic", pictureMetadata({"A"})}}); }), "size is zero");
    // A frame before any metadata has no geometry to be stored with.
    EXPECT_EQ(errorOf([&] { device.setImageData(ByteBuffer(12, 0), 0); }), "Cannot parse image attributes");
    EXPECT_TRUE(device.chunkedDevice().chunkNames().empty());
}

TEST(Qv5WritingMisuse, FrameDataOfAnotherSizeIsRefusedNamingBothSizes)
{
    FrameShape shape;
    shape.width = 5; // rows of 5 bytes padded to 8: a frame of 3 rows is 24 bytes
    for (Frames kind : {Frames::Uncompressed, Frames::Compressed}) {
        shape.frames = kind;
        TempDir dir;
        auto device = newFile(dir.file("sizes.qv5"), {{"Attributes_dic", rawAttributes(shape)}});
        struct Case
        {
            size_t size;
            bool accepted;
        };
        const Case cases[] = {
            {24, true},  // the whole frame
            {28, false}, // 4 bytes more: was stored cut, reported as success
            {21, false}, // the last row without its pad bytes
            {25, false},
            {48, false}, // two frames' worth
            {20, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.size);
            ByteBuffer data(c.size, 9);
            if (c.accepted) {
                EXPECT_TRUE(device->setImageData(data, 0));
                continue;
            }
            const std::string message = errorOf([&] { device->setImageData(data, 1); });
            EXPECT_TRUE(mentionsAll(message, {"setImageData", "frame 1", "5 x 3", "24 bytes", std::to_string(c.size)
                                                  + " bytes", "nothing was written"}))
                << message;
            EXPECT_FALSE(device->chunkedDevice().hasChunk("ImageDataSeq|1!", nullptr));
        }
    }
}

TEST(Qv5WritingMisuse, AFrameIndexPastTheDeclaredCountIsStoredAsAsked)
{
    // Frames are named by their index alone; one past the count the metadata
    // declares is stored, and readers that walk the declared frames never
    // reach it.
    FrameShape shape;
    shape.sequences = 5;
    TempDir dir;
    const std::string path = dir.file("past.qv5");
    const ByteBuffer data(12, 3);
    {
        auto device = newFile(path, {{"Attributes_dic", rawAttributes(shape)}});
        EXPECT_TRUE(device->setImageData(data, 7));
    }
    auto reader = openForReading(path);
    EXPECT_EQ(reader->attributes().value("sequenceCount", 0), 5);
    EXPECT_EQ(reader->sequenceCount(), 1u); // no experiment: one frame in the loop table
    EXPECT_EQ(readFrame(*reader, 7), data);
}

TEST(Qv5WritingMisuse, EveryFailedOpenSetsTheCallersCode)
{
    TempDir dir;
    const std::string missingFolder = dir.file("no-such-folder/out.qv5");
    struct Case
    {
        const char* what;
        std::function<std::unique_ptr<Qv5FileDevice>()> make;
        IoDevice::OpenMode mode;
        int code;
    };
    const Case cases[] = {
        {"creating in a folder that does not exist", [&] { return std::make_unique<Qv5FileDevice>(missingFolder); },
         kWriteUpdate, Zov::IoImageFileDevice::FileNotOpened},
        {"reading a file that does not exist", [&] { return std::make_unique<Qv5FileDevice>(dir.file("none.qv5")); },
         IoDevice::Read, Zov::IoImageFileDevice::FileNotOpened},
        {"append with update", [&] { return std::make_unique<Qv5FileDevice>(dir.file("a.qv5")); },
         IoDevice::OpenMode(IoDevice::Append | IoDevice::Update), Zov::IoImageFileDevice::FileNotOpened},
        {"no byte device", [] { return std::make_unique<Qv5FileDevice>(); }, IoDevice::Read,
         Zov::IoImageFileDevice::FileNotOpened},
    };
    for (const Case& c : cases) {
        for (int before : {0, 42}) {
            auto device = c.make();
            int code = before;
            EXPECT_FALSE(device->open(c.mode, kBothOptions, &code)) << c.what;
            EXPECT_EQ(code, c.code) << c.what;
            EXPECT_FALSE(device->open(c.mode, kBothOptions, nullptr)) << c.what; // no pointer: no code
        }
    }
}

// Mended: two handles updating one file at once each appended at the end
// they had measured, and the map stored last pointed over the other's
// chunks: a frame lost, another read back with map bytes as its pixels.
// One writer per file now: a second writer's open is refused with
// FileLocked and leaves the file as it was, a reader still opens, and the
// first writer's frames are all there after it closes.
TEST(Qv5WritingMisuse, ASecondWriterIsRefusedAndTheFirstWritersFramesAreKept)
{
    TempDir dir;
    const std::string path = dir.file("held.qv5");
    FrameShape shape;
    shape.sequences = 8;
    const auto frameData = [](unsigned seq) { return ByteBuffer(12, char(seq + 1)); };
    {
        auto device = newFile(path, {{"Attributes_dic", rawAttributes(shape)}});
        for (unsigned seq = 0; seq < 6; ++seq)
            EXPECT_TRUE(device->setImageData(frameData(seq), seq));
    }
    Qv5FileDevice first(path);
    ASSERT_TRUE(first.open(kReadUpdate, kBothOptions, nullptr));
    // A reader takes no lock: it opens beside the writer and keeps reading
    // while the writer appends.
    auto reader = openForReading(path);
    EXPECT_TRUE(first.setImageData(frameData(6), 6));
    const Bytes held = readFile(path);
    for (const IoDevice::OpenMode mode : {kReadUpdate, kWriteUpdate}) {
        SCOPED_TRACE(int(mode));
        Qv5FileDevice second(path);
        int code = 42;
        EXPECT_FALSE(second.open(mode, kBothOptions, &code));
        EXPECT_EQ(code, Zov::IoImageFileDevice::FileLocked);
        EXPECT_EQ(second.openMode(), IoDevice::NotOpen);
        EXPECT_EQ(readFile(path), held);
    }
    EXPECT_EQ(readFrame(*reader, 5), frameData(5));
    EXPECT_TRUE(first.setImageData(frameData(7), 7));
    first.close();
    reader = openForReading(path);
    for (unsigned seq = 0; seq < 8; ++seq)
        EXPECT_EQ(readFrame(*reader, seq), frameData(seq)) << "frame " << seq;
}

} // namespace

namespace {

TEST(Qv5WritingMisuse, ASecondOpenWhileOpenRaisesAndKeepsTheFirstOpening)
{
    // A second open of an open device is refused by the byte device; the
    // options it carried must not replace those of the opening that stands,
    // or the file is closed without its chunk map and no longer opens.
    using Zov::IoImageFileDevice;
    const IoDevice::OpenMode modes[] = {IoDevice::Read, kReadUpdate, kWriteUpdate};
    for (IoDevice::OpenMode mode : modes) {
        for (int options : {0, 1, 2}) {
            SCOPED_TRACE("mode " + std::to_string(int(mode)) + ", options " + std::to_string(options));
            TempDir dir;
            const std::string path = dir.file("twice.qv5");
            FrameShape shape;
            const ByteBuffer data(12, 5);
            {
                auto device = newFile(path, {{"Attributes_dic", rawAttributes(shape)}});
                int code = 42;
                EXPECT_EQ(errorOf([&] { device->open(mode, IoImageFileDevice::OpenOptions(options), &code); }),
                          "already open");
                EXPECT_EQ(code, 42);
                EXPECT_TRUE(device->setImageData(data, 0));
                device->close();
                EXPECT_TRUE(device->chunkedDevice().isChunkMapOk());
            }
            Qv5FileDevice reader(path);
            int code = 42;
            ASSERT_TRUE(reader.open(IoDevice::Read, kBothOptions, &code)) << "code " << code;
            EXPECT_EQ(readFrame(reader, 0), data);
        }
    }
}

} // namespace

namespace {

TEST(Qv5WritingMisuse, FramesAfterTheGeometryChangedThroughTheSameDeviceAreRefused)
{
    // A device serves the documents it built first, also after metadata is
    // written through it. Frames written afterwards took that old geometry
    // under attributes giving another: reported as written, never readable.
    struct Case
    {
        const char* what;
        std::function<void(FrameShape&)> change;
        bool refused;
    };
    const Case cases[] = {
        {"wider frames", [](FrameShape& s) { s.width = 8; }, true},
        {"more components", [](FrameShape& s) { s.components = 2; }, true},
        {"compressed frames", [](FrameShape& s) { s.frames = Frames::Compressed; }, true},
        {"more frames of the same geometry", [](FrameShape& s) { s.sequences = 4; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("changed.qv5");
        FrameShape before;
        newFile(path, {{"Attributes_dic", rawAttributes(before)}})->close();
        FrameShape after = before;
        c.change(after);
        const ByteBuffer oldFrame(12, 4);
        {
            Qv5FileDevice device(path);
            ASSERT_TRUE(device.open(kReadUpdate, kBothOptions, nullptr));
            ASSERT_EQ(device.attributes().value("widthPx", 0), 4);
            ASSERT_TRUE(device.setRawMetadata({{"Attributes_dic", rawAttributes(after)}}));
            const std::function<bool()> writers[] = {
                [&] { return device.setImageData(oldFrame, 0); },
                [&] { return device.setImageDataRect(ByteBuffer(4, 4), 0, {0, 0, 1, 1}); },
                [&] { return device.addImageData(oldFrame, 0); },
                [&] { return device.addImageDataRect(ByteBuffer(1, 4), 0, {0, 0, 1, 1}); },
            };
            for (const auto& write : writers) {
                const std::string message = errorOf(write);
                if (c.refused) {
                    EXPECT_NE(message.find("another geometry"), std::string::npos) << message;
                    EXPECT_FALSE(device.chunkedDevice().hasChunk("ImageDataSeq|0!", nullptr));
                } else {
                    EXPECT_EQ(message, "no error");
                }
            }
        }
        if (c.refused) {
            // A device that reads the new attributes writes the frame.
            const size_t bytes = size_t((after.width * after.components + 3) / 4 * 4) * after.height;
            const ByteBuffer newFrame(bytes, 6);
            {
                Qv5FileDevice device(path);
                ASSERT_TRUE(device.open(kReadUpdate, kBothOptions, nullptr));
                EXPECT_TRUE(device.setImageData(newFrame, 0));
            }
            EXPECT_EQ(readFrame(*openForReading(path), 0), newFrame);
        }
    }
}

} // namespace
