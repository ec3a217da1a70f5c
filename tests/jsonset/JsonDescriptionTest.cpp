// The description document: loading (also hostile texts), the attributes
// with their fill-ins, the experiment and global metadata with their
// defaults, text info, raw metadata and the setters.

#include "jsonset/JsonSetFixtures.h"

#include <gmock/gmock.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ZovTest;
using Zov::IoDevice;
using Zov::JsonFileDevice;

namespace {

// Describes an image with the six keys a description has to supply itself. `bits` serves as both
// the in-memory and the significant depth, and `widthBytes` is left out on purpose, so tests that
// need it rely on the device computing it.
json grey(int width, int height, int bits, int components, int frames)
{
    return {{"widthPx", width},
            {"heightPx", height},
            {"componentCount", components},
            {"bitsPerComponentInMemory", bits},
            {"bitsPerComponentSignificant", bits},
            {"sequenceCount", frames}};
}

// {"a": {"a": ... 1 ... }} with `depth` objects.
std::string nestedObjects(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "{\"a\": ";
    // The innermost value is the number 1, so depth 2 gives {"a": {"a": 1}}. The text is built by
    // hand because the tests feed it to the parser as raw characters.
    return text + "1" + std::string(depth, '}');
}

} // namespace

TEST(JsonDescription, AttributesGainTheirMissingKeys)
{
    // Twelve bits take two whole bytes in memory, so the expected `widthBytes` is 100 pixels * 3
    // components * 2 bytes = 600. Packed bits would give 450, which makes 12 a better probe here
    // than 8 or 16.
    auto impl = implOn({{"attributes", json::parse(R"({"widthPx": 100, "heightPx": 50, "componentCount": 3,
        "bitsPerComponentInMemory": 12, "bitsPerComponentSignificant": 12, "sequenceCount": 1})")}});
    const json served = impl->attributes();
    EXPECT_EQ(served, json::parse(R"({"widthPx": 100, "heightPx": 50, "componentCount": 3,
        "bitsPerComponentInMemory": 12, "bitsPerComponentSignificant": 12, "sequenceCount": 1,
        "widthBytes": 600, "compressionType": "none", "compressionLevel": 0.0, "pixelDataType": "unsigned",
        "tileWidthPx": 0, "tileHeightPx": 0})"));
    // The JSON comparison above treats 0 and 0.0 as equal, so the number types need checks of
    // their own.
    EXPECT_TRUE(served["compressionLevel"].is_number_float());
    EXPECT_TRUE(served["widthBytes"].is_number_integer());
    // The fill-ins live in the cache only.
    EXPECT_FALSE(impl->contents()["attributes"].contains("widthBytes"));
    // Reading must not mark the set as modified, even though the served object differs from the
    // stored one.
    EXPECT_FALSE(impl->changed);
}

TEST(JsonDescription, AttributesKeepWhatIsStored)
{
    // None of these values is sensible for its key, yet they must come through untouched: a
    // fill-in is made only for an absent key. The stored `widthBytes` also keeps the formula from
    // running, which would otherwise raise here because `widthPx` and the other factors are
    // absent.
    auto impl = implOn({{"attributes", {{"widthBytes", 7}, {"compressionType", 5}, {"tileWidthPx", "x"}}}});
    const json served = impl->attributes();
    EXPECT_EQ(served["widthBytes"], 7);
    EXPECT_EQ(served["compressionType"], 5);
    EXPECT_EQ(served["tileWidthPx"], "x");
}

TEST(JsonDescription, AttributesErrors)
{
    const char* missing = "JsonFileDevice: object attributes missing";
    // The first rows show that an absent section, a section that is not an object and a root that
    // is not an object all give the same error. The later rows reach the `widthBytes` formula,
    // where an absent factor reads as null and a quoted number is not converted.
    const struct
    {
        json document;
        std::string message;
    } cases[] = {
        {json::object(), missing},
        {{{"attributes", json::array()}}, missing},
        {{{"attributes", "text"}}, missing},
        {json::array({1}), missing},
        {json(5), missing},
        // The widthBytes formula needs its three numbers.
        {{{"attributes", {{"widthPx", 4}, {"bitsPerComponentInMemory", 8}}}},
         "[json.exception.type_error.302] type must be number, but is null"},
        {{{"attributes", {{"widthPx", "4"}, {"bitsPerComponentInMemory", 8}, {"componentCount", 1}}}},
         "[json.exception.type_error.302] type must be number, but is string"},
        // Once wrapped in 32 bits; now checked.
        {{{"attributes", {{"widthPx", 2000000000}, {"bitsPerComponentInMemory", 64}, {"componentCount", 2000000000}}}},
         "JsonFileDevice: widthBytes out of range"},
    };
    for (const auto& c : cases) {
        auto impl = implOn(c.document);
        EXPECT_EQ(messageOf([&] { impl->attributes(); }), c.message) << c.document;
        // A failed fill-in must not leave a cache marked valid, or the next call would serve a
        // half-built object instead of raising again.
        EXPECT_FALSE(impl->attributesCache.valid);
    }
    // Numbers beyond 32 bits saturate instead of being cast out of range.
    auto impl = implOn({{"attributes", {{"widthPx", 1e300}, {"bitsPerComponentInMemory", 1}, {"componentCount", 1}}}});
    // The width 1e300 saturates to 2147483647, one bit rounds up to one byte, and there is one
    // component. The product is therefore exactly 2147483647, which must still count as in range.
    EXPECT_EQ(impl->attributes()["widthBytes"], 2147483647);
}

TEST(JsonDescription, DefaultExperimentIsOneTimeLoop)
{
    // The count comes from `sequenceCount`, here 5, and the duration is 5 * 1000 ms. This loop
    // carries its values under "parameters", unlike the stored loops in the next test, which gain
    // "jsonParameters".
    const json expected = json::parse(R"([{"type": "TimeLoop", "count": 5, "nestingLevel": 0,
        "parameters": {"startMs": 0, "periodMs": 1000.0, "durationMs": 5000.0,
                       "periodDiff": [1000.0, 1000.0, 1000.0]}}])");
    // The null entry stands for a document with no "experiment" key at all. The other three are
    // stored as they are and show that an empty array, a string and an object are each replaced by
    // the default.
    for (const json& stored : {json(), json::array(), json("abc"), json::object()}) {
        json document = {{"attributes", grey(4, 4, 8, 1, 5)}};
        if (!stored.is_null())
            document["experiment"] = stored;
        auto impl = implOn(document);
        const json served = impl->experiment();
        EXPECT_EQ(served, expected) << stored;
        // Checked separately because the comparison with `expected` would also accept 0.0.
        EXPECT_TRUE(served[0]["parameters"]["startMs"].is_number_integer());
        EXPECT_FALSE(served[0].contains("jsonParameters"));
    }
}

