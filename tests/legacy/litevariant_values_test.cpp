// Lite-variant records and record values (CLxVariant) in both directions, and
// the reader's element-text dialect.
#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxLiteVariantW.h"
#include "legacy/CLxVariant.h"
#include "litevariant_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>

using namespace ZovLegacy;
using namespace LiteVariantTest;

namespace {

// ASCII text as stored: its UTF-16LE units and the 0 unit.
Bytes Utf16z(const std::string& ascii)
{
    Bytes b;
    for (char c : ascii) {
        // The added high byte of 0 is right for ASCII only, where one character is one unit: "x"
        // becomes 78 00 00 00 with its 0 unit.
        b.push_back(static_cast<unsigned char>(c));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

// An item's tag, name length and name.
Bytes Header(unsigned char tag, const std::string& ascii)
{
    // The length counts UTF-16 units and includes the 0 unit, so "x" gives 2 and "__m_runType"
    // gives 12. An empty string gives 1, which is not the form of an unnamed item; that has length
    // 0 and no name bytes.
    Bytes b = {tag, static_cast<unsigned char>(ascii.size() + 1)};
    const Bytes name = Utf16z(ascii);
    b.insert(b.end(), name.begin(), name.end());
    return b;
}

// Each part may be a braced list of bytes or the result of a helper, so a record can be laid out
// field by field.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Record value P of the registered record type RLxIPoint { x: 3, y: 4 }, as
// the format lays it out: the "__m_runType" text item first.
Bytes PointRecord()
{
    // X is where the children end and the index begins: 18 + 46 + 10 + 10 = 84. The index has one
    // 8-byte offset per child, counted from the start of the level and sorted by name, so the
    // total is 84 + 3 * 8 = 108.
    const Bytes b = Cat({
        {0x0B, 0x02, 0x50, 0x00, 0x00, 0x00},                         // 0: level P
        {0x03, 0x00, 0x00, 0x00},                                     // C = 3
        {0x54, 0, 0, 0, 0, 0, 0, 0},                                  // X = 84
        Header(8, "__m_runType"), Utf16z("RLxIPoint"),                // 18: 26 + 20 bytes
        {0x02, 0x02, 0x78, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}, // 64: x = 3
        {0x02, 0x02, 0x79, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00}, // 74: y = 4
        {0x12, 0, 0, 0, 0, 0, 0, 0},                                  // 84: __m_runType ('_' < 'x')
        {0x40, 0, 0, 0, 0, 0, 0, 0},                                  // x
        {0x4A, 0, 0, 0, 0, 0, 0, 0},                                  // y
    });
    // Checks the hand-written bytes themselves, so a slip in them is reported here and not only as
    // a puzzling mismatch in a test.
    EXPECT_EQ(b.size(), 108u);
    return b;
}

// Plain list L { n: uint32 3 }: a level without "__m_runType".
const Bytes kPlainListL = {
    0x0B, 0x02, 0x4C, 0x00, 0x00, 0x00,                         // 0: level L
    0x01, 0x00, 0x00, 0x00,                                     // C = 1
    0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             // X = 28
    0x03, 0x02, 0x6E, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, // 18: n = 3
    0x12, 0, 0, 0, 0, 0, 0, 0,                                  // 28: n
};

// Elements follow the written order, x before b, whereas the index in the record is sorted and has
// b first. The text has no blanks or line breaks between elements, and the comparison is exact.
const wchar_t kExampleText[] =
    L"<R runtype=\"CLxListVariant\"><x runtype=\"lx_int32\" value=\"5\"/>"
    L"<b runtype=\"bool\" value=\"true\"/></R>";

CLxVariant Point()
{
    // The record type supplies the members x and y, so the assignments fill existing members and
    // do not append new ones.
    CLxVariant p(CLxVariantRunType("RLxIPoint"), L"P");
    p[L"x"] = 3;
    p[L"y"] = 4;
    return p;
}

Bytes WrittenValue(const CLxVariant& value, const wchar_t* name = nullptr)
{
    // With a null name the value is stored under its own name; any other argument replaces it.
    return Written([&](CLxLiteVariantW& w) { EXPECT_EQ(w.Set(value, name), 0); });
}

CLxVariant ReadValue(const Bytes& b)
{
    CLxLiteVariantR r;
    Load(r, b);
    CLxVariant v;
    // EXPECT is used because ASSERT needs a function returning void. After a failure the caller
    // still gets v, and its own checks then fail too.
    EXPECT_EQ(r.GetCurrentValue(v), 0);
    EXPECT_EQ(r.GetCurrentOffset(), 0u) << "the reader stays on the item";
    return v;
}

std::wstring ToXml(const Bytes& b)
{
    CLxLiteVariantR r;
    Load(r, b);
    CLxStringW out;
    // The text covers the whole record from the top, without the test having to enter a level
    // first.
    EXPECT_EQ(r.LiteVariantToXML(out), 0);
    return out.GetString();
}

Bytes FromXml(const std::wstring& text)
{
    CLxLiteVariantR r;
    // Starting from a full record means that leftovers would show up in the result, even when the
    // text yields no bytes at all.
    Load(r, kWorkedExample); // replaced whatever it held
    CLxStringW t(text.c_str());
    EXPECT_EQ(r.LiteVariantFromXML(t), 0);
    return BytesOf(r);
}

// Levels nested depth deep, each the only child of the one around it.
Bytes DeepLevels(std::size_t depth)
{
    // The record is built byte by byte because the writer refuses levels this deep. An unnamed
    // level has a header of 2 + 4 + 8 = 14 bytes, and sizes are worked out from the inside: 14,
    // then 14 + 14 + 8 = 36, then 58. The depth has to be at least 1.
    std::vector<std::uint64_t> size(depth);
    size[depth - 1] = 14;
    // The test reads d before lowering it, so the body runs down to d = 0 and the unsigned counter
    // is not used after wrapping.
    for (std::size_t d = depth - 1; d-- > 0;)
        size[d] = 14 + size[d + 1] + 8;
    Bytes b(size[0], 0);
    for (std::size_t d = 0; d < depth; ++d) {
        // Each level begins right after the header of the one around it, so level d starts at 14 *
        // d.
        const std::uint64_t start = 14 * d;
        const bool innermost = d + 1 == depth;
        // X counts from the level's own start and skips the header and the single child. For depth
        // 2 the outer level has X = 28, and its one index entry fills bytes 28 to 35.
        const std::uint64_t x = innermost ? 14 : 14 + size[d + 1];
        b[start] = 11;
        PutU32(b, start + 2, innermost ? 0 : 1);
        PutU64(b, start + 6, x);
        // The only child follows the header directly, so its relative offset is 14 at each depth.
        if (!innermost)
            PutU64(b, start + x, 14);
    }
    return b;
}

// Lists named L nested lists deep, the innermost holding an int named leaf.
void BuildChain(CLxVariant& root, int lists)
{
    root.SetName(L"L");
    CLxVariant* inner = &root;
    // The root is the first list, so the loop adds lists - 1 more.
    for (int i = 1; i < lists; ++i) {
        // Append returns a reference to the member as stored, and the chain grows through that
        // pointer. Adding to a separate value and appending it afterwards would copy an ever
        // deeper chain.
        inner = &inner->Append(CLxVariant());
        inner->SetName(L"L");
    }
    inner->Append(CLxVariant(1, L"leaf"));
}

// The deepest list reached through first members.
const CLxVariant* Innermost(const CLxVariant& v)
{
    const CLxVariant* p = &v;
    // Here a count of 0 or more means a list and a negative one a plain value. The walk stops in
    // front of a leaf, so the result is the list that holds it, or an empty list.
    while (p->GetCount() > 0 && p->IndexPtr(0)->GetCount() >= 0)
        p = p->IndexPtr(0);
    return p;
}

int ListDepth(const CLxVariant& v)
{
    int depth = 0;
    // An empty list counts as a level but a leaf does not, so a chain built with 300 lists has
    // depth 300.
    for (const CLxVariant* p = &v; p && p->GetCount() >= 0; p = p->GetCount() > 0 ? p->IndexPtr(0) : nullptr)
        ++depth;
    return depth;
}

} // namespace

TEST(LiteVariantValues, RecordTypeTravelsAsTheFirstChild)
{
    const CLxVariant p = Point();
    // The comparison is byte for byte, so it also fixes the place of the type item and the order
    // of the index.
    EXPECT_EQ(WrittenValue(p), PointRecord());

    const CLxVariant back = ReadValue(PointRecord());
    EXPECT_TRUE(back == p);
    EXPECT_TRUE(back.GetRunType() == p.GetRunType());
    EXPECT_EQ(back.GetCount(), 2) << "__m_runType is the type, not a member";
    EXPECT_EQ(std::wstring(back.GetName().GetString()), L"P");
    EXPECT_EQ(back[L"y"].GetLx_int32(), 4);
}

TEST(LiteVariantValues, PlainListHasNoRunTypeItem)
{
    // The value starts out as null and becomes a plain list with the first Append.
    CLxVariant list;
    list.Append(CLxVariant(3u, L"n"));
    list.SetName(L"L");
    EXPECT_EQ(WrittenValue(list), kPlainListL);
    const CLxVariant back = ReadValue(kPlainListL);
    EXPECT_TRUE(back == list);
    // A level without a type item reads back as the plain list type.
    EXPECT_TRUE(back.GetRunType() == CLxVariantRunType("CLxListVariant"));
}

TEST(LiteVariantValues, EveryKindRoundTrips)
{
    CLxByteArray bytes;
    const unsigned char raw[] = {0, 1, 0xFF};
    bytes.SetData(raw, 3);
    CLxVariant list;
    list.Append(CLxVariant(true, L"b"));
    list.Append(CLxVariant(-2, L"i"));
    list.Append(CLxVariant(3u, L"u"));
    list.Append(CLxVariant(-4L, L"l"));
    list.Append(CLxVariant(5UL, L"ul"));
    // This member has index 5, which the comparison loop below leaves out by number. Inserting a
    // member before it means changing that number as well.
    list.Append(CLxVariant(std::nan(""), L"d"));
    // Only the address is stored, not what it points to, so the check is that the same address
    // comes back.
    list.Append(CLxVariant(static_cast<void*>(&bytes), L"p"));
    list.Append(CLxVariant(L"t\u00e9xt", L"s"));
    list.Append(CLxVariant(bytes, L"bytes"));
    list.Append(Point());
    list.SetName(L"all");
    const CLxVariant back = ReadValue(WrittenValue(list));
    // The loop indexes both lists by the count of one, so it must not run if the counts differ.
    ASSERT_EQ(back.GetCount(), list.GetCount());
    for (int i = 0; i < list.GetCount(); ++i) {
        SCOPED_TRACE(i);
        // Type and name are checked for the NaN member too; only its value needs the separate test
        // after the loop.
        EXPECT_TRUE(back[i].GetRunType() == list[i].GetRunType());
        EXPECT_TRUE(back[i].GetName() == list[i].GetName());
        if (i != 5) { // NaN equals nothing
            EXPECT_TRUE(back[i] == list[i]);
        }
    }
    EXPECT_TRUE(std::isnan(back[5].GetDouble())) << "NaN stays NaN";
}

TEST(LiteVariantValues, NullValues)
{
    CLxVariant null;
    null.SetName(L"x");
    // A named null is stored as a level with no children. X is 18, the end of the header, because
    // there is nothing in between.
    const Bytes emptyLevelX = {0x0B, 0x02, 0x78, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x12, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(WrittenValue(null), emptyLevelX);
    const CLxVariant back = ReadValue(emptyLevelX);
    // The null does not survive the trip: an empty level looks the same whether it came from a
    // null or an empty list.
    EXPECT_EQ(back.GetCount(), 0) << "an empty plain list";
    EXPECT_TRUE(back.GetRunType() == CLxVariantRunType("CLxListVariant"));
    EXPECT_EQ(std::wstring(back.GetName().GetString()), L"x");

    EXPECT_TRUE(WrittenValue(CLxVariant(), L"").empty()) << "unnamed null writes nothing";
}

TEST(LiteVariantValues, NamesOfReadValues)
{
    // An unnamed item is named "no_name"; the name argument wins over the value's.
    EXPECT_EQ(std::wstring(ReadValue(Written([](CLxLiteVariantW& w) { w.Set(1, nullptr); })).GetName().GetString()),
              L"no_name");
    // The value is called seven but is stored as other, the name given to Set.
    const Bytes renamed = WrittenValue(CLxVariant(7, L"seven"), L"other");
    CLxLiteVariantR r;
    Load(r, renamed);
    EXPECT_EQ(r.Get(L"other", 0), 7);
}

TEST(LiteVariantValues, RunTypesThatAreNoRecordTypeLeaveAPlainList)
{
    // These are a name that is not registered, the type of a plain value and the plain list type
    // itself. In each case the type item is used up and does not appear as a member, so only a is
    // left.
    for (const wchar_t* type : {L"NoSuchType", L"lx_int32", L"CLxListVariant"}) {
        const Bytes b = Written([&](CLxLiteVariantW& w) {
            w.LevelBegin(L"Q");
            w.Set(type, L"__m_runType");
            w.Set(1, L"a");
            w.LevelEnd();
        });
        const CLxVariant v = ReadValue(b);
        EXPECT_TRUE(v.GetRunType() == CLxVariantRunType("CLxListVariant")) << type;
        ASSERT_EQ(v.GetCount(), 1) << type;
        EXPECT_EQ(v[L"a"].GetLx_int32(), 1) << type;
    }
}

TEST(LiteVariantValues, RecordTypeKeepsTheMembersThatMatch)
{
    // A stored RLxIPoint with y missing and an extra member: x kept, y at its
    // default, the extra dropped.
    const Bytes b = Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"P");
        w.Set(L"RLxIPoint", L"__m_runType");
        w.Set(8, L"x");
        w.Set(1.5, L"extra");
        w.LevelEnd();
    });
    const CLxVariant v = ReadValue(b);
    EXPECT_TRUE(v.GetRunType() == CLxVariantRunType("RLxIPoint"));
    // x is matched by name and has a value other than the default 0, so the check shows that it
    // was really taken from the record.
    EXPECT_EQ(v[L"x"].GetLx_int32(), 8);
    EXPECT_EQ(v[L"y"].GetLx_int32(), 0);
    EXPECT_EQ(v.GetCount(), 2);
}

