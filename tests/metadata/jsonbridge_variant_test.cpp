// Record values to raw JSON (directly and through their XML text form), the
// raw metadata from XML records, and JSON written back into record values.

#include "metadata/JsonBridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxLiteVariantW.h"
#include "legacy/CLxSerializerXMLString.h"
#include "legacy/CLxVariant.h"
#include "metadata/JsonBridgeTestSupport.h"

namespace JM = Zov::JsonMetadata;
using namespace JsonBridgeTest;
using ZovLegacy::CLxByteArray;
using ZovLegacy::CLxLiteVariantR;
using ZovLegacy::CLxLiteVariantW;
using ZovLegacy::CLxStringW;
using ZovLegacy::CLxVariant;

namespace {

// Runs record values through the conversions to and from raw JSON and compares the outcome as
// text. A value goes straight through makeJsonFromCLxVariant, or is stored by saved() or
// finalized() and read back by jsonFromSerializedVariant or jsonFromLiteVariant. The later tests
// go the other way with makeCLxVariantFromJson and turn the result into JSON again to inspect it.
// kinds() marks numbers with i, u or f, so a signed 1 and an unsigned 1 do not compare equal.
// kHead and kTail wrap hand-written record bodies, which lets a test feed in XML that saved()
// would not produce.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><variant version=\"1.0\">";
const std::string kTail = "</variant>";

Zov::ByteBuffer xmlRecord(const std::string& body)
{
    return buffer(kHead + body + kTail);
}

// The UTF-8 text form Save writes for value.
Zov::ByteBuffer saved(const CLxVariant& value)
{
    // Save finds its target through the parameter list, as a pointer to text under the name
    // stringUTF8. text must therefore outlive the call.
    ZovLegacy::CLxStringA text;
    CLxVariant params;
    params.Append(CLxVariant(static_cast<void*>(&text), L"stringUTF8"));
    ZovLegacy::CLxSerializerXMLString serializer;
    // A failing Save is recorded and the helper goes on, because googletest's ASSERT macros cannot
    // be used in a function that returns a value.
    EXPECT_EQ(serializer.Save(params, value), 0);
    return buffer(std::string(text.GetString(), text.GetLength()));
}

// The result is a copy of the finished record, so it stays valid after the local reader is gone.
Zov::ByteBuffer finalized(CLxLiteVariantW& writer)
{
    CLxLiteVariantR reader;
    writer.Finalize(reader, 0);
    const char* data = static_cast<const char*>(reader.GetData());
    return Zov::ByteBuffer(data, data + reader.GetSize());
}

// out starts as null, so a conversion that stores nothing shows up as the text null in the
// expected results.
json fromValue(const CLxVariant& value)
{
    json out;
    JM::makeJsonFromCLxVariant(out, value);
    return out;
}

// The size is passed along with the pointer, so zero bytes inside s are kept.
CLxByteArray bytesOf(const std::string& s)
{
    CLxByteArray bytes;
    bytes.SetData(s.data(), s.size());
    return bytes;
}

// A run that does not throw gives the text no error, which then fails the comparison with the
// expected message.
std::string errorText(const std::function<void()>& run)
{
    try {
        run();
        return "no error";
    } catch (const std::exception& e) {
        return e.what();
    }
}

} // namespace

