// Misuse of the Qv5 writing interface as a new user meets it: metadata that no
// reader could build documents from and frames of the wrong size are refused
// with a message that names what is wrong, before any byte is written, and so
// are frames the loops do not reach and frame indexes past the declared count;
// every failed open sets the caller's code.

#include "qv5/Qv5FileDevice.h"

#include "metadata/RecordBudget_p.h"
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

TEST(Qv5WritingMisuse, AttributesNoFrameCouldBeReadWithAreRefusedNamingTheKey)
{
    // Each was accepted and left a file whose every frame failed, or raised
    // the JSON library's bare type error without naming the key. The file,
    // holding good records and a frame, keeps them.
    FrameShape shape;
    auto changed = [&](const std::function<void(json&)>& change) {
        json attributes = rawAttributes(shape);
        change(attributes);
        return json{{"Attributes_dic", attributes}};
    };
    auto without = [&](const char* key) { return changed([key](json& a) { a.erase(key); }); };
    auto with = [&](const char* key, json value) { return changed([=](json& a) { a[key] = value; }); };
    auto withLoops = [&](unsigned frames, const json& loops) {
        json raw = with("uiSequenceCount_u32", frames);
        raw["Experiment_dic"] = loops;
        return raw;
    };
    struct Case
    {
        const char* what;
        json raw;
        std::vector<std::string> named; // parts the message must hold
    };
    const Case cases[] = {
        {"attributes that are no object", {{"Attributes_dic", "wide"}}, {"\"Attributes_dic\" is a string", "object"}},
        {"no width", without("uiWidth_u32"), {"lacks \"uiWidth_u32\"", "number from 1 to 2147483647", "width"}},
        {"no height", without("uiHeight_u32"), {"lacks \"uiHeight_u32\"", "height"}},
        {"no component count", without("uiComp_u32"), {"lacks \"uiComp_u32\"", "components"}},
        {"no stored bits of either kind", without("uiBpcInMemory_u32"),
         {"lacks \"uiBpcInMemory_u32\" (or \"uiBpcInMemory_i32\")", "from 1 to 64"}},
        {"the width as text", with("uiWidth_u32", "4"),
         {"gives \"uiWidth_u32\" as a string", "must be a number from 1 to 2147483647"}},
        {"the frame count as text", with("uiSequenceCount_u32", "5"),
         {"gives \"uiSequenceCount_u32\" as a string", "must be a number"}},
        {"the compression type as text", with("eCompression_i32", "zlib"), {"\"eCompression_i32\" as a string"}},
        {"the level as text", with("dCompressionParam_dbl", "best"), {"\"dCompressionParam_dbl\" as a string"}},
        {"the other kind of stored bits as text", with("uiBpcInMemory_i32", "8"),
         {"\"uiBpcInMemory_i32\" as a string"}},
        {"a width of 0", with("uiWidth_u32", 0), {"gives \"uiWidth_u32\" as 0", "no frame can be read"}},
        {"a negative width", with("uiWidth_u32", -1), {"gives \"uiWidth_u32\" as -1"}},
        {"65 stored bits", with("uiBpcInMemory_u32", 65), {"\"uiBpcInMemory_u32\"", "as 65", "from 1 to 64"}},
        {"more significant bits than stored", with("uiBpcSignificant_u32", 16),
         {"\"uiBpcSignificant_u32\"", "as 16", "8 stored bits"}},
        // Mended: readers list the frames the loops make; the others were
        // written and never reached.
        {"3 frames and no loops", with("uiSequenceCount_u32", 3),
         {"\"uiSequenceCount_u32\" as 3 frames", "\"Experiment_dic\" (no loops) reach 1 frame;"}},
        {"7 frames over a time loop of 6", withLoops(7, timeLoop(6)),
         {"as 7 frames", "(TimeLoop of 6) reach 6 frames;"}},
        {"7 frames over 2 stage positions of 3 planes", withLoops(7, xyOverZ({{0, 0}, {1, 1}}, 3)),
         {"as 7 frames", "(XYPosLoop of 2 x ZStackLoop of 3) reach 6 frames;"}},
    };
    TempDir dir;
    const std::string path = dir.file("kept.qv5");
    const ByteBuffer frame(12, 7);
    const json good = {{"Attributes_dic", rawAttributes(shape)}, {"TextInfo_dic", {{"TextInfoItem_5_str", "good"}}}};
    newFile(path, good)->setImageData(frame, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Qv5FileDevice device(path);
            ASSERT_TRUE(device.open(kReadUpdate, kBothOptions, nullptr));
            const std::string message = errorOf([&] { device.setRawMetadata(c.raw); });
            EXPECT_TRUE(mentionsAll(message, c.named)) << message;
            EXPECT_TRUE(mentionsAll(message, {"Qv5FileDevice::setRawMetadata: \"Attributes_dic\"",
                                              "nothing was written"}))
                << message;
        }
        auto reader = openForReading(path);
        EXPECT_EQ(reader->textInfo().value("description", ""), "good");
        EXPECT_EQ(reader->attributes().value("widthPx", 0), int(shape.width));
        EXPECT_EQ(readFrame(*reader, 0), frame);
    }
}

