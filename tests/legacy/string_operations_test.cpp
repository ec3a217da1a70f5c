// Search, comparison, case, editing, replacement, concatenation and
// formatting of the legacy strings, each table run for both forms.

#include "string_test_support.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

using namespace ZovLegacy;
using ZovLegacyTest::Form;
using ZovLegacyTest::Make;

// Checks the editing, searching, comparing and formatting operations of the legacy strings against
// tables of inputs and expected results. The typed cases run once per string form: the fixture's T
// turns an ASCII literal into text of that form and U8 turns the result back, so both forms share
// one table. Plain cases cover behaviour tied to one class, such as signed positions in the wide
// string. The formatting cases go through variadic helpers that build the va_list, one of which
// records the buffer size of each attempt. Within a case, later checks often continue from the
// text the earlier ones left.
template <class S>
class StringOperations : public ::testing::Test
{
protected:
    using F = Form<S>;
    static std::string U8(const S& s) { return F::U8(s); }
    // The text is a temporary at most call sites, so a pointer from c_str() lasts only to the end
    // of that expression. Keep a named object to use it longer, as Comparison does with tb.
    static typename F::Text T(const char* ascii) { return F::T(ascii); }
};
TYPED_TEST_SUITE(StringOperations, ZovLegacyTest::BothForms, ZovLegacyTest::FormNames);

TYPED_TEST(StringOperations, SubStrings)
{
    const TypeParam s = Make<TypeParam>("hello");
    const struct
    {
        unsigned long pos;
        // A count of -1 takes the rest and a larger one is cut to what is left: 10 from position 3
        // gives "lo". A start at or past the end gives an empty string.
        int count;
        const char* result;
    } mid[] = {{1, -1, "ello"}, {3, 10, "lo"}, {5, 1, ""}, {0, 0, ""}, {1, 3, "ell"}, {9, -1, ""}};
    for (const auto& r : mid)
        EXPECT_EQ(this->U8(s.Mid(r.pos, r.count)), r.result) << r.pos << " " << r.count;
    EXPECT_EQ(this->U8(s.Left(9)), "hello");
    EXPECT_EQ(this->U8(s.Left(2)), "he");
    EXPECT_EQ(this->U8(s.Right(3)), "llo");
    EXPECT_EQ(this->U8(s.Right(9)), "hello");
}

TYPED_TEST(StringOperations, CharacterAccess)
{
    TypeParam s = Make<TypeParam>("abc");
    EXPECT_EQ(s.GetAt(1), 'b');
    EXPECT_EQ(s[2], 'c');
    EXPECT_EQ(s.GetAt(3), 0);
    EXPECT_EQ(s.GetLastChar(), 'c');
    EXPECT_EQ(TypeParam().GetLastChar(), 0);

    EXPECT_EQ(s.SetAt(1, 'x'), 0);
    EXPECT_EQ(this->U8(s), "axc");
    // Index 3 is the terminator's place. Reading it gives 0, but writing there is refused with -6
    // and the text stays as it was.
    EXPECT_EQ(s.SetAt(3, 'x'), -6);
    EXPECT_EQ(this->U8(s), "axc");
    // Storing a zero ends the text there, and the length must follow: "axc" becomes "a" with
    // length 1.
    EXPECT_EQ(s.SetAt(1, 0), 0);
    EXPECT_EQ(this->U8(s), "a");
    EXPECT_EQ(s.GetLength(), 1u);
}

TYPED_TEST(StringOperations, CharacterSearch)
{
    const TypeParam s = Make<TypeParam>("hello");
    EXPECT_EQ(s.Find('l', 0), 2);
    EXPECT_EQ(s.Find('l', 3), 3);
    EXPECT_EQ(s.Find('l', 5), -1);
    EXPECT_EQ(s.Find('z', 0), -1);
    // A start of -1 means the last character; any other start is itself included, so searching
    // back from 2 finds the l at 2.
    EXPECT_EQ(s.ReverseFind('l', -1), 3);
    EXPECT_EQ(s.ReverseFind('l', 2), 2);
    EXPECT_EQ(s.ReverseFind('h', 10), -1); // a start past the end is not clamped
    EXPECT_EQ(s.FindNoCase('L', 0), 2);
    EXPECT_EQ(s.ReverseFindNoCase('H', -1), 0);

    const TypeParam list = Make<TypeParam>("a;b,c");
    // The result is the first position holding any character of the set, whatever the set's order:
    // the semicolon at 1 wins although the comma is listed first.
    EXPECT_EQ(list.FindOneOf(this->T(",;").c_str(), 0), 1);
    EXPECT_EQ(list.FindOneOf(this->T(",;").c_str(), 2), 3);
    EXPECT_EQ(list.FindOneOf(this->T("xyz").c_str(), 0), -1);
}

