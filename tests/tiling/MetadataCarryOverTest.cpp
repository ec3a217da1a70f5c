// Metadata and chunk carry-over: the attributes and Z-stack rewrites, the
// chunk classes and the per-frame custom entries.

#include "tiling/MetadataCarryOver.h"

#include "io/TempDir.h"
#include "tiling/TilingFixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace TilingTest;

// Builds an attributes document with one depth for both memory and significant bits, stored under
// "_i32" keys. There is no row size in it, so a "uiWidthBytes_u32" found later was put there by
// the rewrite. Height 50 and count 9 differ from what the tests pass in, which makes a value left
// unchanged visible.
json attributes16(long width, long components, long bits)
{
    return {{"Attributes_dic",
             {{"uiWidth_u32", width},
              {"uiHeight_u32", 50},
              {"uiComp_u32", components},
              {"uiBpcInMemory_i32", bits},
              {"uiBpcSignificant_i32", bits},
              {"ePixelType_i32", 1},
              {"uiSequenceCount_u32", 9}}}};
}

TEST(MetadataCarryOver, AttributesRewrite)
{
    struct Row
    {
        long width, components, bits;
        bool toFloat;
        long widthBytes;
    };
    // Row size is width * components * bytes per sample, rounded up to a multiple of 4. 100 * 1 *
    // 2 gives 200 and the same row as float 100 * 1 * 4 = 400; 101 * 3 * 1 = 303 becomes 304. The
    // float row also shows that the size follows the new depth, not the stored one.
    const Row rows[] = {{100, 1, 16, true, 400}, {100, 1, 16, false, 200}, {101, 3, 8, false, 304}};
    for (const Row& r : rows) {
        // The document starts with width 7, so a row size computed from the old width instead of
        // the argument would not match the table.
        json raw = attributes16(7, r.components, r.bits);
        Zov::changeRawMetadataAttributes(raw, 4, r.width, 30, r.toFloat);
        const json& a = raw["Attributes_dic"];
        EXPECT_EQ(a["uiWidthBytes_u32"], r.widthBytes) << r.width << " " << r.bits;
        EXPECT_EQ(a["uiWidth_u32"], r.width);
        EXPECT_EQ(a["uiHeight_u32"], 30);
        EXPECT_EQ(a["uiSequenceCount_u32"], 4);
        EXPECT_EQ(a["ePixelType_i32"], r.toFloat ? 2 : 1);
        EXPECT_EQ(a["uiBpcSignificant_i32"], r.toFloat ? 32 : r.bits);
    }
}

TEST(MetadataCarryOver, FloatConversionAlsoRewritesTheUnsignedDepthKeys)
{
    // "_u32" depths win over "_i32" ones when the attributes are read: they
    // must not go on describing float frames as 16-bit ones, and they give
    // the row size when the "_i32" keys are absent.
    json raw = {{"Attributes_dic",
                 {{"uiWidth_u32", 10}, {"uiComp_u32", 1}, {"uiBpcInMemory_u32", 16}, {"uiBpcSignificant_u32", 12}}}};
    // The rewrite works in place, so the integer case runs on a copy and the float case below
    // still starts from 16 and 12 bits.
    json plain = raw;
    Zov::changeRawMetadataAttributes(plain, 1, 10, 2, false);
    EXPECT_EQ(plain["Attributes_dic"]["uiWidthBytes_u32"], 20);
    // Without float conversion a missing "_i32" depth is not made up from its "_u32" twin.
    EXPECT_FALSE(plain["Attributes_dic"].contains("uiBpcInMemory_i32"));

    Zov::changeRawMetadataAttributes(raw, 1, 10, 2, true);
    const json& a = raw["Attributes_dic"];
    EXPECT_EQ(a["uiBpcInMemory_u32"], 32);
    EXPECT_EQ(a["uiBpcSignificant_u32"], 32);
    EXPECT_EQ(a["uiWidthBytes_u32"], 40);
}