TEST(Qv5WritingMisuse, MetadataThatReadsBackIsAccepted)
{
    // Uncompressed frames need no level; the documented minimum is enough.
    // Attributes a frame is not sized from may be left out, and the bit
    // depths given in their signed kind: readers serve such files whole.
    FrameShape shape;
    json uncompressed = rawAttributes(shape);
    uncompressed.erase("dCompressionParam_dbl");
    uncompressed["eCompression_i32"] = 2;
    json lean = rawAttributes(shape);
    for (const char* key : {"uiWidthBytes_u32", "uiSequenceCount_u32", "uiBpcSignificant_u32", "ePixelType_i32"})
        lean.erase(key);
    json signedDepths = rawAttributes(shape);
    signedDepths.erase("uiBpcInMemory_u32");
    signedDepths.erase("uiBpcSignificant_u32");
    signedDepths["uiBpcInMemory_i32"] = 8;
    signedDepths["uiBpcSignificant_i32"] = 8;
    const ByteBuffer frame(12, 5);
    for (const json& attributes : {rawAttributes(shape), uncompressed, lean, signedDepths}) {
        SCOPED_TRACE(attributes.dump());
        TempDir dir;
        auto device = newFile(dir.file("ok.qv5"), {{"Attributes_dic", attributes}});
        EXPECT_EQ(device->attributes().value("widthPx", 0), int(shape.width));
        EXPECT_TRUE(device->setImageData(frame, 0));
        device->close();
        EXPECT_EQ(readFrame(*openForReading(dir.file("ok.qv5")), 0), frame);
    }
}

TEST(Qv5WritingMisuse, MissingAttributesRecordIsRefusedNamingIt)
{
    // Without attributes the first chunk would be empty, and the container's
    // bare "size is zero" said nothing of the record that was missing.
    TempDir dir;
    Qv5FileDevice device(dir.file("none.qv5"));
    ASSERT_TRUE(device.open(kWriteUpdate, kBothOptions, nullptr));
    for (const json& raw : {json(), json{{"Metadata_dic", pictureMetadata({"A"})}}}) {
        const std::string message = errorOf([&] { device.setRawMetadata(raw); });
        EXPECT_TRUE(mentionsAll(message, {"Qv5FileDevice::setRawMetadata: ", "no \"Attributes_dic\" record",
                                          "\"uiWidth_u32\"", "nothing was written"}))
            << message;
    }
    // A frame before any metadata has no geometry to be stored with.
    EXPECT_EQ(errorOf([&] { device.setImageData(ByteBuffer(12, 0), 0); }), "Cannot parse image attributes");
    EXPECT_TRUE(device.chunkedDevice().chunkNames().empty());
}

