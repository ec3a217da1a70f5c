// the lite-variant reader ZovLegacy::CLxLiteVariantR on sound
// records (damaged ones are in litevariant_malformed_test.cpp).
#include "legacy/CLxByteArray.h"
#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxLiteVariantW.h"
#include "legacy/alloc.h"
#include "litevariant_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <string>

using namespace ZovLegacy;
using namespace LiteVariantTest;

namespace {

// Copying into a std::wstring makes the tests compare names by content rather than by pointer. An
// unnamed item and the end of the record both give an empty string.
std::wstring NameOf(CLxLiteVariantR& r)
{
    return r.GetCurrentName().GetString();
}

// R { x: 5, S { y: true, z: "t" }, last: uint64 9 } and a top-level int 7 after it.
Bytes NestedRecord()
{
    // S lies between two plain items, so a walk has to come back out of it to reach last. R's
    // header takes 18 bytes and x 10, so S starts at 28. It is 51 bytes long (18 header, 7 for y,
    // 10 for z, 16 of index), which puts last at 79.
    return Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"R");
        w.Set(5, L"x");
        w.LevelBegin(L"S");
        w.Set(true, L"y");
        w.Set(L"t", L"z");
        w.LevelEnd();
        w.Set(9UL, L"last");
        w.LevelEnd();
        w.Set(7, L"top");
    });
}

} // namespace

TEST(LiteVariantReader, WorkedExampleSequence)
{
    CLxLiteVariantR r;
    Load(r, kWorkedExample);
    EXPECT_EQ(r.GetCurrentType(), eLvLevel);
    unsigned int count = 0;
    // The path has no leading backslash, so R is looked up among the items of the current level,
    // here the top.
    ASSERT_EQ(r.LevelBegin(L"R", &count), 0);
    EXPECT_EQ(count, 2u);
    // A level's header is tag 1 + name length 1 + name 4 + child count 4 + index offset 8 = 18
    // bytes, so the first child of R starts there.
    EXPECT_EQ(r.GetCurrentOffset(), 18u);
    EXPECT_EQ(r.Get(L"x", 0), 5);
    // The getter moved past x, whose item is 2 bytes of tag and name length, 4 of name and 4 of
    // value: 18 + 10 = 28.
    EXPECT_EQ(r.GetCurrentOffset(), 28u);
    // A leading backslash starts the lookup at the top, so R is named again although the reader is
    // already inside it.
    EXPECT_TRUE(r.Get(L"\\R\\b", false));
}

TEST(LiteVariantReader, FindInsideALevel)
{
    CLxLiteVariantR r;
    Load(r, kWorkedExample);
    ASSERT_EQ(r.LevelBegin(L"R", nullptr), 0);
    struct Row
    {
        const wchar_t* name;
        int result;
        unsigned long offset;
    };
    // A failed lookup has to leave the caller's offset alone, hence 12345 in those rows. The key
    // "bb" has the stored name b as its beginning and must still miss, and the empty key misses
    // because R has no unnamed item.
    const Row rows[] = {{L"y", -9, 12345}, {L"b", 0, 28}, {L"x", 0, 18}, {L"", -9, 12345}, {L"bb", -9, 12345}};
    for (const Row& row : rows) {
        // Set afresh for each row, so that an offset left by the previous row cannot pass for an
        // untouched one.
        unsigned long offset = 12345;
        EXPECT_EQ(r.Find(row.name, offset), row.result) << row.name;
        EXPECT_EQ(offset, row.offset) << row.name;
        EXPECT_EQ(r.GetCurrentOffset(), 18u) << "Find does not move the reader";
    }
    EXPECT_TRUE(r.IsValueSet(L"b"));
    // Names are compared with case.
    EXPECT_FALSE(r.IsValueSet(L"B"));
}