TEST(LiteVariantValues, GetByPathAndNoItem)
{
    CLxLiteVariantR r;
    Load(r, kWorkedExample);
    CLxVariant v;
    // Unlike the getters for plain values, which move past x to 28, this one enters R and stops on
    // the item.
    ASSERT_EQ(r.Get(L"\\R\\x", v), 0);
    EXPECT_EQ(v.GetLx_int32(), 5);
    EXPECT_EQ(r.GetCurrentOffset(), 18u) << "on the item, not past it";
    // Both failing calls get the v filled above, so the 5 checked afterwards shows that neither of
    // them wrote to it.
    EXPECT_EQ(r.Get(L"\\R\\nothing", v), -9);
    CLxLiteVariantR empty;
    EXPECT_EQ(empty.GetCurrentValue(v), -9);
    EXPECT_EQ(v.GetLx_int32(), 5) << "left alone";
    EXPECT_FALSE(v.IsEnabledTypeChange()) << "the flag is restored";
}

TEST(LiteVariantValues, SetAtTheTopLevelOfAWrittenRecordWritesTheMembersThere)
{
    const Bytes b = Written([](CLxLiteVariantW& w) {
        w.Set(1, L"first");
        // The record already holds an item, so the list opens no level and its name L is lost. In
        // an empty record the same kind of value becomes a level, as kPlainListL shows.
        CLxVariant list;
        list.Append(CLxVariant(2, L"m"));
        list.SetName(L"L");
        w.Set(list, nullptr);
    });
    const Bytes expected = Written([](CLxLiteVariantW& w) {
        w.Set(1, L"first");
        w.Set(2, L"m");
    });
    EXPECT_EQ(b, expected);
}