TEST(JsonDescription, StoredLoopsGainLevelsAndParameters)
{
    // The fill-ins depend on the loop type. A stack of 7 gets home index 3, the middle of 0 to 6;
    // XY points are named from #1 and step by 10 in x and y; a time loop of 10 lasts 10 * 1.0 ms,
    // with a period of 1.0 and not the 1000.0 of the default experiment. An unknown type gains
    // only a level, a null entry becomes an object, existing parameters stay as they are, and a
    // negative count gives an empty point list.
    const struct
    {
        const char* stored;
        const char* served;
    } cases[] = {
        {R"([{"type": "ZStackLoop", "count": 7}])",
         R"([{"type": "ZStackLoop", "count": 7, "nestingLevel": 0, "jsonParameters":
             {"bottomToTop": true, "deviceName": "ZDrive", "homeIndex": 3, "stepUm": 1.0}}])"},
        {R"([{"type": "XYPosLoop", "count": 2}])",
         R"([{"type": "XYPosLoop", "count": 2, "nestingLevel": 0, "jsonParameters": {"isSettingZ": false,
             "points": [{"name": "#1", "qrnOffset": 0, "stagePositionUm": [0.0, 0.0, 0.0]},
                        {"name": "#2", "qrnOffset": 0, "stagePositionUm": [10.0, 10.0, 0.0]}]}}])"},
        {R"([{"type": "TimeLoop", "count": 10}])",
         R"([{"type": "TimeLoop", "count": 10, "nestingLevel": 0, "jsonParameters":
             {"startMs": 0, "periodMs": 1.0, "durationMs": 10.0, "periodDiff": [1.0, 1.0, 1.0]}}])"},
        {R"([{"type": "NETimeLoop", "count": 2}])",
         R"([{"type": "NETimeLoop", "count": 2, "nestingLevel": 0, "jsonParameters": {"periods":
             {"count": 2, "startMs": 0, "periodMs": 1.0, "durationMs": 2.0, "periodDiff": [1.0, 1.0, 1.0]}}}])"},
        // Levels count only the loops that lack one.
        {R"([{"type": "X", "nestingLevel": 5}, {"type": "X"}, {"type": "X", "nestingLevel": 9}, {}])",
         R"([{"type": "X", "nestingLevel": 5}, {"type": "X", "nestingLevel": 0},
             {"type": "X", "nestingLevel": 9}, {"nestingLevel": 1}])"},
        {R"([null])", R"([{"nestingLevel": 0}])"},
        {R"([{"type": "TimeLoop", "count": 3, "jsonParameters": 1, "parameters": {"a": 1}}])",
         R"([{"type": "TimeLoop", "count": 3, "jsonParameters": 1, "parameters": {"a": 1}, "nestingLevel": 0}])"},
        {R"([{"type": "XYPosLoop", "count": -4}])",
         R"([{"type": "XYPosLoop", "count": -4, "nestingLevel": 0,
             "jsonParameters": {"isSettingZ": false, "points": []}}])"},
    };
    for (const auto& c : cases) {
        // The attributes state one frame, which disagrees with most of the stored counts.
        // `experiment()` does not compare the two; that check belongs to the default metadata and
        // is tested further down.
        auto impl = implOn({{"attributes", grey(4, 4, 8, 1, 1)}, {"experiment", json::parse(c.stored)}});
        EXPECT_EQ(impl->experiment(), json::parse(c.served)) << c.stored;
        // The added levels and parameters must stay out of the document itself, or saving the set
        // would write them to disk.
        EXPECT_EQ(impl->contents()["experiment"], json::parse(c.stored)) << c.stored;
    }
}