TEST(MetadataCarryOver, AttributesRewriteFailures)
{
    json none = {{"Metadata_dic", json::object()}};
    const json before = none;
    Zov::changeRawMetadataAttributes(none, 1, 2, 3, true);
    EXPECT_EQ(none, before);
    // A null document has to stay null: writing through operator[] would silently turn it into an
    // object.
    json null;
    Zov::changeRawMetadataAttributes(null, 1, 2, 3, true);
    EXPECT_TRUE(null.is_null());

    // The row size cannot be computed without a component count. Reading the absent value as a
    // number raises the JSON library's type_error instead of falling back to a default.
    json noComponents = attributes16(10, 1, 8);
    noComponents["Attributes_dic"].erase("uiComp_u32");
    EXPECT_THROW(Zov::changeRawMetadataAttributes(noComponents, 1, 2, 3, false), json::type_error);
    json noDepth = attributes16(10, 1, 8);
    noDepth["Attributes_dic"].erase("uiBpcInMemory_i32");
    EXPECT_THROW(Zov::changeRawMetadataAttributes(noDepth, 1, 2, 3, false), json::type_error);
    // Built afresh, so the result does not depend on what the throwing call may already have
    // changed.
    noDepth = attributes16(10, 1, 8);
    noDepth["Attributes_dic"].erase("uiBpcInMemory_i32");
    EXPECT_NO_THROW(Zov::changeRawMetadataAttributes(noDepth, 1, 2, 3, true)); // float sets the depth
}

// A level of type 4, the one "ZStackLoop" selects, with 10 planes from 100 to 118. At step 2 the
// numbers agree: 9 intervals * 2 = 18.
json zLevel(double step, int type)
{
    return experimentLevel(4, zStackParameters(10, 100.0, 118.0, step, type));
}

TEST(MetadataCarryOver, ZStackRewriteOfTheWorkedExample)
{
    struct Row
    {
        double step;
        int type;
        int newType;
        double low, high;
    };
    // The plane range 5 to 8 excludes its end, so planes 5, 6 and 7 remain. Type 0 counts up from
    // 100: 100 + 5 * 2 = 110 and 100 + 7 * 2 = 114. Type 5 counts down from 118: 118 - 10 = 108
    // and 118 - 14 = 104, so "low" holds the first plane even when it is the higher one. With step
    // 0 the spacing comes from the range: (118 - 100) / 9 = 2.
    const Row rows[] = {{2.0, 0, 0, 110.0, 114.0}, {2.0, 5, 4, 108.0, 104.0}, {0.0, 0, 0, 110.0, 114.0}};
    for (const Row& r : rows) {
        json raw = {{"Experiment_dic", zLevel(r.step, r.type)}};
        Zov::changeRawMetadataExperiment(raw, "ZStackLoop", 5, 8);
        const json& p = raw["Experiment_dic"]["uLoopPars_dic"];
        EXPECT_EQ(p["uiCount_u32"], 3);
        EXPECT_EQ(p["iType_i32"], r.newType);
        EXPECT_EQ(p["dZLow_dbl"], r.low) << r.type << " step " << r.step;
        EXPECT_EQ(p["dZHigh_dbl"], r.high) << r.type << " step " << r.step;
        EXPECT_EQ(p["bAbsolute_bol"], true);
        // This matters in the step 0 row: the spacing of 2 worked out there is used for the limits
        // but not stored.
        EXPECT_EQ(p["dZStep_dbl"], r.step) << "the step itself is not written";
        EXPECT_EQ(p["dZHome_dbl"], 100.0);
    }
}