// A value deeper than any record may nest: the levels the writer refuses take
// their members with them instead of spilling them into the parent.
TEST(LiteVariantValues, DeepValuesStopAtTheNestingLimit)
{
    // Built in place: a copy of a value stops at the same depth.
    CLxVariant root;
    // The depth is above the limit of 256, so the 44 innermost lists and the leaf are lost on
    // writing.
    BuildChain(root, 300);
    EXPECT_EQ(ListDepth(root), 300);
    const CLxVariant back = ReadValue(WrittenValue(root));
    EXPECT_EQ(ListDepth(back), 256);

    // Set inside levels the caller opened: the writer refuses sooner than the
    // value's own depth limit, and the refused lists must not close the
    // caller's levels.
    CLxVariant shallower;
    BuildChain(shallower, 200);
    const Bytes nested = Written([&](CLxLiteVariantW& w) {
        // With 100 levels open, 156 remain below the limit, so of the 200 lists in the value 44
        // are refused.
        for (int i = 0; i < 100; ++i)
            w.LevelBegin(L"outer");
        w.Set(shallower, nullptr);
        // The sibling has to land in the hundredth outer level. If refused lists closed levels
        // they had never opened, it would end up further out and the path below would miss it.
        w.Set(7, L"sibling");
    });
    CLxLiteVariantR r;
    Load(r, nested);
    std::wstring path;
    for (int i = 0; i < 100; ++i)
        path += L"\\outer";
    EXPECT_EQ(r.Get((path + L"\\sibling").c_str(), 0), 7);
    CLxVariant written;
    ASSERT_EQ(r.Get((path + L"\\L").c_str(), written), 0);
    EXPECT_EQ(ListDepth(written), 156);
    // The last list written is empty: its child list was refused, and the leaf did not move up
    // into it.
    EXPECT_EQ(Innermost(written)->GetCount(), 0) << "the leaf stays out with its refused lists";

    // The reader stops at the same limit on a stored record.
    EXPECT_EQ(ListDepth(ReadValue(DeepLevels(400))), 256);
}

