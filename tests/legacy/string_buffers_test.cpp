// Shared buffers, copy-on-write sharing, the append primitive and the
// conversions of the legacy strings.

#include "legacy/CLxStrBuffA.h"
#include "legacy/CLxStrBuffW.h"
#include "string_test_support.h"

#include <cstring>
#include <cwchar>
#include <stdexcept>

using namespace ZovLegacy;
using ZovLegacyTest::Form;
using ZovLegacyTest::Make;

// Checks how the legacy strings hold their text: block sizes, blocks shared between copies,
// appending, and conversion between UTF-8 and wide text. The typed cases run once per string form;
// Form and Make build the input from plain literals and U8 reads the result back as UTF-8, so one
// expected value serves both. Sharing is observed by comparing the pointers from GetString(). The
// plain cases at the end name the narrow or the wide class directly, because there the two
// convert, return or append differently.
template <class S>
class StringBuffers : public ::testing::Test
{
};
TYPED_TEST_SUITE(StringBuffers, ZovLegacyTest::BothForms, ZovLegacyTest::FormNames);

TYPED_TEST(StringBuffers, DefaultStringIsEmptyWithCapacity15AndSharesOneText)
{
    TypeParam a, b;
    EXPECT_EQ(a.GetLength(), 0u);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetBufferLength(), 15u);
    EXPECT_EQ(a.GetString()[0], 0);
    EXPECT_EQ(a.GetString(), b.GetString());
    // The UL suffix selects the capacity constructor; a plain 0 could convert to a null text
    // pointer just as well.
    TypeParam zeroCapacity(0UL);
    EXPECT_EQ(zeroCapacity.GetString(), a.GetString());
}

TYPED_TEST(StringBuffers, CapacitiesAreOneLessThanAPowerOfTwo)
{
    const struct
    {
        unsigned long requested;
        unsigned long capacity;
    } rows[] = {{1, 15}, {15, 15}, {16, 31}, {100, 127}, {127, 127}, {128, 255}};
    for (const auto& r : rows) {
        TypeParam s(r.requested);
        EXPECT_EQ(s.GetBufferLength(), r.capacity) << r.requested;
        EXPECT_EQ(s.GetLength(), 0u);
    }
}

TYPED_TEST(StringBuffers, AppendingPastCapacityDoublesTheBlock)
{
    TypeParam s = Make<TypeParam>("abcdefghijklmno");
    ASSERT_EQ(s.GetLength(), 15u);
    ASSERT_EQ(s.GetBufferLength(), 15u);
    // The sixteenth character needs 17 units with its terminator, so the block goes from 16 to 32
    // units.
    s += Form<TypeParam>::T("p").c_str();
    EXPECT_EQ(s.GetBufferLength(), 31u);
    EXPECT_EQ(Form<TypeParam>::U8(s), "abcdefghijklmnop");
}

TYPED_TEST(StringBuffers, ChangingACopyLeavesTheSourceUntouched)
{
    TypeParam source(100UL);
    source += Form<TypeParam>::T("shared").c_str();
    const auto* sourceText = source.GetString();
    TypeParam copy(source);
    EXPECT_EQ(copy.GetString(), sourceText); // shared, not copied
    // The block has room for 127 characters, so only the sharing, not a lack of space, can force
    // the copy onto a new block here.
    copy += Form<TypeParam>::T("!").c_str();
    EXPECT_EQ(source.GetString(), sourceText);
    EXPECT_EQ(Form<TypeParam>::U8(source), "shared");
    EXPECT_EQ(Form<TypeParam>::U8(copy), "shared!");
    EXPECT_NE(copy.GetString(), sourceText);
    // The detached block keeps the capacity of 127 instead of shrinking to the seven characters in
    // use.
    EXPECT_EQ(copy.GetBufferLength(), source.GetBufferLength());
}

