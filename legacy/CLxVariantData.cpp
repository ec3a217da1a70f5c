/*
 * Implements the value objects of the nine non-list kinds as one class template, with per-type
 * behaviour supplied by the Kind traits and by the WriteValue, ReadValue and SameValue overloads.
 * Write turns the field into text, for numbers and pointers through the Format helpers; Read goes
 * the other way through the Scan helpers, and both ignore the process locale. A copy takes two
 * steps in order: Clone makes a default object of the same class, then GetValueCopy fills it. The
 * state shared between objects is a C locale handle and one runtype per kind, each built on first
 * use and never released.
 */
#include "legacy/CLxVariantData.h"

#include "legacy/Base64Coder.h"
#include "legacy/CLxVariantDetail_p.h"
#include "legacy/LxDiagnostics.h"
#include "legacy/LxStatus.h"

#include <cfloat>
#include <climits>
#include <cwchar>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace ZovLegacy {

// ---------------------------------------------------------------------------
// Helpers shared by the value classes.
// ---------------------------------------------------------------------------
namespace LxVariantDetail {

void PrintCut(const std::string& utf8, std::size_t maxChars)
{
    std::size_t chars = 0;
    std::size_t end = 0;
    // The loop stops only in front of a lead byte, so a multi-byte character is kept whole or
    // dropped whole. For "aé" (bytes 61 C3 A9) a limit of 1 stops at C3 with end = 1, while a
    // limit of 2 runs to end = 3.
    for (; end < utf8.size(); ++end) {
        const unsigned char c = static_cast<unsigned char>(utf8[end]);
        if ((c & 0xC0) != 0x80) { // the first byte of a character
            if (chars == maxChars)
                break;
            ++chars;
        }
    }
    LxPrintDiagnostic(utf8.substr(0, end));
}

namespace {

std::wstring Widen(const char* begin, const char* end)
{
    return std::wstring(begin, end); // ASCII only: digits, signs, letters of nan/inf
}

// The range from \t to \r covers the codes 9 to 13, that is \t \n \v \f \r. iswspace is not
// equivalent, since its answer depends on the current locale.
bool IsCSpace(wchar_t c)
{
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

// Skips white space and a sign, then reads decimal digits into a magnitude
// that sticks at the maximum on overflow.
bool ScanMagnitude(const wchar_t* text, bool& negative, unsigned long long& magnitude, bool& overflow)
{
    if (!text)
        return false;
    const wchar_t* p = text;
    while (IsCSpace(*p))
        ++p;
    negative = false;
    if (*p == L'+' || *p == L'-') {
        negative = *p == L'-';
        ++p;
    }
    // On this failure magnitude and overflow are not yet written, though negative may be; callers
    // look at none of them after a false result.
    if (*p < L'0' || *p > L'9')
        return false;
    magnitude = 0;
    overflow = false;
    // Stops at the first non-digit without reporting it, so "12abc" reads as 12.
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        const unsigned long long digit = static_cast<unsigned long long>(*p - L'0');
        // After an overflow the remaining digits are still consumed but can no longer change the
        // magnitude.
        if (overflow)
            continue;
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With
        // magnitude 1844674407370955161 a digit 5 still fits and gives exactly ULLONG_MAX; a digit
        // 6 lowers the limit to 1844674407370955160 and counts as overflow.
        if (magnitude > (ULLONG_MAX - digit) / 10) {
            overflow = true;
            magnitude = ULLONG_MAX;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    return true;
}

// Fixes the decimal point as '.' for parsing, whatever locale the process has set.
locale_t CLocale()
{
    // Never freed: parsing may run during static destruction of other objects.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

} // namespace

std::wstring FormatSigned(long long v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return Widen(buf, r.ptr);
}

std::wstring FormatUnsigned(unsigned long long v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return Widen(buf, r.ptr);
}

// Fixed notation with 15 decimals loses small values: 0.1 gives "0.100000000000000", but 1e-20
// gives all zeros and reads back as 0.
std::wstring FormatFixed15(double v)
{
    // The largest double has 309 integer digits; 15 decimals, a sign and a point.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 15);
    return Widen(buf, r.ptr);
}

std::wstring FormatPointer(void* p)
{
    if (!p)
        return L"(nil)";
    char buf[32] = {'0', 'x'};
    // to_chars writes lower-case hex without a prefix, so it starts behind the "0x" already in the
    // buffer; address 255 becomes "0xff".
    const auto r = std::to_chars(buf + 2, buf + sizeof buf, reinterpret_cast<std::uintptr_t>(p), 16);
    return Widen(buf, r.ptr);
}

bool ScanSigned(const wchar_t* text, long long& out)
{
    bool negative = false;
    bool overflow = false;
    unsigned long long m = 0;
    if (!ScanMagnitude(text, negative, m, overflow))
        return false;
    // The negative side reaches one further than the positive, hence LLONG_MAX + 1 as its limit.
    // Negating in unsigned arithmetic avoids signed overflow: for "-5", 0 - 5 wraps to 2^64 - 5,
    // which converts to -5, and a magnitude of 2^63 converts to LLONG_MIN.
    if (negative)
        out = m > static_cast<unsigned long long>(LLONG_MAX) + 1 ? LLONG_MIN
                                                                  : static_cast<long long>(0 - m);
    else
        out = m > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(m);
    return true;
}

bool ScanUnsigned(const wchar_t* text, unsigned long long& out)
{
    bool negative = false;
    bool overflow = false;
    unsigned long long m = 0;
    if (!ScanMagnitude(text, negative, m, overflow))
        return false;
    // Overflow is tested before the sign, so a negative text that is too large also gives the
    // maximum. "-1" wraps to ULLONG_MAX and "-2" to one less.
    out = overflow ? ULLONG_MAX : (negative ? 0 - m : m);
    return true;
}

bool ScanPointer(const wchar_t* text, void*& out)
{
    if (!text)
        return false;
    const wchar_t* p = text;
    while (IsCSpace(*p))
        ++p;
    // Compares just the first five characters; anything after "(nil)" is ignored.
    if (std::wcsncmp(p, L"(nil)", 5) == 0) {
        out = nullptr;
        return true;
    }
    auto hex = [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); };
    // The prefix is skipped only if a hex digit follows it. For a bare "0x" the loop below reads
    // the "0" and stops at the x, giving a null pointer and success instead of a failure.
    if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X') && hex(p[2]))
        p += 2;
    std::uintptr_t v = 0;
    bool any = false;
    for (;; ++p) {
        int d;
        if (*p >= L'0' && *p <= L'9')
            d = *p - L'0';
        else if (*p >= L'a' && *p <= L'f')
            d = *p - L'a' + 10;
        else if (*p >= L'A' && *p <= L'F')
            d = *p - L'A' + 10;
        else
            break;
        any = true;
        // A value above UINTPTR_MAX >> 4 would lose its top digit in the shift, so it becomes the
        // maximum. The maximum is itself above that limit, so further digits leave it there.
        v = v > (UINTPTR_MAX >> 4) ? UINTPTR_MAX : (v << 4) | static_cast<std::uintptr_t>(d);
    }
    if (!any)
        return false;
    out = reinterpret_cast<void*>(v);
    return true;
}

double ScanDouble(const wchar_t* text)
{
    if (!text)
        return 0.0;
    // Every character strtod can take is ASCII; anything else ends the number,
    // as its UTF-8 bytes would.
    std::string narrow;
    // The substitute byte 1 cannot be part of a number, so strtod stops there. Dropping the
    // character instead would join the digits on both sides of it.
    for (const wchar_t* p = text; *p; ++p)
        narrow += (*p > 0 && *p < 0x80) ? static_cast<char>(*p) : '\x01';
    return strtod_l(narrow.c_str(), nullptr, CLocale());
}

} // namespace LxVariantDetail

using namespace LxVariantDetail;

bool AlmostEqual(double a, double b, int factor)
{
    // The tolerance grows with the larger operand, and DBL_MIN keeps it above zero near 0. With
    // factor 3, 0.1 + 0.2 equals 0.3: the difference is about 5.6e-17 and the limit about 2.0e-16.
    const double scale = std::fmax(DBL_MIN, DBL_EPSILON * std::fmax(std::fabs(a), std::fabs(b)));
    return std::fabs(a - b) < factor * scale; // NaN compares false
}

// ---------------------------------------------------------------------------
// CLxVariantData
// ---------------------------------------------------------------------------
CLxVariantData::~CLxVariantData() = default;

// A request for the runtype already held prints nothing but still returns eLxFailed, so the result
// alone does not tell the two cases apart.
int CLxVariantData::SetRunType(const CLxVariantRunType& runtype)
{
    if (runtype != GetRunType())
        LxPrintDiagnostic("Error: CLxVariantData::SetRunType(), can't set runtype!");
    return eLxFailed;
}

bool CLxVariantData::IsArray() const
{
    return false;
}

// ---------------------------------------------------------------------------
// The nine non-list kinds.
// ---------------------------------------------------------------------------
namespace {

// Left undefined on purpose of the language rule: a T without a specialization below fails to
// compile. The name member becomes the kind's runtype name, and copyError is what GetValueCopy
// prints on a mismatch.
template <class T>
struct Kind;
template <>
struct Kind<int>
{
    static constexpr const char* name = "lx_int32";
    static constexpr const char* copyError = "Error: CLxVariantDataLx_int32::GetValueCopy(), incompatible types!";
};
template <>
struct Kind<unsigned int>
{
    static constexpr const char* name = "lx_uint32";
    static constexpr const char* copyError = "Error: CLxVariantDataLx_uint32::GetValueCopy, incompatible types!";
};
template <>
struct Kind<long>
{
    static constexpr const char* name = "lx_int64";
    static constexpr const char* copyError = "Error: CLxVariantDataLx_int64::GetValueCopy, incompatible types!";
};
template <>
struct Kind<unsigned long>
{
    static constexpr const char* name = "lx_uint64";
    static constexpr const char* copyError = "Error: CLxVariantDataLx_uint64::GetValueCopy, incompatible types!";
};
template <>
struct Kind<double>
{
    static constexpr const char* name = "double";
    static constexpr const char* copyError = "Error: CLxVariantDataDouble::GetValueCopy, incompatible types!";
};
template <>
struct Kind<bool>
{
    static constexpr const char* name = "bool";
    static constexpr const char* copyError = "Error: CLxVariantDataBool::GetValueCopy, incompatible types!";
};
template <>
struct Kind<void*>
{
    static constexpr const char* name = "voidPtr";
    static constexpr const char* copyError = "Error: CLxVariantVoidPtr::GetValueCopy, incompatible types!";
};
template <>
struct Kind<CLxStringW>
{
    static constexpr const char* name = "CLxStringW";
    static constexpr const char* copyError = "Error: CLxVariantCLxStringW::GetValueCopy, incompatible types!";
};
template <>
struct Kind<CLxByteArray>
{
    static constexpr const char* name = "CLxByteArray";
    static constexpr const char* copyError = "Error: CLxVariantCLxByteAray::GetValueCopy, incompatible types!";
};

// ---- text forms ----
bool WriteValue(int v, CLxStringW& out) { out = FormatSigned(v); return true; }
bool WriteValue(unsigned int v, CLxStringW& out) { out = FormatUnsigned(v); return true; }
bool WriteValue(long v, CLxStringW& out) { out = FormatSigned(v); return true; }
bool WriteValue(unsigned long v, CLxStringW& out) { out = FormatUnsigned(v); return true; }
bool WriteValue(double v, CLxStringW& out) { out = FormatFixed15(v); return true; }
bool WriteValue(bool v, CLxStringW& out) { out = v ? L"true" : L"false"; return true; }
bool WriteValue(void* v, CLxStringW& out) { out = FormatPointer(v); return true; }
bool WriteValue(const CLxStringW& v, CLxStringW& out) { out = v; return true; }
bool WriteValue(const CLxByteArray& v, CLxStringW& out)
{
    // An empty array has no text form: the result is false and out keeps its old content.
    if (v.GetSize() == 0)
        return false;
    Base64Coder coder;
    coder.Encode(static_cast<const unsigned char*>(v.GetData()), v.GetSize());
    unsigned int length = 0;
    const unsigned char* text = coder.EncodedBuffer(&length);
    out = std::wstring(text, text + length); // Base64 digits are ASCII
    return true;
}

// An unreadable text leaves integers and pointers unchanged.
void ReadValue(int& v, const wchar_t* t)
{
    long long x;
    // Keeps the low 32 bits, so "4294967297" gives 1. A text beyond the 64-bit range first
    // saturates to LLONG_MAX, whose low bits give -1.
    if (ScanSigned(t, x))
        v = static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(x)));
}
void ReadValue(unsigned int& v, const wchar_t* t)
{
    unsigned long long x;
    if (ScanUnsigned(t, x))
        v = static_cast<unsigned int>(x);
}
void ReadValue(long& v, const wchar_t* t)
{
    long long x;
    if (ScanSigned(t, x))
        v = static_cast<long>(x);
}
void ReadValue(unsigned long& v, const wchar_t* t)
{
    unsigned long long x;
    if (ScanUnsigned(t, x))
        v = static_cast<unsigned long>(x);
}
// Unlike the integer kinds, a null or unreadable text overwrites the old value, with 0.0.
void ReadValue(double& v, const wchar_t* t) { v = ScanDouble(t); }
// Only the exact text "true" sets the value; "True", "1" and " true" all store false.
void ReadValue(bool& v, const wchar_t* t) { v = t && std::wcscmp(t, L"true") == 0; }
void ReadValue(void*& v, const wchar_t* t) { ScanPointer(t, v); }
void ReadValue(CLxStringW& v, const wchar_t* t) { v = t ? t : L""; }
void ReadValue(CLxByteArray& v, const wchar_t* t)
{
    Base64Coder coder;
    coder.DecodeW(t ? t : L"");
    unsigned long size = 0;
    const unsigned char* bytes = coder.DecodedBuffer(&size);
    // Emptied first: SetData with no bytes changes nothing, and an empty text
    // must give an empty array, not the old bytes.
    v.FreeData();
    if (bytes && size)
        v.SetData(bytes, size, eLxByteArrayOpReplace, eLxByteArrayAllocExact);
}

// Chosen ahead of the template below, which would compare doubles exactly. A NaN is unequal even
// to itself here, so a copied NaN value does not compare equal to its source.
bool SameValue(double a, double b) { return AlmostEqual(b, a, 3); }
bool SameValue(const CLxStringW& a, const CLxStringW& b) { return std::wcscmp(a.GetString(), b.GetString()) == 0; }
bool SameValue(const CLxByteArray& a, const CLxByteArray& b) { return a == b; }
template <class T>
bool SameValue(const T& a, const T& b) { return a == b; }

} // namespace