TEST(JsonFromCLxVariant, KeyConventionOfRecordValues)
{
    struct Row
    {
        CLxVariant value;
        std::string json;
    };
    CLxVariant unnamed; // default-constructed members have no name
    unnamed.Append(CLxVariant(1, L"a"));
    // Members are counted from 0 whether or not they are stored: a is 0, no_name 1, p 2 and
    // unnamed 3. That is why the expected keys jump from i0000000001 to i0000000003. If the
    // dropped pointer were not counted, unnamed would come out as i0000000002.
    CLxVariant list;
    list.Append(CLxVariant(1, L"a"));
    list.Append(CLxVariant(2, L"no_name"));         // position name, like an unnamed member
    list.Append(CLxVariant(static_cast<void*>(&list), L"p")); // converts to nothing, yet counts
    list.Append(unnamed);
    list.Append(CLxVariant(CLxByteArray(), L"pItemValid"));
    list.Append(CLxVariant(ZovLegacy::CLxListVariant(), L"empty")); // left out
    list.Append(CLxVariant());                                // a null member: left out
    // The list needs a name of its own to appear at the top; the last row shows that a nameless
    // list converts to nothing.
    list.SetName(L"R");
    // The type of the value picks the suffix and the name supplies the rest of the key. Bytes
    // become Base64, so the three bytes of abc give the four characters YWJj. An empty byte array
    // keeps its bar suffix with a null value, whereas an empty list at the top has only the bare
    // underscore.
    const Row rows[] = {
        {CLxVariant(-1, L"iType"), R"({"iType_i32":i-1})"},
        {CLxVariant(4294967295u, L"uiSequenceCount"), R"({"uiSequenceCount_u32":u4294967295})"},
        {CLxVariant(-5L, L"l"), R"({"l_i64":i-5})"},
        {CLxVariant(18446744073709551615UL, L"u"), R"({"u_u64":u18446744073709551615})"},
        {CLxVariant(0.5, L"d"), R"({"d_dbl":f0.5})"},
        {CLxVariant(true, L"b"), R"({"b_bol":true})"},
        {CLxVariant(L"\u00e9t\u00e9", L"s"), "{\"s_str\":\"\xc3\xa9t\xc3\xa9\"}"},
        {CLxVariant(bytesOf("abc"), L"bytes"), R"({"bytes_bar":"YWJj"})"},
        {CLxVariant(CLxByteArray(), L"pItemValid"), R"({"pItemValid_bar":null})"},
        {list, R"({"R_dic":{"a_i32":i1,"i0000000001_i32":i2,"i0000000003_dic":{"a_i32":i1},"pItemValid_bar":null}})"},
        // Values that convert to nothing are still stored at the top, as
        // name + "_" with a null value.
        {CLxVariant(ZovLegacy::CLxListVariant(), L"E"), R"({"E_":null})"},
        {CLxVariant(static_cast<void*>(nullptr), L"P"), R"({"P_":null})"},
        {CLxVariant(), "null"},   // a null value: nothing
        {unnamed, "null"},        // no name: nothing
    };
    for (const Row& row : rows)
        EXPECT_EQ(kinds(fromValue(row.value)), row.json) << row.json;
}

TEST(JsonFromCLxVariant, XmlAndLiteVariantRecordsGiveTheSameRawJson)
{
    // Plain lists of named scalars, texts and non-empty byte arrays, doubles
    // exact in 15 digits: both stored forms give the same JSON.
    CLxVariant record;
    // Names, types and values here must stay in step with the writer calls below, or the two forms
    // would differ for reasons that have nothing to do with the conversion.
    record.Append(CLxVariant(true, L"b"));
    record.Append(CLxVariant(-7, L"i"));
    record.Append(CLxVariant(4000000000u, L"u"));
    record.Append(CLxVariant(-9000000000L, L"l"));
    record.Append(CLxVariant(18000000000000000000UL, L"ul"));
    record.Append(CLxVariant(0.1, L"d"));
    // The ampersand and the less-than sign are markup in XML, so this text comes back intact only
    // if saving escapes them and loading reverses it.
    record.Append(CLxVariant(L"tab\tamp&lt<\u00e9", L"s"));
    // The length 3 is needed because the literal begins with a zero byte and would otherwise make
    // an empty string. The bits of 00 01 ff split into the 6-bit groups 0, 0, 7 and 63, which are
    // A, A, H and / in Base64.
    record.Append(CLxVariant(bytesOf(std::string("\x00\x01\xff", 3)), L"bytes"));
    CLxVariant inner;
    inner.Append(CLxVariant(2.5, L"x"));
    // Naming inner before it is appended makes its key inner_dic; without a name it would get a
    // position name.
    inner.SetName(L"inner");
    record.Append(inner);
    record.SetName(L"SLxRecord");

    CLxLiteVariantW writer;
    writer.LevelBegin(L"SLxRecord");
    writer.Set(true, L"b");
    writer.Set(-7, L"i");
    writer.Set(4000000000u, L"u");
    writer.Set(-9000000000L, L"l");
    writer.Set(18000000000000000000UL, L"ul");
    writer.Set(0.1, L"d");
    writer.Set(L"tab\tamp&lt<\u00e9", L"s");
    writer.Set(bytesOf(std::string("\x00\x01\xff", 3)), L"bytes");
    // inner opens while SLxRecord is still open, which makes it a child. The first LevelEnd below
    // closes inner and the second closes the record, so the calls have to stay paired.
    writer.LevelBegin(L"inner");
    writer.Set(2.5, L"x");
    writer.LevelEnd();
    writer.LevelEnd();

    const json fromXml = JM::jsonFromSerializedVariant(saved(record));
    const json fromLite = JM::jsonFromLiteVariant(finalized(writer));
    // The two forms are compared with each other and then with a fixed text, since agreement alone
    // would not reveal a mistake that both readers share.
    EXPECT_EQ(kinds(fromXml), kinds(fromLite));
    EXPECT_EQ(kinds(fromXml),
              "{\"SLxRecord_dic\":{\"b_bol\":true,\"bytes_bar\":\"AAH/\",\"d_dbl\":f0.1,\"i_i32\":i-7,"
              "\"inner_dic\":{\"x_dbl\":f2.5},\"l_i64\":i-9000000000,\"s_str\":\"tab\\tamp&lt<\xc3\xa9\","
              "\"u_u32\":u4000000000,\"ul_u64\":u18000000000000000000}}");
}