TEST(LiteVariantValues, DamagedMembersAreDropped)
{
    Bytes b = kWorkedExample;
    // b starts at 28 and its value byte is at 34, so with the children ending at 34 the item no
    // longer fits. x ends at 28 and is kept.
    PutU64(b, kExampleIndexOffsetAt, 34); // b's value byte falls outside the children
    const CLxVariant v = ReadValue(b);
    ASSERT_EQ(v.GetCount(), 1);
    EXPECT_EQ(v[0].GetLx_int32(), 5);

    Bytes unknown = kWorkedExample;
    // The tag decides how the value is read, but the name comes before the value and can still be
    // taken.
    unknown[kExampleB] = 0x7F; // an unknown tag: a null member, still named
    const CLxVariant u = ReadValue(unknown);
    ASSERT_EQ(u.GetCount(), 2);
    EXPECT_EQ(u[1].GetData(), nullptr);
    EXPECT_EQ(std::wstring(u[1].GetName().GetString()), L"b");

    Bytes badText = Written([](CLxLiteVariantW& w) { w.Set(L"ab", L"s"); });
    // The text starts at 6, after the tag, the name length and the four bytes of the name.
    // Replacing the first unit turns only that unit into U+FFFD, and b is kept.
    badText[6] = 0x00;
    badText[7] = 0xDC; // a lone low surrogate
    EXPECT_EQ(std::wstring(ReadValue(badText).GetCLxStringW().GetString()), L"\uFFFDb");
}