TEST(LiteVariantReader, CurrentGettersAcceptOneTagNamedGettersTwo)
{
    const Bytes b = Written([](CLxLiteVariantW& w) {
        // The suffix of each literal picks the overload and with it the stored tag: UL gives 5, L
        // gives 4, u gives 3 and a plain int gives 2.
        w.LevelBegin(L"R");
        w.Set(40UL, L"u64");
        w.Set(-41L, L"i64");
        w.Set(42u, L"u32");
        w.Set(-43, L"i32");
        w.LevelEnd();
    });
    CLxLiteVariantR r;
    Load(r, b);
    ASSERT_EQ(r.LevelBegin(L"R", nullptr), 0);
    ASSERT_EQ(NameOf(r), L"u64");
    EXPECT_EQ(r.GetCurrentValue(0L), 0L);         // tag 5 is not tag 4
    EXPECT_EQ(r.GetCurrentValue(0UL), 40UL);
    EXPECT_EQ(r.Get(L"u64", 0L), 40L);            // the named getter takes 4 and 5
    // The named getter above moved past u64, which is why i64 is current now. The checks on u32
    // rely on the same step.
    ASSERT_EQ(NameOf(r), L"i64");
    EXPECT_EQ(r.GetCurrentValue(0UL), 0UL);        // tag 4 is not tag 5
    EXPECT_EQ(r.GetCurrentValue(0L), -41L);
    // The bits are kept and only the type changes, so -41 comes back as 2^64 - 41.
    EXPECT_EQ(r.Get(L"i64", 0UL), static_cast<unsigned long>(-41L));
    ASSERT_EQ(NameOf(r), L"u32");
    EXPECT_EQ(r.GetCurrentValue(0), 42);          // 32-bit getters take 2 and 3
    EXPECT_EQ(r.GetCurrentValue(0L), 0L);
    // The same holds in 32 bits: -43 reads as 4294967253.
    EXPECT_EQ(r.Get(L"i32", 0u), static_cast<unsigned int>(-43));
}

