// The text info document: fifteen numbered texts, non-empty ones only.

#include "metadata/JsonBridge.h"

#include <gtest/gtest.h>

#include <string>

namespace JM = Zov::JsonMetadata;
using json = nlohmann::json;

namespace {

// Checks the flat document that JM::textInfo builds from raw metadata by comparing its dump()
// text. allItems fills items 0 to 14 with one text, which gives the fully empty and the fully
// filled section; the table adds partial, missing and malformed ones, and the last test an item of
// the wrong type. The tests share no state. nlohmann's default object keeps its keys sorted, so
// the expected texts list them alphabetically and not by item number.
json allItems(const std::string& text)
{
    json t;
    for (int i = 0; i < 15; ++i)
        t["TextInfoItem_" + std::to_string(i) + "_str"] = text;
    return t;
}

TEST(JsonBridgeTextInfo, DocumentHoldsTheNonEmptyItems)
{
    struct Row { const char* what; json rawMetadata; const char* expected; };
    const Row rows[] = {
        {"author and application version",
         {{"TextInfo_dic", {{"TextInfoItem_4_str", "A. Person"}, {"TextInfoItem_14_str", "5.21"}}}},
         R"({"appVersion":"5.21","author":"A. Person"})"},
        {"every item empty", {{"TextInfo_dic", allItems("")}}, "null"},
        {"no text info section", {{"Attributes_dic", json::object()}}, "null"},
        {"an empty section", {{"TextInfo_dic", json::object()}}, "null"},
        {"a section that is no object", {{"TextInfo_dic", 5}}, "null"},
        {"raw metadata that is no object", json::array(), "null"},
        {"other keys are ignored",
         {{"TextInfo_dic", {{"TextInfoItem_15_str", "x"}, {"TextInfoItem_1_dbl", 1.0},
                            {"TextInfoItem_13_str", "60x Oil"}}}},
         R"({"optics":"60x Oil"})"},
        {"UTF-8 text is kept",
         {{"TextInfo_dic", {{"TextInfoItem_8_str", "Z\u00fcrich"}}}},
         "{\"location\":\"Z\u00fcrich\"}"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(JM::textInfo(r.rawMetadata).dump(), r.expected) << r.what;

    // Fifteen filled items must give fifteen different keys. If two item numbers led to the same
    // key, one entry would be missing from this dump.
    const json all = JM::textInfo({{"TextInfo_dic", allItems("t")}});
    EXPECT_EQ(all.dump(),
              R"({"appVersion":"t","author":"t","capturing":"t","conclusion":"t","date":"t",)"
              R"("description":"t","group":"t","imageId":"t","info1":"t","info2":"t",)"
              R"("location":"t","optics":"t","sampleId":"t","sampling":"t","type":"t"})");
}

TEST(JsonBridgeTextInfo, ItemThatIsNoStringRaisesTypeError302)
{
    // EXPECT_THROW would compare the exception type alone; catching it here lets the test compare
    // the message as well.
    try {
        JM::textInfo({{"TextInfo_dic", {{"TextInfoItem_13_str", 3}}}});
        ADD_FAILURE() << "no error";
    } catch (const json::type_error& e) {
        EXPECT_STREQ(e.what(), "[json.exception.type_error.302] type must be string, but is number");
    }
}

} // namespace
