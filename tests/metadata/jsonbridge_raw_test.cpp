// Raw metadata: lite-variant records to JSON under the key convention, the
// composition of the four sections, Base64 values and the copy functions.
// Records are laid out byte by byte here, not by the library's writer.

#include "metadata/JsonBridge.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "legacy/LiteVariantFormat_p.h"
#include "metadata/JsonBridgeTestSupport.h"

namespace JM = Zov::JsonMetadata;
using namespace JsonBridgeTest;

namespace {

// The 51-byte record: level R holding the int32 x = 5 and the bool b = true,
// with b indexed before x.
const unsigned char kExample51[] = {
    0x0B, 0x02, 0x52, 0x00, 0x00, 0x00,                   // level R
    0x02, 0x00, 0x00, 0x00,                               // 2 items
    0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,       // index at 35
    0x02, 0x02, 0x78, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, // x = 5
    0x01, 0x02, 0x62, 0x00, 0x00, 0x00, 0x01,             // b = true
    0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,       // b at 28
    0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,       // x at 18
};

// The length comes from the array itself and not from a search for an end mark, since the record
// is full of zero bytes.
Zov::ByteBuffer example51()
{
    return Zov::ByteBuffer(reinterpret_cast<const char*>(kExample51),
                           reinterpret_cast<const char*>(kExample51) + sizeof kExample51);
}

// The "LV0Z" form of a plain record.
Zov::ByteBuffer compressed(const Zov::ByteBuffer& plain)
{
    // compressBound gives the largest size the stream can need. compress2 takes it as the room
    // available and replaces it with the size really written.
    uLongf size = compressBound(plain.size());
    std::string stream(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&stream[0]), &size,
              reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 6);
    // Cuts off the unused room, which would otherwise follow the stream as zero bytes.
    stream.resize(size);
    // The layout is the four-letter mark, the size of the plain record in eight bytes, then the
    // zlib stream.
    return buffer("LV0Z" + le(plain.size(), 8) + stream);
}

