// whole files: written through the Qv5 file device, closed and read back by
// a new device; and a file laid out byte by byte the way other writers
// produce it (zlib level 6 frames), read by the device.

#include "qv5/Qv5FileDevice.h"

#include "io/IoImageDataDevice.h"
#include "metadata/JsonBridgeTestSupport.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5Fixtures.h"
#include "qv5/Qv5RawFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace Qv5Test;
using Zov::ByteBuffer;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Zov::Qv5FileDevice;

// Packs the doubles with no header or count, value i at byte 8 * i, so the six acquisition times
// of the round-trip test make a 48-byte chunk. An empty vector gives an empty buffer.
ByteBuffer littleEndian(const std::vector<double>& values)
{
    ByteBuffer b(values.size() * 8);
    for (size_t i = 0; i < values.size(); ++i)
        std::memcpy(b.data() + 8 * i, &values[i], 8); // the test host is little-endian like the format
    return b;
}

// Lays each pair out as 8 bytes, minimum first and maximum 4 bytes later. Pair i starts at byte 8
// * i, so a caller passes one pair per frame in frame order.
ByteBuffer floatRanges(const std::vector<std::pair<float, float>>& pairs)
{
    ByteBuffer b(pairs.size() * 8);
    for (size_t i = 0; i < pairs.size(); ++i) {
        std::memcpy(b.data() + 8 * i, &pairs[i].first, 4);
        std::memcpy(b.data() + 8 * i + 4, &pairs[i].second, 4);
    }
    return b;
}

// Frame seq of 5 x 3 pixels of two 16-bit components; rows 20 bytes, no pad.
constexpr unsigned kWidth = 5, kHeight = 3, kFrames = 6;

