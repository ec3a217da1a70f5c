// Faults the legacy strings must not have: reading their own freed text,
// writing outside the buffer, endless loops on huge sizes or bad formats,
// lock-order deadlocks, locale-dependent numbers and static objects destroyed
// while still in use at exit. Each case fails on the faulty behaviour (under
// the sanitizers, or by hanging until the test's time limit).

#include "legacy/CLxStrBuffA.h"
#include "legacy/CLxStrBuffW.h"
#include "comma_locale.h"
#include "string_test_support.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <locale.h>
#include <memory>
#include <new>
#include <thread>
#include <unistd.h>

using namespace ZovLegacy;
using ZovLegacyTest::Form;
using ZovLegacyTest::Make;

namespace {

// Uses strings from a static destructor at exit. It is constructed before the
// tests first touch the strings' process-wide empty buffers and mutexes, so it
// is destroyed after them if they were ordinary static objects; they must
// never be destroyed.
struct StringUseAtExit
{
    ~StringUseAtExit()
    {
        CLxStringW w;
        CLxStringA a;
        // An empty string's text is an empty text, never a released block.
        if (!w.GetString() || w.GetString()[0] != 0 || !a.GetString() || a.GetString()[0] != 0)
            std::abort();
        w += L"late";
        a += "late";
        CLxStringW copy(w);
        copy = CLxStringW();
    }
} g_stringUseAtExit;

} // namespace

template <class S>
class StringMends : public ::testing::Test
{
protected:
    static std::string U8(const S& s) { return Form<S>::U8(s); }
};
TYPED_TEST_SUITE(StringMends, ZovLegacyTest::BothForms, ZovLegacyTest::FormNames);

TYPED_TEST(StringMends, TextFromTheStringsOwnBufferIsCopiedBeforeTheBufferChanges)
{
    // 15 characters fill the capacity, so any append must move the block.
    const char* const base = "abcdefghijklmno";
    const struct
    {
        const char* name;
        std::function<void(TypeParam&)> op;
        std::string result;
    } rows[] = {
        {"append own text", [](TypeParam& s) { s += s.GetString(); }, "abcdefghijklmnoabcdefghijklmno"},
        {"AddChars own text", [](TypeParam& s) { s.AddChars(s.GetString() + 1, 3); }, "abcdefghijklmnobcd"},
        {"concat_chars own text", [](TypeParam& s) { s.concat_chars(s.GetString(), 15); },
         "abcdefghijklmnoabcdefghijklmno"},
        {"assign own suffix", [](TypeParam& s) { s = s.GetString() + 2; }, "cdefghijklmno"},
        {"insert own text at end", [](TypeParam& s) { s.Insert(s.GetString(), 15, -1); },
         "abcdefghijklmnoabcdefghijklmno"},
        {"insert own text inside", [](TypeParam& s) { s.Insert(s.GetString() + 13, 1, -1); },
         "anobcdefghijklmno"},
        {"ReplaceAt own text, same length", [](TypeParam& s) { s.ReplaceAt(0, 3, s.GetString() + 12); },
         "mnodefghijklmno"},
        {"ReplaceAt own text, other length", [](TypeParam& s) { s.ReplaceAt(0, 2, s.GetString() + 10); },
         "klmnocdefghijklmno"},
        {"replace by own text", [](TypeParam& s) { s.Replace(Form<TypeParam>::T("b").c_str(), s.GetString() + 13); },
         "anocdefghijklmno"},
    };
    for (const auto& r : rows) {
        TypeParam s = Make<TypeParam>(base);
        ASSERT_EQ(s.GetBufferLength(), 15u);
        r.op(s);
        EXPECT_EQ(this->U8(s), r.result) << r.name;
    }
}

TYPED_TEST(StringMends, AppendingOwnTextWhileSharedKeepsTheOtherOwner)
{
    TypeParam s = Make<TypeParam>("abcdefghijklmno");
    {
        TypeParam other(s);
        s += s.GetString();
    } // other releases the old block here
    s += s.GetString();
    EXPECT_EQ(this->U8(s), std::string("abcdefghijklmno") + "abcdefghijklmno" + "abcdefghijklmno" + "abcdefghijklmno");
}

TYPED_TEST(StringMends, ReplaceAtOutsideTheStringChangesNothing)
{
    TypeParam s = Make<TypeParam>("abcdef");
    s.ReplaceAt(6, 1, Form<TypeParam>::T("Z").c_str());
    s.ReplaceAt(7, 1, Form<TypeParam>::T("Z").c_str());
    s.ReplaceAt(4, 3, Form<TypeParam>::T("XYZ").c_str());
    EXPECT_EQ(this->U8(s), "abcdef");
}