TEST(JsonDescription, BadLoopsRaise)
{
    // A number cannot be indexed by a key and raises, whereas the null entry of the previous test
    // turns into an object. The last row adds up to 80000 points, so the limit has to hold for the
    // loops together and not just for each one.
    const struct
    {
        const char* stored;
        std::string message;
    } cases[] = {
        {R"([5])", "[json.exception.type_error.305] cannot use operator[] with a string argument with number"},
        {R"([{"type": "TimeLoop"}])", "[json.exception.type_error.302] type must be number, but is null"},
        {R"([{"type": "ZStackLoop", "count": "7"}])", "[json.exception.type_error.302] type must be number, but is string"},
        // A count alone must not make the device build millions of points.
        {R"([{"type": "XYPosLoop", "count": 2000000000}])", "JsonFileDevice: loop count out of range"},
        // Nor can many loops of a moderate count.
        {R"([{"type": "XYPosLoop", "count": 40000}, {"type": "XYPosLoop", "count": 40000}])",
         "JsonFileDevice: loop count out of range"},
    };
    for (const auto& c : cases) {
        auto impl = implOn({{"attributes", grey(4, 4, 8, 1, 1)}, {"experiment", json::parse(c.stored)}});
        EXPECT_EQ(messageOf([&] { impl->experiment(); }), c.message) << c.stored;
        // As with the attributes, an error partway through the loops must leave nothing behind
        // that a later call could take for a finished result.
        EXPECT_FALSE(impl->experimentCache.valid);
    }
}

TEST(JsonDescription, DefaultGlobalMetadataOfAGreyImage)
{
    // With neither "experiment" nor "metadata" stored, everything checked below is derived from
    // the attributes alone, by way of the default time loop of 12 frames.
    auto impl = implOn({{"attributes", grey(512, 256, 16, 2, 12)}});
    const json m = impl->metadata();
    EXPECT_EQ(m["contents"], json::parse(R"({"channelCount": 2, "frameCount": 12})"));
    // Fatal on a mismatch because `m` is const, and indexing a const JSON array past its end is
    // undefined behaviour.
    ASSERT_EQ(m["channels"].size(), 2u);
    const struct
    {
        const char* name;
        const char* color;
    } channels[] = {{"ch0", "#0000ff"}, {"ch1", "#00ff00"}};
    for (std::size_t k = 0; k < 2; ++k) {
        const json& c = m["channels"][k];
        EXPECT_EQ(c["channel"]["name"], channels[k].name);
        EXPECT_EQ(c["channel"]["colorRGB"], channels[k].color);
        EXPECT_EQ(c["channel"]["index"], 0);
        // Maps a loop type to the position of that loop in the experiment. The default experiment
        // has one loop, so its time loop is at 0.
        EXPECT_EQ(c["loops"], json::parse(R"({"TimeLoop": 0})"));
        // Width, height and depth in that order; the depth is 1 for an experiment that has only a
        // time loop.
        EXPECT_EQ(c["volume"]["voxelCount"], json::parse("[512, 256, 1]"));
        // The two components were split into two channels, so each channel's volume holds one
        // component although the image has two.
        EXPECT_EQ(c["volume"]["componentCount"], 1);
        EXPECT_EQ(c["volume"]["bitsPerComponentInMemory"], 16);
        EXPECT_EQ(c["volume"]["bitsPerComponentSignificant"], 16);
        EXPECT_EQ(c["microscope"]["objectiveMagnification"], 1.0);
    }
}

