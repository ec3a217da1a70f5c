// The attributes document: copied members with their conditions, bit-depth
// precedence, pixel data type, tile size and compression.

#include "metadata/JsonBridge.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "metadata/JsonBridgeTestSupport.h"

namespace JM = Zov::JsonMetadata;
using JsonBridgeTest::kinds;
using json = nlohmann::json;

namespace {

// The section is passed on unchecked, which lets the error tests put an empty object or an array
// where the attributes belong.
json raw(const json& section)
{
    return {{"Attributes_dic", section}};
}

// A 640 x 480 base to which a row adds or changes members.
json base(const json& changes)
{
    json a = {{"uiWidth_u32", 640u}, {"uiHeight_u32", 480u}};
    // Assigning by key lets a row replace the base width as well as add members; merging by
    // insertion would keep the old 640.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        a[it.key()] = it.value();
    return a;
}

TEST(JsonBridgeAttributes, WorkedExampleGivesExactDocument)
{
    // Parsing text makes non-negative integers unsigned, including the value of eCompression_i32,
    // so this test also shows that the compression code is read whatever its integer kind.
    const json a = json::parse(R"({"uiWidth_u32": 640, "uiHeight_u32": 480, "uiComp_u32": 1,
        "uiBpcInMemory_u32": 16, "uiBpcSignificant_u32": 12, "uiSequenceCount_u32": 10,
        "eCompression_i32": 0, "dCompressionParam_dbl": 0.0})");
    const json doc = JM::attributes(raw(a));
    // The plain dump fixes names and values, and the second comparison below adds the number
    // kinds, which a dump does not show for integers.
    EXPECT_EQ(doc.dump(),
              R"({"bitsPerComponentInMemory":16,"bitsPerComponentSignificant":12,"componentCount":1,)"
              R"("compressionLevel":0.0,"compressionType":"lossless","heightPx":480,)"
              R"("pixelDataType":"unsigned","sequenceCount":10,"widthPx":640})");
    // Copied members keep the unsigned kind of their "_u32" source.
    EXPECT_EQ(kinds(doc),
              R"({"bitsPerComponentInMemory":u16,"bitsPerComponentSignificant":u12,"componentCount":u1,)"
              R"("compressionLevel":f0.0,"compressionType":"lossless","heightPx":u480,)"
              R"("pixelDataType":"unsigned","sequenceCount":u10,"widthPx":u640})");
}

TEST(JsonBridgeAttributes, MembersFollowTheirConditions)
{
    struct Row { const char* what; json changes; const char* expected; };
    // For the depths, a non-zero unsigned value wins, then a positive signed one, and otherwise
    // the member is left out. A tile is written when it differs from the image in at least one
    // side, so 640 x 256 counts, while 0 x 0 does not. Both tile members are then written
    // together, even when one is 0. A width of 1e300 reads as 0 and is dropped, but 64.5 is usable
    // and keeps its fraction.
    const Row rows[] = {
        {"signed 32 beats a zero unsigned, and 32 bits are float",
         {{"uiBpcSignificant_i32", 32}, {"uiBpcSignificant_u32", 0u}},
         R"({"bitsPerComponentSignificant":i32,"compressionLevel":f1.0,"compressionType":"lossless","heightPx":u480,"pixelDataType":"float","widthPx":u640})"},
        {"a non-zero unsigned depth wins over a positive signed one",
         {{"uiBpcInMemory_i32", 8}, {"uiBpcInMemory_u32", 16u}},
         R"({"bitsPerComponentInMemory":u16,"compressionLevel":f1.0,"compressionType":"lossless","heightPx":u480,"pixelDataType":"unsigned","widthPx":u640})"},
        {"a negative signed depth is no depth",
         {{"uiBpcSignificant_i32", -1}},
         R"({"compressionLevel":f1.0,"compressionType":"lossless","heightPx":u480,"pixelDataType":"unsigned","widthPx":u640})"},
        {"a zero sequence count is left out",
         {{"uiSequenceCount_u32", 0u}, {"uiWidthBytes_u32", 1280u}},
         R"({"compressionLevel":f1.0,"compressionType":"lossless","heightPx":u480,"pixelDataType":"unsigned","widthBytes":u1280,"widthPx":u640})"},
        {"a tile equal to the image is no tile",
         {{"uiTileWidth_u32", 640u}, {"uiTileHeight_u32", 480u}},
         R"({"compressionLevel":f1.0,"compressionType":"lossless","heightPx":u480,"pixelDataType":"unsigned","widthPx":u640})"},
        {"a tile 256 x 0 writes both members",
         {{"uiTileWidth_u32", 256u}, {"uiTileHeight_u32", 0u}},
         R"({"compressionLevel":f1.0,"compressionType":"lossless","heightPx":u480,"pixelDataType":"unsigned","tileHeightPx":u0,"tileWidthPx":u256,"widthPx":u640})"},
        {"a tile 640 x 256 writes both members",
         {{"uiTileWidth_u32", 640u}, {"uiTileHeight_u32", 256u}},
         R"({"compressionLevel":f1.0,"compressionType":"lossless","heightPx":u480,"pixelDataType":"unsigned","tileHeightPx":u256,"tileWidthPx":u640,"widthPx":u640})"},
        {"a tile 0 x 0 is no tile",
         {{"uiTileWidth_u32", 0u}, {"uiTileHeight_u32", 0u}},
         R"({"compressionLevel":f1.0,"compressionType":"lossless","heightPx":u480,"pixelDataType":"unsigned","widthPx":u640})"},
        {"compression 1 is lossy with its level",
         {{"eCompression_i32", 1}, {"dCompressionParam_dbl", 0.75}},
         R"({"compressionLevel":f0.75,"compressionType":"lossy","heightPx":u480,"pixelDataType":"unsigned","widthPx":u640})"},
        {"compression 2 writes no compression member",
         {{"eCompression_i32", 2}},
         R"({"heightPx":u480,"pixelDataType":"unsigned","widthPx":u640})"},
        {"compression -1 writes no compression member",
         {{"eCompression_i32", -1}},
         R"({"heightPx":u480,"pixelDataType":"unsigned","widthPx":u640})"},
        {"a floating-point width out of integer range reads as 0, without undefined behaviour",
         {{"uiWidth_u32", 1e300}, {"uiTileWidth_u32", -1e300}},
         R"({"compressionLevel":f1.0,"compressionType":"lossless","heightPx":u480,"pixelDataType":"unsigned"})"},
        {"an in-range floating-point width is copied unchanged",
         {{"uiWidth_u32", 64.5}},
         R"({"compressionLevel":f1.0,"compressionType":"lossless","heightPx":u480,"pixelDataType":"unsigned","widthPx":f64.5})"},
    };
    for (const Row& r : rows) {
        json a = base(r.changes);
        // Rows without a compression code are expected to report level 1.0, so it is supplied
        // here. The rows with codes 2 and -1 get no level, which shows that it is not required for
        // codes that write no compression members.
        if (!a.contains("eCompression_i32"))
            a["dCompressionParam_dbl"] = 1.0; // no compression member counts as lossless
        EXPECT_EQ(kinds(JM::attributes(raw(a))), r.expected) << r.what;
    }
}