TEST(JsonFromCLxVariant, WhereXmlAndLiteVariantRecordsDiffer)
{
    struct Row
    {
        const char* what;
        std::string xml;                          // the record body in the XML text form
        // A function rather than a finished record, so that the loop can hand each row a new
        // writer.
        std::function<void(CLxLiteVariantW&)> lite; // the same record as a lite variant
        std::string fromXml;
        std::string fromLite;
    };
    const Row rows[] = {
        {"empty byte array", R"(<R runtype="CLxListVariant"><a runtype="CLxByteArray" value=""/></R>)",
         [](CLxLiteVariantW& w) {
             static const char none = 0;
             w.LevelBegin(L"R");
             // Size 0 describes an empty array. Read from the lite form its key ends in a bare
             // underscore, while the XML form keeps the type and gives a_bar.
             w.Set(&none, 0UL, L"a");
             w.LevelEnd();
         },
         R"({"R_dic":{"a_bar":null}})", R"({"R_dic":{"a_":null}})"},
        {"no_name member", R"(<R runtype="CLxListVariant"><no_name runtype="lx_int32" value="1"/></R>)",
         [](CLxLiteVariantW& w) {
             w.LevelBegin(L"R");
             // The lite form takes no_name as an ordinary name. The XML form treats it as no name
             // at all, and as the first member it becomes position 0.
             w.Set(1, L"no_name");
             w.LevelEnd();
         },
         R"({"R_dic":{"i0000000000_i32":i1}})", R"({"R_dic":{"no_name_i32":i1}})"},
        {"doubles in 15 digits", R"(<R runtype="CLxListVariant"><d runtype="double" value="0.3"/></R>)",
         [](CLxLiteVariantW& w) {
             w.LevelBegin(L"R");
             // The sum is not the double nearest to 0.3 and needs 17 digits to print. The lite
             // form keeps the exact double, while the XML body holds a decimal text rounded to 15
             // digits.
             w.Set(0.1 + 0.2, L"d");
             w.LevelEnd();
         },
         R"({"R_dic":{"d_dbl":f0.3}})", R"({"R_dic":{"d_dbl":f0.30000000000000004}})"},
        {"registered type gains defaults", R"(<R runtype="RLxIPoint"><x runtype="lx_int32" value="3"/></R>)",
         [](CLxLiteVariantW& w) {
             w.LevelBegin(L"R");
             // The XML body also sets x alone, but its runtype RLxIPoint brings a y of 0 with it.
             // The lite record holds just what was written.
             w.Set(3, L"x");
             w.LevelEnd();
         },
         R"({"R_dic":{"x_i32":i3,"y_i32":i0}})", R"({"R_dic":{"x_i32":i3}})"},
        {"pointer", R"(<R runtype="CLxListVariant"><p runtype="voidPtr" value="0x10"/><i runtype="lx_int32" value="1"/></R>)",
         [](CLxLiteVariantW& w) {
             w.LevelBegin(L"R");
             // The pointer's value is stored as eight bytes with the lowest first, 10 hex and then
             // seven zeros, which is EAAAAAAAAAA= in Base64. The XML path drops pointers.
             w.Set(reinterpret_cast<void*>(0x10), L"p");
             w.Set(1, L"i");
             w.LevelEnd();
         },
         R"({"R_dic":{"i_i32":i1}})", R"({"R_dic":{"i_i32":i1,"p_ptr":"EAAAAAAAAAA="}})"},
        {"empty list", R"(<R runtype="CLxListVariant"><e runtype="CLxListVariant"></e><i runtype="lx_int32" value="1"/></R>)",
         [](CLxLiteVariantW& w) {
             w.LevelBegin(L"R");
             // A level closed with nothing in it stays visible in the lite form as e_ with null;
             // the XML path leaves it out.
             w.LevelBegin(L"e");
             w.LevelEnd();
             w.Set(1, L"i");
             w.LevelEnd();
         },
         R"({"R_dic":{"i_i32":i1}})", R"({"R_dic":{"e_":null,"i_i32":i1}})"},
    };
    for (const Row& row : rows) {
        // Both expectations below can fail for the same row, and the trace adds the row's
        // description to either message.
        SCOPED_TRACE(row.what);
        CLxLiteVariantW writer;
        row.lite(writer);
        EXPECT_EQ(kinds(JM::jsonFromSerializedVariant(xmlRecord(row.xml))), row.fromXml);
        EXPECT_EQ(kinds(JM::jsonFromLiteVariant(finalized(writer))), row.fromLite);
    }
}

