// The string tokenizer and the string utilities: fields between delimiters,
// the hand-written UTF-8 codec, number parsing and the wide-text helpers.
#include "legacy/LxStringTokenizer.h"
#include "legacy/LxStringUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ZovLegacy;

namespace {

// Takes the length from GetLength rather than from the terminator, so a wrong stored length or a
// zero inside the text shows up in the comparison.
std::wstring W(const CLxStringW& s)
{
    return std::wstring(s.GetString(), s.GetLength());
}

// The byte counterpart of W. Using the stored length means that extra bytes after a terminator
// would make the codec checks fail.
std::string Bytes(const CLxStringA& s)
{
    return std::string(s.GetString(), s.GetLength());
}

} // namespace

TEST(CLxStringTokenizer, FieldsBetweenDelimitersIncludingEmptyOnes)
{
    struct Row
    {
        const wchar_t* text;
        // A set of single characters, not a sequence: "; " splits "x;y z" at the semicolon and at
        // the space. An empty set leaves the whole text as one field.
        const wchar_t* delimiters;
        // One more than the number of delimiters found, except that an empty text has no fields:
        // "a,,b" gives 3, "," gives 2 and "" gives 0.
        unsigned long size;
        std::vector<std::wstring> next; // GetNextToken until HasMoreTokens is false
        std::vector<std::wstring> byIndex; // GetToken(0), GetToken(1), ...
    };
    const Row rows[] = {
        {L"a,,b", L",", 3, {L"a", L"", L"b"}, {L"a", L"", L"b", L""}},
        // A trailing delimiter: the empty last field is reachable by index
        // only, since the position is then at the end of the text.
        {L"a,", L",", 2, {L"a"}, {L"a", L"", L""}},
        {L"", L",", 0, {}, {L""}},
        {L"x;y z", L"; ", 3, {L"x", L"y", L"z"}, {L"x", L"y", L"z", L""}},
        {L"abc", L"", 1, {L"abc"}, {L"abc", L""}},
        {L",", L",", 2, {L""}, {L"", L"", L""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "text " << std::string(row.text, row.text + std::wcslen(row.text)));
        CLxStringTokenizer tokenizer(row.text, row.delimiters);
        EXPECT_EQ(tokenizer.Size(), row.size);
        EXPECT_EQ(tokenizer.GetPosition(), 0u);
        std::vector<std::wstring> next;
        // The limit of 10 is above the field count of each row, so a position that fails to
        // advance ends in a mismatch instead of an endless loop.
        while (tokenizer.HasMoreTokens() && next.size() < 10)
            next.push_back(W(tokenizer.GetNextToken()));
        EXPECT_EQ(next, row.next);
        EXPECT_EQ(tokenizer.GetPosition(), std::wcslen(row.text));
        // Runs after the walk has used up the text, so these lookups must count from the start.
        // The last entry of each row lies past the final field and expects empty text.
        for (std::size_t i = 0; i < row.byIndex.size(); ++i)
            EXPECT_EQ(W(tokenizer.GetToken(static_cast<int>(i))), row.byIndex[i]) << "index " << i;
        EXPECT_EQ(W(tokenizer.GetToken(-1)), L"");
    }
}

TEST(CLxStringTokenizer, GetTokenNeitherUsesNorMovesThePosition)
{
    CLxStringTokenizer tokenizer(L"a,b,c", L",");
    EXPECT_EQ(W(tokenizer.GetNextToken()), L"a");
    // The position is a character offset just past the delimiter: "a" and its comma take offsets 0
    // and 1, so the next field starts at 2.
    EXPECT_EQ(tokenizer.GetPosition(), 2u);
    EXPECT_EQ(W(tokenizer.GetToken(0)), L"a");
    EXPECT_EQ(W(tokenizer.GetToken(2)), L"c");
    EXPECT_EQ(tokenizer.GetPosition(), 2u);
    EXPECT_EQ(W(tokenizer.GetNextToken()), L"b");
}

TEST(CLxStringUtils, WtoUTF8EncodesEachCodePoint)
{
    struct Row
    {
        // Each code point sits in one wchar_t, so the rows above 0xFFFF need a 32-bit wchar_t. For
        // 0xE9, binary 11 101001, the upper bits go into C3 and the lower six into A9.
        std::wstring text;
        std::string bytes;
        // False once a value above 0x10FFFF or below zero occurs. The conversion still runs to the
        // end: 'a', 0x110000, 'b' gives "a!b".
        bool ok;
    };
    const Row rows[] = {
        {L"A", "A", true},
        {std::wstring(1, wchar_t(0xE9)), "\xC3\xA9", true},
        {std::wstring(1, wchar_t(0x20AC)), "\xE2\x82\xAC", true},
        {std::wstring(1, wchar_t(0x1F600)), "\xF0\x9F\x98\x80", true},
        {std::wstring(1, wchar_t(0x10FFFF)), "\xF4\x8F\xBF\xBF", true},
        {std::wstring(1, wchar_t(0xD800)), "\xED\xA0\x80", true}, // surrogates encode like any value
        {std::wstring(1, wchar_t(0x110000)), "!", false},
        {std::wstring{L'a', wchar_t(0x110000), L'b'}, "a!b", false},
        // A negative value is no code point: one byte, its low byte.
        {std::wstring{wchar_t(-2), L'x'}, "\xFEx", false},
        {L"", "", true},
    };
    for (const Row& row : rows) {
        // Starts non-empty so that the empty row proves the output is replaced, not appended to or
        // left alone.
        CLxStringA out("stale");
        EXPECT_EQ(CLxStringUtils::WtoUTF8(row.text.c_str(), out), row.ok) << row.bytes;
        EXPECT_EQ(Bytes(out), row.bytes);
    }
}

TEST(CLxStringUtils, UTF8toWDecodesAndFlagsStrayContinuationBytes)
{
    struct Row
    {
        std::string bytes;
        std::wstring text;
        // A stray continuation byte is dropped and turns the result false, but decoding goes on:
        // "a", A9, "b" gives "ab". Callers get usable text along with the false result.
        bool ok;
    };
    const Row rows[] = {
        {"\xC3\xA9", std::wstring(1, wchar_t(0xE9)), true},
        {"\xE2\x82\xAC", std::wstring(1, wchar_t(0x20AC)), true},
        {"\xF0\x9F\x98\x80x", std::wstring{wchar_t(0x1F600), L'x'}, true},
        {"\xA9", L"", false},
        {"a\xA9" "b", L"ab", false},
        {"\xF8\xFF" "a", L"a", true}, // bytes F8 to FF change nothing
        {"", L"", true},
    };
    for (const Row& row : rows) {
        CLxStringW out(L"stale");
        EXPECT_EQ(CLxStringUtils::UTF8toW(row.bytes.c_str(), out), row.ok) << row.bytes;
        EXPECT_EQ(W(out), row.text) << row.bytes;
    }
}

TEST(CLxStringUtils, UTF8toWnReadsAtMostNBytes)
{
    CLxStringW out;
    EXPECT_TRUE(CLxStringUtils::UTF8toWn("ABC", out, 2));
    EXPECT_EQ(W(out), L"AB");
    out = L"stale";
    // A limit of zero is a success with empty output, so the old text must be gone.
    EXPECT_TRUE(CLxStringUtils::UTF8toWn("ABC", out, 0));
    EXPECT_EQ(W(out), L"");
    EXPECT_TRUE(CLxStringUtils::UTF8toWn("A\0BC", out, 4)); // stops at a zero
    EXPECT_EQ(W(out), L"A");
    // A sequence cut by n never leaves its partial bits in the text.
    CLxStringUtils::UTF8toWn("\xC3\xA9", out, 1);
    // Here n = 1 admits only the lead byte C3. The text is pinned, while the return value of the
    // cut call is deliberately not tested.
    EXPECT_EQ(W(out), L"");
}

TEST(CLxStringUtils, ToNumberReadsALeadingDecimal)
{
    struct Row
    {
        // Each call returns true, even for "abc" and "", so the result can't tell a caller whether
        // a number was found. A negative text read as unsigned wraps: -5 becomes 4294967296 - 5 =
        // 4294967291.
        const char* text;
        int narrowInt;      // ToNumber(CLxStringA, int&) from 77
        unsigned narrowUns; // ToNumber(CLxStringA, unsigned&) from 77
        int wideInt;        // ToNumber(CLxStringW, int&) from 77
        unsigned wideUns;   // ToNumber(CLxStringW, unsigned&) from 77
    };
    const Row rows[] = {
        {"12abc", 12, 12u, 12, 12u},
        {"abc", 0, 0u, 77, 77u}, // narrow forms store 0, wide forms leave out alone
        {"  -5", -5, 4294967291u, -5, 4294967291u},
        {"+7", 7, 7u, 7, 7u},
        {"", 0, 0u, 77, 77u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // No row parses to 77, so an output that was left alone can be told from one that was set
        // to 0.
        int i = 77;
        unsigned u = 77;
        EXPECT_TRUE(CLxStringUtils::ToNumber(CLxStringA(row.text), i));
        EXPECT_TRUE(CLxStringUtils::ToNumber(CLxStringA(row.text), u));
        EXPECT_EQ(i, row.narrowInt);
        EXPECT_EQ(u, row.narrowUns);
        // The narrow calls have overwritten both variables, and the wide rows that expect 77
        // depend on this reset.
        i = 77;
        u = 77;
        EXPECT_TRUE(CLxStringUtils::ToNumber(CLxStringW(row.text), i));
        EXPECT_TRUE(CLxStringUtils::ToNumber(CLxStringW(row.text), u));
        EXPECT_EQ(i, row.wideInt);
        EXPECT_EQ(u, row.wideUns);
    }
}

TEST(CLxStringUtils, WStringCopyAndLength)
{
    // The filler marks untouched cells. A limit of 3 writes three characters and a terminator into
    // cells 0 to 3, so a destination needs room for one more than the limit.
    wchar_t dst[8];
    std::fill(std::begin(dst), std::end(dst), L'#');
    CLxStringUtils::WStringCopy(dst, L"abcde", 3);
    EXPECT_EQ(std::wstring(dst), L"abc");
    EXPECT_EQ(dst[4], L'#'); // nothing written past the terminator
    // When the source is shorter than the limit, its own terminator ends the copy.
    CLxStringUtils::WStringCopy(dst, L"ab", 5);
    EXPECT_EQ(std::wstring(dst), L"ab");
    EXPECT_EQ(CLxStringUtils::GetWStringLen(L""), 0u);
    EXPECT_EQ(CLxStringUtils::GetWStringLen(nullptr), 0u);
    EXPECT_EQ(CLxStringUtils::GetWStringLen(L"abc"), 3u);
}
