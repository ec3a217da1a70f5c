// the metadata side of the Qv5 file device: raw metadata and its chunks,
// lazy caches, loop indexes, frame times, component ranges, the frame-device
// factory, custom data and raw-metadata writing.

#include "qv5/Qv5FileDevice.h"

#include "io/IoImageDataDevice.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5Fixtures.h"
#include "qv5/Qv5ImageData.h"
#include "qv5/Qv5RawFixtures.h"
#include "legacy/CLxSerializerXMLString.h"
#include "legacy/CLxVariant.h"
#include "metadata/JsonBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <tuple>

namespace {

using namespace Qv5Test;
using Zov::ByteBuffer;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Zov::Qv5FileDevice;

json rawWithAttributes(const FrameShape& shape)
{
    return rawOf(shape);
}

ByteBuffer doubles(const std::vector<double>& values)
{
    ByteBuffer b(values.size() * 8);
    for (size_t i = 0; i < values.size(); ++i) {
        uint64_t bits;
        std::memcpy(&bits, &values[i], 8);
        for (int k = 0; k < 8; ++k)
            b[8 * i + k] = char(bits >> (8 * k));
    }
    return b;
}

ByteBuffer floatPairs(const std::vector<std::pair<float, float>>& pairs)
{
    ByteBuffer b(pairs.size() * 8);
    for (size_t i = 0; i < pairs.size(); ++i) {
        uint32_t lo, hi;
        std::memcpy(&lo, &pairs[i].first, 4);
        std::memcpy(&hi, &pairs[i].second, 4);
        for (int k = 0; k < 4; ++k) {
            b[8 * i + k] = char(lo >> (8 * k));
            b[8 * i + 4 + k] = char(hi >> (8 * k));
        }
    }
    return b;
}

TEST(Qv5Metadata, FileWithoutExperimentHasOneFrameAndAnEmptyTuple)
{
    // Mended: raw metadata without experiment (or text info, or picture
    // metadata) is written; the empty sections are simply not stored.
    TempDir dir;
    const std::string path = dir.file("single.qv5");
    newFile(path, rawWithAttributes(FrameShape{}));
    auto device = openForReading(path);
    EXPECT_EQ(device->chunkedDevice().chunkNames(), std::vector<std::string>{"ImageAttributesLV!"});
    EXPECT_EQ(device->sequenceCount(), 1u);
    EXPECT_TRUE(device->experiment().is_null());
    EXPECT_TRUE(device->textInfo().is_null());
    EXPECT_EQ(device->allLoopIndexes(), std::vector<std::vector<unsigned>>(1));
    EXPECT_TRUE(device->loopIndexes(0).empty());
    unsigned index = 99;
    EXPECT_TRUE(device->sequenceIndex({}, &index));
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(device->rawMetadata(), rawWithAttributes(FrameShape{}));
    // Mended: an index past the sequence count is refused, not read out of range.
    EXPECT_THROW(device->loopIndexes(1), std::out_of_range);
    EXPECT_THROW(device->frameMetadata(1, ""), std::out_of_range);
    EXPECT_NO_THROW(device->frameMetadata(0, ""));
}

TEST(Qv5Metadata, SetRawMetadataStoresTheFourRecordsInOrder)
{
    TempDir dir;
    const std::string path = dir.file("order.qv5");
    FrameShape shape;
    shape.sequences = 6;
    const json raw = {{"Attributes_dic", rawAttributes(shape)},
                      {"Experiment_dic", xyOverZ({{1.0, 2.0}, {3.0, 4.0}}, 3)},
                      {"Metadata_dic", pictureMetadata({"A"})},
                      {"TextInfo_dic", {{"TextInfoItem_0_str", "id"}}}};
    newFile(path, raw);
    auto device = openForReading(path);
    // Attributes, experiment, text info, then the sequence-0 picture metadata.
    EXPECT_EQ(device->chunkedDevice().chunkNames(),
              (std::vector<std::string>{"ImageAttributesLV!", "ImageMetadataLV!", "ImageTextInfoLV!",
                                        "ImageMetadataSeqLV|0!"}));
    EXPECT_EQ(device->rawMetadata(), raw);
    EXPECT_EQ(device->textInfo(), json({{"imageId", "id"}}));
}

TEST(Qv5Metadata, SetRawMetadataRefusals)
{
    TempDir dir;
    const std::string path = dir.file("refuse.qv5");
    {
        Qv5FileDevice device(path);
        // Closed.
        EXPECT_EQ(errorOf([&] { device.setRawMetadata(json()); }), "device is not open");
        EXPECT_EQ(errorOf([&] { device.setChunkedData("x!", ByteBuffer(1, 'x')); }), "device is not open");
        ASSERT_TRUE(device.open(kWriteUpdate, kBothOptions, nullptr));
        // No attributes: refused, naming them, before anything is written.
        for (const json& raw : {json(), json{{"Experiment_dic", xyOverZ({{0, 0}}, 2)}}})
            EXPECT_EQ(errorOf([&] { device.setRawMetadata(raw); })
                          .rfind("Qv5FileDevice::setRawMetadata: there is no \"Attributes_dic\" record", 0),
                      0u);
        EXPECT_TRUE(device.chunkedDevice().chunkNames().empty());
        EXPECT_EQ(errorOf([&] { device.setChunkedData("x!", ByteBuffer()); }), "size is zero");
    }
    {
        auto reader = openForReading(path);
        EXPECT_EQ(errorOf([&] { reader->setRawMetadata(rawWithAttributes(FrameShape{})); }),
                  "device is not writable");
        EXPECT_EQ(errorOf([&] { reader->setChunkedData("x!", ByteBuffer(1, 'x')); }), "device is not writable");
    }
    // A version-2 file gets no version-3 records.
    Qv5FileDevice v2(path);
    v2.chunkedDevice().setVersion({2, 0});
    ASSERT_TRUE(v2.open(kWriteUpdate, kBothOptions, nullptr));
    EXPECT_FALSE(v2.setRawMetadata(rawWithAttributes(FrameShape{})));
    EXPECT_TRUE(v2.chunkedDevice().chunkNames().empty());
}

TEST(Qv5Metadata, RewritingWithoutASectionDropsItsStaleChunk)
{
    // Mended: a file opened for update and rewritten without experiment
    // must not keep serving the old experiment (its chunk leaves the map).
    TempDir dir;
    const std::string path = dir.file("rewrite.qv5");
    FrameShape shape;
    shape.sequences = 4;
    newFile(path, {{"Attributes_dic", rawAttributes(shape)},
                   {"Experiment_dic", xyOverZ({{1.0, 2.0}, {3.0, 4.0}}, 2)},
                   {"TextInfo_dic", {{"TextInfoItem_0_str", "old"}}}});
    {
        Qv5FileDevice device(path);
        ASSERT_TRUE(device.open(kReadUpdate, kBothOptions, nullptr));
        EXPECT_EQ(device.sequenceCount(), 4u);
        shape.sequences = 1;
        EXPECT_TRUE(device.setRawMetadata(rawWithAttributes(shape)));
        // The caches built before the write keep serving this device.
        EXPECT_EQ(device.sequenceCount(), 4u);
    }
    auto device = openForReading(path); // a new device: new caches
    EXPECT_EQ(device->sequenceCount(), 1u);
    EXPECT_TRUE(device->experiment().is_null());
    EXPECT_TRUE(device->textInfo().is_null());
    EXPECT_EQ(device->attributes()["sequenceCount"], 1);
    EXPECT_FALSE(device->chunkedDevice().hasChunk("ImageMetadataLV!", nullptr));
}

TEST(Qv5Metadata, MissingAttributesAreRetriedAndCachesOutliveClose)
{
    TempDir dir;
    const std::string path = dir.file("lazy.qv5");
    Qv5FileDevice device(path);
    ASSERT_TRUE(device.open(kWriteUpdate, kBothOptions, nullptr));
    // No attributes chunk: every document raises, nothing is cached.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(errorOf([&] { device.attributes(); }), "Cannot parse image attributes");
        EXPECT_EQ(errorOf([&] { device.metadata(); }), "Cannot parse image attributes");
        EXPECT_EQ(errorOf([&] { device.sequenceCount(); }), "Cannot parse image attributes");
    }
    // The next request reads the chunks again.
    FrameShape shape;
    shape.width = 7;
    ASSERT_TRUE(device.setRawMetadata(rawWithAttributes(shape)));
    EXPECT_EQ(device.attributes()["widthPx"], 7);
    // Built caches survive close and reopen of the same device, and a later write.
    shape.width = 9;
    ASSERT_TRUE(device.setRawMetadata(rawWithAttributes(shape)));
    device.close();
    EXPECT_EQ(errorOf([&] { device.attributes(); }), "device is not open");
    ASSERT_TRUE(device.open(IoDevice::Read, kBothOptions, nullptr));
    EXPECT_EQ(device.attributes()["widthPx"], 7);
    EXPECT_EQ(openForReading(path)->attributes()["widthPx"], 9);
}