TEST(LiteVariantReader, EveryKindReadsBack)
{
    const unsigned char raw[] = {1, 2, 3, 4, 5};
    const Bytes b = Written([&](CLxLiteVariantW& w) {
        w.LevelBegin(L"R");
        w.Set(true, L"bool");
        w.Set(-2, L"int");
        w.Set(2.5, L"dbl");
        w.Set(reinterpret_cast<void*>(std::uintptr_t(0x1234)), L"ptr");
        // The last character lies outside the 16-bit range, so it is stored as two UTF-16 units
        // and has to be joined again on reading.
        w.Set(L"h\u00E9\U0001F600", L"text");
        const unsigned long five = 5;
        w.Set(raw, five, L"bytes");
        const unsigned long zero = 0;
        w.Set(raw, zero, L"none");
        w.LevelEnd();
    });
    CLxLiteVariantR r;
    Load(r, b);
    ASSERT_EQ(r.LevelBegin(L"R", nullptr), 0);
    EXPECT_TRUE(r.Get(L"bool", false));
    EXPECT_EQ(r.Get(L"int", 0), -2);
    EXPECT_EQ(r.Get(L"dbl", 0.0), 2.5);
    EXPECT_EQ(r.Get(L"ptr", static_cast<void*>(nullptr)), reinterpret_cast<void*>(std::uintptr_t(0x1234)));

    // The cast selects the overload that returns the stored UTF-16 units in place instead of a
    // converted copy.
    const char16_t* text = r.Get(L"text", static_cast<const char16_t*>(nullptr));
    ASSERT_NE(text, nullptr);
    // Ten bytes hold h, é, the surrogate pair D83D DE00 and the closing 0 unit, each unit with its
    // low byte first.
    unsigned char units[10];
    // The bool item is 2 + 10 + 1 = 13 bytes long, so the item after it starts at the odd offset
    // 31. Dereferencing a char16_t pointer at an odd address is undefined, while memcpy works at
    // any address.
    std::memcpy(units, text, sizeof units); // unaligned in the buffer
    EXPECT_EQ(Bytes(units, units + 10), (Bytes{0x68, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
    CLxStringW s;
    EXPECT_EQ(std::wstring(r.GetCLxStringW(s, L"text", L"dflt").GetString()), L"h\u00E9\U0001F600");
    // An item of the wrong kind gives the default, just as a missing one does.
    EXPECT_EQ(std::wstring(r.GetCLxStringW(s, L"int", L"dflt").GetString()), L"dflt");
    wchar_t buffer[8];
    EXPECT_EQ(r.GetStringIntoBuffer(buffer, 8, L"text", L"d"), 0);
    EXPECT_EQ(std::wstring(buffer), L"h\u00E9\U0001F600");
    // Falling back to the default also counts as success, so the return value does not tell a
    // caller whether the item was there.
    EXPECT_EQ(r.GetStringIntoBuffer(buffer, 8, L"missing", L"d"), 0);
    EXPECT_EQ(std::wstring(buffer), L"d");

    unsigned long count = 0;
    const void* bytes = r.Get(L"bytes", &count);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::memcmp(bytes, raw, 5), 0);
    CLxByteArray copy;
    EXPECT_EQ(r.Get(L"bytes", copy), 0);
    EXPECT_EQ(BytesOf(copy), Bytes(raw, raw + 5));
    // The array still holds the five bytes from the call before, so this shows that a zero-length
    // item replaces the old content.
    EXPECT_EQ(r.Get(L"none", copy), 0);
    EXPECT_EQ(copy.GetData(), nullptr); // L = 0 empties the array
    unsigned char part[3] = {0, 0, 0};
    // A destination shorter than the item is filled with its first bytes and the call still
    // succeeds.
    EXPECT_EQ(r.Get(L"bytes", part, 3), 0);
    EXPECT_EQ(Bytes(part, part + 3), (Bytes{1, 2, 3}));
    // The raw-byte getters refuse an item with another tag: -9 from the copying forms, null from
    // the one that returns a pointer.
    EXPECT_EQ(r.Get(L"int", part, 3), -9);
    EXPECT_EQ(r.Get(L"int", copy), -9);
    EXPECT_EQ(r.Get(L"int", &count), nullptr);
}

TEST(LiteVariantReader, NamedGetterMovesPastTheItemOnlyWhenTheTagIsAccepted)
{
    CLxLiteVariantR r;
    Load(r, kWorkedExample);
    ASSERT_EQ(r.LevelBegin(L"R", nullptr), 0);
    struct Row
    {
        const wchar_t* name;
        bool asBool; // else as int
        unsigned long offsetAfter;
    };
    // The rows form a sequence, since each starts where the one before left the reader. The third
    // expects 35 only because the second ended there, so rows cannot be reordered or dropped on
    // their own.
    const Row rows[] = {
        {L"b", false, 28},    // found, tag not accepted: left on the item
        {L"b", true, 35},     // accepted: past it
        {L"nope", true, 35},  // not found: not moved
        {L"x", true, 18},     // found, not accepted
        {L"x", false, 28},
    };
    for (const Row& row : rows) {
        if (row.asBool)
            r.Get(row.name, false);
        else
            r.Get(row.name, 0);
        EXPECT_EQ(r.GetCurrentOffset(), row.offsetAfter) << row.name;
    }
}

TEST(LiteVariantReader, ReadTreats2And3And4And5Alike)
{
    const Bytes b = Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"R");
        w.Set(7u, L"a");
        w.Set(8L, L"b");
        w.Set(L"t", L"c");
        w.LevelEnd();
    });
    CLxLiteVariantR r;
    Load(r, b);
    ASSERT_EQ(r.LevelBegin(L"R", nullptr), 0);
    int i = 0;
    // Item a is stored as uint32 and requested as int32. The last argument is the size of the
    // destination in bytes.
    EXPECT_EQ(r.Read(eLvInt32, L"a", &i, 4), 0);
    EXPECT_EQ(i, 7);
    unsigned long u = 0;
    EXPECT_EQ(r.Read(eLvUInt64, L"b", &u, 8), 0);
    EXPECT_EQ(u, 8u);
    // A double is as wide as the stored int64, but the kinds are not interchangeable, so equal
    // size is not enough.
    EXPECT_EQ(r.Read(eLvDouble, L"b", &u, 8), -9);
    const void* text = nullptr;
    EXPECT_EQ(r.Read(eLvString, L"c", &text, 0), 0); // another size: the text's address
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(static_cast<const unsigned char*>(text)[0], 't');
}