TEST(MetadataCarryOver, ZStackIsFoundOnEveryBranch)
{
    // Time loop, then stage positions, then the Z-stack, on two branches;
    // a ZStackLoopAccurate level is not a Z-stack for the tiling.
    const json z = zLevel(2.0, 0);
    // Same parameter layout as a Z-stack but type 10, so the level type alone has to keep it out
    // of the rewrite.
    const json accurate = experimentLevel(10, zStackParameters(10, 0.0, 9.0, 1.0, 0));
    json raw = {{"Experiment_dic",
                 experimentLevel(1, {{"uiCount_u32", 3}},
                                 {experimentLevel(2, {{"uiCount_u32", 1}}, {z}), experimentLevel(2, json::object(), {z}),
                                  accurate})}};
    Zov::changeRawMetadataExperiment(raw, "ZStackLoop", 0, 4);
    const json& next = raw["Experiment_dic"]["ppNextLevelEx_dic"];
    for (const char* branch : {"i0000000000_dic", "i0000000001_dic"})
        EXPECT_EQ(next[branch]["ppNextLevelEx_dic"]["i0000000000_dic"]["uLoopPars_dic"]["uiCount_u32"], 4) << branch;
    // Still the original 10, although its sibling branches went down to 4.
    EXPECT_EQ(next["i0000000002_dic"]["uLoopPars_dic"]["uiCount_u32"], 10);
    EXPECT_EQ(raw["Experiment_dic"]["uLoopPars_dic"], json({{"uiCount_u32", 3}})) << "a time loop is left alone";
}

TEST(MetadataCarryOver, ZStackIsFoundWhereTheReaderFindsIt)
{
    // Parameters wrapped in their first unnamed item, and next levels
    // without a count: the experiment reader takes both, so the rewrite must.
    json wrapped = experimentLevel(4, {{"i0000000000_dic", zStackParameters(10, 100.0, 118.0, 2.0, 0)}});
    json parent = experimentLevel(1, {{"uiCount_u32", 2}}, {wrapped});
    // With the count gone, the walk has to rely on the levels actually present.
    parent.erase("uiNextLevelCount_u32");
    json raw = {{"Experiment_dic", parent}};
    Zov::changeRawMetadataExperiment(raw, "ZStackLoop", 5, 8);
    // The new values belong inside the wrapping item, where the old ones were, not beside it.
    const json& p = raw["Experiment_dic"]["ppNextLevelEx_dic"]["i0000000000_dic"]["uLoopPars_dic"]["i0000000000_dic"];
    EXPECT_EQ(p["uiCount_u32"], 3);
    EXPECT_EQ(p["dZLow_dbl"], 110.0);

    // A count that names fewer levels than there are leaves the others.
    json two = experimentLevel(1, {{"uiCount_u32", 2}}, {zLevel(2.0, 0), zLevel(2.0, 0)});
    // Both Z-stacks would match; the count of 1 makes the walk stop after the first, so the second
    // keeps its 10 planes.
    two["uiNextLevelCount_u32"] = 1;
    Zov::changeExperiment(two, "ZStackLoop", 0, 2);
    EXPECT_EQ(two["ppNextLevelEx_dic"]["i0000000000_dic"]["uLoopPars_dic"]["uiCount_u32"], 2);
    EXPECT_EQ(two["ppNextLevelEx_dic"]["i0000000001_dic"]["uLoopPars_dic"]["uiCount_u32"], 10);
}

