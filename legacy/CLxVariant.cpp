/*
 * Implements a variant: a named holder of one heap-allocated value object, or of none (null). The
 * getters find the held kind by dynamic_cast and convert it, and comparison with a plain value
 * goes through them, so a failed conversion compares unequal. Plain assignment writes in place
 * when the kind matches; otherwise it replaces the object, which needs the flag set beforehand by
 * EnableTypeChange. Text conversion, cloning and variant-to-variant equality are left to the value
 * object. One shared undefined variant, recognised by its address, ignores plain assignment,
 * renaming and flag changes.
 */
#include "legacy/CLxVariant.h"

#include "legacy/CLxVariantDetail_p.h"
#include "legacy/LxDiagnostics.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <typeinfo>

namespace ZovLegacy {

namespace {

// Held kinds by class. The getters' table names kinds by runtype; only a list
// can carry an arbitrary runtype name, so the class gives the same answer
// and never reads a value field the object does not have.
template <class T>
const T* Held(const CLxVariantData* d)
{
    // A null d casts to null, so a null variant matches no kind and the getters need no check of
    // their own.
    const auto* k = dynamic_cast<const CLxVariantDataT<T>*>(d);
    return k ? &k->Value() : nullptr;
}

// Double to integer: truncation toward zero within range; outside it the
// result saturates and NaN gives 0 (the doubles come from files, and the
// plain conversion would be undefined there).
template <class I>
I SaturatingCast(double d)
{
    if (std::isnan(d))
        return 0;
    // Truncating before the range checks keeps edge values in range: for int, 2147483647.9 becomes
    // 2147483647, and for unsigned types -0.5 becomes -0.0, which is not below 0.0 and converts to
    // 0.
    const double t = std::trunc(d);
    // 2^(digits) is exact as a double; the bounds below are exact too.
    const double upper = std::ldexp(1.0, std::numeric_limits<I>::digits); // one past the maximum
    const double lower = std::numeric_limits<I>::is_signed ? -upper : 0.0;
    // The test is >= against one past the maximum because a 64-bit maximum has no exact double;
    // converting it would round up to the bound itself.
    if (t >= upper)
        return std::numeric_limits<I>::max();
    if (t < lower)
        return std::numeric_limits<I>::min();
    return static_cast<I>(t);
}

// Needs n <= 8 and at least n bytes in the array; callers check the size first. Building the
// number by shifts makes the result independent of the machine's byte order: 01 02 00 00 gives 1 +
// 2 * 256 = 513.
std::uint64_t ReadLittleEndian(const CLxByteArray& a, unsigned n)
{
    const auto* p = static_cast<const unsigned char*>(a.GetData());
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// The "text" rows of the conversion table: the text read into a default value
// of the getter's own kind.
template <class T>
T FromText(const CLxStringW& text)
{
    CLxVariantDataT<T> temporary;
    // The result of Read is not passed on, so a held text counts as converted and the getter
    // leaves ok true.
    temporary.Read(text);
    return temporary.Value();
}

// The integer getters share one table; I is the getter's type.
template <class I>
bool IntegerOf(const CLxVariantData* d, I& out)
{
    // Integers are cast without a range check, unlike doubles: a held int of -1 read as unsigned
    // int gives 4294967295, while a held double of -1.0 gives 0.
    if (const int* v = Held<int>(d)) {
        out = static_cast<I>(*v);
    } else if (const unsigned int* v = Held<unsigned int>(d)) {
        out = static_cast<I>(*v);
    } else if (const long* v = Held<long>(d)) {
        out = static_cast<I>(*v);
    } else if (const unsigned long* v = Held<unsigned long>(d)) {
        out = static_cast<I>(*v);
    } else if (const double* v = Held<double>(d)) {
        out = SaturatingCast<I>(*v);
    } else if (const bool* v = Held<bool>(d)) {
        out = *v ? 1 : 0;
    } else if (void* const* v = Held<void*>(d)) {
        // A pointer goes through uintptr_t first, since it cannot be cast directly to a narrower
        // integer; the 32-bit getters then keep only the low half of a 64-bit address.
        out = static_cast<I>(reinterpret_cast<std::uintptr_t>(*v));
    } else if (const CLxStringW* v = Held<CLxStringW>(d)) {
        out = FromText<I>(*v);
    } else {
        // Null variants, lists and byte arrays end here with out untouched.
        return false;
    }
    return true;
}

// Byte arrays: the first 4 (32-bit getters) or 8 bytes, little-endian.
template <class I>
int IntegerOfBytes(const CLxVariantData* d, I& out)
{
    const CLxByteArray* a = Held<CLxByteArray>(d);
    if (!a)
        return -1; // not a byte array
    // The result has three states because the caller prints a message only for -1. A 3-byte array
    // read as int gives 0, and a 6-byte array gives 1 with its last two bytes ignored.
    if (a->GetSize() < sizeof(I))
        return 0;  // too short: fails without a message
    out = static_cast<I>(ReadLittleEndian(*a, sizeof(I)));
    return 1;
}

// Shared body of the four integer getters. Byte arrays are tried first, then the other kinds. The
// failure value can also be a genuine value, so a caller who must tell them apart has to pass ok;
// a null ok is accepted.
template <class I>
I GetInteger(const CLxVariantData* d, bool* ok, I failure, const char* message)
{
    if (ok)
        *ok = true;
    I out = 0;
    const int bytes = IntegerOfBytes<I>(d, out);
    if (bytes == 1)
        return out;
    if (bytes == -1 && IntegerOf<I>(d, out))
        return out;
    // Reached with bytes == -1 only when IntegerOf has refused the kind too; a byte array that is
    // too short skips the message.
    if (bytes == -1)
        LxPrintDiagnostic(message);
    if (ok)
        *ok = false;
    return failure;
}

// One overload per storable kind, so AssignPlain and the constructors pick the value class from
// the static type alone. The caller owns the returned object.
CLxVariantData* NewData(const int& v) { return new CLxVariantDataLx_int32(v); }
CLxVariantData* NewData(const unsigned int& v) { return new CLxVariantDataLx_uint32(v); }
CLxVariantData* NewData(const long& v) { return new CLxVariantDataLx_int64(v); }
CLxVariantData* NewData(const unsigned long& v) { return new CLxVariantDataLx_uint64(v); }
CLxVariantData* NewData(const double& v) { return new CLxVariantDataDouble(v); }
CLxVariantData* NewData(const bool& v) { return new CLxVariantDataBool(v); }
CLxVariantData* NewData(void* const& v) { return new CLxVariantDataVoidPtr(v); }
CLxVariantData* NewData(const CLxStringW& v) { return new CLxVariantDataCLxStringW(v); }
CLxVariantData* NewData(const CLxByteArray& v) { return new CLxVariantDataCLxByteArray(v); }

} // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
CLxVariant::CLxVariant() : m_pData(nullptr), m_bTypeChange(false) {}

#define ZOV_VALUE_CONSTRUCTOR(Type, Make)                                       \
    CLxVariant::CLxVariant(Type value, const CLxStringW& name)                  \
        : m_pData(nullptr), m_name(name), m_bTypeChange(false)                  \
    {                                                                           \
        ValidateName(m_name);                                                   \
        m_pData = Make;                                                         \
    }

// The name is made valid before the value object is allocated; nothing after the allocation can
// throw and leak it, which matters because the destructor does not run for a failed constructor. A
// null character pointer is stored as empty text.
ZOV_VALUE_CONSTRUCTOR(const int&, NewData(value))
ZOV_VALUE_CONSTRUCTOR(const unsigned int&, NewData(value))
ZOV_VALUE_CONSTRUCTOR(const long&, NewData(value))
ZOV_VALUE_CONSTRUCTOR(const unsigned long&, NewData(value))
ZOV_VALUE_CONSTRUCTOR(const double&, NewData(value))
ZOV_VALUE_CONSTRUCTOR(const bool&, NewData(value))
ZOV_VALUE_CONSTRUCTOR(void* const&, NewData(value))
ZOV_VALUE_CONSTRUCTOR(char* const&, NewData(CLxStringW(static_cast<const char*>(value ? value : ""))))
ZOV_VALUE_CONSTRUCTOR(wchar_t* const&, NewData(CLxStringW(static_cast<const wchar_t*>(value ? value : L""))))
ZOV_VALUE_CONSTRUCTOR(const CLxStringW&, NewData(value))
ZOV_VALUE_CONSTRUCTOR(const wchar_t*, NewData(CLxStringW(value ? value : L"")))
ZOV_VALUE_CONSTRUCTOR(const char*, NewData(CLxStringW(value ? value : "")))
ZOV_VALUE_CONSTRUCTOR(const CLxByteArray&, NewData(value))
ZOV_VALUE_CONSTRUCTOR(const CLxListVariant&, new CLxVariantDataCLxListVariant(value))

#undef ZOV_VALUE_CONSTRUCTOR

CLxVariant::CLxVariant(const CLxVariantRunType& runtype, const CLxStringW& name)
    : m_pData(nullptr), m_name(name), m_bTypeChange(false)
{
    ValidateName(m_name);
    // The new variant gets a clone of the sample's value object; a sample without one leaves the
    // variant null.
    const CLxVariant& sample = GetRunTypeSample(runtype);
    if (sample.m_pData)
        m_pData = sample.m_pData->Clone();
}

// Copies name, flag and value. Clone supplies an object of the right kind and GetValueCopy then
// fills it, so both steps are needed. The unique_ptr frees the clone if the copying throws.
CLxVariant::CLxVariant(const CLxVariant& other)
    : m_pData(nullptr), m_name(other.m_name), m_bTypeChange(other.m_bTypeChange)
{
    if (!other.m_pData)
        return;
    std::unique_ptr<CLxVariantData> data(other.m_pData->Clone());
    if (!data)
        return; // a list of an unregistered runtype: no value object to copy into
    other.m_pData->GetValueCopy(*data);
    m_pData = data.release();
}

CLxVariant::~CLxVariant()
{
    delete m_pData;
}

bool CLxVariant::IsUndefined() const
{
    // Identity, not content, decides: a copy of the undefined variant is an ordinary null variant
    // that can be renamed and changed.
    return this == &undefVariant();
}

CLxVariant& undefVariant()
{
    // Never destroyed; failed lookups hand it out until the process ends.
    static CLxVariant* const undefined = new CLxVariant();
    // The reference is not const and every failed lookup shares the object, so the changing
    // methods test IsUndefined first to keep one caller's write from showing up in another's
    // result.
    return *undefined;
}

// ---------------------------------------------------------------------------
// Assignment from a plain value
// ---------------------------------------------------------------------------
template <class T>
CLxVariant& CLxVariant::AssignPlain(const T& value, const char* refusal)
{
    if (IsUndefined())
        return *this;
    // Same kind: the value is overwritten inside the existing object, whatever the flag says. A
    // null variant never matches here, so giving it a first value needs the flag as well.
    if (auto* same = dynamic_cast<CLxVariantDataT<T>*>(m_pData)) {
        same->Value() = value;
        return *this;
    }
    // With the flag off, assigning 2.5 to a variant that holds an int prints the message and keeps
    // the int; the caller gets no other sign of the refusal.
    if (!m_bTypeChange) {
        LxPrintDiagnostic(refusal);
        return *this;
    }
    // A NaN double is stored as NaN: the lite-variant path to record values
    // comes through here, and a stored NaN must come back as NaN.
    CLxVariantData* fresh = NewData(value);
    // The old object goes only after the new one exists, so an exception while building it leaves
    // the variant as it was.
    delete m_pData;
    m_pData = fresh;
    return *this;
}

namespace {
constexpr const char* kAssignRefusal = "Error: can't do assignment, type change not enabled";
}

CLxVariant& CLxVariant::operator=(const int& v)
{
    return AssignPlain(v, "Error: CLxVariant::operator=, can't do assignment - type change not enabled");
}
CLxVariant& CLxVariant::operator=(const unsigned int& v) { return AssignPlain(v, kAssignRefusal); }
CLxVariant& CLxVariant::operator=(const long& v)
{
    return AssignPlain(v, "Error: can't do assignment, type change not enabled.");
}
CLxVariant& CLxVariant::operator=(const unsigned long& v) { return AssignPlain(v, kAssignRefusal); }
CLxVariant& CLxVariant::operator=(const double& v) { return AssignPlain(v, kAssignRefusal); }
CLxVariant& CLxVariant::operator=(const bool& v) { return AssignPlain(v, kAssignRefusal); }
CLxVariant& CLxVariant::operator=(void* const& v) { return AssignPlain(v, kAssignRefusal); }
CLxVariant& CLxVariant::operator=(const CLxStringW& v) { return AssignPlain(v, kAssignRefusal); }
// The text is wrapped so that the held kind becomes CLxStringW, not a pointer to the caller's
// memory. Null is stored as empty text.
CLxVariant& CLxVariant::operator=(const wchar_t* v) { return AssignPlain(CLxStringW(v ? v : L""), kAssignRefusal); }
CLxVariant& CLxVariant::operator=(const CLxByteArray& v) { return AssignPlain(v, kAssignRefusal); }

// ---------------------------------------------------------------------------
// Typed reading
// ---------------------------------------------------------------------------
int CLxVariant::GetLx_int32(bool* ok) const
{
    return GetInteger<int>(m_pData, ok, -1, "Can't convert to lx_int32!");
}

unsigned int CLxVariant::GetLx_uint32(bool* ok) const
{
    // A byte array reads as GetLx_int32 does: the same four bytes.
    return GetInteger<unsigned int>(m_pData, ok, 0u, "Can't convert to lx_uint32!");
}

long CLxVariant::GetLx_int64(bool* ok) const
{
    return GetInteger<long>(m_pData, ok, -1L, "Can't convert to lx_int64!");
}

unsigned long CLxVariant::GetLx_uint64(bool* ok) const
{
    return GetInteger<unsigned long>(m_pData, ok, 0UL, "Can't convert to lx_uint64!");
}

double CLxVariant::GetDouble(bool* ok) const
{
    if (ok)
        *ok = true;
    const CLxVariantData* d = m_pData;
    if (const int* v = Held<int>(d))
        return *v;
    if (const unsigned int* v = Held<unsigned int>(d))
        return *v;
    // 64-bit integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992, with
    // ok still true.
    if (const long* v = Held<long>(d))
        return static_cast<double>(*v);
    if (const unsigned long* v = Held<unsigned long>(d))
        return static_cast<double>(*v);
    if (const double* v = Held<double>(d))
        return *v;
    if (const bool* v = Held<bool>(d))
        return *v ? 1.0 : 0.0;
    if (const CLxStringW* v = Held<CLxStringW>(d))
        return FromText<double>(*v);
    if (const CLxByteArray* a = Held<CLxByteArray>(d)) {
        if (a->GetSize() >= 8) {
            // The first 8 bytes are taken as the bit pattern of a double, not as an integer to
            // convert. memcpy moves the bits without breaking the aliasing rules. Shorter arrays
            // fail without a message.
            const std::uint64_t bits = ReadLittleEndian(*a, 8);
            double x;
            std::memcpy(&x, &bits, sizeof x);
            return x;
        }
    } else {
        LxPrintDiagnostic("Can't convert to double!");
    }
    if (ok)
        *ok = false;
    return 0.0;
}

bool CLxVariant::GetBool(bool* ok) const
{
    if (ok)
        *ok = true;
    const CLxVariantData* d = m_pData;
    if (const int* v = Held<int>(d))
        return *v != 0;
    if (const unsigned int* v = Held<unsigned int>(d))
        return *v != 0;
    if (const long* v = Held<long>(d))
        return *v != 0;
    if (const unsigned long* v = Held<unsigned long>(d))
        return *v != 0;
    if (const double* v = Held<double>(d))
        return *v != 0.0; // NaN != 0.0 is true
    if (const bool* v = Held<bool>(d))
        return *v;
    if (void* const* v = Held<void*>(d))
        return *v != nullptr;
    if (const CLxStringW* v = Held<CLxStringW>(d))
        return FromText<bool>(*v);
    // Only the first byte counts: the array 00 01 00 00 reads as false here, although GetLx_int32
    // gives 256 for it. An empty array fails without a message.
    if (const CLxByteArray* a = Held<CLxByteArray>(d)) {
        if (a->GetSize() >= 1)
            return static_cast<const unsigned char*>(a->GetData())[0] != 0;
    } else {
        LxPrintDiagnostic("Can't convert to bool!");
    }
    if (ok)
        *ok = false;
    return false;
}

void* CLxVariant::GetVoidPtr(bool* ok) const
{
    if (ok)
        *ok = true;
    if (void* const* v = Held<void*>(m_pData))
        return *v;
    // The pointer leads to the held array's own data, not to a copy, so it must not outlive that
    // value.
    if (const CLxByteArray* a = Held<CLxByteArray>(m_pData))
        return a->GetData();
    LxPrintDiagnostic("Can't convert to void*!");
    if (ok)
        *ok = false;
    return nullptr;
}

CLxByteArray CLxVariant::GetCLxByteArray(bool* ok) const
{
    if (ok)
        *ok = true;
    if (const CLxByteArray* a = Held<CLxByteArray>(m_pData))
        return *a;
    // Of the numeric kinds only int converts. Its bytes are written lowest first, matching
    // ReadLittleEndian: 258 becomes 02 01 00 00, and GetLx_int32 on that array gives 258 again.
    if (const int* v = Held<int>(m_pData)) {
        const std::uint32_t u = static_cast<std::uint32_t>(*v);
        const unsigned char bytes[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                        static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
        CLxByteArray out(1024);
        out.SetData(bytes, 4);
        return out;
    }
    LxPrintDiagnostic("Can't convert to CLxByteArray!");
    if (ok)
        *ok = false;
    return CLxByteArray();
}

CLxStringW CLxVariant::GetCLxStringW(bool* ok) const
{
    CLxStringW out;
    // Goes through the value object's own text form, so no kind is excluded here. A null variant
    // gives empty text and ok false, without a message.
    const bool written = Write(out);
    if (ok)
        *ok = written;
    return out;
}

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------
#define ZOV_COMPARE(Type, Getter, Same)                                         \
    bool CLxVariant::operator==(Type v) const                                  \
    {                                                                           \
        bool ok = false;                                                        \
        const auto mine = Getter(&ok);                                          \
        return ok && (Same);                                                    \
    }                                                                           \
    bool CLxVariant::operator!=(Type v) const { return !(*this == v); }

ZOV_COMPARE(const int&, GetLx_int32, mine == v)
ZOV_COMPARE(const unsigned int&, GetLx_uint32, mine == v)
ZOV_COMPARE(const long&, GetLx_int64, mine == v)
ZOV_COMPARE(const unsigned long&, GetLx_uint64, mine == v)
ZOV_COMPARE(const double&, GetDouble, AlmostEqual(v, mine, 3))
ZOV_COMPARE(const bool&, GetBool, mine == v)
ZOV_COMPARE(void* const&, GetVoidPtr, mine == v)
ZOV_COMPARE(const CLxStringW&, GetCLxStringW, std::wcscmp(mine.GetString(), v.GetString()) == 0)
ZOV_COMPARE(const CLxByteArray&, GetCLxByteArray, mine == v)

#undef ZOV_COMPARE

bool CLxVariant::operator==(const wchar_t* v) const
{
    return *this == CLxStringW(v ? v : L"");
}

bool CLxVariant::operator!=(const wchar_t* v) const
{
    return !(*this == v);
}

bool CLxVariant::operator==(const CLxVariant& other) const
{
    // Two null variants are equal, and a null one never equals one with a value. Name and flag
    // play no part.
    if (!m_pData || !other.m_pData)
        return !m_pData && !other.m_pData;
    return m_pData->Eq(*other.m_pData);
}

bool CLxVariant::operator!=(const CLxVariant& other) const
{
    return !(*this == other);
}

// ---------------------------------------------------------------------------
// Text form, name, flag
// ---------------------------------------------------------------------------
bool CLxVariant::Write(CLxStringW& out) const
{
    return m_pData ? m_pData->Write(out) : false;
}

bool CLxVariant::Read(const CLxStringW& text)
{
    // Reading changes the value inside the existing object and never its kind, so the type change
    // flag is not asked. A null variant has nothing to read into and gives false.
    return m_pData ? m_pData->Read(text) : false;
}

bool CLxVariant::Read(const wchar_t* text)
{
    return m_pData ? m_pData->Read(text) : false;
}

// The result tells whether the name had to be altered, not whether it was set: false means it was
// stored as given, or that this is the undefined variant.
bool CLxVariant::SetName(const CLxStringW& name)
{
    if (IsUndefined())
        return false;
    CLxStringW validated(name);
    const bool changed = ValidateName(validated);
    m_name = validated;
    return changed;
}

// Repairs the name in place and returns whether it changed. Each refused character becomes one
// underscore, so the length stays the same: "2nd item" turns into "_nd_item". Letters outside A-Z
// and a-z are refused too.
bool CLxVariant::ValidateName(CLxStringW& name)
{
    const unsigned long length = name.GetLength();
    if (length == 0) {
        name = L"no_name";
        return true;
    }
    auto letter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_'; };
    auto later = [&](wchar_t c) { return letter(c) || (c >= L'0' && c <= L'9') || c == L'.' || c == L'-'; };
    bool changed = false;
    for (unsigned long i = 0; i < length; ++i) {
        const wchar_t c = name.GetAt(i);
        // Digits, '.' and '-' are accepted only after the first character.
        if (i == 0 ? !letter(c) : !later(c)) {
            name.SetAt(i, L'_');
            changed = true;
        }
    }
    return changed;
}

const CLxVariantRunType& CLxVariant::GetRunType() const
{
    return m_pData ? m_pData->GetRunType() : CLxVariantRunType::GetUnknown();
}

void* CLxVariant::GetValueVoidPtr() const
{
    return m_pData ? m_pData->GetValueVoidPtr() : nullptr;
}

bool CLxVariant::EnableTypeChange(bool enable)
{
    if (IsUndefined())
        return false;
    // The previous setting is returned so that a caller can enable changes for a while and then
    // restore it.
    const bool previous = m_bTypeChange;
    m_bTypeChange = enable;
    return previous;
}

void CLxVariant::MakeNull()
{
    if (IsUndefined())
        return;
    if (!m_bTypeChange) {
        LxPrintDiagnostic("Error: CLxVariant::MakeNull()), type change not enabled!");
        return;
    }
    delete m_pData;
    // Clearing the pointer keeps the destructor from deleting the object twice and marks the
    // variant as null. Name and flag stay, so a later assignment can give it a value of a new
    // kind.
    m_pData = nullptr;
}

} // namespace ZovLegacy