TYPED_TEST(StringBuffers, AssignmentSharesAndSelfAssignmentChangesNothing)
{
    TypeParam a = Make<TypeParam>("abc");
    TypeParam b;
    b = a;
    EXPECT_EQ(b.GetString(), a.GetString());
    const auto* text = a.GetString();
    a = a;
    EXPECT_EQ(a.GetString(), text);
    // The argument points into the string's own block, so releasing that block before reading the
    // text would read freed memory.
    a = a.GetString();
    EXPECT_EQ(a.GetString(), text);
    EXPECT_EQ(Form<TypeParam>::U8(a), "abc");
}

TYPED_TEST(StringBuffers, AppendingAStringToItselfDoublesIt)
{
    TypeParam s = Make<TypeParam>("abc");
    // Six characters fit the capacity of 15, so the block need not move. A copy that looked for
    // the terminator while writing would overwrite it with the first appended character and run
    // on.
    s += s;
    EXPECT_EQ(Form<TypeParam>::U8(s), "abcabc");
}

TYPED_TEST(StringBuffers, AddCharsStopsAtCountOrFirstZero)
{
    const struct
    {
        const char* text;
        // A negative count means up to the terminator. A count beyond the text stops at its zero,
        // so 10 on "abc" appends three characters.
        int count;
        const char* result;
    } rows[] = {
        {"abc", 10, "abc"}, {"abc", 2, "ab"}, {"abc", 0, ""}, {"abc", -1, "abc"}, {"", 5, ""}, {"", -1, ""},
    };
    for (const auto& r : rows) {
        TypeParam s = Make<TypeParam>("x");
        s.AddChars(Form<TypeParam>::T(r.text).c_str(), r.count);
        EXPECT_EQ(Form<TypeParam>::U8(s), std::string("x") + r.result) << r.text << " " << r.count;
    }
    TypeParam s = Make<TypeParam>("x");
    s.AddChars(nullptr, -1);
    EXPECT_EQ(Form<TypeParam>::U8(s), "x");
    // The text need not be terminated within count characters.
    const typename Form<TypeParam>::Ch unterminated[3] = {'p', 'q', 'r'};
    s.AddChars(unterminated, 2);
    EXPECT_EQ(Form<TypeParam>::U8(s), "xpq");
}

TYPED_TEST(StringBuffers, ConcatCharsAppendsExactlyN)
{
    TypeParam s = Make<TypeParam>("a");
    const typename Form<TypeParam>::Ch chars[4] = {'b', 'c', 'd', 'e'};
    // The array has no terminator and holds one character more than requested, so a copy that
    // searched for a zero would show in the result.
    s.concat_chars(chars, 3);
    EXPECT_EQ(Form<TypeParam>::U8(s), "abcd");
    EXPECT_EQ(s.GetLength(), 4u);
}

TYPED_TEST(StringBuffers, EmptyKeepsCapacityAndResetTakesAPrivateBuffer)
{
    TypeParam s(100UL);
    s += Form<TypeParam>::T("text").c_str();
    s.Empty();
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(s.GetBufferLength(), 127u);
    // Unlike Empty, Reset gives up the large block. The new one has the default capacity but
    // belongs to this string alone, hence the differing pointer below.
    s.Reset();
    TypeParam other;
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetBufferLength(), 15u);
    EXPECT_NE(s.GetString(), other.GetString());
}

TYPED_TEST(StringBuffers, PreallocateReservesWithoutChangingText)
{
    TypeParam s = Make<TypeParam>("abc");
    TypeParam copy(s);
    // Both strings share one block at this point, so reserving must detach s first; the copy keeps
    // its capacity of 15.
    s.Preallocate(200);
    EXPECT_EQ(s.GetBufferLength(), 255u);
    EXPECT_EQ(Form<TypeParam>::U8(s), "abc");
    EXPECT_EQ(copy.GetBufferLength(), 15u);
}