TEST(JsonDescription, DefaultChannelsFollowTheComponentCount)
{
    // Three components are the special case: they form a single "rgb" channel whose volume keeps
    // all three. Other positive counts give one channel per component. The palette has six colours
    // and then repeats, which is why the row with seven components ends with the blue of `ch0`.
    // Zero and negative counts give no channels, so their `volumeComponents` is not looked at.
    const struct
    {
        int components;
        std::vector<std::string> names;
        std::vector<std::string> colors;
        int volumeComponents;
    } cases[] = {
        {1, {"ch0"}, {"#0000ff"}, 1},
        {3, {"rgb"}, {"#ffffff"}, 3},
        {7, {"ch0", "ch1", "ch2", "ch3", "ch4", "ch5", "ch6"},
         {"#0000ff", "#00ff00", "#ff0000", "#ffff00", "#ff00ff", "#00ffff", "#0000ff"}, 1},
        {0, {}, {}, 0},
        {-2, {}, {}, 0},
    };
    for (const auto& c : cases) {
        auto impl = implOn({{"attributes", grey(8, 8, 8, c.components, 1)}});
        const json m = impl->metadata();
        EXPECT_EQ(m["contents"]["channelCount"], c.names.size()) << c.components;
        // Must stop the test on a mismatch, since the loop below indexes the const array by the
        // expected size.
        ASSERT_EQ(m["channels"].size(), c.names.size()) << c.components;
        for (std::size_t k = 0; k < c.names.size(); ++k) {
            EXPECT_EQ(m["channels"][k]["channel"]["name"], c.names[k]);
            EXPECT_EQ(m["channels"][k]["channel"]["colorRGB"], c.colors[k]);
            EXPECT_EQ(m["channels"][k]["volume"]["componentCount"], c.volumeComponents);
        }
    }
    // One channel is built per component, so an unchecked count of a thousand million would
    // exhaust memory before anything was returned.
    auto huge = implOn({{"attributes", grey(8, 8, 8, 1000000000, 1)}});
    EXPECT_EQ(messageOf([&] { huge->metadata(); }), "JsonFileDevice: componentCount out of range");
}

TEST(JsonDescription, DefaultMetadataChecksTheLoopsAgainstTheSequenceCount)
{
    // The loops nest, so their counts multiply: 4 * 3 = 12 frames. That fits the good document and
    // contradicts the first bad one, which states 10.
    const json loops = json::parse(R"([{"type": "TimeLoop", "count": 4}, {"type": "TimeLoop", "count": 3}])");
    auto good = implOn({{"attributes", grey(8, 8, 8, 1, 12)}, {"experiment", loops}});
    // Both loops have the same type and so share one key; the later one, at position 1, is the one
    // that remains.
    EXPECT_EQ(good->metadata()["channels"][0]["loops"], json::parse(R"({"TimeLoop": 1})"));
    // The product in the second row is about 2.3e19, more than 64 bits can hold. It has to be
    // reported as an ordinary mismatch with the single frame, not wrap round to some small number.
    // The time and stack loops may have such large counts because their parameters do not grow
    // with the count, as the XY points do.
    const struct
    {
        json experiment;
        int frames;
    } bad[] = {
        {loops, 10},
        {json::parse(R"([{"type": "TimeLoop", "count": 2147483647}, {"type": "ZStackLoop", "count": 2147483647},
                         {"type": "XYPosLoop", "count": 5, "jsonParameters": {}}])"), 1},
    };
    for (const auto& c : bad) {
        auto impl = implOn({{"attributes", grey(8, 8, 8, 1, c.frames)}, {"experiment", c.experiment}});
        EXPECT_EQ(messageOf([&] { impl->metadata(); }),
                  "JsonFileDevice: seqCount differs from count derived from experiment loops");
        EXPECT_FALSE(impl->globalMetadataCache.valid);
    }
    // Stored metadata is served as it is, unchecked.
    auto stored = implOn({{"attributes", grey(8, 8, 8, 1, 10)}, {"experiment", loops}, {"metadata", {{"a", 1}}}});
    EXPECT_EQ(stored->metadata(), json::parse(R"({"a": 1})"));
}

