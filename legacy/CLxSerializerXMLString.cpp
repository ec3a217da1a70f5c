/*
 * Turns record values into XML text and back. Every load ends in LoadUtf8: the entry points choose
 * a source, wide text is first converted to UTF-8, and expat then drives the element callbacks,
 * which hand each start and end to CLxXMLAPI. The callbacks and LoadUtf8 share one ParseState,
 * whose abort flag stops the parse and whose status is read once the text is used up. Saving walks
 * the value recursively, in a UTF-8 and a wide variant, into a standard string that is then
 * appended to the caller's string; Save adds the declaration and the root element around it.
 */
#include "legacy/CLxSerializerXMLString.h"

#include "io/Limits.h"
#include "io/StringConversions.h"
#include "legacy/CLxVariant.h"
#include "legacy/CLxXMLAPI.h"
#include "legacy/LxDiagnostics.h"
#include "legacy/LxStatus.h"
#include "legacy/LxStringUtils.h"
#include "legacy/LxXmlParseState_p.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace ZovLegacy {

namespace {

using LxXml::ParseState;

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

// The parser's characters are UTF-8 bytes (expat validates them); the
// callbacks of CLxXMLAPI take wide text. Nothing may unwind through expat:
// every exception stops the parser and fails the load.
void XMLCALL OnStartElement(void* data, const XML_Char* name, const XML_Char** attributes)
{
    ParseState* s = static_cast<ParseState*>(data);
    // Expat may still deliver some callbacks after XML_StopParser, for instance the end of an
    // empty element, so a stopped load must ignore them here.
    if (s->abort)
        return;
    try {
        const std::wstring wideName = Zov::StringConversions::utf8_to_wstring(name);
        std::vector<std::wstring> texts;
        // Expat passes names and values alternately in one array ended by a null pointer: a="1"
        // b="2" arrives as a, 1, b, 2, null. The order is kept for StartElement.
        for (const XML_Char** a = attributes; a && *a; ++a)
            texts.push_back(Zov::StringConversions::utf8_to_wstring(*a));
        // The pointers are taken only once texts is complete: a later push_back could move the
        // strings and leave earlier c_str() results dangling.
        std::vector<const wchar_t*> pointers;
        pointers.reserve(texts.size() + 1);
        for (const std::wstring& t : texts)
            pointers.push_back(t.c_str());
        pointers.push_back(nullptr);
        CLxXMLAPI::StartElement(s, wideName.c_str(), pointers.data());
    } catch (...) {
        s->abort = true;
    }
    // XML_FALSE makes the stop final, so the running XML_Parse returns an error and LoadUtf8
    // reports failure.
    if (s->abort)
        XML_StopParser(static_cast<XML_Parser>(s->parser), XML_FALSE);
}

void XMLCALL OnEndElement(void* data, const XML_Char* name)
{
    ParseState* s = static_cast<ParseState*>(data);
    if (s->abort)
        return;
    try {
        // The converted name is a temporary that lives until the call returns, so its pointer is
        // valid only during EndElement.
        CLxXMLAPI::EndElement(s, Zov::StringConversions::utf8_to_wstring(name).c_str());
    } catch (...) {
        s->abort = true;
    }
    if (s->abort)
        XML_StopParser(static_cast<XML_Parser>(s->parser), XML_FALSE);
}

// A document type declaration is where entities are declared, and entities
// are how a small text expands into a huge one: records never have one.
void XMLCALL OnStartDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    ParseState* s = static_cast<ParseState*>(data);
    s->abort = true;
    XML_StopParser(static_cast<XML_Parser>(s->parser), XML_FALSE);
}

// Frees the parser on every way out of LoadUtf8, including an exception.
struct ParserDeleter
{
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// Parses size bytes of UTF-8 text into out; the legacy status.
int LoadUtf8(CLxVariant& out, const char* text, std::size_t size)
{
    // Naming the encoding here overrides whatever the XML declaration says.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (!parser)
        return eLxFailed;
    ParseState state;
    state.target = &out;
    state.parser = parser.get();
    // The callbacks get this address back as data; state is a local that outlives every XML_Parse
    // call below.
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), OnStartElement, OnEndElement);
    XML_SetStartDoctypeDeclHandler(parser.get(), OnStartDoctype);

    // XML_Parse counts in int: a longer text goes in pieces.
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    if (!text)
        size = 0;
    // Runs at least once, so an empty text still reaches the parser as a final piece and fails for
    // want of a root element. With size 2^30 + 5 the first pass sends 2^30 bytes with last false,
    // the second 5 bytes with last true; with exactly 2^30 the single pass is already the last.
    std::size_t offset = 0;
    do {
        const std::size_t n = std::min(size - offset, kPiece);
        const bool last = offset + n == size;
        if (XML_Parse(parser.get(), n ? text + offset : "", static_cast<int>(n), last) != XML_STATUS_OK)
            return eLxFailed;
        offset += n;
    } while (offset < size);
    if (state.abort)
        return eLxFailed;
    // Reached only when expat accepted the whole text, so a negative status concerns the structure
    // of the elements and not the XML syntax.
    if (state.status < 0) {
        LxPrintDiagnostic("Error: structure of the data inside XML not valid");
        return eLxFailed;
    }
    return eLxOk;
}