TEST(MetadataCarryOver, ExperimentLevelRefusals)
{
    // An array is valid JSON but has no keys, so the lookup of the level type fails with the
    // library's own error 306, which is passed on unchanged.
    json notObject = json::array();
    try {
        Zov::changeExperimentLevel(notObject, "ZStackLoop", 0, 1);
        FAIL() << "no error";
    } catch (const json::type_error& e) {
        EXPECT_EQ(e.id, 306);
        EXPECT_NE(std::string(e.what()).find("cannot use value() with array"), std::string::npos);
    }
    // A type past the known ones, and parameters that are absent or null, are no errors: the call
    // returns false to say that nothing was rewritten.
    json typeAbove = experimentLevel(11, zStackParameters(10, 0, 9, 1, 0));
    json noParameters = {{"eType_u32", 4}};
    json nullParameters = {{"eType_u32", 4}, {"uLoopPars_dic", nullptr}};
    EXPECT_FALSE(Zov::changeExperimentLevel(typeAbove, "ZStackLoop", 0, 1));
    EXPECT_FALSE(Zov::changeExperimentLevel(noParameters, "ZStackLoop", 0, 1));
    EXPECT_FALSE(Zov::changeExperimentLevel(nullParameters, "ZStackLoop", 0, 1));
    json raw = {{"Metadata_dic", json::object()}};
    Zov::changeRawMetadataExperiment(raw, "ZStackLoop", 0, 1); // no experiment: nothing
    EXPECT_EQ(raw, json({{"Metadata_dic", json::object()}}));

    // A hostile nesting depth stops instead of exhausting the stack.
    json deep = zLevel(1.0, 0);
    // Turns the innermost level into a time loop as well, so the chain holds no Z-stack and the
    // walk has to go on downwards.
    deep["eType_u32"] = 1;
    for (int i = 0; i < 300; ++i) {
        json level = {{"eType_u32", 1}, {"uLoopPars_dic", json::object()}, {"uiNextLevelCount_u32", 1}};
        // Each pass wraps the chain built so far in one more level, giving 301 in the end. Moving
        // instead of copying keeps a pass from duplicating the whole chain.
        level["ppNextLevelEx_dic"]["i0000000000_dic"] = std::move(deep);
        deep = std::move(level);
    }
    // The JSON library's exceptions do not derive from std::runtime_error, so this passes on the
    // depth limit itself and not on a failed lookup.
    EXPECT_THROW(Zov::changeExperiment(deep, "ZStackLoop", 0, 1), std::runtime_error);
}

TEST(MetadataCarryOver, ChunkClasses)
{
    const std::vector<std::string> names = {"ImageAttributesLV!", "CustomData|X!",     "CustomData|Z2!",
                                            "CustomData|Foo!",    "CustomDataVar|X!",  "ImageDataSeq|12!",
                                            "CustomData|!",       "ImageMetadataSeqLV|3!", "CustomData|Z",
                                            "CustomData|AcqTimesCache!"};
    std::vector<std::string> keys, others;
    // Sorts names into three classes, keeping their order. Standard chunks are dropped; names such
    // as "CustomData|X!" are cut down to the bare key, with or without the final "!"; the rest
    // keep their full name for a verbatim copy. "ImageMetadataSeqLV|3!" lands in the rest because
    // the standard list names just number 0.
    Zov::sortChunks(names, Zov::standardChunkNames(), keys, others);
    EXPECT_EQ(keys, (std::vector<std::string>{"X", "Z2", "Z"}));
    EXPECT_EQ(others, (std::vector<std::string>{"CustomData|Foo!", "CustomDataVar|X!", "CustomData|!",
                                                "ImageMetadataSeqLV|3!", "CustomData|AcqTimesCache!"}));
    // "ImageDataSeq|" has neither number nor "!", as it serves as a prefix: that is how
    // "ImageDataSeq|12!" was dropped above.
    EXPECT_EQ(Zov::standardChunkNames(),
              (std::vector<std::string>{"ImageAttributesLV!", "ImageMetadataLV!", "ImageTextInfoLV!",
                                        "ImageMetadataSeqLV|0!", "ImageDataSeq|"}));
}