TEST(JsonDescription, TextInfoAndRawMetadata)
{
    // The two sections are treated differently: `textInfo` is served only if it is an object and
    // is null otherwise, while `rawMetadata` is served whatever its type, such as the number 5. An
    // absent key or a root that is not an object gives null for both, without an error.
    const struct
    {
        json document;
        json textInfo;
        json raw;
    } cases[] = {
        {{{"textInfo", "abc"}, {"rawMetadata", 5}}, json(), json(5)},
        {{{"textInfo", {{"author", "x"}}}, {"rawMetadata", {{"Attributes_dic", {}}}}},
         {{"author", "x"}}, {{"Attributes_dic", {}}}},
        {json::object(), json(), json()},
        {json::array(), json(), json()},
    };
    for (const auto& c : cases) {
        auto impl = implOn(c.document);
        EXPECT_EQ(impl->textInfo(), c.textInfo) << c.document;
        EXPECT_EQ(impl->rawMetadata(), c.raw) << c.document;
    }
}

TEST(JsonDescription, SettersReplaceOneSectionAndDropOnlyItsCache)
{
    // The "keep" key is unknown to the device and is there to show that the setters leave the rest
    // of the document alone.
    auto impl = implOn({{"attributes", grey(8, 8, 8, 1, 3)}, {"keep", 1}}, IoDevice::Update);
    // These two calls must come before `setAttributes()`. They fill the caches from three frames,
    // and without them the later checks for 3 would compute fresh values from four frames.
    EXPECT_EQ(impl->experiment()[0]["count"], 3);
    EXPECT_EQ(impl->allLoopIndexes().size(), 3u);
    impl->setAttributes(grey(8, 8, 8, 1, 4));
    EXPECT_TRUE(impl->changed);
    // The attributes' own cache was dropped, so the new count shows at once.
    EXPECT_EQ(impl->attributes()["sequenceCount"], 4);
    // Derived sections keep what they were built from.
    EXPECT_EQ(impl->experiment()[0]["count"], 3);
    EXPECT_EQ(impl->allLoopIndexes().size(), 3u);
    impl->setExperiment(json::parse(R"([{"type": "ZStackLoop", "count": 4}])"));
    EXPECT_EQ(impl->experiment()[0]["type"], "ZStackLoop");
    // Still 3 although the new loop has 4 steps: setting the experiment drops the cached
    // experiment but not the loop indexes derived earlier.
    EXPECT_EQ(impl->allLoopIndexes().size(), 3u);
    // The setter stores any value. It is the getter that turns something other than an object into
    // null, as the check on `contents()` at the end shows.
    impl->setTextInfo("not an object");
    EXPECT_TRUE(impl->textInfo().is_null());
    impl->setMetadata({{"m", 1}});
    EXPECT_EQ(impl->metadata(), json::parse(R"({"m": 1})"));
    EXPECT_EQ(impl->contents()["keep"], 1);
    EXPECT_EQ(impl->contents()["textInfo"], "not an object");

    // A key cannot be set on an array root. The setter has to raise before it marks the set as
    // changed, so that a failed call does not lead to the description being rewritten.
    auto array = implOn(json::array(), IoDevice::Update);
    EXPECT_THROW(array->setAttributes(json::object()), json::type_error);
    EXPECT_FALSE(array->changed);
}