TEST(Qv5Metadata, RawMetadataWrittenTwiceBeforeAnyReadServesTheLaterRecords)
{
    // Mended: the second of two raw-metadata writes made before any document
    // was asked for is what the file holds, and so what the device serves.
    // The device kept the first, and took the geometry of frames written
    // next from it: a frame of the file's own width was refused, and one of
    // the stale width was stored in a file that declares another.
    TempDir dir;
    const std::string path = dir.file("twice.qv5");
    FrameShape first;
    first.width = 4;
    FrameShape second;
    second.width = 8;
    {
        Qv5FileDevice device(path);
        ASSERT_TRUE(device.open(kWriteUpdate, kBothOptions, nullptr));
        ASSERT_TRUE(device.setRawMetadata(rawWithAttributes(first)));
        ASSERT_TRUE(device.setRawMetadata(rawWithAttributes(second)));
        EXPECT_EQ(device.attributes()["widthPx"], 8);
        EXPECT_EQ(device.rawMetadata()["Attributes_dic"]["uiWidth_u32"], 8);
        EXPECT_EQ(errorOf([&] { device.setImageData(ByteBuffer(8 * 3, 7), 0); }), "no error");
    }
    auto device = openForReading(path);
    EXPECT_EQ(device->attributes()["widthPx"], 8);
    EXPECT_EQ(readFrame(*device, 0), ByteBuffer(8 * 3, 7));
}