TEST(LiteVariantDialect, WorkedExampleToTextAndBack)
{
    EXPECT_EQ(ToXml(kWorkedExample), kExampleText);
    EXPECT_EQ(FromXml(kExampleText), kWorkedExample);

    // An LV 3.1 record prints like the same record written today.
    Bytes lv31 = kWorkedExample;
    ToLv31(lv31, 0);
    // Printing converts the old layout, so the text does not show which one the record had.
    EXPECT_EQ(ToXml(lv31), kExampleText);
    EXPECT_TRUE(ReadValue(lv31) == ReadValue(kWorkedExample));
}

TEST(LiteVariantDialect, RecordTypesAndEveryKind)
{
    EXPECT_EQ(ToXml(PointRecord()), L"<P runtype=\"RLxIPoint\"><x runtype=\"lx_int32\" value=\"3\"/>"
                                    L"<y runtype=\"lx_int32\" value=\"4\"/></P>");
    // The type item has no element of its own. Its text becomes the runtype attribute, and reading
    // the attribute puts the item back as the first child.
    EXPECT_EQ(FromXml(ToXml(PointRecord())), PointRecord());

    const Bytes kinds = Written([](CLxLiteVariantW& w) {
        const unsigned char raw[] = {'M', 'a', 'n'};
        const unsigned long three = 3;
        // Neither the level nor the last item has a name. The text needs one for each element, so
        // both print as no_name.
        w.LevelBegin(nullptr);
        w.Set(false, L"b");
        w.Set(-1, L"i");
        // The largest uint32, and further down the largest uint64, would print as -1 if they were
        // taken as signed.
        w.Set(4294967295u, L"u");
        w.Set(-9000000000L, L"l");
        w.Set(18446744073709551615UL, L"ul");
        // Doubles print in fixed notation with 15 digits after the point.
        w.Set(0.1, L"d");
        w.Set(static_cast<void*>(nullptr), L"p");
        // The percent sign and the angle brackets go into the text unchanged, without escaping.
        w.Set(L"50% <ok>", L"s");
        // Bytes are printed as base64, where three bytes make exactly four characters without
        // padding: "Man" gives TWFu. An item without bytes prints an empty value.
        w.Set(raw, three, L"bytes");
        w.Set(nullptr, 0UL, L"none");
        w.Set(1, nullptr);
        w.LevelEnd();
    });
    const std::wstring text = ToXml(kinds);
    EXPECT_EQ(text, L"<no_name runtype=\"CLxListVariant\">"
                    L"<b runtype=\"bool\" value=\"false\"/>"
                    L"<i runtype=\"lx_int32\" value=\"-1\"/>"
                    L"<u runtype=\"lx_uint32\" value=\"4294967295\"/>"
                    L"<l runtype=\"lx_int64\" value=\"-9000000000\"/>"
                    L"<ul runtype=\"lx_uint64\" value=\"18446744073709551615\"/>"
                    L"<d runtype=\"double\" value=\"0.100000000000000\"/>"
                    L"<p runtype=\"voidPtr\" value=\"(nil)\"/>"
                    L"<s runtype=\"CLxStringW\" value=\"50% <ok>\"/>"
                    L"<bytes runtype=\"CLxByteArray\" value=\"TWFu\"/>"
                    L"<none runtype=\"CLxByteArray\" value=\"\"/>"
                    L"<no_name runtype=\"lx_int32\" value=\"1\"/>"
                    L"</no_name>");
}

