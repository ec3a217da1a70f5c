// the conversion table, the two messages and surrogates.

#include "io/StringConversions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

using namespace Zov::StringConversions;

namespace {

// Checks the four conversions between wide, UTF-8 and UTF-16 text, both for the values they return
// and for the message of the std::range_error they raise on bad input. Valid rows run through
// every direction, and malformed ones go through expectRangeError, which compares what() with one
// of these two texts. The text does not follow the source encoding: bad wide text and bad UTF-16
// both answer with to_bytes, bad UTF-8 with from_bytes.
const char* const kToBytes = "wstring_convert::to_bytes";
const char* const kFromBytes = "wstring_convert::from_bytes";

// Failures here are non-fatal, so a loop over rows goes on to the next one. An exception of
// another type is not caught and leaves the helper.
template <typename F>
void expectRangeError(F&& f, const char* message)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected \"" << message << "\"";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

std::string hex(const std::string& s)
{
    std::string out;
    // The unsigned type matters: a negative char would be widened with its sign, and 0xC3 would
    // print as FFFFFFC3 and be cut off.
    for (unsigned char c : s) {
        // Room for two digits, a space and the terminator.
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

// Valid text in its three forms; every row converts both ways in every direction.
struct Row
{
    std::wstring wide;
    std::string utf8;
    std::u16string utf16;
};

// The rows sit on both sides of each change in UTF-8 length (7F/80, 7FF/800, FFFF/10000) and of
// the surrogate gap (D7FF/E000), and end at the last code point. The NUL row uses counted
// constructors because a literal would stop at its first NUL. The split literal keeps the A out of
// the hex escape before it.
const Row kValid[] = {
    {L"", "", u""},
    {L"A", "A", u"A"},
    {std::wstring(1, L'\0'), std::string(1, '\0'), std::u16string(1, u'\0')},
    {L"\u007F", "\x7F", u"\u007F"},
    {L"\u0080", "\xC2\x80", u"\u0080"},
    {L"\u00E9", "\xC3\xA9", u"\u00E9"},
    {L"\u07FF", "\xDF\xBF", u"\u07FF"},
    {L"\u0800", "\xE0\xA0\x80", u"\u0800"},
    {L"\uD7FF", "\xED\x9F\xBF", u"\uD7FF"},
    {L"\uE000", "\xEE\x80\x80", u"\uE000"},
    {L"\uFFFD", "\xEF\xBF\xBD", u"\uFFFD"},
    {L"\uFFFF", "\xEF\xBF\xBF", u"\uFFFF"},
    {L"\U00010000", "\xF0\x90\x80\x80", u"\U00010000"},
    {L"\U0001F600", "\xF0\x9F\x98\x80", std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
    {L"\U0010FFFF", "\xF4\x8F\xBF\xBF", std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}},
    // A leading byte-order mark is an ordinary character: kept, not consumed.
    {L"\uFEFFA", "\xEF\xBB\xBF" "A", u"\uFEFFA"},
    {L"a\u00E9\U0001F600z", "a\xC3\xA9\xF0\x9F\x98\x80z", u"a\u00E9\U0001F600z"},
};

TEST(StringConversions, ValidTextConvertsInAllFourDirections)
{
    for (const Row& r : kValid) {
        SCOPED_TRACE(hex(r.utf8));
        EXPECT_EQ(wstring_to_utf8(r.wide), r.utf8);
        EXPECT_EQ(utf8_to_wstring(r.utf8), r.wide);
        EXPECT_EQ(wstring_to_utf16(r.wide), r.utf16);
        EXPECT_EQ(utf16_to_wstring(r.utf16), r.wide);
    }
}

TEST(StringConversions, GoldenCasesAndTheirMessages)
{
    EXPECT_EQ(wstring_to_utf8(L"\u00E9"), "\xC3\xA9");
    EXPECT_EQ(wstring_to_utf16(L"\u00E9"), std::u16string(1, char16_t(0x00E9)));
    EXPECT_EQ(wstring_to_utf8(L"\U0001F600").size(), 4u);
    EXPECT_EQ(wstring_to_utf16(L"\U0001F600"), (std::u16string{char16_t(0xD83D), char16_t(0xDE00)}));
    // One element per code point: this expects a wchar_t wide enough for 0x1F600.
    EXPECT_EQ(utf8_to_wstring("\xF0\x9F\x98\x80"), std::wstring(1, wchar_t(0x1F600)));
    EXPECT_EQ(utf16_to_wstring(std::u16string{char16_t(0xD83D), char16_t(0xDE00)}), std::wstring(1, wchar_t(0x1F600)));
    expectRangeError([] { utf8_to_wstring("\xFF"); }, kFromBytes);
    expectRangeError([] { wstring_to_utf8(std::wstring(1, wchar_t(0x110000))); }, kToBytes);
}

TEST(StringConversions, MalformedUtf8RaisesFromBytes)
{
    // Overlong and out-of-range rows have well-formed lead and continuation bits, so the decoded
    // value must be checked too: E0 9F BF gives 0x1F << 6 | 0x3F = 0x7FF, which fits in two bytes,
    // and F4 90 80 80 gives 0x100000 + 0x10000 = 0x110000.
    const std::string rows[] = {
        "\xFF",
        "\xFE",
        "\x80",                     // lone continuation byte
        "A\xBF",
        "\xC3",                     // truncated two-byte form
        "A\xC3",
        "\xE2\x82",                 // truncated three-byte form
        "\xF0\x9F\x98",             // truncated four-byte form
        "\xC3\x41",                 // bad continuation
        "\xE2\x28\xA1",
        "\xF0\x9F\x28\x80",
        "\xC0\x80",                 // overlong NUL
        "\xC1\xBF",                 // overlong U+007F
        "\xE0\x80\x80",             // overlong
        "\xE0\x9F\xBF",             // overlong U+07FF
        "\xF0\x80\x80\x80",         // overlong
        "\xF0\x8F\xBF\xBF",         // overlong U+FFFF
        "\xED\xA0\x80",             // U+D800 encoded
        "\xED\xBF\xBF",             // U+DFFF encoded
        "\xED\xA0\xBD\xED\xB8\x80", // CESU-8 style surrogate pair
        "\xF4\x90\x80\x80",         // U+110000
        "\xF5\x80\x80\x80",
        "\xF7\xBF\xBF\xBF",
        "\xF8\x88\x80\x80\x80",     // five-byte form
        "\xFC\x84\x80\x80\x80\x80", // six-byte form
        "ok\xE2\x82\xACthen\xFF",   // valid prefix: no partial result
    };
    for (const std::string& s : rows) {
        SCOPED_TRACE(hex(s));
        expectRangeError([&] { utf8_to_wstring(s); }, kFromBytes);
    }
}

TEST(StringConversions, InvalidCodePointsInWideTextRaiseToBytes)
{
    const std::wstring rows[] = {
        std::wstring(1, wchar_t(0x110000)),
        std::wstring(1, wchar_t(0xD800)),
        std::wstring(1, wchar_t(0xDBFF)),
        std::wstring(1, wchar_t(0xDC00)),
        std::wstring(1, wchar_t(0xDFFF)),
        std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, // a UTF-16 pair is no code point
        std::wstring(1, wchar_t(-1)),
        std::wstring(1, wchar_t(0x7FFFFFFF)),
        L"abc" + std::wstring(1, wchar_t(0xD800)),
    };
    for (const std::wstring& w : rows) {
        // The bad element stands last in each row, so back() names it; a row must not be empty.
        SCOPED_TRACE(unsigned(w.back()));
        expectRangeError([&] { wstring_to_utf8(w); }, kToBytes);
        expectRangeError([&] { wstring_to_utf16(w); }, kToBytes);
    }
}

TEST(StringConversions, UnpairedUtf16SurrogatesRaiseToBytes)
{
    // In the row with two high surrogates the first is unpaired, and the valid pair after it does
    // not rescue the text.
    const std::u16string rows[] = {
        {char16_t(0xD800)},
        {u'A', char16_t(0xD83D)}, // trailing high surrogate
        {char16_t(0xDE00)},
        {char16_t(0xDE00), char16_t(0xD83D)},
        {char16_t(0xD83D), u'A'},
        {char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
        {u'x', char16_t(0xDC00), u'y'},
    };
    for (const std::u16string& s : rows) {
        SCOPED_TRACE(s.size());
        expectRangeError([&] { utf16_to_wstring(s); }, kToBytes);
    }
}

} // namespace