// Turns both outcomes into one text, so results and exceptions can share one expected column.
std::string errorText(const std::function<json()>& run)
{
    try {
        return kinds(run());
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// Lays the items out as record bytes first, so the conversion under test starts from the binary
// form and not from the items.
json lite(const std::vector<Item>& topLevel)
{
    return JM::jsonFromLiteVariant(record(topLevel));
}

// Joins the returned name and the suffix output into one text, which lets a table row check both
// at once.
std::string split(const std::string& key)
{
    std::string suffix;
    const std::string name = JM::makeVariantItemName(key, suffix);
    return name + " | " + suffix;
}

struct Row
{
    const char* what;
    // Held as a function so that the call happens inside errorText(). Evaluated while the table is
    // being built, an exception would end the test before any row was compared.
    std::function<json()> run;
    std::string expected; // kinds() text, or "error: " and the message
};

TEST(JsonBridgeRaw, ConversionEdgeTable)
{
    const json x = {{"k", 1}};
    // Integers keep both their sign and their width through the suffix and the stored kind, and
    // keys come out in alphabetical order, not in the order of the record. An empty level or an
    // empty byte array has no type suffix: its key ends in the underscore and its value is null.
    const Row rows[] = {
        // Lite-variant items: kinds keep their sign.
        {"int32 -1", [] { return lite({level("R", {i32Item("iType", -1)})}); },
         R"({"R_dic":{"iType_i32":i-1}})"},
        {"uint32 4294967295", [] { return lite({level("R", {u32Item("uiSequenceCount", 4294967295u)})}); },
         R"({"R_dic":{"uiSequenceCount_u32":u4294967295}})"},
        {"int64 and uint64", [] {
             // The second value is 2^64 - 1, which fits no signed type, so it must stay unsigned
             // on the way into JSON.
             return lite({level("R", {i64Item("a", -5), u64Item("b", 18446744073709551615ull)})});
         },
         R"({"R_dic":{"a_i64":i-5,"b_u64":u18446744073709551615}})"},
        {"bool, double, text", [] {
             return lite({level("R", {boolItem("f", false), dblItem("d", 0.5), strItem("s", u"Z\u00fcrich")})});
         },
         "{\"R_dic\":{\"d_dbl\":f0.5,\"f_bol\":false,\"s_str\":\"Z\u00fcrich\"}}"},
        {"byte array", [] { return lite({level("R", {barItem("v", "abc")})}); },
         R"({"R_dic":{"v_bar":"YWJj"}})"},
        {"unnamed items take their position, counting every item", [] {
             // Position numbers count named items too. Item 0 is named a, so the unnamed items
             // that follow are 1, 2 and 3, and the key i0000000000 does not occur. The nested
             // level counts its own items separately.
             return lite({level("R", {i32Item("a", 1), boolItem("", true), barItem("", ""),
                                      level("", {u32Item("n", 2)})})});
         },
         R"({"R_dic":{"a_i32":i1,"i0000000001_bol":true,"i0000000002_":null,"i0000000003_dic":{"n_u32":u2}}})"},
        {"no_name keeps its name", [] { return lite({level("R", {i32Item("no_name", 7)})}); },
         R"({"R_dic":{"no_name_i32":i7}})"},
        {"empty byte array in a level: a lone underscore", [] {
             return lite({level("R", {barItem("pItemValid", "")})});
         },
         R"({"R_dic":{"pItemValid_":null}})"},
        {"empty byte array as the root", [] { return lite({barItem("pItemValid", "")}); },
         R"({"pItemValid_":null})"},
        {"empty level in a level: a lone underscore", [] { return lite({level("R", {level("E", {})})}); },
         R"({"R_dic":{"E_":null}})"},
        {"empty root level", [] { return lite({level("A", {})}); }, R"({"A_":null})"},
        {"pointer: Base64 of its eight bytes", [] {
             // The value is chosen so that its bytes in stored order, lowest first, are 1 to 8,
             // which makes the byte order visible in the Base64 text.
             return lite({level("R", {ptrItem("p", 0x0807060504030201ull)})});
         },
         R"({"R_dic":{"p_ptr":"AQIDBAUGBwg="}})"},
        {"the 51-byte record", [] { return JM::jsonFromLiteVariant(example51()); },
         R"({"R_dic":{"b_bol":true,"x_i32":i5}})"},
        {"the 51-byte record compressed", [] { return JM::jsonFromLiteVariant(compressed(example51())); },
         R"({"R_dic":{"b_bol":true,"x_i32":i5}})"},
        {"top-level items after the root", [] {
             // Only the first top-level item is converted; tail is dropped without an error.
             return lite({level("R", {i32Item("x", 1)}), u32Item("tail", 2)});
         },
         R"({"R_dic":{"x_i32":i1}})"},
        {"an empty buffer", [] { return JM::jsonFromLiteVariant(Zov::ByteBuffer()); }, "null"},
        {"a compressed record that does not inflate", [] {
             // The header promises 51 bytes but no valid stream follows. The result is null and
             // not an exception, as for an empty buffer.
             return JM::jsonFromLiteVariant(buffer("LV0Z" + le(51, 8) + "not a zlib stream"));
         },
         "null"},
        {"a name that is no UTF-16", [] {
             // 0xD800 is the first half of a surrogate pair without its second half. One such name
             // makes the whole record unreadable, not just the item that carries it.
             Item bad = i32Item("x", 1);
             bad.name = std::u16string(1, char16_t(0xD800));
             return lite({level("R", {bad})});
         },
         "null"},

        // Key splits.
        {"split TextInfoItem_10_str", [] { return json(split("TextInfoItem_10_str")); },
         R"("TextInfoItem_10 | str")"},
        {"split SLxExperiment", [] { return json(split("SLxExperiment")); },
         R"("SLxExperiment | SLxExperiment")"},

        // Composition.
        {"compose: empty attributes", [] { return JM::composeRawMetadata(json::object(), {}, {}, {}); },
         "error: Cannot parse image attributes"},
        {"compose: null attributes", [] { return JM::composeRawMetadata({}, {}, {}, {}); },
         "error: Cannot parse image attributes"},
        {"compose: empty array attributes", [] { return JM::composeRawMetadata(json::array(), {}, {}, {}); },
         "error: Cannot parse image attributes"},
        {"compose: first element, empty sections left out",
         [x] { return JM::composeRawMetadata(json::array({x, 2}), {}, json::array(), json::object()); },
         R"({"Attributes_dic":{"k":i1}})"},
        {"compose: a scalar is not empty", [] { return JM::composeRawMetadata(5, {}, {}, {}); },
         R"({"Attributes_dic":i5})"},
        {"compose: the first member in key order of each", [] {
             // Each section passes on the value of one member, without its key. The attributes are
             // written with b first, but JSON objects are sorted by key, so a is the first member
             // and its 1 is taken.
             return JM::composeRawMetadata({{"b", 2}, {"a", 1}}, {{"E_dic", {{"e", 3}}}},
                                           {{"M_dic", 4}}, {{"T_dic", "t"}});
         },
         R"({"Attributes_dic":i1,"Experiment_dic":{"e":i3},"Metadata_dic":i4,"TextInfo_dic":"t"})"},
        {"read four records", [] {
             // Only attributes are required. The empty experiment and the unreadable text info are
             // left out without an error.
             return JM::readRawMetadataFromLiteVariants(example51(), Zov::ByteBuffer(),
                                                        record({level("M", {dblItem("d", 1.0)})}),
                                                        buffer("garbage!"));
         },
         R"({"Attributes_dic":{"b_bol":true,"x_i32":i5},"Metadata_dic":{"d_dbl":f1.0}})"},
        {"read four records without attributes", [] {
             // Three readable sections do not make up for missing attributes: the composition
             // raises.
             return JM::readRawMetadataFromLiteVariants(Zov::ByteBuffer(), example51(), example51(), example51());
         },
         "error: Cannot parse image attributes"},

        // Base64.
        {"encode size 0", [] { return JM::encodeBase64("abc", 0); }, "null"},
        {"encode null data", [] { return JM::encodeBase64(nullptr, 3); }, "null"},
        {"encode abc", [] { return JM::encodeBase64("abc", 3); }, R"("YWJj")"},
        {"decode YWJj", [] {
             // The decoded bytes are turned into a text so that they can be compared like the
             // other rows.
             const auto bytes = JM::decodeBase64("YWJj");
             return json(std::string(bytes.begin(), bytes.end()));
         },
         R"("abc")"},
        {"decode an empty text", [] { return json(JM::decodeBase64("").size()); }, "u0"},
        {"decode a number", [] { return json(JM::decodeBase64(12).size()); },
         "error: [json.exception.type_error.302] type must be string, but is number"},

        // Copy functions.
        {"jcpyarray with a default", [] {
             // The old value of arr is replaced, not extended. Given a default, the result has one
             // element per key, so the two missing keys give 0.0 each and positions still match
             // the key list.
             json dst = {{"arr", "replaced"}};
             JM::jcpyarray(dst, "arr", {{"k1", 1}}, {"k1", "k2", ""}, 0.0);
             return dst;
         },
         R"({"arr":[i1,f0.0,f0.0]})"},
        {"jcpyarray with a predicate and transform", [] {
             // 1 is accepted and becomes 10. -2 is present but refused by the predicate, and k3 is
             // missing; both places take the default.
             json dst;
             JM::jcpyarray(dst, "arr", {{"k1", 1}, {"k2", -2}}, {"k1", "k2", "k3"}, 0,
                           [](const json& v) { return v.get<int>() > 0; },
                           [](const json& v) { return json(v.get<int>() * 10); });
             return dst;
         },
         R"({"arr":[i10,i0,i0]})"},
        {"jcpyarray without a default", [] {
             // Without a default a missing key leaves no gap, so the result can be shorter than
             // the key list. The elements follow the order of that list.
             json dst;
             JM::jcpyarray(dst, "arr", {{"k2", "b"}, {"k1", "a"}}, {"k1", "missing", "k2"});
             return dst;
         },
         R"({"arr":["a","b"]})"},
        {"jcpyarray from a source that is no object", [] {
             // The target still gets an empty array, so a reader finds a list even when the source
             // had nothing to offer.
             json dst;
             JM::jcpyarray(dst, "arr", json::array({1}), {"0"});
             return dst;
         },
         R"({"arr":[]})"},
        {"jgetnotnull: the first present key, also when null",
         [] { return JM::jgetnotnull({{"a", nullptr}, {"b", 2}}, {"a", "b"}); }, "null"},
        {"jgetnotnull: skips missing keys",
         [] { return JM::jgetnotnull({{"b", 2}}, {"a", "b"}); }, "i2"},
        {"jgetnotnull: none present", [] { return JM::jgetnotnull({{"c", 2}}, {"a", "b"}); }, "null"},
        {"jgetnotnull: no object", [] { return JM::jgetnotnull(json::array({1}), {"0"}); }, "null"},
        {"jcpy: copies when accepted", [] {
             // The return value and the target are packed together, so a row can show that true
             // goes with a copy and false with none.
             json dst;
             const bool copied = JM::jcpy(dst, "to", {{"from", 3u}}, "from");
             return json::array({copied, dst});
         },
         R"([true,{"to":u3}])"},
        {"jcpy: nothing when refused", [] {
             // 3 > 3 is false, so nothing is copied. The target stays null: it is not even turned
             // into an empty object.
             json dst;
             const bool copied = JM::jcpy(dst, "to", {{"from", 3u}}, "from",
                                          [](const json& v) { return v.get<unsigned>() > 3; });
             return json::array({copied, dst});
         },
         R"([false,null])"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(errorText(r.run), r.expected) << r.what;
}

// Levels are entered as the current item, never by their stored name.
TEST(JsonBridgeRaw, LevelNamesAreDataNotPaths)
{
    // Root R holding a level named "\R": 46 bytes. Entered by name, "\R" is
    // an absolute path back to the root, and the walk never ends.
    const Zov::ByteBuffer backslash = record({level("R", {level("\\R", {})})});
    // Checks the layout before relying on it: 18 bytes for the header of R, 20 for the inner level
    // with its three name units, and 8 for the one index entry make 46.
    ASSERT_EQ(backslash.size(), 46u);
    EXPECT_EQ(kinds(JM::jsonFromLiteVariant(backslash)), R"({"R_dic":{"\\R_":null}})");

    // A level whose name units are a, 0, b: its name reads "a", and looking
    // it up by that name would find the other level "a".
    Item zeroInside = level("", {i32Item("y", 2)});
    // An empty name makes the item unnamed, so it is marked as named by hand. The length 3 is
    // passed because a plain conversion from the literal would stop at the zero unit.
    zeroInside.named = true;
    zeroInside.name = std::u16string(u"a\0b", 3);
    const json twoA = JM::jsonFromLiteVariant(record({level("R", {level("a", {i32Item("x", 1)}), zeroInside})}));
    // Both levels end up under a_dic and the later one replaces the earlier, so y = 2 stays. Had
    // the second level been looked up by its name, x = 1 would appear here instead.
    EXPECT_EQ(kinds(twoA), R"({"R_dic":{"a_dic":{"y_i32":i2}}})");
}

// Wraps one integer from the inside out, so levels is the exact number of levels around x.
Item nested(int levels)
{
    Item inner = i32Item("x", 1);
    for (int i = 0; i < levels; ++i)
        inner = level("L", {inner});
    return inner;
}

// 256 levels can be read and 257 cannot. The refusal is a null document, as for any unreadable
// record, and not an exception like the one for experiment trees nested too deeply.
TEST(JsonBridgeRaw, LevelsNestedDeeperThanTheLimitAreUnreadable)
{
    const json deepest = JM::jsonFromLiteVariant(record({nested(256)}));
    // The walk below indexes constant objects by key, which needs an object with that key, so the
    // test stops here if the record was refused.
    ASSERT_TRUE(deepest.is_object());
    const json* inner = &deepest;
    for (int i = 0; i < 256; ++i)
        inner = &(*inner)["L_dic"];
    EXPECT_EQ(kinds(*inner), R"({"x_i32":i1})");

    EXPECT_TRUE(JM::jsonFromLiteVariant(record({nested(257)})).is_null());
    EXPECT_TRUE(JM::jsonFromLiteVariant(record({nested(2000)})).is_null());
}

// Every cut and every single-byte change of a record reads without a fault
// (the sanitizers watch), as null or as some object.
TEST(JsonBridgeRaw, DamagedRecordsReadCleanly)
{
    // Mixes numbers, text, bytes, a pointer, an unnamed level and an empty level, so the cuts and
    // changes hit many kinds of headers, lengths and index entries.
    const Zov::ByteBuffer whole =
        record({level("SLxImageAttributes",
                      {u32Item("uiWidth", 640), strItem("name", u"abc"), barItem("v", "xyz"),
                       level("", {dblItem("d", 2.0), ptrItem("p", 1), level("E", {})}), i64Item("q", -1)})});
    // The cuts run from 0 bytes to one byte short of the whole, so each buffer is really
    // incomplete.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const json j = JM::jsonFromLiteVariant(Zov::ByteBuffer(whole.begin(), whole.begin() + cut));
        EXPECT_TRUE(j.is_null() || j.is_object()) << cut;
    }
    // Each byte is set to seven values in turn. Among them are 0x0B, the type byte of a level, and
    // 0x4C, the letter L that starts the mark of a compressed record, so changes can also send the
    // reader down another path.
    for (std::size_t at = 0; at < whole.size(); ++at)
        for (int value : {0x00, 0x01, 0x0A, 0x0B, 0x4C, 0x7F, 0xFF}) {
            // Starts from an untouched copy each time, so exactly one position can differ from the
            // valid record.
            Zov::ByteBuffer changed = whole;
            changed[at] = static_cast<char>(value);
            const json j = JM::jsonFromLiteVariant(changed);
            EXPECT_TRUE(j.is_null() || j.is_object()) << at << " " << value;
        }
}

// The 51-byte record followed by zeros (the end of its data) up to `size`
// bytes, compressed: it converts like the record itself and expands to size.
Zov::ByteBuffer paddedExample(std::uint64_t size)
{
    // The size has to be at least 51; a smaller one would cut into the record instead of padding
    // it.
    Zov::ByteBuffer plain = example51();
    plain.resize(size, '\0');
    return compressed(plain);
}

// The four records of one file share the expansion cap, in the order
// attributes, experiment, metadata, text info: a record past it is left out
// as an unreadable one is, so one small compressed record named four times
// is expanded no more than the cap allows.
TEST(JsonBridgeRaw, RecordsOfOneFileShareTheExpansionCap)
{
    // The sizes are derived from the library's own limit, so the rows keep their meaning when that
    // limit changes.
    const std::uint64_t cap = ZovLegacy::LiteVariantFormat::kMaxRecordSize;
    const Zov::ByteBuffer small = example51();
    const Zov::ByteBuffer third = paddedExample(cap / 3);
    const Zov::ByteBuffer half = paddedExample(cap / 2);
    // Chosen so that small, half and rest add up to the cap to the byte, whether the cap is even
    // or odd.
    const Zov::ByteBuffer rest = paddedExample(cap - cap / 2 - small.size());
    const Zov::ByteBuffer over = paddedExample(cap + 1);
    const Zov::ByteBuffer none;
    // The sections read, each as the example's two items, or the error.
    const auto sections = [](const Zov::ByteBuffer& a, const Zov::ByteBuffer& e, const Zov::ByteBuffer& m,
                             const Zov::ByteBuffer& t) -> std::string {
        // Errors are caught here, so the rows below can be computed while the table is being built
        // and the one failing case still gives a text.
        try {
            std::string out;
            const json raw = JM::readRawMetadataFromLiteVariants(a, e, m, t);
            for (const auto& [key, value] : raw.items()) {
                // Padding and compression must not change the content, so each section that was
                // read has to equal the plain example. Which sections were read is collected in
                // out.
                EXPECT_EQ(value, json::parse(R"({"b_bol": true, "x_i32": 5})")) << key;
                out += (out.empty() ? "" : " ") + key;
            }
            return out;
        } catch (const std::exception& x) {
            return std::string("error: ") + x.what();
        }
    };
    // Plain records count too: three thirds leave at most 2 bytes, too few for the 51 of small. A
    // record that does not fit uses up nothing: after small and the first half, the second half is
    // refused, yet the last small still fits. Attributes over the cap raise, because they are the
    // one required section.
    const struct
    {
        const char* what;
        std::string got;
        std::string expected;
    } rows[] = {
        {"one record three times, each a third: no room left for a fourth", sections(third, third, third, small),
         "Attributes_dic Experiment_dic Metadata_dic"},
        {"one record named four times, each half the cap", sections(half, half, half, half),
         "Attributes_dic Experiment_dic"},
        {"records filling the cap exactly", sections(small, half, rest, none),
         "Attributes_dic Experiment_dic Metadata_dic"},
        {"a record past the cap is left out, a later one that fits is read", sections(small, half, half, small),
         "Attributes_dic Experiment_dic TextInfo_dic"},
        {"attributes over the cap", sections(over, small, small, small), "error: Cannot parse image attributes"},
        {"text info over the cap alone", sections(small, small, small, over),
         "Attributes_dic Experiment_dic Metadata_dic"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.got, row.expected) << row.what;
}

} // namespace