TYPED_TEST(StringBuffers, NullTextCountsAsEmpty)
{
    using Ch = typename Form<TypeParam>::Ch;
    // The cast names the overload, as a bare nullptr would fit both the narrow and the wide text
    // pointer.
    TypeParam s(static_cast<const Ch*>(nullptr));
    EXPECT_TRUE(s.IsEmpty());
    s = Make<TypeParam>("abc");
    s = static_cast<const Ch*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(StringBuffers, BufferReservesInPowersOfTwoAndClones)
{
    SLxStrBuffW b;
    EXPECT_EQ(b.uiLength, 0u);
    EXPECT_EQ(b.uiCapacity, 0u);
    EXPECT_EQ(b.iRefCount, 1);
    EXPECT_EQ(b.pData, nullptr);
    ASSERT_NE(b.Reserve(20), nullptr);
    EXPECT_EQ(b.uiCapacity, 31u);
    wcscpy(b.pData, L"hello");
    // Text written straight into pData does not update the length, so the caller sets it before
    // cloning.
    b.uiLength = 5;
    SLxStrBuffW* clone = b.CloneContent();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->iRefCount, 1);
    EXPECT_EQ(clone->uiLength, 5u);
    EXPECT_EQ(clone->uiCapacity, 31u);
    EXPECT_STREQ(clone->pData, L"hello");
    // The clone starts with its own reference count of 1 and its own text, so it is deleted
    // independently of b.
    delete clone;
    b.Free();
    EXPECT_EQ(b.pData, nullptr);
    EXPECT_EQ(b.uiCapacity, 0u);

    SLxStrBuffA a(14);
    EXPECT_EQ(a.uiCapacity, 15u);
    EXPECT_EQ(a.pData[0], 0);
}

// ---- conversions ----