TEST(LiteVariantDialect, TextsTheScannerReads)
{
    struct Row
    {
        const char* what;
        std::wstring text;
        Bytes expected;
    };
    // The item is 10 bytes long: tag, name length, the name v with its 0 unit, and the 32-bit
    // value 7.
    const Bytes topLeaf = Cat({Header(2, "v"), {0x07, 0, 0, 0}});
    // R without children, the result for rows in which a child is given up but its parent is kept.
    // It has 18 bytes, with a count of 0 and X = 18.
    const Bytes emptyR = {0x0B, 0x02, 0x52, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x12, 0, 0, 0, 0, 0, 0, 0};
    // A bad element costs the record that element, or also what follows it, but not the level
    // already open. The row with the cut value loses t as well, because nothing is read after the
    // stray quote. The row with the declaration also shows that an element after the closing root
    // is ignored.
    const Row rows[] = {
        {"a top-level leaf that ends the text", L"<v runtype=\"lx_int32\" value=\"7\"/>", topLeaf},
        {"blanks before the />", L"<v runtype=\"lx_int32\" value=\"7\"  />", topLeaf},
        {"the XML text form, declaration and root passed over",
         L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><variant version=\"1.0\"><L runtype=\"CLxListVariant\">"
         L"<n runtype=\"lx_uint32\" value=\"3\"/></L></variant><after runtype=\"lx_int32\" value=\"1\"/>",
         kPlainListL},
        {"a double quote in a value cuts it and ends the scan",
         L"<R runtype=\"CLxListVariant\"><s runtype=\"CLxStringW\" value=\"a\"b\"/><t runtype=\"bool\" "
         L"value=\"true\"/></R>",
         emptyR},
        {"a '/' without '>' is passed over",
         L"<R runtype=\"CLxListVariant\"><s runtype=\"bool\" value=\"true\"/x></R>", emptyR},
        {"open levels are closed at the end", L"<R runtype=\"CLxListVariant\">", emptyR},
        {"an unknown runtype writes nothing",
         L"<R runtype=\"CLxListVariant\"><s runtype=\"mystery\" value=\"1\"/></R>", emptyR},
        {"no text", L"", Bytes()},
        {"a name that runs to the end", L"<R", Bytes()},
        {"an attribute cut short", L"<R runtyp", Bytes()},
    };
    // FromXml also expects success for each text, so a damaged or empty text yields a shorter
    // record and no error.
    for (const Row& row : rows)
        EXPECT_EQ(FromXml(row.text), row.expected) << row.what;
}