TYPED_TEST(StringOperations, NeedleSearch)
{
    const TypeParam s = Make<TypeParam>("hello");
    const struct
    {
        // An empty needle is never found, unlike with std::string::find, which reports the start
        // position.
        const char* needle;
        unsigned long start;
        long result;
    } rows[] = {{"lo", 0, 3}, {"", 0, -1}, {"hello!", 0, -1}, {"hello", 0, 0}, {"l", 3, 3},
                {"he", 1, -1}, {"lo", 5, -1}, {"ll", 0, 2}};
    for (const auto& r : rows)
        EXPECT_EQ(s.Find(this->T(r.needle).c_str(), r.start), r.result) << r.needle << " " << r.start;
    EXPECT_EQ(s.FindNoCase(this->T("LLO").c_str(), 0), 2);
    const TypeParam repeats = Make<TypeParam>("aab aab");
    // Starting at 2 passes the match at 1. At 4 the text reads "aa", a partial match that fails on
    // its second character, and the search must resume at 5, not after the mismatch.
    EXPECT_EQ(repeats.Find(this->T("ab").c_str(), 2), 5);
}

TEST(StringOperations, WideNeedleSearchRefusesANegativeStartAndCounts)
{
    const CLxStringW s = L"hello";
    // The wide form takes a signed start, and here -1 does not mean the end as it does for
    // ReverseFind.
    EXPECT_EQ(s.Find(L"l", -1), -1);
    EXPECT_EQ(s.Count(L'l'), 2);
    EXPECT_EQ(s.Count(L'z'), 0);
}

TYPED_TEST(StringOperations, Comparison)
{
    const TypeParam a = Make<TypeParam>("a");
    const TypeParam b = Make<TypeParam>("b");
    const auto tb = this->T("b");
    // Compare yields exactly -1, 0 or 1 in these checks, while CompareNoCase below is held only to
    // the sign.
    EXPECT_EQ(a.Compare(tb.c_str()), -1);
    EXPECT_EQ(b.Compare(this->T("a").c_str()), 1);
    EXPECT_EQ(a.Compare(this->T("a").c_str()), 0);
    EXPECT_TRUE(a.Less(tb.c_str()));
    EXPECT_TRUE(a.Less(b));
    EXPECT_TRUE(a.LessEqual(a));
    EXPECT_FALSE(a >= b);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a <= tb.c_str());
    EXPECT_TRUE(b > a);
    // With the raw text on the left the operands swap roles, so each of these operators must give
    // the mirrored answer of the string's own comparison.
    EXPECT_TRUE(tb.c_str() > a);
    EXPECT_FALSE(tb.c_str() < a);
    EXPECT_TRUE(tb.c_str() >= a);
    EXPECT_FALSE(tb.c_str() <= a);
    EXPECT_TRUE(a == Make<TypeParam>("a"));
    EXPECT_TRUE(a == this->T("a").c_str());
    EXPECT_TRUE(this->T("a").c_str() == a);
    EXPECT_TRUE(a != b);
    EXPECT_EQ(Make<TypeParam>("ABC").CompareNoCase(this->T("abc").c_str()), 0);
    EXPECT_LT(Make<TypeParam>("abc").CompareNoCase(this->T("ABD").c_str()), 0);
}

TEST(StringOperations, ComparisonWithTheOtherFormConverts)
{
    const CLxStringW w = L"\u00e9";
    EXPECT_TRUE(w.Equals("\xC3\xA9"));
    // The bytes C3 AA are U+00EA, one above the U+00E9 held in w.
    EXPECT_TRUE(w.Less("\xC3\xAA"));
    const CLxStringA a = "\xC3\xA9";
    EXPECT_TRUE(a.Equals(L"\u00e9"));
    EXPECT_TRUE(a.LessEqual(L"\u00e9"));
}

TEST(StringOperations, NarrowCompareTreatsBytesAsUnsigned)
{
    const CLxStringA high = "\xC3";
    // Where plain char is signed, 0xC3 is negative and would sort before "a"; as an unsigned value
    // it is 195 against 97.
    EXPECT_EQ(high.Compare("a"), 1);
}

