// The loop-index table, the "frames" array and the frames' metadata.

#include "jsonset/JsonSetFixtures.h"

#include <gmock/gmock.h>

#include <functional>
#include <stdexcept>

using namespace ZovTest;
using Zov::IoDevice;
using Zov::JsonFileDevice;

namespace {

using Table = std::vector<std::vector<unsigned int>>;

// Checks how the loops of an experiment and the stored sequence count turn into a table of loop
// indexes, and how the "frames" array is read, grown and merged into the metadata. The helpers
// below build description documents from a frame count and an optional experiment text. Tests then
// either write the document to disk and open it through SetFolder, or place it straight into an
// Impl with implOn, which also lets them pick the access mode. Frame counts travel as json rather
// than as integers, so that negative, huge and floating-point counts can reach the code under
// test.
json attributesOf(json frames)
{
    return {{"widthPx", 4}, {"heightPx", 4}, {"componentCount", 2}, {"bitsPerComponentInMemory", 8},
            {"sequenceCount", frames}};
}

// A null experiment leaves the key out altogether, which is how the tests get a table with one
// index per frame.
json documentOf(json frames, const char* experiment = nullptr)
{
    json document = {{"attributes", attributesOf(std::move(frames))}};
    if (experiment)
        document["experiment"] = json::parse(experiment);
    return document;
}

// The first loop is the outer one: 2 times by 3 planes make 6 frames, so a sequence count of 6
// agrees with it and 7 does not.
const char* kTimeByZ = R"([{"type": "TimeLoop", "count": 2}, {"type": "ZStackLoop", "count": 3}])";

} // namespace

