// Legacy diagnostics go to standard output as UTF-8 through narrow stdio,
// without a line end.
#include "legacy/LxDiagnostics.h"
#include "legacy/LxStatus.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

using namespace ZovLegacy;

TEST(LxDiagnostics, WideTextPrintsAsUtf8WithoutLineEnd)
{
    struct Row { std::wstring text; std::string printed; };
    const Row rows[] = {
        {L"Error: Bad key type.", "Error: Bad key type."},
        {L"Logic error!", "Logic error!"},
        {L"\u00e9\u20ac\U0001F600", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {std::wstring(1, wchar_t(0xD800)), "\xef\xbf\xbd"},   // a surrogate prints as U+FFFD
        {std::wstring(1, wchar_t(0x110000)), "\xef\xbf\xbd"}, // beyond Unicode too
        {L"", ""},
    };
    for (const Row& row : rows) {
        testing::internal::CaptureStdout();
        LxPrintDiagnostic(row.text.c_str());
        LxPrintDiagnostic(row.text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed + row.printed);
    }
}

TEST(LxDiagnostics, NarrowTextPrintsByteForByteAndLeavesStdoutNarrow)
{
    testing::internal::CaptureStdout();
    LxPrintDiagnostic("Can't convert to lx_int32!");
    LxPrintDiagnostic(std::string("\xc3\xa9"));
    LxPrintDiagnostic(static_cast<const char*>(nullptr));
    LxPrintDiagnostic(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't convert to lx_int32!\xc3\xa9");
    // Wide stdio was never used: stdout keeps its byte orientation, so the
    // host program's narrow printing still works.
    EXPECT_LT(std::fwide(stdout, 0), 1);
}

TEST(LxStatus, CodesAreThoseOfTheConventions)
{
    struct Row { int code; int value; };
    const Row rows[] = {
        {eLxOk, 0}, {eLxNotAList, -1}, {eLxGrowthFailed, -3}, {eLxOutsideAllocation, -4},
        {eLxNotRegistered, -4}, {eLxOutsideString, -6}, {eLxTruncated, -8}, {eLxFailed, -9},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.code, row.value);
}