TEST(StringOperations, WcsicmpReturnsTheLoweredDifference)
{
    const struct
    {
        const wchar_t* a;
        const wchar_t* b;
        // The result is the difference of the first unequal lowered characters. When one text ends
        // first, its terminator counts as 0, so "ab" against "a" gives the value of 'b'.
        int result;
    } rows[] = {{L"abc", L"ABC", 0}, {L"abc", L"abd", 'c' - 'd'}, {L"B", L"a", 'b' - 'a'}, {L"ab", L"a", 'b'},
                {L"", L"", 0}};
    for (const auto& r : rows)
        EXPECT_EQ(zov_wcsicmp(r.a, r.b), r.result);
}

TYPED_TEST(StringOperations, Case)
{
    TypeParam s = Make<TypeParam>("MiXeD 1");
    EXPECT_EQ(this->U8(s.MakeLower()), "mixed 1");
    EXPECT_EQ(this->U8(s.MakeUpper()), "MIXED 1");
}

TYPED_TEST(StringOperations, Delete)
{
    const struct
    {
        // A count of -1 deletes to the end. A position past the end empties the whole string: 7 on
        // the five characters of "hello" leaves nothing.
        unsigned long pos;
        int count;
        const char* result;
    } rows[] = {{1, 2, "hlo"}, {1, -1, "h"}, {7, 1, ""}, {0, 5, ""}, {0, 4, "o"}, {2, 0, "hello"}};
    for (const auto& r : rows) {
        TypeParam s = Make<TypeParam>("hello");
        s.Delete(r.pos, r.count);
        EXPECT_EQ(this->U8(s), r.result) << r.pos << " " << r.count;
    }
    TypeParam s = Make<TypeParam>("hello");
    EXPECT_EQ(this->U8(s.DeleteRight(2)), "hel");
    s = Make<TypeParam>("hello");
    // Asking for more than the length leaves the text alone here, whereas DeleteLeft(9) below
    // empties it.
    EXPECT_EQ(this->U8(s.DeleteRight(9)), "hello");
    EXPECT_EQ(this->U8(s.DeleteLeft(2)), "llo");
    EXPECT_EQ(this->U8(s.DeleteLeft(9)), "");
    s = Make<TypeParam>("hello");
    EXPECT_EQ(this->U8(s.TruncateAt(2)), "he");
    EXPECT_EQ(this->U8(s.TruncateAt(9)), "he");
}

TYPED_TEST(StringOperations, Trim)
{
    const struct
    {
        const char* text;
        const char* left;
        const char* right;
        const char* both;
    } rows[] = {{"  ab  ", "ab  ", "  ab", "ab"}, {"   ", "", "", ""}, {"ab", "ab", "ab", "ab"}, {"", "", "", ""}};
    for (const auto& r : rows) {
        // Trimming edits the string in place, so each variant needs its own copy of the row's
        // text.
        TypeParam l = Make<TypeParam>(r.text), rt = Make<TypeParam>(r.text), b = Make<TypeParam>(r.text);
        EXPECT_EQ(this->U8(l.TrimLeft(nullptr)), r.left);
        EXPECT_EQ(this->U8(rt.TrimRight(nullptr)), r.right);
        EXPECT_EQ(this->U8(b.Trim(nullptr)), r.both);
    }
    TypeParam s = Make<TypeParam>("xyaxy");
    // The argument is a set, not a prefix or suffix: characters go from both ends while they
    // belong to it, in any order.
    EXPECT_EQ(this->U8(s.Trim(this->T("yx").c_str())), "a");
    EXPECT_TRUE(s.is_in_set(this->T("abc").c_str(), 'b'));
    // The set's own terminator must not count as a member, or a zero character would be taken as
    // one to trim.
    EXPECT_FALSE(s.is_in_set(this->T("abc").c_str(), 0));
}

TYPED_TEST(StringOperations, Remove)
{
    TypeParam s = Make<TypeParam>("hello");
    EXPECT_EQ(s.Remove('l'), 2);
    EXPECT_EQ(this->U8(s), "heo");
    EXPECT_EQ(s.Remove('z'), 0);
    EXPECT_EQ(this->U8(s), "heo");
}

TYPED_TEST(StringOperations, Insert)
{
    const struct
    {
        const char* text;
        // A position equal to the length appends; one past it, such as 5 on "abc", changes
        // nothing. A count beyond the text is cut to it, so 9 inserts just "XY".
        unsigned long pos;
        int count;
        const char* result;
    } rows[] = {{"XY", 1, -1, "aXYbc"}, {"XY", 3, 1, "abcX"}, {"XY", 5, -1, "abc"},
                {"XY", 0, 9, "XYabc"},  {"XY", 1, 0, "abc"},  {"", 1, -1, "abc"}};
    for (const auto& r : rows) {
        TypeParam s = Make<TypeParam>("abc");
        s.Insert(this->T(r.text).c_str(), r.pos, r.count);
        EXPECT_EQ(this->U8(s), r.result) << r.text << " " << r.pos << " " << r.count;
    }
}

