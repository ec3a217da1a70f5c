// The trace of a value tree, a debugging aid: indented, XML-like, CR LF line
// ends, nothing escaped, never read back.
#include "legacy/CLxVariant.h"

#include "legacy/CLxVariantDetail_p.h"
#include "legacy/LxDiagnostics.h"
#include "legacy/LxStringUtils.h"

#include <climits>
#include <string>

namespace ZovLegacy {

namespace {

const wchar_t kHeader[] = L"<variant version=\"1.0\">\r\n";
const wchar_t kFooter[] = L"</variant>\r\n";

// Where the lines go: into a text, to standard output, or both. Lines are
// printed as plain text, so a '%' in a name or value means nothing; built by
// concatenation rather than a wide format, which could fail on a character
// the C library cannot encode and would depend on the locale.
struct TraceSink
{
    std::wstring* text; // null: no text wanted
    bool print;

    void Line(const std::wstring& line) const
    {
        if (print)
            LxPrintDiagnostic(line);
        if (text)
            *text += line;
    }
};

std::wstring RuntypeName(const CLxVariant& v)
{
    CLxStringW wide;
    // A malformed name still converts as far as it goes; a trace never fails.
    CLxStringUtils::UTF8toW(v.GetRunType().GetName().GetString(), wide);
    return wide.GetString();
}

void TraceElement(const TraceSink& sink, const CLxVariant& v, int level)
{
    const std::wstring indent(static_cast<std::size_t>(level), L' ');
    const std::wstring name = v.GetName().GetString();
    if (v.GetCount() < 0) {
        sink.Line(indent + L"<" + name + L" runtype=\"" + RuntypeName(v) + L"\" value=\"" +
                  v.GetCLxStringW().GetString() + L"\"/>\r\n");
        return;
    }
    sink.Line(indent + L"<" + name + L" runtype=\"" + RuntypeName(v) + L"\">\r\n");
    // The guard bounds the recursion: a tree built by hand may nest deeper
    // than any stack; the members of deeper levels are left out.
    LxVariantDetail::DepthGuard guard;
    if (guard.ok())
        for (int j = 0; j < v.GetCount(); ++j) // the count is read again after every member
            if (const CLxVariant* member = v.IndexPtr(j))
                TraceElement(sink, *member, level < INT_MAX ? level + 1 : level);
    sink.Line(indent + L"</" + name + L">\r\n");
}

} // namespace

CLxStringW& CLxVariant::Trace(CLxStringW& out, const CLxVariant& v)
{
    TraceLow(&out, v, false, -1);
    return out;
}

void CLxVariant::Trace(const CLxVariant& v)
{
    TraceLow(nullptr, v, true, -1);
}

void CLxVariant::TraceLow(CLxStringW* out, const CLxVariant& v, bool print, int level)
{
    std::wstring text;
    const TraceSink sink{out ? &text : nullptr, print};
    if (level < 0) {
        sink.Line(kHeader);
        TraceElement(sink, v, 0);
        sink.Line(kFooter);
    } else {
        TraceElement(sink, v, level);
    }
    if (out)
        *out = text.c_str();
}

void CLxVariant::DebugVisualizersTest()
{
    CLxVariant null;
    CLxVariant nullTypeChange;
    nullTypeChange.EnableTypeChange(true);
    CLxVariant unnamedText(L"StringValue", CLxStringW());
    CLxVariant namedText(L"StringValue", CLxStringW(L"MyString"));
    CLxVariant unnamedInt(7, CLxStringW());
    CLxVariant namedInt(7, CLxStringW(L"MyInt32"));
    CLxVariant emptyList(CLxListVariant(), CLxStringW(L"MyEmptyList"));
    CLxListVariant members;
    {
        std::lock_guard<std::recursive_mutex> lock(CLxListVariant::recursiveMutex());
        members.Append(CLxVariant(1u, CLxStringW()));
        members.Append(CLxVariant(2L, CLxStringW()));
        members.Append(CLxVariant(L"3", CLxStringW()));
    }
    CLxVariant list(members, CLxStringW(L"MyList"));
}

} // namespace ZovLegacy