// Each sample encodes its own place, so a swapped row, component or frame shows up as a wrong
// value: frame 3, row 2, column 4, component 1 holds 3241. The largest sample, 5241 in frame 5,
// still fits 16 bits. With other constants the digits could overlap (10 columns would spill into
// the row digit). A frame is 5 * 3 * 2 samples of 2 bytes, 60 bytes.
ByteBuffer framePixels(unsigned seq)
{
    std::vector<uint16_t> s;
    for (unsigned r = 0; r < kHeight; ++r)
        for (unsigned c = 0; c < kWidth; ++c)
            for (unsigned k = 0; k < 2; ++k)
                s.push_back(uint16_t(seq * 1000 + r * 100 + c * 10 + k));
    ByteBuffer b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

// Runs the same script once with compressed and once with uncompressed frames. Both must give the
// same documents and pixels; they differ in the compression attributes and in the bytes of the
// stored frame chunk.
TEST(Qv5RoundTrip, WrittenFileReadsBackEveryDocumentAndPixel)
{
    for (Frames kind : {Frames::Compressed, Frames::Uncompressed}) {
        TempDir dir;
        const std::string path = dir.file("experiment.qv5");
        FrameShape shape;
        shape.width = kWidth;
        shape.height = kHeight;
        shape.components = 2;
        shape.bitsStored = shape.bitsUsed = 16;
        shape.sequences = kFrames;
        shape.frames = kind;
        // The loops must reach the declared frame count: 2 stage points times 3 planes are the 6
        // frames of kFrames. The two channel names likewise match the shape's 2 components, one
        // component per plane.
        const json raw = {{"Attributes_dic", rawAttributes(shape)},
                          {"Experiment_dic", xyOverZ({{10.0, 20.0}, {-5.5, 7.25}}, 3)},
                          {"Metadata_dic", pictureMetadata({"DAPI", "GFP"})},
                          {"TextInfo_dic", {{"TextInfoItem_4_str", "me"}, {"TextInfoItem_5_str", "two channels"}}}};
        // One time per frame in sequence order. The jump to 1000 falls at frame 3, where the
        // second stage point begins, and the uneven 1020.5 keeps the last step from looking like a
        // regular period.
        const std::vector<double> times = {0.0, 10.0, 20.0, 1000.0, 1010.0, 1020.5};
        {
            auto writer = newFile(path, raw);
            writer->setChunkedData("CustomData|AcqTimesCache!", littleEndian(times));
            // The extremes sit in different frames, so the volume limits checked below have to be
            // gathered over all six: 0 comes from frame 1 and 9 from frame 4. For the second
            // component they are 4 from frame 2 and 7 from frame 4.
            writer->setChunkedData("CustomData|FloatCompRangeCache0!",
                                   floatRanges({{1, 2}, {0, 3}, {1, 2}, {1, 2}, {1, 9}, {1, 2}}));
            writer->setChunkedData("CustomData|FloatCompRangeCache1!",
                                   floatRanges({{5, 6}, {5, 6}, {4, 6}, {5, 6}, {5, 7}, {5, 6}}));
            // Frames 0 to 3 whole, frame 4 in two rectangles, frame 5 added twice from halves.
            for (unsigned seq = 0; seq < 4; ++seq)
                ASSERT_TRUE(writer->setImageData(framePixels(seq), seq));
            const ByteBuffer four = framePixels(4);
            // A rectangle is x, y, width, height. The first 20 bytes are row 0, and the remaining
            // 40 are rows 1 and 2, so the two calls together cover the frame without overlap.
            ASSERT_TRUE(writer->setImageDataRect(ByteBuffer(four.begin(), four.begin() + 20), 4, {0, 0, 5, 1}));
            ASSERT_TRUE(writer->setImageDataRect(ByteBuffer(four.begin() + 20, four.end()), 4, {0, 1, 5, 2}));
            ByteBuffer half = framePixels(5);
            // Samples are copied out and back with memcpy because the buffer holds plain bytes,
            // which need not be aligned for 16-bit access.
            for (size_t i = 0; i < half.size(); i += 2) {
                uint16_t v;
                std::memcpy(&v, half.data() + i, 2);
                v = uint16_t(v / 2);
                std::memcpy(half.data() + i, &v, 2);
            }
            // Nothing has been stored for frame 5 yet, so the pixel comparison below holds only if
            // this first addition counts from zero.
            ASSERT_TRUE(writer->addImageData(half, 5));
            // The second part is the difference, not another half, because integer division drops
            // the odd unit: 5241 gives 2620 here and 2621 there, and two halves would add up to
            // 5240.
            ByteBuffer rest = framePixels(5);
            for (size_t i = 0; i < rest.size(); i += 2) {
                uint16_t v, h;
                std::memcpy(&v, rest.data() + i, 2);
                std::memcpy(&h, half.data() + i, 2);
                v = uint16_t(v - h);
                std::memcpy(rest.data() + i, &v, 2);
            }
            ASSERT_TRUE(writer->addImageData(rest, 5));
            writer->close();
        }

        auto device = openForReading(path); // a new device: nothing cached
        // The raw document keeps what was written, including the level of 0.0 given for
        // uncompressed frames, which the attributes document below leaves out.
        EXPECT_EQ(device->rawMetadata(), raw);
        // The dump lists keys in alphabetical order, so this fragment has to go between
        // componentCount and heightPx to match the text.
        const std::string compression =
            kind == Frames::Compressed ? R"("compressionLevel":0.0,"compressionType":"lossless",)" : "";
        EXPECT_EQ(device->attributes().dump(),
                  R"({"bitsPerComponentInMemory":16,"bitsPerComponentSignificant":16,"componentCount":2,)"
                      + compression +
                      R"("heightPx":3,"pixelDataType":"unsigned","sequenceCount":6,"widthBytes":20,"widthPx":5})");
        EXPECT_EQ(device->experiment().dump(),
                  R"([{"count":2,"nestingLevel":0,"parameters":{"isSettingZ":false,"points":[)"
                  R"({"qrnOffset":0.0,"stagePositionUm":[10.0,20.0,0.0]},)"
                  R"({"qrnOffset":0.0,"stagePositionUm":[-5.5,7.25,0.0]}]},"type":"XYPosLoop"},)"
                  R"({"count":3,"nestingLevel":1,"parameters":{"bottomToTop":true,"homeIndex":1,"stepUm":1.0},)"
                  R"("type":"ZStackLoop"}])");
        EXPECT_EQ(device->textInfo().dump(), R"({"author":"me","description":"two channels"})");
        const json metadata = device->metadata();
        EXPECT_EQ(metadata["contents"].dump(), R"({"channelCount":2,"frameCount":6})");
        EXPECT_EQ(metadata["channels"][0]["channel"].dump(), R"({"colorRGB":65280,"index":0,"name":"DAPI"})");
        EXPECT_EQ(metadata["channels"][1]["channel"]["name"], "GFP");
        EXPECT_EQ(metadata["channels"][0]["loops"].dump(), R"({"XYPosLoop":0,"ZStackLoop":1})");
        // With one component per channel, channel 0 takes its limits from the first range chunk
        // and channel 1 from the second.
        EXPECT_EQ(metadata["channels"][0]["volume"]["componentMinima"].dump(), "[0.0]");
        EXPECT_EQ(metadata["channels"][0]["volume"]["componentMaxima"].dump(), "[9.0]");
        EXPECT_EQ(metadata["channels"][1]["volume"]["componentMinima"].dump(), "[4.0]");
        EXPECT_EQ(metadata["channels"][1]["volume"]["componentMaxima"].dump(), "[7.0]");
        // Width, height and planes of one volume: the third number is the 3 planes of the Z loop,
        // not the 6 frames.
        EXPECT_EQ(metadata["channels"][1]["volume"]["voxelCount"].dump(), "[5,3,3]");

        // The outer loop comes first in each row and the inner one runs fastest, so the frame
        // number is 3 * position + plane; frame 4 is {1, 1}.
        const std::vector<std::vector<unsigned>> table = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
        EXPECT_EQ(device->allLoopIndexes(), table);
        EXPECT_EQ(device->sequenceCount(), kFrames);
        for (unsigned seq = 0; seq < kFrames; ++seq) {
            // Starts at a value that is no frame number, so a call that returns true without
            // setting it fails the next comparison.
            unsigned found = 99;
            EXPECT_TRUE(device->sequenceIndex(table[seq], &found));
            EXPECT_EQ(found, seq);
            EXPECT_EQ(device->loopIndexes(seq), table[seq]);
            const json frame = device->frameMetadata(seq, "");
            // Stops the test here on a wrong count, since the loop over channels below would check
            // nothing if the list were empty.
            ASSERT_EQ(frame["channels"].size(), 2u);
            // Without a pointer: the whole document, called on the device
            // or through the interface.
            EXPECT_EQ(device->frameMetadata(seq), frame);
            EXPECT_EQ(static_cast<Zov::IoImageFileDevice&>(*device).frameMetadata(seq), frame);
            // Frames 0 to 2 lie at the first stage point and frames 3 to 5 at the second.
            const double x = seq < 3 ? 10.0 : -5.5, y = seq < 3 ? 20.0 : 7.25;
            for (const json& channel : frame["channels"]) {
                EXPECT_EQ(channel["time"]["relativeTimeMs"], times[seq]) << seq;
                EXPECT_EQ(channel["position"]["stagePositionUm"][0], x) << seq;
                EXPECT_EQ(channel["position"]["stagePositionUm"][1], y) << seq;
            }
            EXPECT_EQ(device->frameMetadata(seq, "/channels/1/channel/name"), "GFP");
            // Rows of 20 bytes are already a multiple of 4, so the packed frame has no pad and can
            // be compared directly. For frames 4 and 5 this also proves the rectangle and addition
            // calls.
            EXPECT_EQ(readFrame(*device, seq), framePixels(seq)) << seq;
        }

        // The frame chunk itself: 8 zero bytes, then the rows or one zlib stream of them.
        const ByteBuffer chunk = device->chunkedData("ImageDataSeq|3!");
        // Must stop the test on failure, because the iterators 8 bytes in would be invalid for a
        // shorter chunk.
        ASSERT_GE(chunk.size(), 8u);
        EXPECT_EQ(ByteBuffer(chunk.begin(), chunk.begin() + 8), ByteBuffer(8, 0));
        const Bytes body(chunk.begin() + 8, chunk.end());
        const ByteBuffer pixels = framePixels(3);
        // The compressed body is inflated before comparing, since the same pixels can be deflated
        // into different valid streams.
        if (kind == Frames::Compressed)
            EXPECT_EQ(inflateBytes(body, pixels.size()), Bytes(pixels.begin(), pixels.end()));
        else
            EXPECT_EQ(body, Bytes(pixels.begin(), pixels.end()));
    }
}

// Builds the file without the device's writing code, so a mistake shared by its writer and reader
// cannot cancel out. It holds no picture metadata, which makes the reader supply a channel by
// itself.
TEST(Qv5RoundTrip, FileBuiltByteByByteWithLevelSixFrames)
{
    using namespace JsonBridgeTest;
    // Item names here carry no type suffix such as _u32; the type comes from the helper that makes
    // the item. The 4 width bytes are 3 one-byte pixels plus one pad byte.
    const ByteBuffer attributes = record({level("SLxImageAttributes",
                                                {u32Item("uiWidth", 3), u32Item("uiWidthBytes", 4),
                                                 u32Item("uiHeight", 2), u32Item("uiComp", 1),
                                                 u32Item("uiBpcInMemory", 8), u32Item("uiBpcSignificant", 8),
                                                 u32Item("uiSequenceCount", 2), i32Item("eCompression", 0),
                                                 dblItem("dCompressionParam", 6.0)})});
    const ByteBuffer experiment = record({level(
        "SLxExperiment",
        {u32Item("eType", 1), level("uLoopPars", {u32Item("uiCount", 2), dblItem("dPeriod", 500.0)})})});
    const ByteBuffer textInfo = record({level("SLxImageTextInfo", {strItem("TextInfoItem_9", u"2026-12-12")})});
    // 3 x 2 pixels, rows of 3 bytes padded to 4.
    const Bytes plane0 = {1, 2, 3, 0, 4, 5, 6, 0};
    // All pixels differ from those of the first plane, so frames served in the wrong order cannot
    // pass.
    const Bytes plane1 = {200, 201, 202, 0, 203, 204, 205, 0};
    // Makes the layout of a compressed frame chunk: 8 zero bytes, then one zlib stream holding the
    // rows with their pad bytes.
    auto framePayload = [](const Bytes& plane) {
        Bytes payload(8, 0);
        const Bytes z = deflateBytes(plane, 6);
        payload.insert(payload.end(), z.begin(), z.end());
        return payload;
    };
    // The second time is 500.25, not the loop's period of 500, so the check on frame 1 below shows
    // that the reader uses the recorded time and does not compute one from the period.
    std::vector<double> times = {0.0, 500.25};
    Bytes timeBytes(16);
    std::memcpy(timeBytes.data(), times.data(), 16);

    FileBuilder f;
    f.signature("Ver3.0");
    std::vector<std::tuple<std::string, int64_t, int64_t>> entries;
    // Appends a chunk and notes its name, position and data size for the map. Chunks therefore lie
    // in call order, while the map sorts its entries by name.
    auto add = [&](const std::string& name, const Bytes& data) {
        entries.emplace_back(name, int64_t(f.chunk(name, data)), int64_t(data.size()));
    };
    add("ImageAttributesLV!", Bytes(attributes.begin(), attributes.end()));
    add("ImageMetadataLV!", Bytes(experiment.begin(), experiment.end()));
    add("ImageTextInfoLV!", Bytes(textInfo.begin(), textInfo.end()));
    add("ImageDataSeq|0!", framePayload(plane0));
    add("ImageDataSeq|1!", framePayload(plane1));
    add("CustomData|AcqTimesCache!", timeBytes);
    // The map lists its entries in descending name order.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    // Comes last because the map needs the position of each chunk, known once they are all
    // appended.
    f.map(entries);

    TempDir dir;
    const std::string path = dir.file("other-writer.qv5");
    writeFile(path, f.bytes);
    // The same bytes are served once from disk and once from memory, and both must give identical
    // results.
    for (bool inMemory : {false, true}) {
        std::unique_ptr<Qv5FileDevice> device =
            inMemory ? std::make_unique<Qv5FileDevice>(f.bytes.size(), f.bytes.data())
                     : std::make_unique<Qv5FileDevice>(path);
        // Starts at a value other than 0, so the check after opening proves that a successful open
        // sets the code as well.
        int code = -1;
        ASSERT_TRUE(device->open(IoDevice::Read, kBothOptions, &code));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(device->attributes().dump(),
                  R"({"bitsPerComponentInMemory":8,"bitsPerComponentSignificant":8,"componentCount":1,)"
                  R"("compressionLevel":6.0,"compressionType":"lossless","heightPx":2,"pixelDataType":"unsigned",)"
                  R"("sequenceCount":2,"widthBytes":4,"widthPx":3})");
        EXPECT_EQ(device->experiment().dump(),
                  R"([{"count":2,"nestingLevel":0,"parameters":{"periodMs":500.0},"type":"TimeLoop"}])");
        EXPECT_EQ(device->textInfo().dump(), R"({"date":"2026-12-12"})");
        EXPECT_FALSE(device->rawMetadata().contains("Metadata_dic"));
        EXPECT_EQ(device->sequenceCount(), 2u);
        EXPECT_EQ(device->frameMetadata(1, "/channels/0/time/relativeTimeMs"), 500.25);
        EXPECT_EQ(device->metadata()["channels"][0]["channel"]["name"], "Mono");
        // The expected planes include the zero pad byte of each row, because readFrame packs rows
        // to 4 bytes as well.
        EXPECT_EQ(readFrame(*device, 0), ByteBuffer(plane0.begin(), plane0.end()));
        EXPECT_EQ(readFrame(*device, 1), ByteBuffer(plane1.begin(), plane1.end()));
        // Asking for a frame past the two in the file still yields a frame device; the failure
        // appears when that device is opened.
        auto absent = device->imageData(2);
        EXPECT_FALSE(absent->open(IoImageDataDevice::Read));
    }
    EXPECT_EQ(readFile(path), f.bytes); // reading wrote nothing
}

} // namespace
