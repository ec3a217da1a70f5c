// Naming rules: item keys, position names, key splits and chunk names.

#include "metadata/JsonBridge.h"

#include <gtest/gtest.h>

#include <string>

namespace JM = Zov::JsonMetadata;

namespace {

// The underscore is written even when the name or the suffix is empty, giving "_u32" and
// "uiWidth_". A key made here can therefore be split again at its last underscore.
TEST(JsonBridgeNames, ItemKeyJoinsNameAndSuffixWithUnderscore)
{
    struct Row { const char* name; const char* suffix; const char* key; };
    const Row rows[] = {
        {"uiWidth", "u32", "uiWidth_u32"},
        {"", "u32", "_u32"},
        {"uiWidth", "", "uiWidth_"},
        {"TextInfoItem_10", "str", "TextInfoItem_10_str"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(JM::makeJsonItemName(r.name, r.suffix), r.key) << r.name << "/" << r.suffix;
}

// Ten digits are exactly enough for the largest 32-bit int, so the names all have the same length
// and their text order is their numeric order.
TEST(JsonBridgeNames, PositionNameIsZeroFilledToTenDigits)
{
    struct Row { int index; const char* name; };
    const Row rows[] = {
        {0, "i0000000000"},
        {3, "i0000000003"},
        {12345, "i0000012345"},
        {2147483647, "i2147483647"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(JM::makeJsonArrayNameFromIndex(r.index), r.name) << r.index;
}

// Splitting at the last underscore keeps those inside the name. A key without any underscore comes
// back whole as both name and suffix, so the two being equal does not mean that a suffix was
// found.
TEST(JsonBridgeNames, KeySplitsAtLastUnderscore)
{
    struct Row { const char* key; const char* name; const char* suffix; };
    const Row rows[] = {
        {"dZPos_dbl", "dZPos", "dbl"},
        {"i0000000003_dic", "i0000000003", "dic"},
        {"TextInfoItem_10_str", "TextInfoItem_10", "str"},
        {"_dic", "", "dic"},
        {"uiWidth_", "uiWidth", ""},
        {"SLxExperiment", "SLxExperiment", "SLxExperiment"},
        {"", "", ""},
    };
    for (const Row& r : rows) {
        // Starts with some text so that an empty suffix proves it was written and not left alone.
        std::string suffix = "unchanged?";
        EXPECT_EQ(JM::makeVariantItemName(r.key, suffix), r.name) << r.key;
        EXPECT_EQ(suffix, r.suffix) << r.key;
    }
}

// Key and suffix output are the same string here, so the name has to be taken before the suffix
// overwrites it.
TEST(JsonBridgeNames, KeySplitIntoTheKeyItselfKeepsTheName)
{
    std::string text = "dZPos_dbl";
    EXPECT_EQ(JM::makeVariantItemName(text, text), "dZPos");
    EXPECT_EQ(text, "dbl");
}

// The name "a_b" survives the round trip because the suffix "u64" adds the last underscore.
TEST(JsonBridgeNames, KeySplitInvertsItemKeyWhenSuffixHasNoUnderscore)
{
    for (const char* name : {"a", "a_b", "", "i0000000001"}) {
        std::string suffix;
        EXPECT_EQ(JM::makeVariantItemName(JM::makeJsonItemName(name, "u64"), suffix), name);
        EXPECT_EQ(suffix, "u64");
    }
}

// An empty key adds nothing, so the form with key and number then equals the form with a number
// alone.
TEST(JsonBridgeNames, ChunkNamesJoinPrefixKeyNumberAndBang)
{
    EXPECT_EQ(JM::chunkName("ImageDataSeq|", 5u), "ImageDataSeq|5!");
    EXPECT_EQ(JM::chunkName("ImageDataSeq|", 0u), "ImageDataSeq|0!");
    EXPECT_EQ(JM::chunkName("ImageDataSeq|", 4294967295u), "ImageDataSeq|4294967295!");
    EXPECT_EQ(JM::chunkName("ImageMetadataSeqLV|", 0u), "ImageMetadataSeqLV|0!");
    EXPECT_EQ(JM::chunkName("CustomData|", std::string("X")), "CustomData|X!");
    EXPECT_EQ(JM::chunkName("CustomData|", std::string()), "CustomData|!");
    EXPECT_EQ(JM::chunkName("CustomData|", std::string("Z"), 12u), "CustomData|Z12!");
    EXPECT_EQ(JM::chunkName("ImageDataSeq|", std::string(), 7u), JM::chunkName("ImageDataSeq|", 7u));
}

} // namespace