TEST(LiteVariantReader, CompressedRecordReadsLikeItsPlainForm)
{
    const Bytes z = Compressed(kWorkedExample);
    // The last eight of these twelve header bytes hold the plain size, low byte first: 18 for the
    // header of R, 10 for x, 7 for b and 16 for the index make 51.
    ASSERT_EQ(Bytes(z.begin(), z.begin() + 12), (Bytes{0x4C, 0x56, 0x30, 0x5A, 51, 0, 0, 0, 0, 0, 0, 0}));

    CLxLiteVariantR r;
    Load(r, z);
    EXPECT_EQ(r.GetCurrentType(), eLvLevel); // the first look expands it
    // Expansion replaces the reader's own bytes, so from here on offsets refer to the plain
    // record.
    EXPECT_EQ(BytesOf(r), kWorkedExample);
    EXPECT_EQ(r.Get(L"\\R\\x", 0), 5);

    // Any first contact expands: a named lookup, IsNextValue, the name.
    CLxLiteVariantR byLevel;
    Load(byLevel, z);
    EXPECT_EQ(byLevel.LevelBegin(L"R", nullptr), 0);
    EXPECT_EQ(byLevel.Get(L"b", false), true);
    CLxLiteVariantR byName;
    Load(byName, z);
    EXPECT_EQ(NameOf(byName), L"R");
    CLxLiteVariantR byNext;
    Load(byNext, z);
    EXPECT_TRUE(byNext.IsNextValue());
    EXPECT_EQ(BytesOf(byNext), kWorkedExample);
}

TEST(LiteVariantReader, IsNextValueNeedsFiveBytes)
{
    struct Row
    {
        Bytes record;
        unsigned long at;
        bool next;
    };
    // Only the bytes left from the current offset are counted; whether the item fits in them is
    // not looked at. The fourth row shows this: its second int has 5 of its 6 bytes, and the
    // answer is still true.
    const Row rows[] = {
        {{0x01, 0x00, 0x01}, 0, false},                         // 3 bytes: nothing, even at the top
        {{0x02, 0x00, 1, 0, 0, 0}, 0, true},                    // 6 bytes
        {{0x02, 0x00, 1, 0, 0, 0, 0x01, 0x00, 0x01}, 6, false}, // 3 left
        {{0x02, 0x00, 1, 0, 0, 0, 0x02, 0x00, 1, 0, 0}, 6, true},  // 5 left
        {{}, 0, false},
    };
    for (const Row& row : rows) {
        CLxLiteVariantR r;
        Load(r, row.record);
        // The offset is set directly, without walking there, so a row can put the reader in front
        // of an incomplete item.
        r.SetCurrentOffset(row.at);
        EXPECT_EQ(r.IsNextValue(), row.next) << row.record.size() << " at " << row.at;
    }
    // NextValue stops there too: the trailing short item is not reached.
    CLxLiteVariantR r;
    Load(r, Bytes{0x02, 0x00, 1, 0, 0, 0, 0x01, 0x00, 0x01});
    // The first step crosses the unnamed int, which is tag 1 + name length 1 + value 4 = 6 bytes,
    // and lands at 6 with three bytes left.
    EXPECT_EQ(r.NextValue(), 0);
    EXPECT_EQ(r.NextValue(), -9);
    EXPECT_EQ(r.GetCurrentOffset(), 6u);
}