TEST(JsonDescription, NewSetStartsEmpty)
{
    // Both ways of creating a set must discard the description already on disk. Attributes are
    // read back only when Update is included.
    for (int mode : {IoDevice::Write, IoDevice::Write | IoDevice::Update}) {
        SetFolder set;
        auto device = set.open(R"({"attributes": {"widthPx": 1}})", IoDevice::OpenMode(mode));
        // The old file does have attributes, so this error proves that its text was not loaded.
        if (mode & IoDevice::Update) {
            EXPECT_EQ(messageOf([&] { device->attributes(); }), "JsonFileDevice: object attributes missing");
        }
        device->setAttributes(grey(2, 2, 8, 1, 1));
        if (mode & IoDevice::Update) {
            EXPECT_EQ(device->attributes()["widthBytes"], 2);
        }
        device->close();
        // The comparison comes after `close()`, when the description has been written. The file
        // must hold exactly what was set: `widthBytes` and the other fill-ins do not appear, even
        // in the mode where they were served just before.
        EXPECT_EQ(json::parse(readText(set.description())), json({{"attributes", grey(2, 2, 8, 1, 1)}}));
    }
}

TEST(JsonDescription, HostileTextsFailCleanly)
{
    // A hundred thousand open brackets would overflow the stack of code that recurses once per
    // level, so the depth has to be limited while loading.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Covers empty and cut-off text, a missing value, a byte order mark followed by an invalid
    // byte, half of a surrogate pair and a number too large for a double. The two deep rows show
    // that the limit applies to arrays and objects alike.
    const struct
    {
        std::string text;
        std::string error; // the start of the message
    } cases[] = {
        {"", "[json.exception.parse_error.101]"},
        {"{", "[json.exception.parse_error.101]"},
        {"{\"attributes\": }", "[json.exception.parse_error.101]"},
        {"\xEF\xBB\xBF\xFF", "[json.exception.parse_error.101]"},
        {"{\"a\": \"\\ud800\"}", "[json.exception.parse_error.101]"},
        {"{\"a\": 1e999}", "[json.exception.out_of_range.406]"},
        {deep, "JsonFileDevice: description nested too deeply"},
        {nestedObjects(300), "JsonFileDevice: description nested too deeply"},
    };
    for (const auto& c : cases) {
        SetFolder set;
        // Opening succeeds even for these texts; the error is expected from the first call that
        // needs the document.
        auto device = set.open(c.text);
        // Only the start is compared, because the rest of a parser message describes the position
        // and the offending input. The text is cut to 40 characters to keep failure output short,
        // since one row is 200000 characters long.
        EXPECT_THAT(messageOf([&] { device->attributes(); }), testing::StartsWith(c.error)) << c.text.substr(0, 40);
        // Nothing was cached: the next use fails the same way.
        EXPECT_THAT(messageOf([&] { device->contents(); }), testing::StartsWith(c.error));
    }
}

TEST(JsonDescription, NestingUpToTheLimitLoads)
{
    SetFolder set;
    // 256 levels must load, while the 300 levels of the previous test are refused. `dump()` adds
    // no white space, so an equal length of 512 means that no level was lost.
    const std::string text = std::string(256, '[') + std::string(256, ']');
    EXPECT_EQ(set.open(text)->contents().dump().size(), text.size());
}

TEST(JsonDescription, TextAfterTheDocumentIsIgnored)
{
    SetFolder set;
    // Loading stops at the end of the first complete value, so the stray brace after it is not
    // reported as a syntax error.
    auto device = set.open(R"({"textInfo": {"a": "b"}} trailing {)");
    EXPECT_EQ(device->textInfo(), json::parse(R"({"a": "b"})"));
}

namespace {

// What an operation did: "ok", or the message of what it raised.
std::string outcomeOf(const std::function<void()>& operation)
{
    // An empty text from `messageOf` is taken to mean that nothing was raised.
    const std::string message = messageOf(operation);
    return message.empty() ? "ok" : message;
}

} // namespace