TYPED_TEST(StringOperations, ReplaceAt)
{
    const struct
    {
        // The range must lie wholly inside the six characters: 4 + 2 is accepted and the text may
        // grow, while 5 + 2 is ignored. A length of 0 does nothing rather than insert.
        unsigned long pos;
        unsigned long len;
        const char* text;
        const char* result;
    } rows[] = {{1, 2, "XY", "aXYdef"}, {1, 2, "Z", "aZdef"}, {5, 2, "Z", "abcdef"}, {1, 0, "Z", "abcdef"},
                {4, 2, "XYZ", "abcdXYZ"}, {0, 6, "", ""}};
    for (const auto& r : rows) {
        TypeParam s = Make<TypeParam>("abcdef");
        s.ReplaceAt(r.pos, r.len, this->T(r.text).c_str());
        EXPECT_EQ(this->U8(s), r.result) << r.pos << " " << r.len << " " << r.text;
    }
}

TEST(StringOperations, WideReplaceAtTakesNothingForANonPositiveLength)
{
    CLxStringW s = L"abcdef";
    // The length is signed in the wide form; read as unsigned, -2 would be a huge range.
    s.ReplaceAt(1, -2, L"Z");
    EXPECT_STREQ(s.GetString(), L"abcdef");
}

TYPED_TEST(StringOperations, Replace)
{
    const struct
    {
        const char* text;
        const char* from;
        const char* to;
        bool caseSensitive;
        // Matches are taken from the left without overlap, so "aaa" holds one "aa" and becomes
        // "ba". An empty search text counts 0 and changes nothing, since it would otherwise match
        // everywhere.
        long count;
        const char* result;
    } rows[] = {
        {"abcab", "ab", "x", true, 2, "xcx"},   {"aaa", "aa", "b", true, 1, "ba"},
        {"abAB", "AB", "x", false, 2, "xx"},    {"abAB", "AB", "x", true, 1, "abx"},
        {"abc", "z", "x", true, 0, "abc"},      {"abc", "", "x", true, 0, "abc"},
        {"abc", "b", "", true, 1, "ac"},        {"a.b.c", ".", "::", true, 2, "a::b::c"},
    };
    for (const auto& r : rows) {
        TypeParam s = Make<TypeParam>(r.text);
        const long n = r.caseSensitive ? s.Replace(this->T(r.from).c_str(), this->T(r.to).c_str())
                                       : s.ReplaceNoCase(this->T(r.from).c_str(), this->T(r.to).c_str());
        EXPECT_EQ(n, r.count) << r.text << " " << r.from;
        EXPECT_EQ(this->U8(s), r.result) << r.text << " " << r.from;
    }
}

TYPED_TEST(StringOperations, EndInSlash)
{
    TypeParam empty;
    // An empty string gets the backslash too, so an empty path turns into "\", not into an
    // unchanged empty text.
    EXPECT_EQ(this->U8(empty.EndInSlash()), "\\");
    TypeParam ends = Make<TypeParam>("a\\");
    EXPECT_EQ(this->U8(ends.EndInSlash()), "a\\");
    TypeParam dir = Make<TypeParam>("dir");
    EXPECT_EQ(this->U8(dir.EndInSlash()), "dir\\");
}

TYPED_TEST(StringOperations, Concatenation)
{
    const TypeParam a = Make<TypeParam>("ab");
    const TypeParam b = Make<TypeParam>("cd");
    EXPECT_EQ(this->U8(a + b), "abcd");
    EXPECT_EQ(this->U8(a + this->T("x").c_str()), "abx");
    EXPECT_EQ(this->U8(this->T("x").c_str() + a), "xab");
    // The cast gives the character the string's own type, so the same line tests the matching
    // overload in both forms.
    EXPECT_EQ(this->U8(a + typename Form<TypeParam>::Ch('!')), "ab!");
    EXPECT_EQ(this->U8(typename Form<TypeParam>::Ch('!') + a), "!ab");
    TypeParam s;
    // The calls must return the string itself; if they returned copies, s would keep only the
    // first piece.
    s.AddString(a).AddString(this->T("-").c_str()).AddChar('z');
    s += 'y';
    EXPECT_EQ(this->U8(s), "ab-zy");
}