template <class T>
CLxVariantDataT<T>::CLxVariantDataT() : m_value()
{
}

template <class T>
CLxVariantDataT<T>::CLxVariantDataT(const T& value) : m_value(value)
{
}

template <class T>
CLxVariantDataT<T>::~CLxVariantDataT() = default;

template <class T>
bool CLxVariantDataT<T>::Write(CLxStringW& out) const
{
    // For a built-in T the compiler finds only overloads declared above this template, so
    // WriteValue, ReadValue and SameValue have to stay ahead of it.
    return WriteValue(m_value, out);
}

template <class T>
bool CLxVariantDataT<T>::Read(const CLxStringW& text)
{
    ReadValue(m_value, text.GetString());
    // True does not mean the text was readable: an integer or pointer may have kept its old value.
    return true;
}

template <class T>
bool CLxVariantDataT<T>::Read(const wchar_t* text)
{
    ReadValue(m_value, text);
    return true;
}

template <class T>
bool CLxVariantDataT<T>::Eq(const CLxVariantData& other) const
{
    // The class, not the runtype name, decides: only a list can carry an
    // arbitrary runtype name, and it never holds this value field.
    const auto* o = dynamic_cast<const CLxVariantDataT<T>*>(&other);
    // The cast gives null for another kind, so an int 5 and a long 5 are unequal.
    return o && SameValue(o->m_value, m_value);
}

