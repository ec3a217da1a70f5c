// The trace of a value tree: exact texts, the printed twin, and the bound on
// nesting.
#include "legacy/CLxVariant.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>

using namespace ZovLegacy;

namespace {

// Stdout capture is global and cannot be nested, so f must not call Printed itself.
std::string Printed(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

std::wstring Text(const CLxStringW& s) { return s.GetString(); }

// Takes a copy, so a default-constructed value, which has no name parameter, can be named inside
// an initializer.
CLxVariant Named(CLxVariant v, const wchar_t* name)
{
    v.SetName(CLxStringW(name));
    return v;
}

// The sample list of the debugger check: lx_uint32 1, lx_int64 2 and the
// text 3, all unnamed.
CLxVariant MyList()
{
    CLxVariant list(CLxListVariant(), L"MyList");
    // The literal's suffix picks the constructor and so the kind. The empty names come out as
    // no_name in the traces.
    list.Append(CLxVariant(1u, CLxStringW()));
    list.Append(CLxVariant(2L, CLxStringW()));
    list.Append(CLxVariant(L"3", CLxStringW()));
    return list;
}

const wchar_t kHeader[] = L"<variant version=\"1.0\">\r\n";
const wchar_t kFooter[] = L"</variant>\r\n";

} // namespace

TEST(CLxVariantTrace, WholeDocumentsAreTheGoldenTexts)
{
    struct Row { const char* what; CLxVariant value; std::wstring body; };
    // An empty name passed to a constructor becomes no_name, but the default constructor leaves
    // the name empty, so the null row has nothing between "<" and the space.
    const Row rows[] = {
        {"sample list", MyList(),
         L"<MyList runtype=\"CLxListVariant\">\r\n"
         L" <no_name runtype=\"lx_uint32\" value=\"1\"/>\r\n"
         L" <no_name runtype=\"lx_int64\" value=\"2\"/>\r\n"
         L" <no_name runtype=\"CLxStringW\" value=\"3\"/>\r\n"
         L"</MyList>\r\n"},
        {"int32", CLxVariant(7, L"MyInt32"), L"<MyInt32 runtype=\"lx_int32\" value=\"7\"/>\r\n"},
        {"double", CLxVariant(0.1, L"d"), L"<d runtype=\"double\" value=\"0.100000000000000\"/>\r\n"},
        {"bool", CLxVariant(true, L"b"), L"<b runtype=\"bool\" value=\"true\"/>\r\n"},
        {"unnamed null", CLxVariant(), L"< runtype=\"unknown\" value=\"\"/>\r\n"},
        {"empty byte array", CLxVariant(CLxByteArray(), L"ba"), L"<ba runtype=\"CLxByteArray\" value=\"\"/>\r\n"},
        {"nested", [] {
             // Append returns the element it stored, not the list, so the chained call puts x
             // inside inner, two levels down with two spaces of indent. The next call adds empty
             // as a sibling of inner.
             CLxVariant outer(CLxListVariant(), L"outer");
             outer.Append(CLxVariant(CLxListVariant(), L"inner")).Append(CLxVariant(-5L, L"x"));
             outer.Append(CLxVariant(CLxListVariant(), L"empty"));
             return outer;
         }(),
         L"<outer runtype=\"CLxListVariant\">\r\n"
         L" <inner runtype=\"CLxListVariant\">\r\n"
         L"  <x runtype=\"lx_int64\" value=\"-5\"/>\r\n"
         L" </inner>\r\n"
         L" <empty runtype=\"CLxListVariant\">\r\n"
         L" </empty>\r\n"
         L"</outer>\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CLxStringW out(L"old text is replaced");
        std::string printed = Printed([&] { CLxVariant::Trace(out, row.value); });
        EXPECT_EQ(Text(out), kHeader + row.body + kFooter);
        EXPECT_EQ(printed, "");
    }
}

TEST(CLxVariantTrace, ElementsAtALevelAreIndentedAndCarryNoHeader)
{
    struct Row { CLxVariant value; int level; std::wstring text; };
    // The level is the number of leading spaces, and members get one more: at level 2, MyList is
    // indented by two and its members by three. A list without members still gets separate opening
    // and closing lines.
    const Row rows[] = {
        {Named(CLxVariant(), L"n"), 0, L"<n runtype=\"unknown\" value=\"\"/>\r\n"},
        {CLxVariant(CLxListVariant(), L"e"), 0, L"<e runtype=\"CLxListVariant\">\r\n</e>\r\n"},
        {CLxVariant(CLxListVariant(), L"e"), 3, L"   <e runtype=\"CLxListVariant\">\r\n   </e>\r\n"},
        {MyList(), 2,
         L"  <MyList runtype=\"CLxListVariant\">\r\n"
         L"   <no_name runtype=\"lx_uint32\" value=\"1\"/>\r\n"
         L"   <no_name runtype=\"lx_int64\" value=\"2\"/>\r\n"
         L"   <no_name runtype=\"CLxStringW\" value=\"3\"/>\r\n"
         L"  </MyList>\r\n"},
    };
    for (const Row& row : rows) {
        CLxStringW out;
        EXPECT_EQ(Printed([&] { CLxVariant::TraceLow(&out, row.value, false, row.level); }), "");
        EXPECT_EQ(Text(out), row.text);
    }
}

TEST(CLxVariantTrace, NothingIsEscapedAndPercentSignsPrintUnchanged)
{
    // If the printing code used this text as a printf format, %s and %n would read arguments that
    // do not exist.
    const CLxVariant v(L"100% <&\"> %s %n", L"p");
    const std::wstring line = L"<p runtype=\"CLxStringW\" value=\"100% <&\"> %s %n\"/>\r\n";
    CLxStringW out;
    CLxVariant::Trace(out, v);
    EXPECT_EQ(Text(out), kHeader + line + kFooter);
    EXPECT_EQ(Printed([&] { CLxVariant::Trace(v); }),
              "<variant version=\"1.0\">\r\n<p runtype=\"CLxStringW\" value=\"100% <&\"> %s %n\"/>\r\n</variant>\r\n");

    // A line break in a value breaks the line.
    CLxVariant::TraceLow(&out, CLxVariant(L"a\r\nb", L"t"), false, 0);
    // out still held the whole document from above, so the exact match also shows that TraceLow
    // replaces the text.
    EXPECT_EQ(Text(out), L"<t runtype=\"CLxStringW\" value=\"a\r\nb\"/>\r\n");
}

TEST(CLxVariantTrace, PrintedTraceIsTheReturnedTextInUtf8ThroughNarrowStdout)
{
    CLxVariant v = MyList();
    // These three characters take two, three and four bytes in UTF-8, which covers each multi-byte
    // length; the search below spells out the nine bytes.
    v.Append(CLxVariant(L"\u00e9\u20ac\U0001F600", L"u"));
    CLxStringW out;
    CLxVariant::Trace(out, v);
    const std::string printed = Printed([&] { CLxVariant::Trace(v); });
    EXPECT_EQ(printed, out.GetUtf8());
    EXPECT_NE(printed.find("value=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""), std::string::npos);
    // Mode 0 only queries the stream. A positive result would mean that wide output had been used,
    // after which narrow printing to stdout no longer works.
    EXPECT_LT(std::fwide(stdout, 0), 1);

    // Both at once: the text and the printed lines agree.
    CLxStringW both;
    // With the header flag set and level -1, TraceLow gives the same document as Trace, with the
    // root element unindented.
    EXPECT_EQ(Printed([&] { CLxVariant::TraceLow(&both, v, true, -1); }), printed);
    EXPECT_EQ(Text(both), Text(out));
}

TEST(CLxVariantTrace, DeepTreesStopAtTheNestingBound)
{
    // Built member by member, a tree may nest deeper than any copy would
    // allow; the trace must neither exhaust the stack nor run on.
    CLxVariant root(CLxListVariant(), L"l0");
    // Points at the innermost list. Each list gets just one member, so no later Append to the same
    // list can move the element pointed at.
    CLxVariant* current = &root;
    for (int i = 1; i < 3000; ++i)
        current = &current->Append(CLxVariant(CLxListVariant(), CLxStringW((L"l" + std::to_wstring(i)).c_str())));
    CLxStringW out;
    CLxVariant::Trace(out, root);
    const std::wstring text = Text(out);
    // Levels 0 .. 256 show up (256 list levels have their members traced);
    // deeper levels are left out.
    const std::wstring deepest = std::wstring(256, L' ') + L"<l256 runtype=\"CLxListVariant\">\r\n" +
                                 std::wstring(256, L' ') + L"</l256>\r\n";
    // The closing line of l256 directly follows its opening line, so its member l257 was dropped
    // while the element itself is complete.
    EXPECT_NE(text.find(deepest), std::wstring::npos);
    EXPECT_EQ(text.find(L"<l257 "), std::wstring::npos);
    // The cut leaves the document closed: the enclosing elements and the footer are still written.
    EXPECT_EQ(text.substr(text.size() - std::wcslen(kFooter)), kFooter);
}

TEST(CLxVariantTrace, DebugVisualizersTestPrintsNothing)
{
    EXPECT_EQ(Printed([] { CLxVariant::DebugVisualizersTest(); }), "");
}