TEST(StringConversionsOfLegacyStrings, FormsConvertThroughUtf8)
{
    // Ten UTF-8 bytes: two for each accented letter, one each for the t and the space, four for
    // the last character.
    const CLxStringW w("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(std::wstring(w.GetString()), std::wstring(L"\u00e9t\u00e9 \U0001F600"));
    EXPECT_EQ(w.GetUtf8(), "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
    const CLxStringA a(L"\u00e9");
    EXPECT_STREQ(a.GetString(), "\xC3\xA9");
    EXPECT_STREQ(CLxStringA::Utf8FromUtf16(L"\U0001F600").GetString(), "\xF0\x9F\x98\x80");

    CLxStringW w2 = L"x";
    w2 += "\xC3\xA9";
    w2.AddChar('y');
    EXPECT_STREQ(w2.GetString(), L"x\u00e9y");
    CLxStringA a2 = "x";
    a2 += L"\u00e9";
    // One wide character can add several bytes: this one grows the narrow string by two.
    a2.AddChar(L'\u00e9');
    EXPECT_STREQ(a2.GetString(), "x\xC3\xA9\xC3\xA9");
}

TEST(StringConversionsOfLegacyStrings, RefusedTextRaisesAndLeavesTheStringAsItWas)
{
    CLxStringW w = L"keep";
    // The conversion has to succeed before the old text is given up, otherwise "keep" would be
    // lost when it throws.
    EXPECT_THROW(w = "\xFF", std::range_error);
    EXPECT_THROW(w += "\xFF", std::range_error);
    EXPECT_THROW(w.AddChar('\xE9'), std::range_error); // a lone byte >= 0x80 is not UTF-8
    EXPECT_STREQ(w.GetString(), L"keep");
    CLxStringA a = "keep";
    // One past 0x10FFFF, the last Unicode code point, so it has no UTF-8 form.
    const wchar_t bad[] = {0x110000, 0};
    EXPECT_THROW(a = bad, std::range_error);
    EXPECT_THROW(a += bad, std::range_error);
    EXPECT_STREQ(a.GetString(), "keep");
}

TEST(StringConversionsOfLegacyStrings, WideAssignmentFromStdWstringStopsAtEmbeddedZero)
{
    CLxStringW w;
    // The explicit count of 5 keeps the embedded zero in the std::wstring; without it the literal
    // would already end at "ab".
    w = std::wstring(L"ab\0cd", 5);
    EXPECT_EQ(w.GetLength(), 2u);
    EXPECT_STREQ(w.GetString(), L"ab");
}

TEST(StringConversionsOfLegacyStrings, ConvertToUnicodeMeasuresPadsAndCopies)
{
    // Measure, then the library's own pattern: count + 1 zeroed units.
    EXPECT_EQ(CLxStringW::convert_to_unicode("a\xC3\xA9", -1, nullptr, -1), 2);
    wchar_t out[6];
    // The filler shows exactly which units a call writes.
    wmemset(out, L'#', 6);
    EXPECT_EQ(CLxStringW::convert_to_unicode("ab", 0, out, 4), 2);
    EXPECT_EQ(std::wstring(out, 4), std::wstring(L"ab\0\0", 4)); // wcsncpy padding
    wmemset(out, L'#', 6);
    // The result is the full converted length even when only two units fit, so a result of dstLen
    // or more means that no terminator was written.
    EXPECT_EQ(CLxStringW::convert_to_unicode("abc", 0, out, 2), 3);
    EXPECT_EQ(std::wstring(out, 3), L"ab#"); // no terminator when the text fills dstLen
    wmemset(out, L'#', 6);
    EXPECT_EQ(CLxStringW::convert_to_unicode("ab", 0, out, 0), 2);
    EXPECT_EQ(out[0], L'#');

    // dstLen < 0: the wide class copies, the narrow class appends.
    wcscpy(out, L"xy");
    EXPECT_EQ(CLxStringW::convert_to_unicode("ab", 0, out, -1), 2);
    EXPECT_STREQ(out, L"ab");
    wcscpy(out, L"xy");
    // A negative dstLen gives no bound, so the caller must provide the room: "xyab" and its
    // terminator take five of the six units.
    EXPECT_EQ(CLxStringA::convert_to_unicode("ab", 0, out, -1), 2);
    EXPECT_STREQ(out, L"xyab");
}

TEST(StringConversionsOfLegacyStrings, ConvertToMbMeasuresPadsAndCopies)
{
    EXPECT_EQ(CLxStringW::convert_to_mb(L"a\u00e9", -1, nullptr, -1), 3);
    EXPECT_EQ(CLxStringA::convert_to_mb(L"a\u00e9", -1, nullptr, -1, true), 3);
    char out[8];
    memset(out, '#', sizeof out);
    EXPECT_EQ(CLxStringW::convert_to_mb(L"ab", 0, out, 4), 2);
    EXPECT_EQ(std::string(out, 4), std::string("ab\0\0", 4));
    memset(out, '#', sizeof out);
    // The buffer holds only filler and no zero, so this narrow call must copy to the start;
    // appending would have no end of text to find.
    EXPECT_EQ(CLxStringA::convert_to_mb(L"xy", 0, out, -1), 2);
    EXPECT_STREQ(out, "xy");
}

TEST(StringConversionsOfLegacyStrings, CopyToBufferCopiesWhatFitsWithATerminator)
{
    const CLxStringA a = "abcdef";
    char small[4], large[10];
    EXPECT_EQ(a.CopyToBufferA(small, 4), 3);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(a.CopyToBufferA(large, 10), 6);
    EXPECT_STREQ(large, "abcdef");
    wchar_t wsmall[4];
    // The size counts wide characters, not bytes, and includes the terminator, while the result
    // leaves the terminator out.
    EXPECT_EQ(a.CopyToBufferW(wsmall, 4), 3);
    EXPECT_STREQ(wsmall, L"abc");

    const CLxStringW w = L"abcdef";
    EXPECT_EQ(w.CopyToBufferW(wsmall, 4), 3);
    EXPECT_STREQ(wsmall, L"abc");
    EXPECT_EQ(w.CopyToBufferA(large, 10), 6);
    EXPECT_STREQ(large, "abcdef");
    // The UTF-8 copy may cut inside a multi-byte sequence.
    const CLxStringW accented = L"a\u00e9";
    char three[3];
    // Three bytes take the a, the first byte of the accented letter and the terminator. The result
    // is 2, and the text is no longer valid UTF-8.
    EXPECT_EQ(accented.CopyToBufferA(three, 3), 2);
    EXPECT_EQ(std::string(three), "a\xC3");
}