TEST(LiteVariantReader, LevelEndAtTheTopLevelChangesNothing)
{
    CLxLiteVariantR r;
    Load(r, kWorkedExample);
    EXPECT_EQ(r.LevelEnd(), -9);
    unsigned int count = 0;
    // After the refused LevelEnd the reader is still on R at offset 0, or it could not enter the
    // level here.
    EXPECT_EQ(r.CurrentLevelBegin(&count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(r.GetCurrentOffset(), 18u);
}

TEST(LiteVariantReader, WalkEntersLeavesAndContinuesAfterALevel)
{
    CLxLiteVariantR r;
    Load(r, NestedRecord());
    std::wstring walk;
    // A depth-first walk in written order, names only.
    std::function<void()> visit = [&]() {
        while (r.IsNextValue()) {
            walk += NameOf(r) + L";";
            if (r.GetCurrentType() == eLvLevel) {
                // A failed ASSERT_EQ returns from the current call of visit only. The outer calls
                // carry on, and the walk string then fails the final comparison.
                ASSERT_EQ(r.CurrentLevelBegin(nullptr), 0);
                walk += L"{";
                visit();
                walk += L"}";
                const unsigned long before = r.GetCurrentOffset();
                // LevelEnd goes back to the start of the level just left, 28 for S, not to the
                // place after it. The NextValue below then steps over the whole level to the next
                // sibling.
                ASSERT_EQ(r.LevelEnd(), 0);
                EXPECT_LT(r.GetCurrentOffset(), before);
                EXPECT_EQ(r.GetCurrentType(), eLvLevel); // back on the level item
            }
            if (r.NextValue() != 0)
                break;
        }
    };
    visit();
    // In this text last follows the closing brace of S, and top follows that of R. A walk that
    // lost its level on the way out would misplace one of them.
    EXPECT_EQ(walk, L"R;{x;S;{y;z;}last;}top;");
}

TEST(LiteVariantReader, FirstValueGoesToTheFirstItemOfTheLevel)
{
    CLxLiteVariantR r;
    Load(r, NestedRecord());
    // One call with a path enters both levels, so the first item of the current level is y and not
    // x.
    ASSERT_EQ(r.LevelBegin(L"\\R\\S", nullptr), 0);
    EXPECT_EQ(r.NextValue(), 0);
    EXPECT_EQ(NameOf(r), L"z");
    EXPECT_EQ(r.FirstValue(), 0);
    EXPECT_EQ(NameOf(r), L"y");
    r.Reset();
    // Offset 9 is inside R's header and starts no item. FirstValue still works, because at the top
    // the first item is at 0 wherever the reader stands.
    r.SetCurrentOffset(9);
    EXPECT_EQ(r.FirstValue(), 0);
    EXPECT_EQ(r.GetCurrentOffset(), 0u);
}

TEST(LiteVariantReader, AbsolutePathsStartAtTheTopAndStayInTheParent)
{
    CLxLiteVariantR r;
    Load(r, NestedRecord());
    struct Row
    {
        const wchar_t* path;
        bool found;
    };
    // A name is looked for in the level its path leads to and nowhere further out, so x is missed
    // under S although R has one. A name with an inner backslash but no leading one is not
    // followed as a path from the top.
    const Row rows[] = {
        {L"\\R\\S\\y", true}, {L"\\R\\x", true}, {L"\\R\\S\\x", false},
        {L"\\top", false}, // the top level has no index: only the item at offset 0 is tried
        {L"\\Q\\x", false},   {L"\\R\\S", true}, {L"S\\y", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(r.IsValueSet(row.path), row.found) << row.path;
    // A lookup by path leaves the reader inside the level that holds the item, which is why plain
    // names work after it.
    EXPECT_TRUE(r.Get(L"\\R\\S\\y", false));
    EXPECT_EQ(r.Get(L"z", static_cast<const char16_t*>(nullptr)) != nullptr, true); // now inside S
    EXPECT_EQ(r.Get(L"\\R\\last", 0UL), 9UL);
    EXPECT_EQ(r.Get(L"x", 0), 5); // inside R
}

TEST(LiteVariantReader, EmptyPathPartMakesTheRestTheKey)
{
    const Bytes b = Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"R");
        w.Set(1, L"\\b");
        w.Set(2, L"b");
        w.LevelEnd();
    });
    CLxLiteVariantR r;
    Load(r, b);
    EXPECT_EQ(r.Get(L"\\R\\\\b", 0), 1); // key \b in level R
    EXPECT_EQ(r.Get(L"\\R\\b", 0), 2);
}

TEST(LiteVariantReader, UnnamedItemsAndTheEndHaveEmptyNames)
{
    // A null name stores a name length of 0 and no name bytes, which makes the first item 6 bytes
    // long.
    const Bytes b = Written([](CLxLiteVariantW& w) {
        w.Set(1, nullptr);
        w.Set(2, L"two");
    });
    CLxLiteVariantR r;
    Load(r, b);
    EXPECT_EQ(NameOf(r), L"");
    EXPECT_EQ(r.Get(L"", 0), 1); // an empty key finds the unnamed item
    EXPECT_EQ(NameOf(r), L"two");
    wchar_t buffer[8];
    // The filler shows that the closing 0 is written by the call and was not already in the
    // buffer.
    wmemset(buffer, L'#', 8);
    EXPECT_EQ(r.GetCurrentName(buffer, 2), 0); // "tw", then a 0 at min(2, n)
    EXPECT_EQ(std::wstring(buffer), L"tw");
    // The count leaves out the closing 0, so a caller needs room for one more character: 7 is the
    // largest count for this array of 8.
    EXPECT_EQ(r.GetCurrentName(buffer, 7), 0);
    EXPECT_EQ(std::wstring(buffer), L"two");
    EXPECT_EQ(r.GetCurrentName(nullptr, 7), -9);
    EXPECT_EQ(r.GetCurrentName(buffer, 0), -9);
    r.SetCurrentOffset(b.size());
    EXPECT_EQ(NameOf(r), L"");
    EXPECT_EQ(r.GetCurrentName(buffer, 7), -9);
    EXPECT_EQ(r.GetCurrentType(), eLvNone);
}

TEST(LiteVariantReader, ExtractCurrentOfALevelWalksLikeTheLevel)
{
    CLxLiteVariantR r;
    Load(r, NestedRecord());
    ASSERT_EQ(r.LevelBegin(L"R", nullptr), 0);
    r.NextValue(); // on S
    // S starts at 28, and extracting it must leave the source there.
    const unsigned long at = r.GetCurrentOffset();
    CLxLiteVariantR s;
    Load(s, kWorkedExample);
    ASSERT_EQ(s.LevelBegin(L"R", nullptr), 0); // the target's own state goes
    // The offsets stored in a level count from its own start, so the bytes of S remain valid when
    // they become a record beginning at 0.
    ASSERT_EQ(r.ExtractCurrent(s), 0);
    EXPECT_EQ(r.GetCurrentOffset(), at);
    EXPECT_EQ(r.Get(L"x", 0), 5); // the source is still inside R
    EXPECT_EQ(s.GetCurrentOffset(), 0u);
    EXPECT_EQ(s.LevelEnd(), -9); // top level
    // S is now the top item, so paths in the extracted record begin with S and not with R.
    EXPECT_TRUE(s.Get(L"\\S\\y", false));
    CLxStringW z;
    EXPECT_EQ(std::wstring(s.GetCLxStringW(z, L"z", L"").GetString()), L"t");

    // Extract by name moves the source past the item.
    CLxLiteVariantR t;
    // The copy is x's whole item, header included, so it can be read as a record of its own.
    ASSERT_EQ(r.Extract(L"\\R\\x", t), 0);
    EXPECT_EQ(BytesOf(t), (Bytes{0x02, 0x02, 0x78, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}));
    EXPECT_EQ(NameOf(r), L"S");
    EXPECT_EQ(r.Extract(L"missing", t), -9);
    // At the end of the record there is no item to extract.
    r.SetCurrentOffset(r.GetSize());
    EXPECT_EQ(r.ExtractCurrent(t), -9);
}

TEST(LiteVariantReader, Lv31RecordReadsLikeTheCurrentLayout)
{
    const Bytes current = NestedRecord();
    Bytes old = current;
    // R starts at 0, where absolute and relative offsets are equal. Those of S grow by 28, the
    // place where S starts.
    ToLv31(old, 0);
    ASSERT_NE(old, current); // S's offsets differ once absolute

    CLxLiteVariantR r;
    Load(r, old);
    // Asking for the type does not convert, so the old tag is still visible here.
    EXPECT_EQ(r.GetCurrentType(), eLvLevelV31);
    unsigned int count = 0;
    ASSERT_EQ(r.LevelBegin(L"R", &count), 0); // converted on entry
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(r.Get(L"x", 0), 5);
    EXPECT_TRUE(r.Get(L"\\R\\S\\y", false));
    EXPECT_EQ(r.Get(L"\\R\\last", 0UL), 9UL);
    // Entering R converted the levels nested in it as well, so the whole buffer now equals the
    // current layout.
    EXPECT_EQ(BytesOf(r), current);
    r.Reset();
    EXPECT_EQ(r.NextValue(), 0);
    EXPECT_EQ(r.Get(L"top", 0), 7);

    // Skipping converts too.
    CLxLiteVariantR skip;
    Load(skip, old);
    EXPECT_EQ(skip.NextValue(), 0);
    EXPECT_EQ(NameOf(skip), L"top");
    EXPECT_EQ(BytesOf(skip), current);
}

TEST(LiteVariantReader, Lv31LevelAwayFromOffsetZeroIsNotConverted)
{
    // A top-level int first, then an LV 3.1 level: the conversion starts at
    // offset 0 only, so the level cannot be entered or skipped.
    Bytes level = kWorkedExample;
    Bytes b = {0x02, 0x00, 1, 0, 0, 0};
    for (std::size_t i = 0; i < 2; ++i) // absolute offsets: + 6
        PutU64(level, kExampleFirstEntryAt + 8 * i, GetU64(level, kExampleFirstEntryAt + 8 * i) + 6);
    PutU64(level, kExampleIndexOffsetAt, 35 + 6);
    // Tag 10 marks a level of the old layout; the current one uses 11.
    level[0] = 10;
    b.insert(b.end(), level.begin(), level.end());
    CLxLiteVariantR r;
    Load(r, b);
    EXPECT_EQ(r.NextValue(), 0);
    EXPECT_EQ(r.GetCurrentType(), eLvLevelV31);
    EXPECT_EQ(r.CurrentLevelBegin(nullptr), -9);
    EXPECT_EQ(r.NextValue(), -9);
    // The two refusals leave the bytes as they were, with no half-converted level.
    EXPECT_EQ(BytesOf(r), b);
}

TEST(LiteVariantReader, CopiesKeepBytesDepthAndStack)
{
    CLxLiteVariantR r;
    Load(r, NestedRecord());
    ASSERT_EQ(r.LevelBegin(L"\\R\\S", nullptr), 0);
    CLxLiteVariantR copy(r);
    EXPECT_EQ(BytesOf(copy), BytesOf(r));
    // The copy takes over the open levels but not the position. FirstValue is needed before
    // reading, since offset 0 is not an item of S.
    EXPECT_EQ(copy.GetCurrentOffset(), 0u);
    EXPECT_EQ(copy.FirstValue(), 0); // inside S, like the source
    EXPECT_EQ(NameOf(copy), L"y");
    CLxLiteVariantR assigned;
    assigned = r;
    EXPECT_EQ(assigned.FirstValue(), 0);
    EXPECT_EQ(NameOf(assigned), L"y");
    // Two levels can be left and a third cannot, so the assigned reader took over the full depth.
    EXPECT_EQ(assigned.LevelEnd(), 0);
    EXPECT_EQ(assigned.LevelEnd(), 0);
    EXPECT_EQ(assigned.LevelEnd(), -9);
}

TEST(LiteVariantReader, SetPointerClearAndReset)
{
    CLxLiteVariantR r;
    Load(r, kWorkedExample);
    ASSERT_EQ(r.LevelBegin(L"R", nullptr), 0);
    EXPECT_EQ(r.Reset(), 0);
    // Reset goes back to the start and leaves all open levels, but keeps the record.
    EXPECT_EQ(r.GetCurrentOffset(), 0u);
    EXPECT_EQ(r.LevelEnd(), -9);
    EXPECT_EQ(BytesOf(r), kWorkedExample);

    void* block = CLxAlloc::Alloc(0, 64, 16);
    std::memcpy(block, kEmptyLevelA.data(), kEmptyLevelA.size());
    // R is entered again so that the failing LevelEnd after SetPointer shows that the open levels
    // were dropped along with the old record.
    ASSERT_EQ(r.LevelBegin(L"R", nullptr), 0);
    // The bytes in use and the size of the block are passed separately, as the record need not
    // fill its block.
    EXPECT_EQ(r.SetPointer(block, kEmptyLevelA.size(), 64), 0);
    EXPECT_EQ(BytesOf(r), kEmptyLevelA);
    EXPECT_EQ(r.LevelEnd(), -9);
    // Starting from 9 shows that the 0 is written by the call.
    unsigned int count = 9;
    EXPECT_EQ(r.LevelBegin(L"A", &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(r.IsNextValue()); // an empty level

    // After Clear the reader behaves like one that never had a record: no data, no type and no
    // level to enter or leave.
    EXPECT_EQ(r.Clear(), 0);
    EXPECT_EQ(r.GetData(), nullptr);
    EXPECT_EQ(r.LevelEnd(), -9);
    EXPECT_EQ(r.GetCurrentType(), eLvNone);
    EXPECT_EQ(r.CurrentLevelBegin(nullptr), -9);
}

TEST(LiteVariantReader, NullNamesRaiseTheStandardLibrarysError)
{
    CLxLiteVariantR r;
    Load(r, kWorkedExample);
    unsigned long offset = 0;
    // libstdc++ throws std::logic_error when a std::wstring is built from a null pointer. The
    // expectation depends on that library.
    EXPECT_THROW(r.Find(nullptr, offset), std::logic_error);
    EXPECT_THROW(r.Get(nullptr, 0), std::logic_error);
    CLxStringW s;
    // Here the name is valid and the null is the default text.
    EXPECT_THROW(r.GetCLxStringW(s, L"x", nullptr), std::logic_error);
}

TEST(LiteVariantReader, KeysWithoutAUtf16FormAreNotFound)
{
    CLxLiteVariantR r;
    Load(r, kWorkedExample);
    ASSERT_EQ(r.LevelBegin(L"R", nullptr), 0);
    // The last Unicode code point is 0x10FFFF, so this value has no UTF-16 form. It takes a 32-bit
    // wchar_t to hold it.
    const wchar_t bad[] = {wchar_t(0x110000), 0};
    unsigned long offset = 7;
    EXPECT_EQ(r.Find(bad, offset), -9);
    EXPECT_EQ(offset, 7u);
}

TEST(LiteVariantReader, BinarySearchFindsEveryNameAmongManyAndDuplicates)
{
    const Bytes b = Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"R");
        // 7 and 37 have no common factor, so i * 7 % 37 gives each number from 0 to 36 once, out
        // of order: k0, k7, k14 and so on. Written order then differs from the sorted order of the
        // index.
        for (int i = 0; i < 37; ++i)
            w.Set(i, (L"k" + std::to_wstring(i * 7 % 37)).c_str());
        w.Set(100, L"dup");
        w.Set(101, L"dup");
        w.LevelEnd();
    });
    CLxLiteVariantR r;
    Load(r, b);
    ASSERT_EQ(r.LevelBegin(L"R", nullptr), 0);
    // Going downwards keeps the wanted item from being the one right after the last hit, where the
    // reader was left.
    for (int i = 36; i >= 0; --i) {
        r.FirstValue(); // the quick test must not be what finds it
        // No stored value is negative, so -1 can only mean that the name was not found.
        const int v = r.Get((L"k" + std::to_wstring(i * 7 % 37)).c_str(), -1);
        EXPECT_EQ(v, i);
    }
    r.FirstValue();
    const int dup = r.Get(L"dup", -1);
    // A binary search may land on either of two equal names, so no order is promised between them.
    EXPECT_TRUE(dup == 100 || dup == 101);
    r.FirstValue();
    // These names fall before all stored ones, after them and in between. Some are the beginning
    // of a stored name and some extend one, which a comparison of unequal lengths has to tell
    // apart.
    for (const wchar_t* missing : {L"", L"a", L"k", L"k100", L"zz", L"du", L"dupe"})
        EXPECT_EQ(r.Get(missing, -1), -1) << missing;
}