// The voidPtr member of params found by name, or null.
void* PointerMember(const CLxVariant& params, const wchar_t* name, bool& present)
{
    // present separates a missing member from one holding a null pointer: callers try the next
    // name only when the member is missing.
    const CLxVariant* member = params.Search(name, static_cast<const wchar_t*>(nullptr));
    present = member != nullptr;
    return member ? member->GetVoidPtr() : nullptr;
}

// ---------------------------------------------------------------------------
// Saving
// ---------------------------------------------------------------------------

const wchar_t kByteArray[] = L"CLxByteArray";

// The element name: validated like every value name, so that a value whose
// name never went through validation (a default-constructed one, or a copy)
// still gives well-formed text.
CLxStringW ElementName(const CLxVariant& v)
{
    // Validation changes the string in place, so it works on a copy and v keeps its name.
    CLxStringW name(v.GetName());
    CLxVariant::ValidateName(name);
    return name;
}

CLxStringW RuntypeText(const CLxVariant& v)
{
    CLxStringW runtype(v.GetRunType().GetName().GetString());
    CLxXMLAPI::ValidateXML_AttValue(runtype);
    return runtype;
}

// The escaped attribute value of a value that is not a list.
CLxStringW ValueText(const CLxVariant& v, bool utf8Form)
{
    CLxStringW text;
    const CLxVariantRunType& runtype = v.GetRunType();
    // Precision 15 in general format gives 0.1 as "0.1" and 1e20 as "1e+20", whatever the locale.
    // The longest result is far below 64 characters; to_chars writes no terminator, hence the
    // string built from r.ptr.
    if (utf8Form && runtype == CLxVariantDataDouble::GetClassRunType()) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.GetDouble(), std::chars_format::general, 15);
        text = std::string(buf, r.ptr).c_str();
        return text;
    }
    v.Write(text); // null values and empty byte arrays write nothing
    // Base64 text contains no character that needs escaping, so byte arrays skip that pass.
    if (!runtype.GetName().Equals(kByteArray))
        CLxXMLAPI::ValidateXML_AttValue(text);
    return text;
}

std::string Utf8(const CLxStringW& text)
{
    CLxStringA out;
    CLxStringUtils::WtoUTF8(text.GetString(), out);
    return std::string(out.GetString(), out.GetLength());
}

// Both forms: list members below kMaxNestingDepth levels are left out, as
// every recursive walk over values stops there.
void AppendUtf8(std::string& out, const CLxVariant& v, int depth)
{
    const std::string name = Utf8(ElementName(v));
    out += '<';
    out += name;
    out += " runtype=\"";
    out += Utf8(RuntypeText(v));
    // A negative count marks a value that is not a list. An empty list has count 0 and goes on
    // below, giving a start and an end tag with nothing between.
    if (v.GetCount() < 0) {
        out += "\" value=\"";
        out += Utf8(ValueText(v, true));
        out += "\"/>";
        return;
    }
    out += "\">";
    // A list sitting exactly at the limit still gets its own tags, only its members are dropped,
    // so the text stays well formed.
    if (depth < Zov::kMaxNestingDepth)
        for (int i = 0; i < v.GetCount(); ++i)
            if (const CLxVariant* m = v.IndexPtr(i))
                AppendUtf8(out, *m, depth + 1);
    out += "</";
    out += name;
    out += '>';
}

// Must keep the same layout as AppendUtf8, since both forms are loaded by the same parser
// callbacks; only the value text of doubles differs.
void AppendWide(std::wstring& out, const CLxVariant& v, int depth)
{
    const CLxStringW name = ElementName(v);
    out += L"<";
    out += name.GetString();
    out += L" runtype=\"";
    out += RuntypeText(v).GetString();
    if (v.GetCount() < 0) {
        out += L"\" value=\"";
        out += ValueText(v, false).GetString();
        out += L"\"/>";
        return;
    }
    out += L"\">";
    if (depth < Zov::kMaxNestingDepth)
        for (int i = 0; i < v.GetCount(); ++i)
            if (const CLxVariant* m = v.IndexPtr(i))
                AppendWide(out, *m, depth + 1);
    out += L"</";
    out += name.GetString();
    out += L">";
}

} // namespace