TEST(LiteVariantDialect, DoubleQuoteDoesNotSurviveTheRoundTrip)
{
    const Bytes b = Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"R");
        // The quotes are printed as they are, so on the way back the value ends in front of hi and
        // the scan stops.
        w.Set(L"say \"hi\"", L"s");
        // This item has no quote of its own and is lost only because it comes after one that does.
        w.Set(true, L"t");
        w.LevelEnd();
    });
    const Bytes back = FromXml(ToXml(b));
    const Bytes emptyR = {0x0B, 0x02, 0x52, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x12, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(back, emptyR);
}

TEST(LiteVariantDialect, TinyDoublesPrintAsZero)
{
    const Bytes b = Written([](CLxLiteVariantW& w) { w.Set(1e-20, L"d"); });
    // Fifteen digits after the point cannot show 1e-20, so the round trip changes the value to
    // zero.
    EXPECT_EQ(ToXml(b), L"<d runtype=\"double\" value=\"0.000000000000000\"/>");
    CLxLiteVariantR r;
    Load(r, FromXml(ToXml(b)));
    // The default is 1.0, so a result of 0.0 must come from the item and not from a failed lookup.
    EXPECT_EQ(r.Get(L"d", 1.0), 0.0);
}

TEST(LiteVariantDialect, TracePrintsTheTextVerbatim)
{
    const Bytes b = Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"R");
        // If the text were used as a format string, %d and %s would be taken as conversions and
        // read arguments that do not exist.
        w.Set(L"100%d %s", L"s");
        w.LevelEnd();
    });
    CLxLiteVariantR r;
    Load(r, b);
    // Capturing has to begin before Trace, and GetCapturedStdout ends it. Nothing in between may
    // print, as the comparison covers the entire output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.Trace(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "<R runtype=\"CLxListVariant\"><s runtype=\"CLxStringW\" value=\"100%d %s\"/></R>");
}