// Returns a fixed text when nothing is raised, so that a missing error appears as an ordinary
// mismatch in the table. It catches std::exception to cover both the function's own error and
// those of the JSON library.
std::string errorOf(const json& rawMetadata)
{
    try {
        JM::attributes(rawMetadata);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(JsonBridgeAttributes, BadSectionsRaiseTheLibraryErrors)
{
    struct Row { const char* what; json rawMetadata; const char* message; };
    // Two groups of failure: raw metadata in which the section cannot be found gives the
    // function's own message, while a section with unusable content lets the library's error
    // through. An empty object and an array both end in the same message about null. A compression
    // code of 0 requires its level, whereas a missing code would count as lossless.
    const Row rows[] = {
        {"no attributes section", json::object(), "Cannot parse image attributes"},
        {"raw metadata that is no object", json::array({1}), "Cannot parse image attributes"},
        {"null raw metadata", json(), "Cannot parse image attributes"},
        {"an empty section", raw(json::object()),
         "[json.exception.type_error.306] cannot use value() with null"},
        {"a section that is no object", raw(json::array({1, 2})),
         "[json.exception.type_error.306] cannot use value() with null"},
        {"compression without its level", raw({{"uiWidth_u32", 8u}, {"eCompression_i32", 0}}),
         "[json.exception.out_of_range.403] key 'dCompressionParam_dbl' not found"},
        {"a width that is text", raw({{"uiWidth_u32", "8"}}),
         "[json.exception.type_error.302] type must be number, but is string"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(errorOf(r.rawMetadata), r.message) << r.what;
}

TEST(JsonBridgeAttributes, CompressionLossLessOnlyForLosslessText)
{
    // The answer is true for the exact text "lossless"; a document without the member, or a null
    // one, gives false without an error. A caller therefore cannot tell lossy data from an unknown
    // compression by this result.
    EXPECT_TRUE(JM::isCompressionLossLess({{"compressionType", "lossless"}}));
    EXPECT_FALSE(JM::isCompressionLossLess({{"compressionType", "lossy"}}));
    EXPECT_FALSE(JM::isCompressionLossLess(json::object()));
    EXPECT_FALSE(JM::isCompressionLossLess(json()));
    try {
        // A member of the wrong type raises an error instead of counting as not lossless.
        JM::isCompressionLossLess({{"compressionType", 0}});
        // Reached when no error was raised; without it the handler would be skipped and the test
        // would pass.
        ADD_FAILURE() << "no error";
    } catch (const json::type_error& e) {
        EXPECT_STREQ(e.what(), "[json.exception.type_error.302] type must be string, but is number");
    }
}

} // namespace