// The last loop runs fastest, so a frame's index is time * 3 + z: frame 4 is {1, 1} and the tuple
// {1, 2} is frame 5. Tuples that are too short, too long or out of range are not found.
TEST(JsonSequence, LoopIndexTableOfTwoLoops)
{
    auto impl = implOn(documentOf(6, kTimeByZ));
    EXPECT_EQ(impl->allLoopIndexes(), (Table{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
    EXPECT_EQ(impl->loopIndexes(4), (std::vector<unsigned int>{1, 1}));
    const struct
    {
        std::vector<unsigned int> tuple;
        bool found;
        unsigned int index;
    } cases[] = {
        {{1, 2}, true, 5}, {{0, 0}, true, 0}, {{2, 0}, false, 77}, {{1}, false, 77},
        {{9, 9}, false, 77}, {{}, false, 77}, {{0, 1, 0}, false, 77},
    };
    for (const auto& c : cases) {
        // Reset for each tuple to a value no frame has, so a failed lookup that wrote to its
        // output would show.
        unsigned int index = 77;
        EXPECT_EQ(impl->sequenceIndex(c.tuple, &index), c.found) << testing::PrintToString(c.tuple);
        EXPECT_EQ(index, c.index) << testing::PrintToString(c.tuple);
    }
    // The output pointer is optional; a null one just asks whether the tuple exists.
    EXPECT_TRUE(impl->sequenceIndex({1, 0}, nullptr));
}

// Without an experiment each frame gets a single index equal to its position. Loops of count 1
// still take a column, hence {0, 0} for the one frame of two such loops.
TEST(JsonSequence, TablesOfOtherExperiments)
{
    const struct
    {
        json frames;
        const char* experiment;
        Table table;
    } cases[] = {
        {3, nullptr, {{0}, {1}, {2}}},
        {0, nullptr, {}},
        // A loop of count 0 anywhere leaves no frame at all.
        {0, R"([{"type": "TimeLoop", "count": 2}, {"type": "ZStackLoop", "count": 0}])", {}},
        {1, R"([{"type": "TimeLoop", "count": 1}, {"type": "XYPosLoop", "count": 1}])", {{0, 0}}},
    };
    for (const auto& c : cases) {
        SetFolder set;
        auto device = set.open(documentOf(c.frames, c.experiment).dump());
        EXPECT_EQ(device->allLoopIndexes(), c.table) << c.frames;
        // The sequence count has to match the number of table rows, also when there are none.
        EXPECT_EQ(device->sequenceCount(), c.table.size()) << c.frames;
    }
}

// With no frames, loopIndexes answers {0} for whatever index it is given instead of throwing as it
// does past the end of a filled table. The reverse lookup does not mirror this: {0} is not found.
TEST(JsonSequence, EmptyTableAnswers)
{
    auto impl = implOn(documentOf(0));
    EXPECT_EQ(impl->loopIndexes(0), std::vector<unsigned int>{0});
    EXPECT_EQ(impl->loopIndexes(123), std::vector<unsigned int>{0});
    EXPECT_FALSE(impl->sequenceIndex({}, nullptr));
    EXPECT_FALSE(impl->sequenceIndex({0}, nullptr));
}

TEST(JsonSequence, IndexBeyondTheTableIsRefused)
{
    auto impl = implOn(documentOf(6, kTimeByZ));
    EXPECT_THROW(impl->loopIndexes(6), std::out_of_range);
}

// Opening succeeds with these counts; the error comes when the table is first needed. The negative
// rows have products that would match (-2 * -3 = 6), so comparing products alone would accept
// them. 2^20 * 2^20 equals the stored 2^40 and is refused for its size, while the cube of
// 2147483647 does not fit in 64 bits and must still end in an error.
TEST(JsonSequence, InconsistentOrHostileCountsRaise)
{
    const std::string differs = "JsonFileDevice: LoopIndex count differs from SequenceCount";
    const struct
    {
        json frames;
        const char* experiment;
        std::string message;
    } cases[] = {
        {7, kTimeByZ, differs},
        {6, R"([{"type": "TimeLoop", "count": -2}, {"type": "ZStackLoop", "count": -3}])", differs},
        {-6, R"([{"type": "TimeLoop", "count": -6}])", differs},
        {std::int64_t(1) << 40, nullptr, differs},
        {std::int64_t(1) << 40, R"([{"type": "TimeLoop", "count": 1048576}, {"type": "ZStackLoop", "count": 1048576}])",
         "Experiment loops give too many frames"},
        {1, R"([{"type": "TimeLoop", "count": 2147483647}, {"type": "TimeLoop", "count": 2147483647},
                {"type": "TimeLoop", "count": 2147483647}])", differs},
        {1e300, nullptr, differs},
    };
    for (const auto& c : cases) {
        SetFolder set;
        auto device = set.open(documentOf(c.frames, c.experiment).dump());
        EXPECT_EQ(messageOf([&] { device->allLoopIndexes(); }), c.message) << c.frames;
        // Not cached: the next use raises again.
        EXPECT_EQ(messageOf([&] { device->sequenceCount(); }), c.message) << c.frames;
    }
}

TEST(JsonSequence, TableSizeCountsEveryLoopIndex)
{
    // 2^20 frames are allowed, but not with a hundred indexes each.
    json loops = json::array();
    // Twenty loops of 2 give 2^20 frames and the other eighty multiply by 1, so the count agrees
    // with the attributes. The table would need 100 * 2^20 entries, and that total is what is
    // refused.
    for (int k = 0; k < 100; ++k)
        loops.push_back({{"type", "TimeLoop"}, {"count", k < 20 ? 2 : 1}, {"jsonParameters", 0}});
    auto impl = implOn({{"attributes", attributesOf(1 << 20)}, {"experiment", loops}});
    EXPECT_EQ(messageOf([&] { impl->allLoopIndexes(); }), "Experiment loops give too many frames");
}

// The attributes promise 3 frames but only 2 are stored. A device opened for reading goes by the
// stored array, so frame 2 is out of range although the sequence count covers it.
TEST(JsonSequence, ReadOnlyFramesStayAsStored)
{
    SetFolder set;
    json document = documentOf(3);
    document["frames"] = json::array({json::object(), json::object()});
    auto device = set.open(document.dump());
    EXPECT_NO_THROW(device->frameMetadata(1, ""));
    EXPECT_EQ(messageOf([&] { device->frameMetadata(2, ""); }), "JsonFileDevice: seqIndex out of range");
    EXPECT_EQ(messageOf([&] { device->frameRef(2); }), "JsonFileDevice: seqIndex out of range");
}

TEST(JsonSequence, WritableDevicesGrowTheFrames)
{
    SetFolder set;
    json document = documentOf(3);
    document["frames"] = json::array({json::object(), json::object()});
    {
        auto device = set.open(document.dump(), IoDevice::Read | IoDevice::Update);
        // Merely asking for metadata adds the missing frame in a writable mode.
        device->frameMetadata(2, "");
        EXPECT_EQ(device->contents()["frames"].size(), 3u);
    }
    // Read only after the block above has destroyed the device, since that is when the grown array
    // reaches the file.
    EXPECT_EQ(json::parse(readText(set.description()))["frames"], json::parse("[{}, {}, {}]"));

    auto writer = implOn(json::object(), IoDevice::Write);
    // Frames 0 to 3 are filled in as empty objects so that index 4 exists.
    writer->setFrameMetadata(4, {{"channels", json::array()}});
    EXPECT_EQ(writer->cachedJson()["frames"], json::parse(R"([{}, {}, {}, {}, {"metadata": {"channels": []}}])"));
    EXPECT_TRUE(writer->changed);

    // "frames" of another type is replaced when a frame is needed.
    auto other = implOn({{"frames", "x"}}, IoDevice::Update);
    other->setFrameRef(0, json::array({"a.tif"}));
    EXPECT_EQ(other->cachedJson()["frames"], json::parse(R"([{"files": ["a.tif"]}])"));
}

TEST(JsonSequence, GrowingPastTheFrameCapRaisesBeforeGrowingAnything)
{
    // Mended: setFrameMetadata(4000000000, {}) grew "frames" element by
    // element until memory ran out, and destroying the half-grown document
    // then ended the process. Past 2^24 frames the index is refused first.
    const struct
    {
        unsigned int index;
        bool grows;
    } rows[] = {
        {5, true},
        {999, true},
        {1u << 24, false},
        {4000000000u, false},
        {0xFFFFFFFFu, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        auto writer = implOn({{"frames", {json::object()}}}, IoDevice::Write);
        const std::function<void()> growers[] = {
            [&] { writer->setFrameMetadata(row.index, json::object()); },
            [&] { writer->setFrameRef(row.index, json::array({"a.tif"})); },
        };
        // Both growers share one writer. For index 5 the first leaves 6 elements, and the second
        // finds the frame present and must keep that size. For refused indexes the array must
        // still be the single frame it began with.
        for (const auto& grow : growers) {
            if (row.grows) {
                grow();
                EXPECT_EQ(writer->cachedJson()["frames"].size(), size_t(row.index) + 1);
            } else {
                EXPECT_THROW(grow(), std::out_of_range);
                EXPECT_EQ(writer->cachedJson()["frames"], json::parse("[{}]"));
            }
        }
    }
}

// A number in the array raises a type error and stays as it was, whereas null counts as an empty
// slot and becomes an object.
TEST(JsonSequence, FrameElementOfAnotherTypeIsNotOverwritten)
{
    auto impl = implOn({{"frames", {5}}}, IoDevice::Update);
    EXPECT_THROW(impl->setFrameMetadata(0, json::object()), json::type_error);
    EXPECT_EQ(impl->cachedJson()["frames"], json::parse("[5]"));
    auto withNull = implOn({{"frames", {nullptr}}}, IoDevice::Update);
    withNull->setFrameMetadata(0, {{"m", 1}});
    EXPECT_EQ(withNull->cachedJson()["frames"], json::parse(R"([{"metadata": {"m": 1}}])"));
}

// Only "time" and "position" are taken from the frame, matched to the global channels by position
// in the array; "other" is dropped. A key the frame gives replaces the global one whole, as 7 does
// for {"old": 1}, and one it lacks is kept. If the frame has fewer channels than the global
// metadata, nothing is merged, and a channel that is not an object is skipped.
TEST(JsonSequence, FrameMetadataMergesTimeAndPositionPerChannel)
{
    const json global = json::parse(R"({"contents": {"frameCount": 1}, "channels": [
        {"channel": {"name": "a"}}, {"channel": {"name": "b"}, "time": {"old": 1}}]})");
    const struct
    {
        json frame;
        json result;
    } cases[] = {
        {json::parse(R"({"metadata": {"channels": [{"time": {"relativeTimeMs": 5.0}, "other": 1},
                                                   {"position": {"stagePositionUm": [1.0, 2.0, 3.0]}}]}})"),
         json::parse(R"({"contents": {"frameCount": 1}, "channels": [
             {"channel": {"name": "a"}, "time": {"relativeTimeMs": 5.0}},
             {"channel": {"name": "b"}, "time": {"old": 1}, "position": {"stagePositionUm": [1.0, 2.0, 3.0]}}]})")},
        {json::parse(R"({"metadata": {"channels": [{"time": {"relativeTimeMs": 5.0}}]}})"), global},
        {json::parse(R"({"metadata": {"channels": [5, {"time": 7}]}})"),
         json::parse(R"({"contents": {"frameCount": 1}, "channels": [
             {"channel": {"name": "a"}}, {"channel": {"name": "b"}, "time": 7}]})")},
        {json::parse(R"({"metadata": "x"})"), global},
        {json::object(), global},
        {json(3), global},
    };
    for (const auto& c : cases) {
        auto impl = implOn({{"attributes", attributesOf(1)}, {"metadata", global}, {"frames", {c.frame}}});
        // The result is the whole metadata document, even though the second argument names one
        // channel.
        EXPECT_EQ(impl->frameMetadata(0, "/channels/0"), c.result) << c.frame;
    }
}

// The empty "metadata" object counts as none stored, so 7 frames against 2 * 3 loops surface here
// as the table's error.
TEST(JsonSequence, FrameMetadataErrors)
{
    // Without stored metadata the table is built, with its errors.
    auto inconsistent = implOn({{"attributes", attributesOf(7)}, {"experiment", json::parse(kTimeByZ)},
                                {"metadata", json::object()}, {"frames", {json::object()}}});
    EXPECT_EQ(messageOf([&] { inconsistent->frameMetadata(0, ""); }),
              "JsonFileDevice: LoopIndex count differs from SequenceCount");
    // Channels that cannot be indexed by position.
    auto objects = implOn({{"attributes", attributesOf(1)},
                           {"metadata", {{"channels", {{"x", 1}}}}},
                           {"frames", {{{"metadata", {{"channels", {{"y", 2}}}}}}}}});
    EXPECT_THROW(objects->frameMetadata(0, ""), json::type_error);
}