TEST(LiteVariantDialect, RunTypeItemAnywhereWritesNoElement)
{
    const Bytes b = Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"Q");
        w.Set(1, L"a");
        // The type item comes after a, yet its text appears in the start tag of Q. The type must
        // therefore be known before any member is printed.
        w.Set(L"RLxIPoint", L"__m_runType");
        w.LevelEnd();
    });
    EXPECT_EQ(ToXml(b), L"<Q runtype=\"RLxIPoint\"><a runtype=\"lx_int32\" value=\"1\"/></Q>");
}

TEST(LiteVariantDialect, DeepTextsAndRecordsStopAtTheNestingLimit)
{
    // 300 levels open, of which the writer takes 256; the end tags of the 44
    // it refused must not close the levels it took.
    std::wstring text;
    for (int i = 0; i < 300; ++i)
        text += L"<L runtype=\"CLxListVariant\">";
    for (int i = 0; i < 44; ++i)
        text += L"</L>";
    // With 44 end tags matched to the refused levels, the scanner is back in level 256, so w
    // belongs there. If those tags closed real levels, w would end up 44 levels further out.
    text += L"<w runtype=\"lx_int32\" value=\"1\"/>";
    for (int i = 0; i < 256; ++i)
        text += L"</L>";
    // All levels are closed by now, so this element is a second item at the top of the record.
    text += L"<after runtype=\"lx_int32\" value=\"2\"/>";
    CLxLiteVariantR r;
    Load(r, FromXml(text));
    const CLxVariant v = ReadValue(BytesOf(r));
    EXPECT_EQ(ListDepth(v), 256);
    const CLxVariant* innermost = Innermost(v);
    // The count of 1 shows that no refused level left anything behind next to w.
    ASSERT_EQ(innermost->GetCount(), 1);
    EXPECT_EQ(std::wstring(innermost->IndexPtr(0)->GetName().GetString()), L"w");
    r.Reset();
    // One step passes the entire nest, which is stored as a single item at the top.
    ASSERT_EQ(r.NextValue(), 0);
    EXPECT_EQ(r.Get(L"after", 0), 2);

    // A stored record deeper than the limit prints the levels it may enter.
    const std::wstring deep = ToXml(DeepLevels(400));
    // Each level entered adds one start tag and one end tag and nothing else, so the length is 256
    // times that of one empty element.
    EXPECT_EQ(deep.size(), 256 * std::wstring(L"<no_name runtype=\"CLxListVariant\"></no_name>").size());
}

TEST(LiteVariantValues, RandomDamageNeverEscapesTheBuffer)
{
    // The base record has a level within a level, a type item, a text and a double, so damage can
    // hit tags, lengths, counts, offsets and values.
    const Bytes base = WrittenValue([] {
        CLxVariant list;
        list.Append(Point());
        list.Append(CLxVariant(L"text", L"s"));
        list.Append(CLxVariant(2.5, L"d"));
        list.SetName(L"R");
        return list;
    }());
    // The seed is fixed and the output of std::mt19937 is laid down by the standard, so a failing
    // round can be repeated.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 600; ++round) {
        // Each round starts from the sound record, so damage does not build up.
        Bytes b = base;
        // One to three bytes are overwritten. The same place may be hit twice, or a byte may get
        // the value it had.
        for (int c = 1 + int(rng() % 3); c > 0; --c)
            b[rng() % b.size()] = static_cast<unsigned char>(rng());
        // About one round in eight also cuts the record to a shorter length, possibly to nothing.
        if (rng() % 8 == 0)
            b.resize(rng() % b.size());
        CLxLiteVariantR r;
        Load(r, b);
        CLxVariant v;
        // The results are not checked, since damage may be refused or may still give a readable
        // record. The test fails by crashing, or through a memory checker if it runs under one.
        r.GetCurrentValue(v);
        // The text conversion then starts from the top again, with no level left open.
        r.Reset();
        CLxStringW text;
        r.LiteVariantToXML(text);
        CLxLiteVariantR rebuilt;
        // The text made from the damaged record goes back through the scanner, which thereby gets
        // names and values that a sound record would not produce.
        rebuilt.LiteVariantFromXML(text);
    }
}
