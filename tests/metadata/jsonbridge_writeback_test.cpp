// Raw metadata written back to lite-variant records: the item kind chosen by
// the key's suffix, skipped members, the four sections and their root names,
// and the library errors that pass out. Expected records are laid out byte by
// byte here, not by the library's writer.

#include "metadata/JsonBridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxLiteVariantW.h"
#include "metadata/JsonBridgeTestSupport.h"

namespace JM = Zov::JsonMetadata;
using namespace JsonBridgeTest;

namespace {

// Writes raw metadata into lite-variant records and checks them byte for byte or as JSON read
// back. writeRawMetadataToLiteVariants takes the JSON and four readers, in the order attributes,
// experiment, metadata and text info. roundTrip passes a single section through the first reader
// and returns marked JSON or the error text, which lets one table hold successes and failures
// alike. The byte comparisons catch a mistake that writing and reading have in common, which a
// round trip would hide. bytesOf returns an empty buffer for a reader without data, so a null
// pointer never enters the copy.
Zov::ByteBuffer bytesOf(const ZovLegacy::CLxLiteVariantR& reader)
{
    const char* data = static_cast<const char*>(reader.GetData());
    return data == nullptr ? Zov::ByteBuffer() : Zov::ByteBuffer(data, data + reader.GetSize());
}

// The record written for one section, read back as JSON (kinds marked), or
// "error: " and the message.
std::string roundTrip(const json& section)
{
    try {
        ZovLegacy::CLxLiteVariantR attributes, experiment, metadata, textInfo;
        JM::writeRawMetadataToLiteVariants({{"Attributes_dic", section}}, attributes, experiment, metadata,
                                           textInfo);
        // Tested before the read so that a section that wrote nothing is told apart from an empty
        // root level, which reads back as SLxImageAttributes_ with null.
        if (attributes.GetSize() == 0)
            return "empty record";
        return kinds(JM::jsonFromLiteVariant(bytesOf(attributes)));
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// Wraps the member x_i32 in depth objects. A depth of 2 gives {"L_dic":{"L_dic":{"x_i32":1}}}.
json nestedObjects(int depth)
{
    json inner = {{"x_i32", 1}};
    for (int i = 0; i < depth; ++i)
        inner = json{{"L_dic", inner}};
    return inner;
}

TEST(JsonBridgeWriteBack, AttributesSectionGivesTheGoldenRecord)
{
    ZovLegacy::CLxLiteVariantR attributes, experiment, metadata, textInfo;
    // A reader that already holds a record keeps it when its section is absent.
    const Zov::ByteBuffer held = record({level("Old", {i32Item("x", 1)})});
    // Gives this reader content before the call, since an empty one could not show whether an
    // absent section clears its reader.
    metadata.SetData(held.data(), held.size(), ZovLegacy::eLxByteArrayOpReplace,
                     ZovLegacy::eLxByteArrayAllocExact);

    JM::writeRawMetadataToLiteVariants(json::parse(R"({"Attributes_dic":{"uiWidth_u32":8}})"), attributes,
                                       experiment, metadata, textInfo);

    // Compares with bytes built by the test helpers; the next check reads the same record back as
    // JSON.
    EXPECT_EQ(bytesOf(attributes), record({level("SLxImageAttributes", {u32Item("uiWidth", 8)})}));
    EXPECT_EQ(kinds(JM::jsonFromLiteVariant(bytesOf(attributes))),
              R"({"SLxImageAttributes_dic":{"uiWidth_u32":u8}})");
    // Readers that were empty and whose sections are absent stay empty, without so much as an
    // empty root level.
    EXPECT_EQ(experiment.GetSize(), 0u);
    EXPECT_EQ(textInfo.GetSize(), 0u);
    EXPECT_EQ(bytesOf(metadata), held);
}

TEST(JsonBridgeWriteBack, EachSectionUnderItsRootName)
{
    ZovLegacy::CLxLiteVariantR attributes, experiment, metadata, textInfo;
    // Each section has its own member name and number, so a record that landed in the wrong reader
    // would be noticed. Other_dic belongs to none of the four and must neither raise an error nor
    // show up in a record.
    JM::writeRawMetadataToLiteVariants({{"Attributes_dic", {{"a_i32", 1}}},
                                        {"Experiment_dic", {{"e_i32", 2}}},
                                        {"Metadata_dic", {{"m_i32", 3}}},
                                        {"TextInfo_dic", {{"TextInfoItem_10_str", "t"}}},
                                        {"Other_dic", {{"o_i32", 4}}}},
                                       attributes, experiment, metadata, textInfo);
    EXPECT_EQ(kinds(JM::jsonFromLiteVariant(bytesOf(attributes))), R"({"SLxImageAttributes_dic":{"a_i32":i1}})");
    EXPECT_EQ(kinds(JM::jsonFromLiteVariant(bytesOf(experiment))), R"({"SLxExperiment_dic":{"e_i32":i2}})");
    EXPECT_EQ(kinds(JM::jsonFromLiteVariant(bytesOf(metadata))), R"({"SLxPictureMetadata_dic":{"m_i32":i3}})");
    EXPECT_EQ(kinds(JM::jsonFromLiteVariant(bytesOf(textInfo))),
              R"({"SLxImageTextInfo_dic":{"TextInfoItem_10_str":"t"}})");
}

TEST(JsonBridgeWriteBack, MembersByTheirSuffix)
{
    // expected holds one of three things: the JSON read back, the words empty record, or error:
    // followed by the exception's message.
    struct Row { const char* what; json section; std::string expected; };
    // The suffix decides the item kind, so -1 under u32 wraps to 4294967295 and 2.9 under i64
    // becomes 2. The suffix text itself is not stored, which is why the object P_xyz returns as
    // P_dic: reading derives the suffix from the level. In the u64 row, 9223372036854775808 is 2
    // to the power 63, one more than a signed 64-bit integer can hold, and 1.8e19 is still below 2
    // to the power 64. Both are exact as doubles, so the results must match to the last digit.
    const Row rows[] = {
        {"every scalar kind",
         {{"b_bol", true}, {"i_i32", -1}, {"u_u32", 4294967295u}, {"l_i64", -5},
          {"ul_u64", 18446744073709551615ull}, {"d_dbl", 0.5}, {"s_str", "Z\u00fcrich"}, {"v_bar", "YWJj"}},
         "{\"SLxImageAttributes_dic\":{\"b_bol\":true,\"d_dbl\":f0.5,\"i_i32\":i-1,\"l_i64\":i-5,"
         "\"s_str\":\"Z\u00fcrich\",\"u_u32\":u4294967295,\"ul_u64\":u18446744073709551615,\"v_bar\":\"YWJj\"}}"},
        {"the number kind does not matter, the suffix does",
         {{"a_u32", -1}, {"b_i32", 7u}, {"c_dbl", 3}, {"d_i64", 2.9}, {"e_i32", true}, {"f_u32", false}},
         R"({"SLxImageAttributes_dic":{"a_u32":u4294967295,"b_i32":i7,"c_dbl":f3.0,"d_i64":i2,"e_i32":i1,"f_u32":u0}})"},
        {"pointers, lone underscores, unknown suffixes and scalar levels are skipped",
         {{"p_ptr", "AQIDBAUGBwg="}, {"x_", 5}, {"y_abc", 1}, {"z_dic", 5}, {"keep_i32", 1}},
         R"({"SLxImageAttributes_dic":{"keep_i32":i1}})"},
        {"the key splits at its last underscore",
         {{"TextInfoItem_10_str", "t"}}, R"({"SLxImageAttributes_dic":{"TextInfoItem_10_str":"t"}})"},
        {"position names come back as the names they were written with",
         {{"i0000000002_dic", {{"n_u32", 2u}}}}, R"({"SLxImageAttributes_dic":{"i0000000002_dic":{"n_u32":u2}}})"},
        {"an object becomes a level whatever its suffix",
         {{"P_xyz", {{"q_i32", 1}}}}, R"({"SLxImageAttributes_dic":{"P_dic":{"q_i32":i1}}})"},
        {"an empty array is an empty level", {{"Points_dic", json::array()}},
         R"({"SLxImageAttributes_dic":{"Points_":null}})"},
        {"a null byte array is written as an empty one",
         {{"pItemValid_bar", nullptr}, {"k_i32", 1}}, R"({"SLxImageAttributes_dic":{"k_i32":i1,"pItemValid_":null}})"},
        {"an array section is an empty root level", json::array(), R"({"SLxImageAttributes_":null})"},
        {"a scalar section writes nothing", 5, "empty record"},

        {"an array with elements raises 207", {{"Points_dic", {1}}},
         "error: [json.exception.invalid_iterator.207] cannot use key() for non-object iterators"},
        {"an array section with elements raises 207", json::array({1}),
         "error: [json.exception.invalid_iterator.207] cannot use key() for non-object iterators"},
        {"a boolean needs a boolean", {{"b_bol", 1}},
         "error: [json.exception.type_error.302] type must be boolean, but is number"},
        {"64-bit integers take no boolean", {{"l_i64", true}},
         "error: [json.exception.type_error.302] type must be number, but is boolean"},
        {"doubles take no boolean", {{"d_dbl", false}},
         "error: [json.exception.type_error.302] type must be number, but is boolean"},
        {"a text needs a string", {{"s_str", 5}},
         "error: [json.exception.type_error.302] type must be string, but is number"},
        {"a byte array needs a string", {{"v_bar", 5}},
         "error: [json.exception.type_error.302] type must be string, but is number"},
        {"floating values out of integer range become 0, without undefined behaviour",
         {{"a_i32", 1e300}, {"b_u64", -1e300}}, R"({"SLxImageAttributes_dic":{"a_i32":i0,"b_u64":u0}})"},
        // Mended: a float above the signed 64-bit range became 0 in a u64 item
        // although the item holds it.
        {"a float of the unsigned 64-bit range keeps its value in a u64 item",
         {{"a_u64", 1.8e19}, {"b_u64", 9223372036854775808.0}},
         R"({"SLxImageAttributes_dic":{"a_u64":u18000000000000000000,"b_u64":u9223372036854775808}})"},
        {"objects nested deeper than a record may be are refused", nestedObjects(300),
         "error: JSON metadata is nested too deeply"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row.
    for (const Row& r : rows)
        EXPECT_EQ(roundTrip(r.section), r.expected) << r.what;
}

TEST(JsonBridgeWriteBack, ASectionThatFailsStopsTheLaterOnes)
{
    ZovLegacy::CLxLiteVariantR attributes, experiment, metadata, textInfo;
    // The array under Points_dic has an element and makes the second section throw. Metadata_dic
    // is valid, so its empty record afterwards can only come from the call having stopped.
    EXPECT_THROW(JM::writeRawMetadataToLiteVariants({{"Attributes_dic", {{"a_i32", 1}}},
                                                     {"Experiment_dic", {{"Points_dic", {1}}}},
                                                     {"Metadata_dic", {{"m_i32", 3}}}},
                                                    attributes, experiment, metadata, textInfo),
                 json::invalid_iterator);
    // The attributes were written before the error and are not rolled back. A caller that catches
    // the exception finds this record filled and the later ones untouched.
    EXPECT_EQ(kinds(JM::jsonFromLiteVariant(bytesOf(attributes))), R"({"SLxImageAttributes_dic":{"a_i32":i1}})");
    EXPECT_EQ(experiment.GetSize(), 0u);
    EXPECT_EQ(metadata.GetSize(), 0u);

    // Raw metadata that is no object writes nothing.
    JM::writeRawMetadataToLiteVariants(json::array({1}), experiment, experiment, metadata, textInfo);
    EXPECT_EQ(experiment.GetSize(), 0u);
}

TEST(JsonBridgeWriteBack, WriterFromJsonOfNullScalarAndEmptyArray)
{
    ZovLegacy::CLxLiteVariantW writer;
    // All four calls share one writer. Null and the empty array have no elements to write, and the
    // scalar throws when its key is asked for, so R is the first item to go in.
    JM::makeCLxLiteVariantWFromJson(writer, json());
    JM::makeCLxLiteVariantWFromJson(writer, json::array());
    EXPECT_THROW(JM::makeCLxLiteVariantWFromJson(writer, 5), json::invalid_iterator);
    // x_i32 is listed first here, yet the expected record starts with b, because the JSON object
    // sorts its keys.
    JM::makeCLxLiteVariantWFromJson(writer, {{"R_dic", {{"x_i32", 5}, {"b_bol", true}}}});
    ZovLegacy::CLxLiteVariantR reader;
    writer.Finalize(reader, 0);
    // Items are written in key order; nothing before them survives in the record.
    EXPECT_EQ(bytesOf(reader), record({level("R", {boolItem("b", true), i32Item("x", 5)})}));
    // A fixed number does not depend on the helpers that build the expected record, so it would
    // expose a length error shared by them and the writer.
    EXPECT_EQ(bytesOf(reader).size(), 51u);
}

} // namespace