TEST(JsonFromSerializedVariant, NullOnAnyFailure)
{
    // Builds 300 lists nested in one another. Each one is closed again, so the XML is well formed
    // and its depth is what makes the load fail.
    const std::string deep = [] {
        std::string s;
        for (int i = 0; i < 300; ++i)
            s += "<l runtype=\"CLxListVariant\">";
        for (int i = 0; i < 300; ++i)
            s += "</l>";
        return s;
    }();
    const Zov::ByteBuffer rows[] = {
        Zov::ByteBuffer(),
        buffer("not xml"),
        buffer("<other version=\"1.0\"><a value=\"\"/></other>"),
        xmlRecord(deep),
        xmlRecord(R"(<a runtype="unknown" value=""/>)"), // a null root converts to nothing
        buffer(kHead + "<a value=\"x\">"),                // cut short
    };
    for (const Zov::ByteBuffer& row : rows) {
        testing::internal::CaptureStdout(); // the root message of the loader
        const json out = JM::jsonFromSerializedVariant(row);
        // The capture has to end within the same pass, because googletest allows one stdout
        // capture at a time and the next row starts another. The captured text is dropped.
        testing::internal::GetCapturedStdout();
        // Cutting the input to 80 characters keeps the failure message readable for the deeply
        // nested row.
        EXPECT_TRUE(out.is_null()) << std::string(row.begin(), row.end()).substr(0, 80) << " gave " << out.dump();
    }
    // A text root is one string member.
    EXPECT_EQ(kinds(JM::jsonFromSerializedVariant(xmlRecord(R"(<t value="x&#x0026;y"/>)"))), R"({"t_str":"x&y"})");
}

TEST(ReadRawMetadataFromVariants, ComposesTheFourXmlRecords)
{
    // The root name of the record does not reach the result: the members of SLxImageAttributes
    // appear directly under Attributes_dic.
    const Zov::ByteBuffer attributes = xmlRecord(
        R"(<SLxImageAttributes runtype="CLxListVariant"><uiWidth runtype="lx_uint32" value="512"/>)"
        R"(<dCompressionParam runtype="double" value="0.25"/></SLxImageAttributes>)");
    // TextInfoItem_5 has no runtype and is read as text. The character reference in its value
    // comes back as a line feed.
    const Zov::ByteBuffer text =
        xmlRecord(R"(<SLxImageTextInfo runtype="CLxListVariant"><TextInfoItem_5 value="a&#x000a;b"/></SLxImageTextInfo>)");
    // The second record is empty and the third cannot be parsed. Both are left out of the result
    // without an error.
    const json raw = JM::readRawMetadataFromVariants(attributes, Zov::ByteBuffer(), buffer("<broken"), text);
    EXPECT_EQ(kinds(raw), R"({"Attributes_dic":{"dCompressionParam_dbl":f0.25,"uiWidth_u32":u512},)"
                          R"("TextInfo_dic":{"TextInfoItem_5_str":"a\nb"}})");
    // The attributes are not optional: a broken first record throws even though the other three
    // can be read.
    EXPECT_EQ(errorText([&] { JM::readRawMetadataFromVariants(buffer("<broken"), text, text, text); }),
              "Cannot parse image attributes");
}

TEST(MakeCLxVariantFromJson, MembersByKeySuffix)
{
    const json in = json::parse(R"({
        "b_bol": true, "i_i32": -3, "u_u32": 7, "l_i64": -9000000000, "ul_u64": 18000000000000000000,
        "d_dbl": 0.5, "s_str": "\u00e9", "bytes_bar": "YWJj", "empty_bar": null, "p_ptr": "AAAAAAAAAAA=",
        "lone_": 1, "dicOnScalar_dic": 2, "nested_dic": {"x_i32": 1, "TextInfoItem_10_str": "t"},
        "list_dic": [], "obj_dic": {}
    })");
    CLxVariant value;
    JM::makeCLxVariantFromJson(value, in);
    // The conversion fills in the members but leaves the list nameless, and fromValue would turn a
    // nameless list into null.
    value.SetName(L"R");
    // Written back to JSON, every member converted returns; skipped suffixes
    // and empty lists do not, and the empty byte array comes back as null.
    EXPECT_EQ(kinds(fromValue(value)),
              "{\"R_dic\":{\"b_bol\":true,\"bytes_bar\":\"YWJj\",\"d_dbl\":f0.5,\"empty_bar\":null,\"i_i32\":i-3,"
              "\"l_i64\":i-9000000000,\"nested_dic\":{\"TextInfoItem_10_str\":\"t\",\"x_i32\":i1},"
              "\"s_str\":\"\xc3\xa9\",\"u_u32\":u7,\"ul_u64\":u18000000000000000000}}");
    // Null under the bar suffix still makes a typed byte array of size 0, unlike list and obj,
    // which become null members without a type of their own in the JSON.
    EXPECT_EQ(value[L"empty"].GetRunType().GetName().GetString(), std::string("CLxByteArray"));
    EXPECT_EQ(value[L"empty"].GetCLxByteArray().GetSize(), 0u);
    EXPECT_EQ(value[L"list"].GetData(), nullptr); // an empty array or object: a null member
    // Of the 15 keys, p_ptr, lone_ and dicOnScalar_dic add no member, which leaves 12. list and
    // obj count although the JSON above does not show them.
    EXPECT_EQ(value.GetCount(), 12);
}

TEST(MakeCLxVariantFromJson, ConversionsAndErrors)
{
    struct Row
    {
        std::string json;
        std::string result; // the member x as JSON again, or the error message
    };
    // Numbers are converted to the kind named by the suffix: 2.9 loses its fraction and becomes 2,
    // and a float outside the integer's range becomes 0. The last row fails because a non-empty
    // array is walked like an object and its elements have no keys.
    const Row rows[] = {
        {R"({"x_i32": 1e300})", R"({"x_i32":i0})"},  // no undefined conversion
        {R"({"x_u32": -1e300})", R"({"x_u32":u0})"},
        {R"({"x_i32": 2.9})", R"({"x_i32":i2})"},
        {R"({"x_i32": true})", R"({"x_i32":i1})"},  // 32-bit kinds take booleans too
        {R"({"x_i64": true})", "[json.exception.type_error.302] type must be number, but is boolean"},
        {R"({"x_dbl": "1"})", "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"x_bol": 1})", "[json.exception.type_error.302] type must be boolean, but is number"},
        {R"({"x_str": 1})", "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"x_bar": 12})", "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"x_dic": [1]})", "[json.exception.invalid_iterator.207] cannot use key() for non-object iterators"},
    };
    for (const Row& row : rows) {
        std::string result;
        try {
            CLxVariant value;
            JM::makeCLxVariantFromJson(value, json::parse(row.json));
            // The single member is taken by position. It carries its own name x, so it can be
            // converted at the top without a surrounding list.
            result = kinds(fromValue(value[0]));
        } catch (const std::exception& e) {
            result = e.what();
        }
        EXPECT_EQ(result, row.result) << row.json;
    }
    CLxVariant value;
    // nlohmann walks a scalar as a range of one element, and asking that element for its key
    // throws.
    EXPECT_EQ(errorText([&] { JM::makeCLxVariantFromJson(value, json(5)); }),
              "[json.exception.invalid_iterator.207] cannot use key() for non-object iterators");
    // Null and an empty array have no elements to walk, so these calls neither throw nor add
    // anything. The check below also covers the failed call before them.
    JM::makeCLxVariantFromJson(value, json());
    JM::makeCLxVariantFromJson(value, json::array());
    EXPECT_EQ(value.GetData(), nullptr);

    // Each pass wraps the object in one more level, 300 in all. The expected message is the
    // bridge's own and not one of nlohmann's, so the depth is refused before the library objects
    // to anything.
    json deep = {{"x_i32", 1}};
    for (int i = 0; i < 300; ++i)
        deep = json{{"l_dic", deep}};
    EXPECT_EQ(errorText([&] { JM::makeCLxVariantFromJson(value, deep); }), "JSON metadata is nested too deeply");
}