TYPED_TEST(StringOperations, NumbersAreAppended)
{
    TypeParam s = Make<TypeParam>("v=");
    s.AddInt(-7);
    EXPECT_EQ(this->U8(s), "v=-7");
    TypeParam d;
    d.AddDouble(3.14159, 2);
    EXPECT_EQ(this->U8(d), "3.14");
    TypeParam e;
    // 2.5 is stored exactly, so this is a true tie, and it is rounded to the even digit as printf
    // does by default.
    e.AddDouble(2.5, 0);
    EXPECT_EQ(this->U8(e), "2");
}

TEST(StringOperations, FormatReplacesAndAppendFormatAppends)
{
    CLxStringW w = L"old";
    // In the wide Format, %s takes wide text and %S narrow text, whereas the standard wide printf
    // functions read %s as narrow. Passing the wrong kind would misread the argument.
    w.Format(L"%d-%s-%c-%S", 5, L"wide", L'c', "narrow");
    EXPECT_STREQ(w.GetString(), L"5-wide-c-narrow");
    w.AppendFormat(L"/%.15f", 0.1);
    EXPECT_STREQ(w.GetString(), L"5-wide-c-narrow/0.100000000000000");

    CLxStringA a = "old";
    a.Format("%d-%s-%c", 5, "narrow", 'c');
    EXPECT_STREQ(a.GetString(), "5-narrow-c");
    a.AppendFormat("/%u", 7u);
    EXPECT_STREQ(a.GetString(), "5-narrow-c/7");
}

namespace {

template <class S, class Ch>
void FormatVInto(S& s, const Ch* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    s.FormatV(fmt, args);
    va_end(args);
}

// Sizes of the successive formatting attempts for one format.
template <class S, class Ch>
std::vector<unsigned long> AttemptSizes(S& s, unsigned long size, const Ch* fmt, ...)
{
    std::vector<unsigned long> sizes;
    va_list args;
    va_start(args, fmt);
    bool retry = true;
    for (int i = 0; i < 10 && retry; ++i) {
        // Recorded before the attempt, because a failed attempt overwrites size with the one to
        // try next.
        sizes.push_back(size);
        // Every attempt gets the same va_list, so format_internal has to read from a copy; a list
        // already consumed would give the next attempt wrong arguments. The limit of ten rounds
        // ends the loop even if growth stalls.
        if (s.format_internal(fmt, args, retry, size))
            break;
    }
    va_end(args);
    return sizes;
}

} // namespace

TEST(StringOperations, FormatVUsesTheCallersArgumentsForEveryAttempt)
{
    // With the exclamation mark the result has 101 characters, far over the default capacity of
    // 15, so the first attempt cannot be enough and the arguments are read again.
    const std::wstring longText(100, L'w');
    CLxStringW w;
    FormatVInto(w, L"%s!", longText.c_str());
    EXPECT_EQ(std::wstring(w.GetString()), longText + L"!");
    const std::string longNarrow(100, 'n');
    CLxStringA a;
    FormatVInto(a, "%s!", longNarrow.c_str());
    EXPECT_EQ(std::string(a.GetString()), longNarrow + "!");
}

TEST(StringOperations, FormatGrowsFromTheBufferCapacity)
{
    // A 100-character result from an empty string: the wide form doubles from
    // the capacity, the narrow form asks for the exact size it was told.
    const std::wstring wideText(100, L'x');
    CLxStringW w;
    w.Empty();
    // The sizes 15, 30 and 60 are too small for 100 characters; 120 is the first that holds them
    // with the terminator.
    EXPECT_EQ(AttemptSizes(w, w.GetBufferLength(), L"%s", wideText.c_str()),
              (std::vector<unsigned long>{15, 30, 60, 120}));
    EXPECT_EQ(std::wstring(w.GetString()), wideText);

    const std::string narrowText(100, 'x');
    CLxStringA a;
    a.Empty();
    // The second size is 101: the 100 characters plus the terminator.
    EXPECT_EQ(AttemptSizes(a, a.GetBufferLength(), "%s", narrowText.c_str()), (std::vector<unsigned long>{15, 101}));
    EXPECT_EQ(std::string(a.GetString()), narrowText);

    // Format runs the growing attempts itself, so the caller needs no size of its own.
    CLxStringW big;
    big.Format(L"%s", wideText.c_str());
    EXPECT_EQ(std::wstring(big.GetString()), wideText);
}
