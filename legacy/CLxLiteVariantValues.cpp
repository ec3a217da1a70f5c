// Lite-variant records and record values (CLxVariant): the writer's
// Set(const CLxVariant&, name), the reader's GetCurrentValue(CLxVariant&) and
// Get(path, CLxVariant&), and the reader's element-text dialect
// (LiteVariantToXML, LiteVariantFromXML, Trace).
//
// A record's type travels inside the encoding as the first child of its level,
// a text item named "__m_runType"; a plain list has none.
//
// Dialect elements, without root, declaration, whitespace or escaping:
//   a level:  <name runtype="type">children</name>
//   an item:  <name runtype="type" value="text"/>
// An unnamed item is written "no_name"; a level's type is the text of its
// "__m_runType" child, or "CLxListVariant"; that child writes no element.
//
// Record data may come from a file: conversions read only whole items, stop at
// the reader's nesting limit, and turn stored text that has no wide form into
// U+FFFD instead of failing.
#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxLiteVariantW.h"

#include "legacy/Base64Coder.h"
#include "legacy/CLxByteArray.h"
#include "legacy/CLxStringA.h"
#include "legacy/CLxVariant.h"
#include "legacy/CLxVariantDetail_p.h"
#include "legacy/LiteVariantFormat_p.h"
#include "legacy/LxDiagnostics.h"
#include "legacy/LxStatus.h"

#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>