TEST(MetadataCarryOver, CustomEntries)
{
    const std::vector<std::string> keys = {"X", "Y"};
    std::vector<Zov::ByteBuffer> source = {customEntries(10, 0), customEntries(10, 100)};
    // One buffer per key, in key order, each 3 entries * 8 bytes = 24 bytes.
    std::vector<Zov::ByteBuffer> destination = Zov::allocCustomMetadata(keys, 3, 8);
    ASSERT_EQ(destination.size(), 2u);
    EXPECT_EQ(destination[0], Zov::ByteBuffer(24, 0)) << "fresh entries are zero";

    // Copies entry 7 of each source, bytes 56 to 63, over entry 2 of the matching destination,
    // bytes 16 to 23. Source and destination are paired by position, so both must follow the same
    // key order.
    Zov::synchronizeCustomMetadata(source, 7, destination, 2, 8);
    for (size_t k = 0; k < 2; ++k)
        EXPECT_TRUE(std::equal(source[k].begin() + 56, source[k].begin() + 64, destination[k].begin() + 16)) << k;

    // A source entry the chunk does not hold, or a destination entry past
    // the buffer, leaves the destination as it was.
    source[1].resize(20);
    const auto before = destination;
    // Entry 3 needs bytes 24 to 31, which the source cut to 20 bytes lacks. The check is made per
    // key: the second buffer is skipped while the first still receives its entry.
    Zov::synchronizeCustomMetadata(source, 3, destination, 0, 8);
    EXPECT_EQ(destination[1], before[1]);
    EXPECT_NE(destination[0], before[0]);
    // Destination entry 3 would begin at byte 24, exactly the buffer's end. This call and the two
    // with an empty list have to return without an exception.
    Zov::synchronizeCustomMetadata(source, 0, destination, 3, 8);
    Zov::synchronizeCustomMetadata({}, 0, destination, 0, 8);
    std::vector<Zov::ByteBuffer> none;
    Zov::synchronizeCustomMetadata(source, 0, none, 0, 8);
    EXPECT_TRUE(none.empty());

    // A negative count is refused up front; converted to an unsigned size it would become
    // enormous.
    EXPECT_THROW(Zov::allocCustomMetadata(keys, -1, 8), std::invalid_argument);
}

TEST(MetadataCarryOver, ChunksAreStoredAndCopied)
{
    // Declared first so that it is destroyed last, after the devices that have files open in it.
    ZovTest::TempDir dir;
    const Source s;
    writeSource(dir.file("from.qv5"), s);
    auto from = openForReading(dir.file("from.qv5"));
    auto to = std::make_unique<Zov::Qv5FileDevice>(dir.file("to.qv5"));
    ASSERT_TRUE(to->open(kWriteUpdate, kBothOptions, nullptr));

    const std::vector<std::string> keys = {"X", "Y", "Z2"};
    // The result keeps one slot per requested key, empty where the file has no such chunk, so that
    // buffers and keys still line up when they are stored.
    const auto buffers = Zov::fillCustomMetadata(from, keys);
    EXPECT_EQ(buffers[0], customEntries(s.frames(), 1));
    EXPECT_TRUE(buffers[1].empty()) << "absent chunk";
    Zov::storeCustomMetadata(to, keys, buffers); // the empty one is not stored
    // Takes full chunk names, unlike the bare keys above, and passes over a name the source does
    // not have.
    Zov::storeUninterprettedChunks(from, to, {"CustomData|Foo!", "CustomData|Absent!"});
    // The file is closed before it is opened again, so the checks read what was stored and not the
    // writer's own state.
    to->close();

    auto check = openForReading(dir.file("to.qv5"));
    EXPECT_EQ(check->chunkedData("CustomData|X!"), customEntries(s.frames(), 1));
    EXPECT_EQ(check->chunkedData("CustomData|Z2!"), customEntries(s.frames(), 5));
    EXPECT_EQ(check->chunkedData("CustomData|Foo!"), bytes("verbatim"));
    // A skipped chunk must be missing altogether; one stored with no bytes would still be listed.
    EXPECT_FALSE(check->chunkedDevice().hasChunk("CustomData|Y!", nullptr));
    EXPECT_FALSE(check->chunkedDevice().hasChunk("CustomData|Absent!", nullptr));
}

} // namespace