TEST(StringMendsNarrow, ReplaceAtWithAWrappingRangeChangesNothing)
{
    CLxStringA s = "abcdef";
    s.ReplaceAt(2, ULONG_MAX, "Z");        // pos + len wraps to 1
    s.ReplaceAt(ULONG_MAX, 2, "XY");       // pos + len wraps to 1
    s.ReplaceAt(ULONG_MAX - 1, 3, "XYZ");  // same length: would overwrite in place
    EXPECT_STREQ(s.GetString(), "abcdef");
}

TEST(StringMendsWide, ReplaceAtWithANegativePositionChangesNothing)
{
    CLxStringW s = L"abcdef";
    s.ReplaceAt(-1, 2, L"Z");
    s.ReplaceAt(-2, 2, L"XY");
    EXPECT_STREQ(s.GetString(), L"abcdef");
}

TEST(StringMends, CopyToBufferWithoutRoomWritesNothing)
{
    const CLxStringA a = "a text longer than the destination";
    const CLxStringW w = L"a text longer than the destination";
    char narrow[1] = {'#'};
    wchar_t wide[1] = {L'#'};
    const struct
    {
        const char* name;
        std::function<long()> copy;
    } rows[] = {
        {"narrow CopyToBufferA 0", [&] { return a.CopyToBufferA(narrow, 0); }},
        {"narrow CopyToBufferW 0", [&] { return a.CopyToBufferW(wide, 0); }},
        {"wide CopyToBufferW 0", [&] { return w.CopyToBufferW(wide, 0); }},
        {"wide CopyToBufferW -3", [&] { return w.CopyToBufferW(wide, -3); }},
        {"wide CopyToBufferA 0", [&] { return w.CopyToBufferA(narrow, 0); }},
        {"wide CopyToBufferA -1", [&] { return w.CopyToBufferA(narrow, -1); }},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.copy(), -1) << r.name;
        EXPECT_EQ(narrow[0], '#') << r.name;
        EXPECT_EQ(wide[0], L'#') << r.name;
    }
    // Size 1 has room for the terminator only.
    EXPECT_EQ(a.CopyToBufferA(narrow, 1), 0);
    EXPECT_EQ(narrow[0], 0);
}

TEST(StringMends, HugeReservationsFailInsteadOfLoopingOrWrapping)
{
    SLxStrBuffA narrowBuffer(20);
    ASSERT_EQ(narrowBuffer.uiCapacity, 31u);
    char* const data = narrowBuffer.pData;
    EXPECT_EQ(narrowBuffer.Reserve(1UL << 63), nullptr);
    EXPECT_EQ(narrowBuffer.Reserve(ULONG_MAX), nullptr);
    // A failed reservation leaves the buffer exactly as it was.
    EXPECT_EQ(narrowBuffer.pData, data);
    EXPECT_EQ(narrowBuffer.uiCapacity, 31u);
    SLxStrBuffW wideBuffer;
    EXPECT_EQ(wideBuffer.Reserve(ULONG_MAX / 2), nullptr);

    CLxStringA s = "abc";
    EXPECT_THROW(s.Preallocate(1UL << 63), std::bad_alloc);
    // length + n wraps to a small number: nothing may be copied.
    EXPECT_THROW(s.concat_chars("x", ULONG_MAX), std::bad_alloc);
    EXPECT_STREQ(s.GetString(), "abc");
    EXPECT_EQ(s.GetLength(), 3u);
    CLxStringW w = L"abc";
    w.Preallocate(-1); // nothing to reserve
    EXPECT_EQ(w.GetBufferLength(), 15u);
}

namespace {

template <class S, class Ch>
bool OneAttempt(S& s, bool& retry, unsigned long& size, const Ch* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const bool ok = s.format_internal(fmt, args, retry, size);
    va_end(args);
    return ok;
}

} // namespace

TEST(StringMends, FormattingFromSizeZeroGrows)
{
    CLxStringW w;
    bool retry = false;
    unsigned long size = 0;
    EXPECT_FALSE(OneAttempt(w, retry, size, L"%d", 12345));
    EXPECT_TRUE(retry);
    EXPECT_GT(size, 0u);
    EXPECT_TRUE(OneAttempt(w, retry, size, L"%d", 12345));
    EXPECT_STREQ(w.GetString(), L"12345");

    CLxStringA a;
    size = 0;
    EXPECT_FALSE(OneAttempt(a, retry, size, "%d", 12345));
    EXPECT_TRUE(retry);
    EXPECT_EQ(size, 6u);
    EXPECT_TRUE(OneAttempt(a, retry, size, "%d", 12345));
    EXPECT_STREQ(a.GetString(), "12345");
}