namespace ZovLegacy {

using namespace LiteVariantFormat;

namespace {

constexpr const wchar_t* kRunTypeMember = L"__m_runType";
constexpr const wchar_t* kPlainList = L"CLxListVariant";
constexpr const wchar_t* kNoName = L"no_name";
// Stored names have at most 255 units; the comparisons look no further.
constexpr std::size_t kNameChars = 255;

bool IsRunTypeMember(const std::wstring& name)
{
    return std::wcsncmp(name.c_str(), kRunTypeMember, kNameChars) == 0;
}

// UTF-16LE units as wide text; a unit that is part of no valid pair becomes
// U+FFFD, so a damaged name or text still converts.
std::wstring LenientWide(const unsigned char* p, std::size_t units)
{
    try {
        return StoredUtf16ToWide(p, units);
    } catch (const std::range_error&) {
    }
    std::wstring out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = LoadU16(p + 2 * i);
        if (IsHighSurrogate(u) && i + 1 < units) {
            const std::uint32_t low = LoadU16(p + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out += wchar_t(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        out += (u >= 0xD800 && u <= 0xDFFF) ? wchar_t(0xFFFD) : wchar_t(u);
    }
    return out;
}

std::wstring Base64Text(const unsigned char* bytes, unsigned long count)
{
    if (count == 0)
        return std::wstring();
    Base64Coder coder;
    coder.Encode(bytes, count);
    unsigned int length = 0;
    const unsigned char* text = coder.EncodedBuffer(&length);
    return std::wstring(text, text + length);
}

} // namespace

// ---- Record value to record -------------------------------------------------------

int CLxLiteVariantW::Set(const CLxVariant& value, const wchar_t* name)
{
    SetVariant(value, name ? name : value.GetName().GetString());
    return eLxOk;
}

void CLxLiteVariantW::SetVariant(const CLxVariant& value, const wchar_t* name)
{
    // Value trees can be built deeper than any record may nest; at the top
    // level a refused level does not nest, so the writer's own limit is no
    // bound there.
    LxVariantDetail::DepthGuard depth;
    if (!depth.ok())
        return;
    const CLxStringA& runtype = value.GetRunType().GetName();
    try {
        if (value.GetCount() >= 0) {
            // Refused at the top level of a written record, the members go to
            // the top level; refused inside a level (too deep), they must not
            // land in the parent, and no LevelEnd may close it.
            const bool opened = LevelBegin(name) == eLxOk;
            if (!opened && m_Depth >= 0)
                return;
            if (!runtype.Equals("CLxListVariant"))
                Set(CLxStringW(runtype.GetString()).GetString(), kRunTypeMember);
            const int count = value.GetCount();
            for (int i = 0; i < count; ++i)
                if (const CLxVariant* member = value.IndexPtr(i))
                    SetVariant(*member, member->GetName().GetString());
            if (opened)
                LevelEnd();
        } else if (runtype.Equals("bool")) {
            Set(value.GetBool(), name);
        } else if (runtype.Equals("lx_int32")) {
            Set(value.GetLx_int32(), name);
        } else if (runtype.Equals("lx_uint32")) {
            Set(value.GetLx_uint32(), name);
        } else if (runtype.Equals("lx_int64")) {
            Set(value.GetLx_int64(), name);
        } else if (runtype.Equals("lx_uint64")) {
            Set(value.GetLx_uint64(), name);
        } else if (runtype.Equals("double")) {
            Set(value.GetDouble(), name);
        } else if (runtype.Equals("voidPtr")) {
            Set(value.GetVoidPtr(), name);
        } else if (runtype.Equals("CLxByteArray")) {
            Set(value.GetCLxByteArray(), name);
        } else if (runtype.Equals("CLxStringW")) {
            Set(value.GetCLxStringW().GetString(), name);
        } else if (name && *name) {
            // A null value: an empty level keeps its name.
            if (LevelBegin(name) == eLxOk)
                LevelEnd();
        }
    } catch (const std::range_error&) {
        // A name or text without a UTF-16 form: the writer converts before it
        // changes anything, so the item is simply left out.
    }
}

// ---- Record to record value ---------------------------------------------------------

std::wstring CLxLiteVariantR::LenientCurrentName()
{
    ExpandIfCompressed();
    const unsigned char* data = Bytes();
    ItemHeader h;
    if (!ReadItemHeader(data, Position(), CurrentLimit(), h) || h.nameUnits == 0)
        return std::wstring();
    const unsigned char* name = data + h.nameOffset;
    return LenientWide(name, NameLength(name, h.nameUnits));
}

std::wstring CLxLiteVariantR::LenientCurrentText()
{
    Item item;
    if (!CurrentItem(item, false) || item.tag != eLvString)
        return std::wstring();
    const std::uint64_t units = (item.pos + item.size - item.valueOffset) / 2 - 1;
    return LenientWide(Bytes() + item.valueOffset, units);
}

int CLxLiteVariantR::GetCurrentValue(CLxVariant& value)
{
    if (!IsNextValue())
        return eLxFailed;
    const bool typeChange = value.EnableTypeChange(true);
    const int rc = CurrentValueAt(value);
    value.EnableTypeChange(typeChange);
    return rc;
}

int CLxLiteVariantR::CurrentValueAt(CLxVariant& value)
{
    value.MakeNull();
    value.SetName(CLxStringW(LenientCurrentName().c_str()));
    unsigned tag = GetCurrentType();
    if (tag == eLvLevelV31) {
        ConvertLV31toLV32();
        tag = GetCurrentType();
    }
    if (tag == eLvNone || tag == eLvLevelV31 || tag > eLvLevel)
        return eLxOk; // no kind to give it: null, but named
    Item item;
    if (!CurrentItem(item, false))
        return eLxFailed; // not whole: the parent list drops it

    switch (tag) {
    case eLvBool: value = GetCurrentValue(false); return eLxOk;
    case eLvInt32: value = GetCurrentValue(0); return eLxOk;
    case eLvUInt32: value = GetCurrentValue(0u); return eLxOk;
    case eLvInt64: value = GetCurrentValue(0L); return eLxOk;
    case eLvUInt64: value = GetCurrentValue(0UL); return eLxOk;
    case eLvDouble: value = GetCurrentValue(0.0); return eLxOk;
    case eLvVoidPtr: value = GetCurrentValue(static_cast<void*>(nullptr)); return eLxOk;
    case eLvString: value = CLxStringW(LenientCurrentText().c_str()); return eLxOk;
    case eLvByteArray: {
        CLxByteArray bytes;
        GetCurrentValue(bytes);
        value = bytes;
        return eLxOk;
    }
    default: break;
    }

    // A level. Too deep for the reader to enter counts as not whole.
    if (CurrentLevelBegin(nullptr) != eLxOk)
        return eLxFailed;
    std::wstring recordType;
    bool typed = false;
    if (IsNextValue() && GetCurrentType() == eLvString && IsRunTypeMember(LenientCurrentName()) &&
        CurrentText()) {
        recordType = LenientCurrentText();
        typed = true;
        NextValue();
    }
    value = CLxListVariant(); // an empty level is an empty plain list
    while (IsNextValue()) {
        CLxVariant& member = value.Append(CLxVariant());
        if (GetCurrentValue(member) != eLxOk)
            value.Delete(unsigned(value.GetCount() - 1));
        if (NextValue() != eLxOk)
            break;
    }
    if (typed) {
        // Only a registered record type: a scalar runtype named here would
        // turn the list into a scalar and lose every member.
        const CLxVariantRunType runtype{CLxStringA(recordType.c_str())};
        if (CLxVariant::GetRunTypeIndex(runtype, false) != 0xFFFFFFFFu &&
            CLxVariant::GetRunTypeSample(runtype).GetCount() >= 0)
            value.SetRunTypeCompatible(runtype);
    }
    LevelEnd();
    return eLxOk;
}

int CLxLiteVariantR::Get(const wchar_t* path, CLxVariant& value)
{
    unsigned long offset = 0;
    if (Find(path, offset) != eLxOk)
        return eLxFailed;
    MoveTo(offset);
    return GetCurrentValue(value);
}

// ---- Element-text dialect ---------------------------------------------------------------

void CLxLiteVariantR::AppendDialect(std::wstring& out)
{
    using namespace LxVariantDetail;
    while (IsNextValue()) {
        unsigned tag = GetCurrentType();
        if (tag == eLvLevelV31) {
            ConvertLV31toLV32();
            tag = GetCurrentType();
        }
        const std::wstring stored = LenientCurrentName();
        const std::wstring name = stored.empty() ? std::wstring(kNoName) : stored;
        const bool known = tag >= eLvBool && tag <= eLvLevel && tag != eLvLevelV31;
        Item item;
        if (known && !CurrentItem(item, false))
            break; // a damaged item: nothing after it can be found

        if (tag == eLvLevel) {
            // A level too deep for the reader to enter is left out.
            if (CurrentLevelBegin(nullptr) == eLxOk) {
                std::wstring runtype = kPlainList;
                std::uint64_t at = 0;
                const std::uint64_t first = Position();
                if (FindKey(u"__m_runType", at)) {
                    MoveTo(at);
                    if (CurrentText())
                        runtype = LenientCurrentText();
                    MoveTo(first);
                }
                out += L"<" + name + L" runtype=\"" + runtype + L"\">";
                AppendDialect(out);
                LevelEnd();
                out += L"</" + name + L">";
            }
        } else if (!IsRunTypeMember(stored)) {
            std::wstring runtype;
            std::wstring text;
            switch (tag) {
            case eLvBool:
                runtype = L"bool";
                text = GetCurrentValue(false) ? L"true" : L"false";
                break;
            case eLvInt32:
                runtype = L"lx_int32";
                text = FormatSigned(GetCurrentValue(0));
                break;
            case eLvUInt32:
                runtype = L"lx_uint32";
                text = FormatUnsigned(GetCurrentValue(0u));
                break;
            case eLvInt64:
                runtype = L"lx_int64";
                text = FormatSigned(GetCurrentValue(0L));
                break;
            case eLvUInt64:
                runtype = L"lx_uint64";
                text = FormatUnsigned(GetCurrentValue(0UL));
                break;
            case eLvDouble:
                runtype = L"double";
                text = FormatFixed15(GetCurrentValue(0.0));
                break;
            case eLvVoidPtr:
                runtype = L"voidPtr";
                text = FormatPointer(GetCurrentValue(static_cast<void*>(nullptr)));
                break;
            case eLvString:
                runtype = L"CLxStringW";
                text = LenientCurrentText();
                break;
            case eLvByteArray: {
                runtype = L"CLxByteArray";
                unsigned long count = 0;
                const void* bytes = GetCurrentValue(&count);
                text = Base64Text(static_cast<const unsigned char*>(bytes), count);
                break;
            }
            default: break; // unknown tag: empty runtype and value
            }
            out += L"<" + name + L" runtype=\"" + runtype + L"\" value=\"" + text + L"\"/>";
        }
        if (NextValue() != eLxOk)
            break;
    }
}

int CLxLiteVariantR::LiteVariantToXML(CLxStringW& out)
{
    std::wstring text;
    AppendDialect(text);
    out += text.c_str();
    return eLxOk;
}

int CLxLiteVariantR::Trace()
{
    std::wstring text;
    AppendDialect(text);
    // Printed up to the last '>' only, verbatim: the text is no format, so a
    // '%' in a value prints as itself. Narrow UTF-8 output like every other
    // diagnostic of the library: wide stdio would fix the stream's orientation.
    const std::size_t last = text.rfind(L'>');
    if (last != std::wstring::npos)
        LxPrintDiagnostic(text.substr(0, last + 1));
    return eLxOk;
}

namespace {

// The scanner of LiteVariantFromXML: a single pass over the text, writing each
// complete element as it is recognised. Not an XML parser: no escapes are
// decoded, and a malformed value element ends the scan.
class DialectScanner
{
public:
    DialectScanner(const std::wstring& text, CLxLiteVariantW& writer) : m_text(text), m_writer(writer) {}

    void Run()
    {
        const std::size_t n = m_text.size();
        std::size_t i = 0;
        for (;;) {
            i = m_text.find(L'<', i);
            if (i == std::wstring::npos)
                return;
            ++i;
            if (i < n && m_text[i] == L'/') {
                const std::size_t close = m_text.find(L'>', i + 1);
                if (close == std::wstring::npos)
                    return;
                if (m_text.compare(i + 1, close - i - 1, L"variant") == 0)
                    return;
                CloseLevel();
                i = close + 1;
                continue;
            }
            const std::size_t blank = m_text.find(L' ', i);
            if (blank == std::wstring::npos)
                return; // the name runs to the end: no attribute follows
            const std::wstring name = m_text.substr(i, blank - i);
            i = blank + 1;
            if (m_text.compare(i, 5, L"runty") != 0)
                continue; // not an element of ours (a declaration, the root)
            i = Skip(i, 9); // runtype="
            const std::size_t quote = m_text.find(L'"', i);
            if (quote == std::wstring::npos)
                return;
            const std::wstring runtype = m_text.substr(i, quote - i);
            i = quote + 1;

            if (runtype == kPlainList) {
                if (i < n && m_text[i] == L'>') {
                    OpenLevel(name);
                    ++i;
                }
                continue;
            }
            if (m_text.compare(i, 4, L" val") == 0) {
                i = Skip(i, 8); //  value="
                const std::size_t end = m_text.find(L'"', i);
                if (end == std::wstring::npos)
                    return;
                const std::wstring value = m_text.substr(i, end - i);
                i = end + 1;
                while (i < n && (m_text[i] == L' ' || m_text[i] == L'\t'))
                    ++i;
                if (i >= n || m_text[i] != L'/')
                    return;
                ++i;
                if (i < n && m_text[i] == L'>') {
                    WriteItem(name, runtype, value);
                    ++i;
                }
                continue;
            }
            // A runtype without a value names a record type: it waits for
            // the next level that opens.
            m_pendingType = runtype;
            m_pending = true;
            if (i < n && m_text[i] == L'>') {
                OpenLevel(name);
                ++i;
            }
        }
    }

private:
    std::size_t Skip(std::size_t i, std::size_t count) const
    {
        return count > m_text.size() - i ? m_text.size() : i + count;
    }

    void OpenLevel(const std::wstring& name)
    {
        const std::wstring type = m_pendingType;
        const bool pending = m_pending;
        m_pending = false;
        bool opened = false;
        try {
            opened = m_writer.LevelBegin(name.c_str()) == eLxOk;
            if (opened && pending)
                m_writer.Set(type.c_str(), kRunTypeMember);
        } catch (const std::range_error&) {
        }
        // A level the writer refused (too deep, a name without a UTF-16 form)
        // is still closed by its end tag, which must not close the parent.
        if (!opened)
            ++m_refusedLevels;
    }

    void CloseLevel()
    {
        if (m_refusedLevels > 0)
            --m_refusedLevels;
        else
            m_writer.LevelEnd();
    }

    void WriteItem(const std::wstring& name, const std::wstring& runtype, const std::wstring& value)
    {
        using namespace LxVariantDetail;
        const wchar_t* n = name.c_str();
        const wchar_t* v = value.c_str();
        try {
            if (runtype == L"bool") {
                m_writer.Set(value == L"true", n);
            } else if (runtype == L"lx_int32") {
                long long x = 0;
                ScanSigned(v, x);
                m_writer.Set(static_cast<int>(x), n);
            } else if (runtype == L"lx_uint32") {
                unsigned long long x = 0;
                ScanUnsigned(v, x);
                m_writer.Set(static_cast<unsigned int>(x), n);
            } else if (runtype == L"lx_int64") {
                long long x = 0;
                ScanSigned(v, x);
                m_writer.Set(static_cast<long>(x), n);
            } else if (runtype == L"lx_uint64") {
                unsigned long long x = 0;
                ScanUnsigned(v, x);
                m_writer.Set(static_cast<unsigned long>(x), n);
            } else if (runtype == L"double") {
                m_writer.Set(ScanDouble(v), n);
            } else if (runtype == L"voidPtr") {
                void* p = nullptr;
                ScanPointer(v, p);
                m_writer.Set(p, n);
            } else if (runtype == L"CLxStringW") {
                m_writer.Set(v, n);
            } else if (runtype == L"CLxByteArray") {
                unsigned long size = 0;
                const unsigned char* bytes = nullptr;
                Base64Coder coder;
                if (!value.empty()) {
                    coder.DecodeW(v);
                    bytes = coder.DecodedBuffer(&size);
                }
                m_writer.Set(bytes, size, n);
            }
        } catch (const std::range_error&) {
            // Text without a UTF-16 form: the item is left out.
        }
    }

    const std::wstring& m_text;  // the dialect text being scanned
    CLxLiteVariantW& m_writer;   // receives the record
    std::wstring m_pendingType;  // a record type waiting for its level
    bool m_pending = false;      // whether m_pendingType is set
    unsigned m_refusedLevels = 0; // open tags the writer refused, still to be closed
};

} // namespace

int CLxLiteVariantR::LiteVariantFromXML(CLxStringW& text)
{
    const std::wstring source(text.GetString(), text.GetLength());
    CLxLiteVariantW writer;
    DialectScanner(source, writer).Run();
    writer.Finalize(*this, 0);
    return eLxOk;
}

} // namespace ZovLegacy
