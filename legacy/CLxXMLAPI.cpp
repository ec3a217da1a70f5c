#include "legacy/CLxXMLAPI.h"

#include "legacy/CLxVariant.h"
#include "legacy/LxXmlParseState_p.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ZovLegacy {

namespace {

using LxXml::ParseState;
using LxXml::StackEntry;

// Control characters travel as U+F0000 + c: one valid code point that every
// parser accepts, where the character itself would make it refuse the text.
constexpr std::uint32_t kControlMark = 0xF0000;

bool IsMarkedControl(std::uint32_t c)
{
    return c >= 1 && c < 32 && c != 9 && c != 10 && c != 13;
}

// The characters an XML 1.0 text may hold.
bool IsXmlChar(std::uint32_t c)
{
    return c == 9 || c == 10 || c == 13 || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Whether p (at "&#") begins a character reference "&#" digits ";" or
// "&#x" hex digits ";" to a character XML can carry. Anything else would make
// the parser refuse the whole document, so it is not kept as a reference.
bool IsCharacterReference(const wchar_t* p)
{
    p += 2;
    const bool hex = *p == L'x';
    if (hex)
        ++p;
    std::uint32_t value = 0;
    int digits = 0;
    for (;; ++p, ++digits) {
        int d;
        if (*p >= L'0' && *p <= L'9')
            d = *p - L'0';
        else if (hex && *p >= L'a' && *p <= L'f')
            d = *p - L'a' + 10;
        else if (hex && *p >= L'A' && *p <= L'F')
            d = *p - L'A' + 10;
        else
            break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        if (value > 0x10FFFF)
            value = 0x110000; // saturate: stays illegal, never wraps
    }
    return digits > 0 && *p == L';' && IsXmlChar(value);
}

const wchar_t* Attribute(const wchar_t** attributes, const wchar_t* name)
{
    for (const wchar_t** a = attributes; a && a[0] && a[1]; a += 2)
        if (zov_wcsicmp(a[0], name) == 0)
            return a[1];
    return nullptr;
}

// The number of values in v, itself included.
std::size_t CountValues(const CLxVariant& v)
{
    std::size_t n = 0;
    std::vector<const CLxVariant*> pending{&v};
    while (!pending.empty()) {
        const CLxVariant* cur = pending.back();
        pending.pop_back();
        ++n;
        for (int i = 0; i < cur->GetCount(); ++i)
            if (const CLxVariant* m = cur->IndexPtr(i))
                pending.push_back(m);
    }
    return n;
}

// Counts a freshly made value against the load's limit; false (and the
// state set to abort) when the limit is passed.
bool Charge(ParseState& s, const CLxVariant& made)
{
    std::size_t n = 1;
    if (made.GetCount() > 0) {
        // Only values made from a registered record have members when made.
        auto found = s.runtypeSizes.find(made.GetRunType());
        if (found == s.runtypeSizes.end())
            found = s.runtypeSizes.emplace(made.GetRunType(), CountValues(made)).first;
        n = found->second;
    }
    s.valuesBuilt += n;
    if (s.valuesBuilt > s.maxValues)
        s.abort = true;
    return !s.abort;
}

// A new value for an element whose runtype attribute is rt.
CLxVariant MakeValue(const std::wstring& rt, const wchar_t* name)
{
    const CLxStringW validName(name);
    if (rt.empty())
        return CLxVariant(CLxStringW(), validName);
    if (rt == L"unknown") {
        CLxVariant null;
        null.SetName(validName);
        return null;
    }
    const CLxVariantRunType runtype{CLxStringA(rt.c_str())};
    if (CLxVariant::GetRunTypeIndex(runtype, false) == 0xFFFFFFFFu)
        return CLxVariant(CLxListVariant(), validName);
    return CLxVariant(runtype, validName);
}

// The first member of the plain list `list` called name, through the
// state's index of that list (built on first use, kept up to date by
// Appended).
CLxVariant* FindMember(ParseState& s, CLxVariant& list, const wchar_t* name)
{
    auto found = s.memberIndex.find(&list);
    if (found == s.memberIndex.end()) {
        auto& index = s.memberIndex[&list];
        for (int i = 0; i < list.GetCount(); ++i)
            if (CLxVariant* m = list.IndexPtr(i))
                index.emplace(m->GetName().GetString(), m); // the first of a name wins
        found = s.memberIndex.find(&list);
    }
    const auto member = found->second.find(name);
    return member == found->second.end() ? nullptr : member->second;
}

void Appended(ParseState& s, const CLxVariant& list, CLxVariant& member)
{
    const auto found = s.memberIndex.find(&list);
    if (found != s.memberIndex.end())
        found->second.emplace(member.GetName().GetString(), &member);
}

// Drops the index entries of every list inside v before v is deleted, so that
// a later value at the same address is never mistaken for it.
void Forget(ParseState& s, const CLxVariant& v)
{
    if (s.memberIndex.empty())
        return;
    std::vector<const CLxVariant*> pending{&v};
    while (!pending.empty()) {
        const CLxVariant* cur = pending.back();
        pending.pop_back();
        if (cur->GetCount() < 0)
            continue;
        s.memberIndex.erase(cur);
        for (int i = 0; i < cur->GetCount(); ++i)
            if (const CLxVariant* m = cur->IndexPtr(i))
                pending.push_back(m);
    }
}

void StartRoot(ParseState& s, const wchar_t* name, const wchar_t** attributes)
{
    if (zov_wcsicmp(name, L"variant") != 0) {
        s.status = -100;
    } else {
        const wchar_t* version = Attribute(attributes, L"version");
        if (version && std::wstring(version) == L"1.0") {
            s.depth = 0;
            return;
        }
        s.status = -101;
    }
    const bool previous = s.target->EnableTypeChange(true);
    s.target->MakeNull();
    s.target->EnableTypeChange(previous);
}

// Reads the element's value attribute into v: a text unescaped first, any
// other kind parsed by its own Read (a byte array decodes Base64, a list
// ignores it).
void ReadValue(CLxVariant& v, const wchar_t* text)
{
    if (!text)
        return;
    if (v.GetRunType() == CLxVariantDataCLxStringW::GetClassRunType()) {
        CLxStringW unescaped(text);
        CLxXMLAPI::RevalidateXML_AttValue(unescaped);
        v.Read(unescaped);
    } else {
        v.Read(text);
    }
}

} // namespace

void CLxXMLAPI::StartElement(void* state, const wchar_t* name, const wchar_t** attributes)
{
    ParseState* s = static_cast<ParseState*>(state);
    if (!s || s->status != 0 || s->abort || !name)
        return;
    if (s->depth < 0) {
        StartRoot(*s, name, attributes);
        return;
    }
    const wchar_t* rtText = Attribute(attributes, L"runtype");
    const std::wstring rt = rtText ? rtText : L"";
    const wchar_t* valueText = Attribute(attributes, L"value");

    if (s->depth == 0) {
        CLxVariant& target = *s->target;
        s->savedTypeChange = target.EnableTypeChange(true);
        target.MakeNull();
        if (rt.empty()) {
            target = CLxStringW();
        } else if (rt != L"unknown") {
            const CLxVariantRunType runtype{CLxStringA(rt.c_str())};
            if (CLxVariant::GetRunTypeIndex(runtype, false) == 0xFFFFFFFFu)
                target = CLxListVariant();
            else
                target.SetRunType(runtype);
        }
        target.SetName(CLxStringW(name));
        if (!Charge(*s, target))
            return;
        ReadValue(target, valueText);
        s->stack.push_back(StackEntry{&target, target.GetCount(), nullptr});
        ++s->depth;
        return;
    }

    if (s->stack.empty() || s->stack.size() >= LxXml::kMaxElementDepth) {
        s->abort = true;
        return;
    }
    StackEntry& top = s->stack.back();
    CLxVariant& parent = *top.value;
    CLxVariant* value = nullptr;
    std::unique_ptr<CLxVariant> owned;
    if (parent.GetRunType() == CLxVariantDataCLxListVariant::GetOrigRunType()) {
        if (top.tag != 0)
            value = FindMember(*s, parent, name);
        if (!value) {
            const CLxVariant made = MakeValue(rt, name);
            if (!Charge(*s, made))
                return;
            CLxVariant& appended = parent.Append(made);
            if (&appended == &undefVariant()) {
                s->abort = true;
                return;
            }
            Appended(*s, parent, appended);
            value = &appended;
        }
    } else {
        // A record keeps its registered members and their runtypes; an
        // element it has no member for is read into a value of its own and
        // dropped with it.
        value = parent.SearchFixedOneLevel(name);
        if (!value) {
            owned.reset(new CLxVariant(MakeValue(rt, name)));
            if (!Charge(*s, *owned))
                return;
            value = owned.get();
        }
    }
    ReadValue(*value, valueText);
    const std::int32_t tag = owned ? LxXml::kTagOutsideTree : value->GetCount();
    s->stack.push_back(StackEntry{value, tag, std::move(owned)});
    ++s->depth;
}

void CLxXMLAPI::EndElement(void* state, const wchar_t*)
{
    ParseState* s = static_cast<ParseState*>(state);
    if (!s || s->status != 0 || s->abort)
        return;
    --s->depth;
    if (s->depth > 0) {
        if (s->stack.empty())
            return;
        if (s->stack.back().owned)
            Forget(*s, *s->stack.back().owned);
        s->stack.pop_back();
    } else if (s->depth == 0) {
        s->target->EnableTypeChange(s->savedTypeChange);
        s->status = 100;
    }
}

void CLxXMLAPI::ValidateXML_AttValue(CLxStringW& text)
{
    const wchar_t* p = text.GetString();
    std::wstring out;
    out.reserve(text.GetLength() + 16);
    for (; *p; ++p) {
        // Signed: wchar_t values below zero are no characters at all.
        const std::int32_t c = static_cast<std::int32_t>(*p);
        switch (c) {
        case L'<': out += L"&#x003C;"; continue;
        case L'"': out += L"&#x0022;"; continue;
        case 13: out += L"&#x000d;"; continue;
        case 10: out += L"&#x000a;"; continue;
        case 9: out += L"&#x0009;"; continue;
        case L'&':
            if (p[1] == L'#' && IsCharacterReference(p))
                out += L'&';
            else
                out += L"&#x0026;";
            continue;
        default:
            break;
        }
        const std::uint32_t u = static_cast<std::uint32_t>(c);
        if (c < 0 || !(IsXmlChar(u) || IsMarkedControl(u)))
            out += wchar_t(0xFFFD);
        else if (IsMarkedControl(u))
            out += static_cast<wchar_t>(kControlMark + u);
        else
            out += *p;
    }
    text = out;
}

void CLxXMLAPI::RevalidateXML_AttValue(CLxStringW& text)
{
    // The marks are undone whether or not the text holds '&'.
    bool marked = false;
    for (const wchar_t* p = text.GetString(); *p && !marked; ++p) {
        const std::int32_t c = static_cast<std::int32_t>(*p);
        marked = c > static_cast<std::int32_t>(kControlMark) &&
                 IsMarkedControl(static_cast<std::uint32_t>(c) - kControlMark);
    }
    if (marked) {
        std::wstring out(text.GetString());
        for (wchar_t& ch : out) {
            const std::int32_t c = static_cast<std::int32_t>(ch);
            if (c > static_cast<std::int32_t>(kControlMark) &&
                IsMarkedControl(static_cast<std::uint32_t>(c) - kControlMark))
                ch = static_cast<wchar_t>(static_cast<std::uint32_t>(c) - kControlMark);
        }
        text = out;
    }
    if (text.Find(L'&') < 0)
        return;
    text.Replace(L"&#x003C;", L"<");
    text.Replace(L"&#x0022;", L"\"");
    text.Replace(L"&#x000d;", L"\r");
    text.Replace(L"&#x000a;", L"\n");
    text.Replace(L"&#x0026;", L"&");
}

} // namespace ZovLegacy