TEST(Qv5Metadata, VersionTwoFilesReadOnlyTheXmlChunks)
{
    // A version-2 file holding the lite-variant chunks does not read them.
    TempDir dir;
    const std::string path = dir.file("v2.qv5");
    newFile(path, rawWithAttributes(FrameShape{}));
    Bytes bytes = readFile(path);
    bytes[51] = '2'; // "Ver3.0" becomes "Ver2.0"
    writeFile(path, bytes);
    auto device = openForReading(path);
    EXPECT_EQ(device->chunkedDevice().version()[0], 2);
    EXPECT_EQ(errorOf([&] { device->attributes(); }), "Cannot parse image attributes");
    EXPECT_TRUE(device->customMetadata("absent").is_null());
}

// A version-2 file keeps its records in the XML text form: the attributes
// record as our serializer writes it, and a custom record spelled out by hand.
TEST(Qv5Metadata, VersionTwoFilesServeTheirXmlRecords)
{
    FrameShape shape;
    shape.width = 5;
    ZovLegacy::CLxVariant attributes;
    Zov::JsonMetadata::makeCLxVariantFromJson(attributes, rawAttributes(shape));
    attributes.SetName(L"SLxImageAttributes");
    ZovLegacy::CLxStringA text;
    ZovLegacy::CLxVariant params;
    params.Append(ZovLegacy::CLxVariant(static_cast<void*>(&text), L"stringUTF8"));
    ASSERT_EQ(ZovLegacy::CLxSerializerXMLString().Save(params, attributes), 0);
    const std::string custom = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><variant version=\"1.0\">"
                               "<note runtype=\"CLxListVariant\"><count runtype=\"lx_int32\" value=\"-4\"/>"
                               "<label runtype=\"CLxStringW\" value=\"a&amp;b\"/></note></variant>";

    TempDir dir;
    const std::string path = dir.file("v2.qv5");
    {
        Qv5FileDevice device(path);
        device.chunkedDevice().setVersion({2, 0});
        ASSERT_TRUE(device.open(kWriteUpdate, kBothOptions, nullptr));
        device.chunkedDevice().storeChunk("ImageAttributes!", text.GetString(), text.GetLength());
        device.chunkedDevice().storeChunk("CustomDataVar|note!", custom.data(), custom.size());
        device.chunkedDevice().storeChunk("CustomDataVarSeq|note1!", "<broken", 7);
    }
    auto device = openForReading(path);
    EXPECT_EQ(device->chunkedDevice().version()[0], 2);
    EXPECT_EQ(device->attributes()["widthPx"], 5);
    EXPECT_EQ(device->rawMetadata()["Attributes_dic"]["uiWidth_u32"], 5u);
    EXPECT_EQ(device->sequenceCount(), 1u);
    EXPECT_EQ(device->customMetadata("note"), json::parse(R"({"note_dic": {"count_i32": -4, "label_str": "a&b"}})"));
    EXPECT_TRUE(device->customMetadata("note", 1).is_null()); // undecodable
    EXPECT_TRUE(device->customMetadata("note", 2).is_null()); // absent
}