TEST(Qv5WritingMisuse, FrameDataOfAnotherSizeIsRefusedNamingBothSizes)
{
    FrameShape shape;
    shape.width = 5; // rows of 5 bytes padded to 8: a frame of 3 rows is 24 bytes
    shape.sequences = 2;
    for (Frames kind : {Frames::Uncompressed, Frames::Compressed}) {
        shape.frames = kind;
        TempDir dir;
        auto device = newFile(dir.file("sizes.qv5"), rawOf(shape));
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

// Mended: frames 4 and 5 of a file declaring 4 were stored, every call
// returned true, and every reader listed 4 frames.
TEST(Qv5WritingMisuse, AFrameIndexPastTheDeclaredCountIsRefusedNamingTheCount)
{
    FrameShape shape;
    shape.sequences = 4;
    const ByteBuffer frame(12, 3);
    const Zov::Rectangle whole{0, 0, 4, 3};
    const std::function<bool(Qv5FileDevice&, unsigned)> writes[] = {
        [&](Qv5FileDevice& d, unsigned seq) { return d.setImageData(frame, seq); },
        [&](Qv5FileDevice& d, unsigned seq) { return d.setImageDataRect(frame, seq, whole); },
        [&](Qv5FileDevice& d, unsigned seq) { return d.addImageData(frame, seq); },
        [&](Qv5FileDevice& d, unsigned seq) { return d.addImageDataRect(frame, seq, whole); },
    };
    const char* const names[] = {"setImageData", "setImageDataRect", "addImageData", "addImageDataRect"};
    for (Frames kind : {Frames::Uncompressed, Frames::Compressed}) {
        shape.frames = kind;
        TempDir dir;
        const std::string path = dir.file("past.qv5");
        {
            auto device = newFile(path, rawOf(shape));
            for (size_t w = 0; w < 4; ++w)
                for (unsigned seq : {4u, 5u}) {
                    SCOPED_TRACE(std::string(names[w]) + " of frame " + std::to_string(seq));
                    std::string message;
                    try {
                        writes[w](*device, seq);
                        ADD_FAILURE() << "accepted";
                    } catch (const std::out_of_range& e) {
                        message = e.what();
                    }
                    EXPECT_TRUE(mentionsAll(message, {std::string("Qv5FileDevice::") + names[w] + ": frame "
                                                          + std::to_string(seq) + " is past the 4 frames",
                                                      "nothing was written"}))
                        << message;
                    EXPECT_FALSE(device->chunkedDevice().hasChunk("ImageDataSeq|" + std::to_string(seq) + "!",
                                                                  nullptr));
                }
            for (unsigned seq = 0; seq < 4; ++seq)
                EXPECT_TRUE(device->setImageData(frame, seq));
        }
        auto reader = openForReading(path);
        EXPECT_EQ(reader->sequenceCount(), 4u);
        EXPECT_EQ(reader->attributes().value("sequenceCount", 0), 4);
        EXPECT_EQ(readFrame(*reader, 3), frame);
    }
}

// The count is that of the metadata written last: a file reopened for
// update and given more frames takes them, whatever the device read before.
TEST(Qv5WritingMisuse, FramesOfMetadataWrittenLaterAreTaken)
{
    FrameShape four;
    four.sequences = 4;
    FrameShape six = four;
    six.sequences = 6;
    TempDir dir;
    const std::string path = dir.file("grown.qv5");
    const ByteBuffer frame(12, 5);
    newFile(path, rawOf(four))->close();
    {
        Qv5FileDevice device(path);
        ASSERT_TRUE(device.open(kReadUpdate, kBothOptions, nullptr));
        EXPECT_EQ(device.sequenceCount(), 4u); // the documents are built now and kept
        EXPECT_THROW(device.setImageData(frame, 5), std::out_of_range);
        ASSERT_TRUE(device.setRawMetadata(rawOf(six)));
        EXPECT_TRUE(device.setImageData(frame, 5));
        EXPECT_THROW(device.setImageData(frame, 6), std::out_of_range);
    }
    auto reader = openForReading(path);
    EXPECT_EQ(reader->sequenceCount(), 6u);
    EXPECT_EQ(readFrame(*reader, 5), frame);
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
        auto device = newFile(path, rawOf(shape));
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
                auto device = newFile(path, rawOf(shape));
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
        newFile(path, rawOf(before))->close();
        FrameShape after = before;
        c.change(after);
        const ByteBuffer oldFrame(12, 4);
        {
            Qv5FileDevice device(path);
            ASSERT_TRUE(device.open(kReadUpdate, kBothOptions, nullptr));
            ASSERT_EQ(device.attributes().value("widthPx", 0), 4);
            ASSERT_TRUE(device.setRawMetadata(rawOf(after)));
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

namespace {

// Bytes the records of `raw` take, encoded as setRawMetadata stores them and
// measured as a reader charges them.
uint64_t encodedSize(const json& raw)
{
    uint64_t size = 0;
    for (const ByteBuffer& record : encodedRecords(raw))
        size += Zov::JsonMetadata::RecordBudget::sizeOf(record);
    return size;
}

// A suite of its own: the records run to 64 MiB, and CTest runs it beside
// the other suites.
TEST(Qv5RecordBudget, RecordsPastTheReadersBudgetAreRefusedAndThoseWithinItReadBack)
{
    // A reader charges a file's records to one budget, measured as they are
    // encoded (text two bytes a character). A text info of 33 MiB of ASCII
    // was written and closed without error, and then read back as null.
    FrameShape shape;
    auto raw = [&](size_t characters) {
        return json{{"Attributes_dic", rawAttributes(shape)},
                    {"TextInfo_dic", {{"TextInfoItem_5_str", std::string(characters, 't')}}}};
    };
    // The most characters that fit: the budget filled to the byte, or but one.
    const uint64_t limit = Zov::JsonMetadata::RecordBudget::limit();
    const size_t fits = size_t((limit - encodedSize(raw(0))) / 2);
    ASSERT_EQ(limit, uint64_t(64) << 20);
    struct Case
    {
        size_t characters;
        bool accepted;
    };
    const Case cases[] = {{fits, true}, {fits + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.characters);
        TempDir dir;
        const std::string path = dir.file("text.qv5");
        const ByteBuffer frame(12, 8);
        {
            Qv5FileDevice device(path);
            ASSERT_TRUE(device.open(kWriteUpdate, kBothOptions, nullptr));
            const std::string message = errorOf([&] { device.setRawMetadata(raw(c.characters)); });
            if (c.accepted) {
                EXPECT_EQ(message, "no error");
                EXPECT_TRUE(device.setImageData(frame, 0));
            } else {
                EXPECT_TRUE(mentionsAll(message, {"Qv5FileDevice::setRawMetadata: the \"TextInfo_dic\" record is ",
                                                  "67108864 bytes (64 MiB)", "nothing was written"}))
                    << message;
                EXPECT_TRUE(device.chunkedDevice().chunkNames().empty());
            }
        }
        if (!c.accepted)
            continue;
        auto reader = openForReading(path);
        const json text = reader->textInfo();
        ASSERT_TRUE(text.contains("description"));
        // Compared whole, but not printed: it runs to 32 MiB.
        EXPECT_TRUE(text["description"] == std::string(c.characters, 't'));
        EXPECT_EQ(readFrame(*reader, 0), frame);
    }
}

} // namespace