// Every operation over documents of the wrong shapes answers or raises the
// error listed for it; none may crash, hang or read out of bounds (the
// sanitizers watch). Frame names that try to leave the set's folder point at
// a victim file beside it, inside the test's own folder, which must survive
// the set's deletion.
TEST(JsonDescription, EveryOperationOnMisshapenDocumentsGivesItsListedOutcome)
{
    struct Row
    {
        // Kept as text, not as a JSON value, because it is written to disk and loaded through the
        // normal path.
        std::string document;
        // In order: sequenceCount, allLoopIndexes, attributes, metadata,
        // experiment, textInfo, rawMetadata, frameMetadata(0), frameRef(0),
        // imageData(1) opened for reading, close, and deleteFile of the set
        // ("not deleted" when it returns false).
        std::vector<std::string> read;   // opened with Read
        // Left empty when both modes give the same outcomes; the comparison below then falls back
        // to `read`.
        std::vector<std::string> update; // opened with Read | Update, where it differs
    };
    const std::string kMissing = "JsonFileDevice: object attributes missing";
    const std::string kRange = "JsonFileDevice: seqIndex out of range";
    const std::string kLoop = "JsonFileDevice: LoopIndex count differs from SequenceCount";
    const std::string kSeqCount = "JsonFileDevice: seqCount differs from count derived from experiment loops";
    const std::string kFilesMissing = "JsonFileDevice: files missing for frame #1";
    const std::string kNull = "[json.exception.type_error.302] type must be number, but is null";
    const std::string kNotString = "[json.exception.type_error.302] type must be string, but is number";
    const std::string kFileNull = "[json.exception.type_error.302] type must be string, but is null";
    const std::string kIndexArray = "[json.exception.type_error.305] cannot use operator[] with a string argument with array";
    const std::string kIndexString =
        "[json.exception.type_error.305] cannot use operator[] with a string argument with string";
    // Holds the set's folder and, beside it, the victim file, so whatever a frame name reaches by
    // leaving the set stays within this temporary directory.
    TempDir root;
    const fs::path folder = root.path() / "set";
    fs::create_directory(folder);
    const std::string description = (folder / "set.json").string();
    const std::string victim = root.file("victim.tif");
    // The same file is named by a relative path that climbs out of the folder and by its absolute
    // path, as both have to be refused.
    const std::string escapes = json::array({"../victim.tif", victim}).dump();
    // Names the parent directory itself as a frame file, to check that deletion does not remove a
    // directory either.
    const std::string outsideFolder = json::array({root.path().string()}).dump();
    // The modes differ mostly in frame access: Read reports a frame that is not listed as out of
    // range, while Update goes on and fails later, for example on the attributes or on missing
    // files. For deletion, a null file name raises, whereas names outside the folder make
    // `deleteFile` return false. Equal counts of -1 pass the metadata check, yet the loop index
    // calls still raise.
    const Row rows[] = {
        {R"({"attributes": 5, "experiment": 5, "metadata": 5, "frames": 5})",
         {kMissing, kMissing, kMissing, kMissing, kMissing, "ok", "ok", kRange, kRange, kRange, "ok", "ok"},
         {kMissing, kMissing, kMissing, kMissing, kMissing, "ok", "ok", kMissing, "ok", kMissing, "ok", "ok"}},
        {R"({"attributes": {"widthPx": "x", "heightPx": [], "componentCount": {}, "sequenceCount": null}})",
         {kNull, kNull, kNull, kNull, kNull, "ok", "ok", kRange, kRange, kRange, "ok", "ok"},
         {kNull, kNull, kNull, kNull, kNull, "ok", "ok", kNull, "ok", kNull, "ok", "ok"}},
        {R"({"attributes": {"widthPx": -1, "heightPx": -1, "componentCount": -3, "bitsPerComponentInMemory": -8,
            "sequenceCount": -1}, "experiment": [{"type": "TimeLoop", "count": -1}]})",
         {kLoop, kLoop, "ok", "ok", "ok", "ok", "ok", kRange, kRange, kRange, "ok", "ok"},
         {kLoop, kLoop, "ok", "ok", "ok", "ok", "ok", kLoop, "ok", kFilesMissing, "ok", "ok"}},
        {R"({"attributes": {"widthPx": 2, "heightPx": 2, "componentCount": 2, "bitsPerComponentInMemory": 8,
            "sequenceCount": 3}, "experiment": [{"type": 7, "count": 3, "nestingLevel": "x", "parameters": 1}],
            "metadata": {"channels": [1, "x", null]},
            "frames": [null, 1, "x", {"files": null, "metadata": {"channels": 5}}, {"files": [null]},
                       {"files": ["a.tif", "b.tif"], "metadata": {"channels": [1, 2]}}]})",
         {kNotString, kNotString, "ok", "ok", "ok", "ok", "ok", kNotString, "ok", kFilesMissing, "ok", kFileNull},
         {}},
        {R"({"attributes": {"widthPx": 2, "heightPx": 2, "componentCount": 3, "bitsPerComponentInMemory": 8,
            "sequenceCount": 2}, "experiment": [null, {"type": "XYPosLoop", "count": 2,
            "parameters": {"points": [{"stagePositionUm": "x"}]}}, {"type": "ZStackLoop", "count": 1}],
            "frames": [{"files": )" + escapes + R"(}, {"files": )" + outsideFolder + R"(}]})",
         {kLoop, kLoop, "ok", kSeqCount, "ok", "ok", "ok", kLoop, "ok", kSeqCount, "ok", "not deleted"},
         {}},
        {R"({"attributes": {"widthPx": 1e308, "heightPx": -1e308, "componentCount": 1, "bitsPerComponentInMemory": 1e20,
            "sequenceCount": 18446744073709551615}, "textInfo": [], "rawMetadata": {"x": [[[]]]}})",
         {kLoop, kLoop, "ok", "ok", "ok", "ok", "ok", kRange, kRange, kRange, "ok", "ok"},
         {kLoop, kLoop, "ok", "ok", "ok", "ok", "ok", kLoop, "ok", kFilesMissing, "ok", "ok"}},
        {R"([{"attributes": {}}])",
         {kMissing, kMissing, kMissing, kMissing, kMissing, "ok", "ok", kRange, kRange, kRange, "ok", "ok"},
         {kMissing, kMissing, kMissing, kMissing, kMissing, "ok", "ok", kIndexArray, kIndexArray, kIndexArray, "ok", "ok"}},
        {R"("just text")",
         {kMissing, kMissing, kMissing, kMissing, kMissing, "ok", "ok", kRange, kRange, kRange, "ok", "ok"},
         {kMissing, kMissing, kMissing, kMissing, kMissing, "ok", "ok", kIndexString, kIndexString, kIndexString, "ok", "ok"}},
        {R"(null)",
         {kMissing, kMissing, kMissing, kMissing, kMissing, "ok", "ok", kRange, kRange, kRange, "ok", "ok"},
         {kMissing, kMissing, kMissing, kMissing, kMissing, "ok", "ok", kMissing, "ok", kMissing, "ok", "ok"}},
    };
    for (const Row& row : rows) {
        for (int mode : {IoDevice::Read, IoDevice::Read | IoDevice::Update}) {
            SCOPED_TRACE(row.document + (mode == IoDevice::Read ? " (Read)" : " (Read | Update)"));
            // Both files are written afresh for each pass, because the deletion at the end of the
            // previous pass may have removed the description.
            writeText(victim, "victim");
            writeText(description, row.document);
            JsonFileDevice device(description);
            // Even a misshapen description must open. The test stops here on failure, since the
            // outcomes below mean nothing for a device that is not open.
            ASSERT_TRUE(device.open(IoDevice::OpenMode(mode), Zov::IoImageFileDevice::OpenOptions(3), nullptr));
            // Elements of a braced list are evaluated from left to right, so the operations run in
            // the order written: all on one device, sharing its caches, then `close()`, then the
            // deletion. Moving an entry means moving its expected outcome in each row, and may
            // change the outcomes themselves.
            std::vector<std::string> outcomes = {
                outcomeOf([&] { device.sequenceCount(); }),
                outcomeOf([&] { device.allLoopIndexes(); }),
                outcomeOf([&] { device.attributes(); }),
                outcomeOf([&] { device.metadata(); }),
                outcomeOf([&] { device.experiment(); }),
                outcomeOf([&] { device.textInfo(); }),
                outcomeOf([&] { device.rawMetadata(); }),
                outcomeOf([&] { device.frameMetadata(0, ""); }),
                outcomeOf([&] { device.frameRef(0); }),
                outcomeOf([&] {
                    auto frame = device.imageData(1);
                    // A refused open returns false and does not raise, so it is turned into an
                    // exception here; otherwise it would be recorded as "ok".
                    if (!frame->open(Zov::IoImageDataDevice::Read))
                        throw std::runtime_error("frame refused");
                    frame->close();
                }),
                outcomeOf([&] { device.close(); }),
                outcomeOf([&] {
                    // Deletion goes through a fresh device that is given only the path, so it
                    // depends on the files on disk and not on anything the closed device had
                    // loaded.
                    if (!JsonFileDevice().deleteFile(description))
                        throw std::runtime_error("not deleted");
                }),
            };
            const auto& expected = mode == IoDevice::Read || row.update.empty() ? row.read : row.update;
            EXPECT_EQ(outcomes, expected);
            // Checked after every row, though only one names this file, so that damage is traced
            // to the row and mode that caused it.
            EXPECT_EQ(readText(victim), "victim");
            EXPECT_TRUE(fs::is_directory(root.path()));
        }
    }
}