int CLxSerializerXMLString::Load(CLxVariant& out, const CLxVariant& params)
{
    bool present = false;
    bool hasLength = false;
    const CLxVariant* length = params.Search(L"rawStringLen", static_cast<const wchar_t*>(nullptr));
    hasLength = length != nullptr;

    // The first name present decides alone: if its pointer is null the load fails, even when a
    // later source could be used.
    void* p = PointerMember(params, L"string", present);
    if (present)
        return p ? VariantFromXML(out, *static_cast<const CLxStringW*>(p)) : static_cast<int>(eLxFailed);
    p = PointerMember(params, L"rawString", present);
    if (present) {
        if (!hasLength || !p)
            return eLxFailed;
        return VariantFromXML(out, static_cast<const wchar_t*>(p), length->GetLx_uint32());
    }
    p = PointerMember(params, L"stringUTF8", present);
    if (present)
        return p ? VariantFromXML_UTF8(out, *static_cast<const CLxStringA*>(p)) : static_cast<int>(eLxFailed);
    p = PointerMember(params, L"rawStringUTF8", present);
    if (present) {
        if (!hasLength)
            return eLxFailed;
        const unsigned int n = length->GetLx_uint32();
        // A null pointer with length 0 passes as an empty text, which the parser then rejects; the
        // wide raw form refuses null whatever the length.
        if (!p && n > 0)
            return eLxFailed;
        return VariantFromXML_UTF8(out, static_cast<const char*>(p), n);
    }
    return eLxNotRegistered; // -4: no source named
}

int CLxSerializerXMLString::Save(CLxVariant& params, const CLxVariant& value)
{
    bool present = false;
    void* p = PointerMember(params, L"string", present);
    if (present) {
        if (!p)
            return eLxFailed;
        // The document is completed in a local string before it replaces the destination, so an
        // exception on the way leaves the old contents. Unlike loading, nothing is caught here.
        CLxStringW text;
        // The byte-order mark becomes the UTF-8 mark when the text is loaded again, and expat
        // skips it at the start of the input.
        text += L"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><variant version=\"1.0\">";
        VariantToXML(text, value);
        text += L"</variant>";
        *static_cast<CLxStringW*>(p) = text;
        return eLxOk;
    }
    p = PointerMember(params, L"stringUTF8", present);
    if (present) {
        if (!p)
            return eLxFailed;
        CLxStringA text("<?xml version=\"1.0\" encoding=\"UTF-8\"?><variant version=\"1.0\">");
        VariantToXML_UTF8(text, value);
        text += "</variant>";
        *static_cast<CLxStringA*>(p) = text;
        return eLxOk;
    }
    return eLxNotRegistered; // -4: no destination named
}

int CLxSerializerXMLString::VariantFromXML(CLxVariant& out, const CLxStringW& text)
{
    return VariantFromXML(out, text.GetString(), static_cast<unsigned int>(text.GetLength()));
}

int CLxSerializerXMLString::VariantFromXML(CLxVariant& out, const wchar_t* text, unsigned int)
{
    try {
        // The text may declare "UTF-16" (the wide form does); the parser is
        // told the bytes it gets are UTF-8, which they are after conversion.
        const std::string utf8 = Zov::StringConversions::wstring_to_utf8(text ? text : L"");
        return LoadUtf8(out, utf8.data(), utf8.size());
    } catch (...) {
        return eLxFailed;
    }
}

int CLxSerializerXMLString::VariantFromXML_UTF8(CLxVariant& out, const CLxStringA& text)
{
    try {
        // The stored length is passed on, so a 0 byte inside the string reaches the parser and
        // fails the load, whereas wide text simply ends at its first 0.
        return LoadUtf8(out, text.GetString(), text.GetLength());
    } catch (...) {
        return eLxFailed;
    }
}

int CLxSerializerXMLString::VariantFromXML_UTF8(CLxVariant& out, const char* text, unsigned int length)
{
    try {
        return LoadUtf8(out, text, length);
    } catch (...) {
        return eLxFailed;
    }
}

int CLxSerializerXMLString::VariantToXML(CLxStringW& out, const CLxVariant& value)
{
    // The walk fills a local string and out is touched once at the end, so out is unchanged if the
    // walk throws.
    std::wstring text;
    AppendWide(text, value, 0);
    out += text.c_str();
    return eLxOk;
}

int CLxSerializerXMLString::VariantToXML_UTF8(CLxStringA& out, const CLxVariant& value)
{
    std::string text;
    AppendUtf8(text, value, 0);
    out += text.c_str();
    return eLxOk;
}

} // namespace ZovLegacy