template <class T>
void* CLxVariantDataT<T>::GetValueVoidPtr()
{
    // Points into this object: writing through it changes the value, and it dangles once the
    // object is deleted.
    return &m_value;
}

template <class T>
void CLxVariantDataT<T>::GetValueCopy(CLxVariantData& target) const
{
    auto* t = dynamic_cast<CLxVariantDataT<T>*>(&target);
    if (!t || t->GetRunType() != GetRunType()) {
        // The caller learns of a mismatch only through this message, as nothing is returned.
        LxPrintDiagnostic(Kind<T>::copyError);
        return;
    }
    if (t != this)
        t->m_value = m_value;
}

template <class T>
CLxVariantData* CLxVariantDataT<T>::Clone() const
{
    // The caller owns the new object and must delete it.
    return new CLxVariantDataT<T>();
}

template <class T>
const CLxVariantRunType& CLxVariantDataT<T>::GetRunType() const
{
    return GetClassRunType();
}

template <class T>
const CLxVariantRunType& CLxVariantDataT<T>::GetClassRunType()
{
    // Built on first use and never destroyed: registration at load and
    // destruction of other static objects at exit may both need it.
    static const CLxVariantRunType* const runtype = new CLxVariantRunType(Kind<T>::name);
    return *runtype;
}

// The header declares these instantiations extern, so the member bodies are emitted here. A
// further kind needs a line here and in the header, a Kind specialization, and WriteValue and
// ReadValue overloads.
template class CLxVariantDataT<int>;
template class CLxVariantDataT<unsigned int>;
template class CLxVariantDataT<long>;
template class CLxVariantDataT<unsigned long>;
template class CLxVariantDataT<double>;
template class CLxVariantDataT<bool>;
template class CLxVariantDataT<void*>;
template class CLxVariantDataT<CLxStringW>;
template class CLxVariantDataT<CLxByteArray>;

} // namespace ZovLegacy