TEST(StringMends, AFormatThatCannotBeEncodedEndsAndLeavesTheTextEmpty)
{
    // Bytes that are no character in the C locale (nor in UTF-8) for "%S",
    // and a wide value beyond Unicode for the narrow "%ls".
    CLxStringW w = L"old";
    w.Format(L"%S", "\xFF\xFE");
    EXPECT_STREQ(w.GetString(), L"");
    w = L"keep";
    w.AppendFormat(L"%S", "\xFF\xFE");
    EXPECT_STREQ(w.GetString(), L"keep");

    const wchar_t beyond[] = {0x110000, 0};
    CLxStringA a = "old";
    a.Format("%ls", beyond);
    EXPECT_STREQ(a.GetString(), "");
    a = "keep";
    a.AppendFormat("%ls", beyond);
    EXPECT_STREQ(a.GetString(), "keep");
}

TEST(StringMends, TwoThreadsAssigningTwoStringsToEachOtherDoNotDeadlock)
{
    // Shared and detached, so that a deadlock fails the test instead of
    // hanging it on join.
    struct Shared
    {
        CLxStringW a{L"first"};
        CLxStringW b{L"second"};
        std::atomic<int> started{0};
        std::atomic<int> finished{0};
    };
    auto shared = std::make_shared<Shared>();
    auto worker = [shared](bool forward) {
        ++shared->started;
        while (shared->started.load() < 2)
            std::this_thread::yield();
        for (int i = 0; i < 200000; ++i) {
            if (forward) {
                shared->a = shared->b;
                shared->a += L"1"; // keeps the two texts apart
            } else {
                shared->b = shared->a;
                shared->b += L"2";
            }
            if (shared->a.GetLength() > 64)
                shared->a.TruncateAt(8);
            if (shared->b.GetLength() > 64)
                shared->b.TruncateAt(8);
        }
        ++shared->finished;
    };
    std::thread(worker, true).detach();
    std::thread(worker, false).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (shared->finished.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(shared->finished.load(), 2) << "the two assigning threads deadlocked";
}

TEST(StringMends, NarrowCaseMappingLeavesBytesAbove0x7FAlone)
{
    // Plain char bytes >= 0x80 are negative; they reach tolower/toupper as
    // unsigned char values, and UTF-8 sequences survive case changes.
    CLxStringA s = "\xC3\xA9T\xC3\x89";
    EXPECT_STREQ(s.MakeLower().GetString(), "\xC3\xA9t\xC3\x89");
    EXPECT_STREQ(s.MakeUpper().GetString(), "\xC3\xA9T\xC3\x89");
    EXPECT_EQ(s.FindNoCase('\xA9', 0), 1);
    EXPECT_EQ(s.ReverseFindNoCase('\xC3', -1), 3);
    EXPECT_EQ(s.FindNoCase("t\xC3", 0), 2);
}

TEST(StringMends, NumbersAreFormattedAsTheCLocaleWritesThem)
{
    const locale_t comma = ZovLegacyTest::CommaDecimalLocale();
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    const locale_t previous = uselocale(comma);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 3.14159);

    CLxStringA a;
    a.AddDouble(3.14159, 2);
    CLxStringW w;
    w.AddDouble(3.14159, 2);
    CLxStringW written;
    written.Format(L"%.15f", 0.1);
    CLxStringA formatted;
    formatted.Format("%g|%.1e", 0.5, 1500.0);
    uselocale(previous);

    ASSERT_STREQ(probe, "3,14") << "the test locale does not write a decimal comma";
    EXPECT_STREQ(a.GetString(), "3.14");
    EXPECT_STREQ(w.GetString(), L"3.14");
    EXPECT_STREQ(written.GetString(), L"0.100000000000000");
    EXPECT_STREQ(formatted.GetString(), "0.5|1.5e+03");
}

TEST(StringMends, EmptyBuffersAndMutexesOutliveStaticObjectsAtExit)
{
    // The child uses the strings, then exits through the static destructors,
    // g_stringUseAtExit's among them, after the process-wide buffers were
    // first used: it must exit cleanly.
    EXPECT_EXIT(
        {
            CLxStringW w;
            CLxStringA a;
            w += L"x";
            a += "x";
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