// The "LV0Z" form of a record, padded with zeros (the end of its data) to
// `size` bytes before compression.
Bytes compressedRecord(const ByteBuffer& record, size_t size)
{
    Bytes plain(record.begin(), record.end());
    plain.resize(size, 0);
    Bytes out = {'L', 'V', '0', 'Z'};
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(uint64_t(size) >> (8 * i)));
    const Bytes stream = deflateBytes(plain);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// A record expands to at most 64 MiB, and the four records of a file share
// that. Mended: a file whose records a reader would leave out for the cap
// (an experiment past it, written elsewhere) opened as another, smaller
// file: one frame, no loops. Its open now fails with RecordsTooLarge; so
// does a small file whose compressed records claim more, or four records of
// a third of the cap each.
TEST(Qv5Metadata, RecordsExpandWithinTheCap)
{
    const size_t cap = size_t(64) << 20;
    TempDir dir;
    const std::string source = dir.file("source.qv5");
    const json text = {{"TextInfoItem_5_str", "note"}};
    newFile(source, {{"Attributes_dic", rawAttributes(FrameShape{})}, {"TextInfo_dic", text}});
    const ByteBuffer attributes = openForReading(source)->chunkedData("ImageAttributesLV!");
    const ByteBuffer textInfo = openForReading(source)->chunkedData("ImageTextInfoLV!");
    // An experiment of three frames.
    const ByteBuffer experiment = encodedRecords({{"Attributes_dic", rawAttributes(FrameShape{})},
                                                  {"Experiment_dic", timeLoop(3)}})[1];
    const std::string refused = "open refused: " + std::to_string(Zov::IoImageFileDevice::RecordsTooLarge);
    ASSERT_FALSE(attributes.empty());
    ASSERT_FALSE(textInfo.empty());

    const struct
    {
        const char* what;
        std::vector<std::pair<std::string, Bytes>> records; // chunk name, data
        std::vector<std::string> sharing;                    // more chunks with the first one's data
        std::string expected; // the raw metadata's sections, or the error
    } rows[] = {
        {"attributes at the cap", {{"ImageAttributesLV!", compressedRecord(attributes, cap)}}, {}, "Attributes_dic"},
        {"attributes one byte over", {{"ImageAttributesLV!", compressedRecord(attributes, cap + 1)}}, {}, refused},
        {"text info over the cap",
         {{"ImageAttributesLV!", Bytes(attributes.begin(), attributes.end())}, {"ImageTextInfoLV!", compressedRecord(textInfo, cap + 1)}},
         {}, refused},
        {"an experiment of 3 frames over the cap",
         {{"ImageAttributesLV!", Bytes(attributes.begin(), attributes.end())},
          {"ImageMetadataLV!", compressedRecord(experiment, cap + 1)}},
         {}, refused},
        {"the same experiment within it",
         {{"ImageAttributesLV!", Bytes(attributes.begin(), attributes.end())},
          {"ImageMetadataLV!", Bytes(experiment.begin(), experiment.end())}},
         {}, "Attributes_dic Experiment_dic"},
        {"text info filling the cap after attributes of half of it",
         {{"ImageAttributesLV!", compressedRecord(attributes, cap / 2)},
          {"ImageTextInfoLV!", compressedRecord(textInfo, cap - cap / 2)}},
         {}, "Attributes_dic TextInfo_dic"},
        {"text info a byte past it",
         {{"ImageAttributesLV!", compressedRecord(attributes, cap / 2)},
          {"ImageTextInfoLV!", compressedRecord(textInfo, cap - cap / 2 + 1)}},
         {}, refused},
        {"one record of a third of the cap under all four names",
         {{"ImageAttributesLV!", compressedRecord(attributes, cap / 3)}},
         {"ImageMetadataLV!", "ImageTextInfoLV!", "ImageMetadataSeqLV|0!"}, refused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FileBuilder f;
        f.signature();
        std::vector<std::tuple<std::string, int64_t, int64_t>> entries;
        for (const auto& [name, data] : row.records)
            entries.emplace_back(name, int64_t(f.chunk(name, data)), int64_t(data.size()));
        for (const std::string& name : row.sharing)
            entries.emplace_back(name, int64_t(f.chunk(name, row.records[0].second)), std::get<2>(entries[0]));
        // The map lists its entries in descending name order.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
        f.map(entries);
        ASSERT_LT(f.bytes.size(), size_t(1) << 20);
        const std::string path = dir.file("hostile.qv5");
        writeFile(path, f.bytes);
        Zov::Qv5FileDevice device(path);
        int code = 0;
        if (!device.open(Zov::IoDevice::Read, kBothOptions, &code)) {
            EXPECT_EQ("open refused: " + std::to_string(code), row.expected);
            continue;
        }
        std::string got;
        try {
            const json raw = device.rawMetadata();
            for (const auto& item : raw.items())
                got += (got.empty() ? "" : " ") + item.key();
        } catch (const std::exception& e) {
            got = std::string("error: ") + e.what();
        }
        EXPECT_EQ(got, row.expected);
    }
}

TEST(Qv5Metadata, LoopIndexSearch)
{
    TempDir dir;
    const std::string path = dir.file("loops.qv5");
    FrameShape shape;
    shape.sequences = 6;
    newFile(path, {{"Attributes_dic", rawAttributes(shape)}, {"Experiment_dic", xyOverZ({{0, 0}, {1, 1}}, 3)}});
    auto device = openForReading(path);
    EXPECT_EQ(device->allLoopIndexes(),
              (std::vector<std::vector<unsigned>>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
    struct Row
    {
        std::vector<unsigned> tuple;
        bool found;
        unsigned index;
    };
    const Row rows[] = {
        {{0, 0}, true, 0}, {{1, 2}, true, 5}, {{1, 0}, true, 3},
        {{1}, false, 77},        // shorter than the file's tuples
        {{0, 1, 0}, false, 77},  // longer
        {{0, 3}, false, 77},     // between two tuples
        {{2, 0}, false, 77},     // past the last tuple
        {{}, false, 77},
    };
    for (const Row& row : rows) {
        unsigned index = 77;
        EXPECT_EQ(device->sequenceIndex(row.tuple, &index), row.found) << ::testing::PrintToString(row.tuple);
        EXPECT_EQ(index, row.index) << ::testing::PrintToString(row.tuple);
        EXPECT_EQ(device->sequenceIndex(row.tuple, nullptr), row.found);
    }
    EXPECT_EQ(device->loopIndexes(4), (std::vector<unsigned>{1, 1}));
    EXPECT_THROW(device->loopIndexes(6), std::out_of_range);
    EXPECT_THROW(device->frameMetadata(6, ""), std::out_of_range);
}

TEST(Qv5Metadata, FrameTimesFromTheAcquisitionTimeCache)
{
    // Three frames; each row gives the cache chunk and the time each frame reports.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row
    {
        const char* what;
        ByteBuffer chunk;
        std::vector<double> expected;
    };
    ByteBuffer twelve = doubles({250.0});
    twelve.resize(12, '\x7F');
    const Row rows[] = {
        {"no chunk", ByteBuffer(), {nan, nan, nan}},
        {"one value per frame", doubles({10.0, 100.5, 200.0}), {10.0, 100.5, 200.0}},
        {"more values than frames", doubles({1.0, 2.0, 3.0, 4.0}), {1.0, 2.0, 3.0}},
        {"12 bytes give one value", twelve, {250.0, nan, nan}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        const std::string path = dir.file("times.qv5");
        FrameShape shape;
        shape.sequences = 3;
        {
            auto writer = newFile(path, {{"Attributes_dic", rawAttributes(shape)},
                                         {"Experiment_dic", experimentLevel(1, {{"uiCount_u32", 3u}})}});
            if (!row.chunk.empty())
                writer->setChunkedData("CustomData|AcqTimesCache!", row.chunk);
        }
        auto device = openForReading(path);
        // Without a time the frame keeps the global time section, whose
        // relative time is 0.
        for (unsigned i = 0; i < 3; ++i) {
            const json time = device->frameMetadata(i, "/channels/0/time");
            EXPECT_EQ(time["relativeTimeMs"], std::isnan(row.expected[i]) ? 0.0 : row.expected[i]) << row.what << i;
        }
    }
}

TEST(Qv5Metadata, ComponentRangesFromTheRangeCaches)
{
    // Two components in one channel, three sequences unless a row says otherwise.
    const ByteBuffer comp0 = floatPairs({{5, 10}, {2, 8}, {std::nanf(""), 12}});
    const ByteBuffer comp1 = floatPairs({{-1, 1}, {-3, 0}, {-2, 2}});
    const ByteBuffer single = floatPairs({{7, 70}, {6, 60}, {8, 80}});
    struct Row
    {
        const char* what;
        unsigned sequences;
        std::vector<std::pair<std::string, ByteBuffer>> chunks;
        json minima;
        json maxima;
    };
    const Row rows[] = {
        {"both per-component chunks", 3, {{"FloatCompRangeCache0", comp0}, {"FloatCompRangeCache1", comp1}},
         {2.0, -3.0}, {12.0, 2.0}},
        {"one missing: the single range for all", 3, {{"FloatCompRangeCache0", comp0}, {"FloatRangeCache", single}},
         {6.0, 6.0}, {80.0, 80.0}},
        {"one of another length: the single range for all", 3,
         {{"FloatCompRangeCache0", comp0}, {"FloatCompRangeCache1", floatPairs({{1, 2}})},
          {"FloatRangeCache", single}},
         {6.0, 6.0}, {80.0, 80.0}},
        {"neither usable: components read keep theirs", 3,
         {{"FloatCompRangeCache0", comp0}, {"FloatRangeCache", floatPairs({{1, 2}})}}, {2.0, 0.0}, {12.0, 0.0}},
        {"nothing stored", 3, {}, {0.0, 0.0}, {0.0, 0.0}},
        {"sequence count 0 expects one pair", 0,
         {{"FloatCompRangeCache0", floatPairs({{4, 5}})}, {"FloatCompRangeCache1", floatPairs({{6, 7}})}},
         {4.0, 6.0}, {5.0, 7.0}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        const std::string path = dir.file("ranges.qv5");
        FrameShape shape;
        shape.components = 2;
        shape.sequences = row.sequences;
        json raw = rawOf(shape);
        if (row.sequences == 0)
            raw["Attributes_dic"].erase("uiSequenceCount_u32");
        raw["Metadata_dic"] = pictureMetadata({"C"}, 2);
        {
            auto writer = newFile(path, raw);
            for (const auto& chunk : row.chunks)
                writer->setChunkedData("CustomData|" + chunk.first + "!", chunk.second);
        }
        const json volume = openForReading(path)->metadata()["channels"][0]["volume"];
        EXPECT_EQ(volume["componentMinima"], row.minima) << row.what;
        EXPECT_EQ(volume["componentMaxima"], row.maxima) << row.what;
    }
}

TEST(Qv5Metadata, FrameDeviceFromTheDocuments)
{
    struct Row
    {
        const char* what;
        unsigned components;
        unsigned bitsUsed;
        json metadata; // null: no picture metadata
        Frames frames;
        IoImageDataDevice::Interpretation interpretation;
        IoImageDataDevice::DataFormat format;
    };
    const Row rows[] = {
        {"three components, no picture metadata: one channel", 3, 8, json(), Frames::Uncompressed,
         IoImageDataDevice::Rgb, IoImageDataDevice::Unsigned},
        {"three components in one channel", 3, 8, pictureMetadata({"RGB"}, 3), Frames::Compressed,
         IoImageDataDevice::Rgb, IoImageDataDevice::Unsigned},
        {"three channels", 3, 8, pictureMetadata({"R", "G", "B"}), Frames::Uncompressed,
         IoImageDataDevice::Default, IoImageDataDevice::Unsigned},
        {"no channel count", 3, 8, json::object(), Frames::Uncompressed, IoImageDataDevice::Default,
         IoImageDataDevice::Unsigned},
        {"one component", 1, 16, json(), Frames::Compressed, IoImageDataDevice::Default,
         IoImageDataDevice::Unsigned},
        {"32 significant bits", 1, 32, json(), Frames::Uncompressed, IoImageDataDevice::Default,
         IoImageDataDevice::Float},
    };
    for (const Row& row : rows) {
        TempDir dir;
        const std::string path = dir.file("factory.qv5");
        FrameShape shape;
        shape.width = 6;
        shape.height = 2;
        shape.components = row.components;
        shape.bitsStored = row.bitsUsed <= 8 ? 8 : row.bitsUsed <= 16 ? 16 : 32;
        shape.bitsUsed = row.bitsUsed;
        shape.frames = row.frames;
        json raw = rawWithAttributes(shape);
        if (!row.metadata.is_null())
            raw["Metadata_dic"] = row.metadata;
        newFile(path, raw);
        auto device = openForReading(path);
        auto frame = device->imageData(7);
        EXPECT_EQ(frame->interpretation(), row.interpretation) << row.what;
        EXPECT_EQ(frame->dataFormat(), row.format) << row.what;
        EXPECT_EQ(frame->width(), 6);
        EXPECT_EQ(frame->height(), 2);
        EXPECT_EQ(frame->componentsPerPixel(), long(row.components));
        EXPECT_EQ(frame->bitsPerComponentUsed(), long(row.bitsUsed));
        auto* qv5Frame = dynamic_cast<Qv5FileDevice::ImageData*>(frame.get());
        ASSERT_NE(qv5Frame, nullptr);
        EXPECT_EQ(qv5Frame->chunkName(), "ImageDataSeq|7!");
        EXPECT_EQ(qv5Frame->compression(),
                  row.frames == Frames::Compressed ? Qv5FileDevice::ImageData::Lossless
                                                   : Qv5FileDevice::ImageData::None);
        EXPECT_EQ(qv5Frame->compressionLevel(), 0);
        // The chunk does not exist: the frame device is there, its read open fails.
        EXPECT_FALSE(frame->open(IoImageDataDevice::Read)) << row.what;
    }
}

TEST(Qv5Metadata, FrameGeometryFromAttributesIsValidatedAtOpen)
{
    // Mended: sizes read as 32-bit signed integers may turn negative or
    // overflow the plane; the frame refuses them at open, before any chunk
    // is reserved. Zero-sized frames still open. setRawMetadata refuses to
    // write any of these attributes, so the files are made with the
    // attributes record stored straight into its chunk, as another writer
    // may leave them.
    struct Row
    {
        const char* what;
        unsigned width;
        unsigned height;
        unsigned components;
        unsigned bits;
        bool opens;
    };
    const Row rows[] = {
        {"width above 2^31 - 1 reads negative", 0x80000000u, 4, 1, 8, false},
        {"height above 2^31 - 1 reads negative", 4, 0xFFFFFFFFu, 1, 8, false},
        {"plane size overflows", 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 64, false},
        {"zero height", 4, 0, 1, 8, true},
        {"zero width", 0, 4, 1, 8, true},
    };
    // The attributes record of raw in its chunk of a new file, past
    // setRawMetadata's checks; the device stays open for writing.
    auto storedStraight = [](const std::string& path, const json& raw) {
        auto device = std::make_unique<Qv5FileDevice>(path);
        EXPECT_TRUE(device->open(kWriteUpdate, kBothOptions, nullptr));
        device->setChunkedData("ImageAttributesLV!", encodedRecords(raw)[0]);
        return device;
    };
    for (const Row& row : rows) {
        for (Frames frames : {Frames::Uncompressed, Frames::Compressed}) {
            TempDir dir;
            const std::string path = dir.file("geometry.qv5");
            FrameShape shape;
            shape.width = row.width;
            shape.height = row.height;
            shape.components = row.components;
            shape.bitsStored = shape.bitsUsed = row.bits;
            shape.frames = frames;
            auto device = storedStraight(path, rawWithAttributes(shape));
            EXPECT_NE(errorOf([&] { device->setRawMetadata(rawWithAttributes(shape)); }).find("no frame"),
                      std::string::npos)
                << row.what;
            auto frame = device->imageData(0);
            if (row.opens) {
                EXPECT_TRUE(frame->open(IoImageDataDevice::Read | IoImageDataDevice::Write)) << row.what;
                EXPECT_EQ(frame->packedLineSize(4) * frame->height(), 0) << row.what;
                EXPECT_TRUE(device->setImageData(ByteBuffer(), 0)) << row.what;
            } else {
                EXPECT_THROW(frame->open(IoImageDataDevice::Write), std::runtime_error) << row.what;
                EXPECT_THROW(device->setImageData(ByteBuffer(16, 0), 0), std::runtime_error) << row.what;
                EXPECT_FALSE(device->chunkedDevice().hasChunk("ImageDataSeq|0!", nullptr)) << row.what;
            }
        }
    }
}

TEST(Qv5Metadata, CustomDataAndChunksByName)
{
    TempDir dir;
    const std::string path = dir.file("custom.qv5");
    {
        auto device = newFile(path, rawWithAttributes(FrameShape{}));
        EXPECT_EQ(device->setChunkedData("CustomData|notes!", bufferOf(bytesOf("hello"))), 5u);
        EXPECT_EQ(device->setChunkedData("Other thing!", bufferOf(bytesOf("xy"))), 2u);
    }
    auto device = openForReading(path);
    EXPECT_EQ(device->chunkedData("CustomData|notes!"), bufferOf(bytesOf("hello")));
    EXPECT_EQ(device->chunkedData("Other thing!"), bufferOf(bytesOf("xy")));
    EXPECT_TRUE(device->chunkedData("CustomData|absent!").empty());
    EXPECT_TRUE(device->customMetadata("absent").is_null());
    EXPECT_TRUE(device->customMetadata("absent", 3).is_null());

    // An empty name is refused before the open state is looked at.
    Qv5FileDevice closed(path);
    EXPECT_EQ(errorOf([&] { closed.customMetadata(""); }), "name is empty");
    EXPECT_EQ(errorOf([&] { closed.customMetadata("", 1); }), "name is empty");
    EXPECT_EQ(errorOf([&] { closed.customMetadata("x"); }), "device is not open");
    EXPECT_EQ(errorOf([&] { closed.chunkedData("x!"); }), "device is not open");
    EXPECT_EQ(errorOf([&] { closed.imageData(0); }), "device is not open");
    EXPECT_EQ(errorOf([&] { closed.sequenceIndex({}, nullptr); }), "device is not open");
    EXPECT_EQ(errorOf([&] { closed.frameMetadata(0, ""); }), "device is not open");
    EXPECT_EQ(errorOf([&] { closed.rawMetadata(); }), "device is not open");
}

} // namespace
