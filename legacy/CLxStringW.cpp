/*
 * Gives the wide string its members by forwarding to LxStringT<CLxStringW>, the same template code
 * that serves the narrow string. Several parameters are plain int here, so members check for
 * negative values before converting them to the unsigned positions and lengths the template takes;
 * what a negative value then means differs from member to member. The code also adds a case-blind
 * comparison of plain wide texts, assignment from std::wstring and a UTF-8 copy of the text.
 * Comparisons reduce to Compare, and the operators to Equals, Less and LessEqual.
 */
#include "legacy/CLxStringW.h"

#include "legacy/LxStringT_p.h"

namespace ZovLegacy {

using T = LxStringDetail::LxStringT<CLxStringW>;
using Lock = std::lock_guard<std::recursive_mutex>;

// Walks both texts in step and returns the difference between the lower-case forms at the first
// place where they differ, or 0. L"Abc" against L"aBd" gives 'c' - 'd', which is -1; L"ab" against
// L"abc" gives 0 - 'c', which is -99. Callers should therefore test the sign and not compare with
// -1 or 1.
int zov_wcsicmp(const wchar_t* a, const wchar_t* b)
{
    // A null pointer counts as an empty text, so two nulls are equal and a null sorts before any
    // non-empty text.
    if (!a)
        a = L"";
    if (!b)
        b = L"";
    for (;; ++a, ++b) {
        // The mapping follows the C locale in force at the time of the call, so results for
        // letters outside ASCII can change with setlocale.
        const wint_t la = std::towlower(static_cast<wint_t>(*a));
        const wint_t lb = std::towlower(static_cast<wint_t>(*b));
        // Also covers one text ending before the other, because the terminator then meets a
        // non-zero character. Both values become int before the subtraction so that the result can
        // be negative.
        if (la != lb)
            return static_cast<int>(la) - static_cast<int>(lb);
        // Checking one text is enough: the lower-case forms have just been found equal, so the
        // other one has ended too. Without this test equal texts would be read past their
        // terminators.
        if (*a == 0)
            return 0;
    }
}

SLxStrBuffW* CLxStringW::_sharedEmptyBuffer()
{
    // Never destroyed: strings held by other static objects may be released
    // at exit in any order. Reserving 14 characters gives capacity 15.
    static SLxStrBuffW* const _buffer = [] {
        // A function-local static is initialised once even when several threads arrive together;
        // the others wait. If the initialiser throws, the next call runs it again, so one failed
        // allocation does not rule out later success.
        SLxStrBuffW* b = new SLxStrBuffW();
        if (!b->Reserve(14)) {
            delete b;
            throw std::bad_alloc();
        }
        return b;
    }();
    return _buffer;
}

// ---- construction, assignment, lifetime ----

CLxStringW::CLxStringW() { T::Construct(*this, 0UL); }
CLxStringW::CLxStringW(unsigned long capacity) { T::Construct(*this, capacity); }
CLxStringW::CLxStringW(const wchar_t* text, unsigned long capacity) { T::ConstructText(*this, text, capacity); }
CLxStringW::CLxStringW(const char* text, unsigned long capacity) { T::ConstructOther(*this, text, capacity); }
CLxStringW::CLxStringW(const CLxStringW& other) { T::CopyConstruct(*this, other); }
CLxStringW::~CLxStringW() { T::Release(*this); }

CLxStringW& CLxStringW::operator=(const CLxStringW& other) { T::Assign(*this, other); return *this; }
CLxStringW& CLxStringW::operator=(const wchar_t* text) { T::AssignText(*this, text); return *this; }
CLxStringW& CLxStringW::operator=(const char* text) { T::AssignOther(*this, text); return *this; }
CLxStringW& CLxStringW::operator=(wchar_t ch) { T::AssignChar(*this, ch); return *this; }
CLxStringW& CLxStringW::operator=(char ch) { T::AssignOtherChar(*this, ch); return *this; }

CLxStringW& CLxStringW::operator=(const std::wstring& text)
{
    // Only the pointer is passed on, so the text ends at the first zero inside the std::wstring:
    // L"ab", a zero and L"cd" give L"ab". The value is complete before the assignment starts, and
    // a failure while building it leaves this string as it was.
    const CLxStringW value(text.c_str());
    T::Assign(*this, value);
    return *this;
}

unsigned long CLxStringW::GetLength() const { return T::GetLength(*this); }
bool CLxStringW::IsEmpty() const { return T::GetLength(*this) == 0; }
unsigned long CLxStringW::GetBufferLength() const { return T::GetBufferLength(*this); }

void CLxStringW::Preallocate(int n)
{
    // A negative request is ignored. Converted to unsigned long, -1 would ask for the largest
    // capacity there is.
    if (n >= 0)
        T::Preallocate(*this, static_cast<unsigned long>(n));
}

CLxStringW& CLxStringW::Empty() { T::Empty(*this); return *this; }
void CLxStringW::Reset() { T::Reset(*this); }
CLxStringW& CLxStringW::AddChars(const wchar_t* text, int count) { T::AddChars(*this, text, count); return *this; }
CLxStringW& CLxStringW::concat_chars(const wchar_t* text, unsigned int n) { T::ConcatChars(*this, text, n); return *this; }

std::string CLxStringW::GetUtf8() const
{
    // m_pText is read directly here, so the lock must be held until the conversion ends. Otherwise
    // another thread could change the string and release the characters being read.
    Lock l(m_mutex);
    return Zov::StringConversions::wstring_to_utf8(m_pText);
}

int CLxStringW::convert_to_unicode(const char* src, int, wchar_t* dst, int dstLen)
{
    // The final false turns off appending, unlike in the narrow class: with a negative dstLen the
    // text is written from the start of dst and replaces what was there.
    return T::ConvertToUnicode(src, dst, dstLen, false);
}

long CLxStringW::convert_to_mb(const wchar_t* src, int, char* dst, long dstLen)
{
    return T::ConvertToMb(src, dst, dstLen);
}

// An int fits the template's wider length parameter, so no upper limit is needed, and zero or
// negative sizes are passed on as they are.
long CLxStringW::CopyToBufferW(wchar_t* dst, int size) const { return T::CopyOwn(*this, dst, size); }
long CLxStringW::CopyToBufferA(char* dst, int size) const { return T::CopyOther(*this, dst, size); }

// ---- character access and sub-strings ----

wchar_t CLxStringW::GetAt(unsigned long pos) const { return T::GetAt(*this, pos); }
wchar_t CLxStringW::operator[](unsigned long pos) const { return T::GetAt(*this, pos); }
wchar_t CLxStringW::GetLastChar() const { return T::GetLastChar(*this); }
int CLxStringW::SetAt(unsigned long pos, wchar_t ch) { return T::SetAt(*this, pos, ch); }
CLxStringW CLxStringW::Mid(unsigned long pos, int count) const { return T::Mid(*this, pos, count); }
CLxStringW CLxStringW::Left(unsigned long n) const { return T::Left(*this, n); }
CLxStringW CLxStringW::Right(unsigned long n) const { return T::Right(*this, n); }
CLxStringW& CLxStringW::MakeLower() { T::MapCase(*this, true); return *this; }
CLxStringW& CLxStringW::MakeUpper() { T::MapCase(*this, false); return *this; }

// ---- search ----

long CLxStringW::Find(wchar_t ch, unsigned long start) const { return T::FindChar(*this, ch, start, false); }

long CLxStringW::FindNoCase(wchar_t ch, int start) const
{
    // A negative start finds nothing. The case-sensitive search for a character takes an unsigned
    // start instead, so a -1 given to it arrives as a huge position without passing a check like
    // this one.
    return start < 0 ? -1 : T::FindChar(*this, ch, static_cast<unsigned long>(start), true);
}

// Unlike the forward searches that take an int, the two reverse searches hand a negative start on
// to the template, since -1 is an accepted start there.
long CLxStringW::ReverseFind(wchar_t ch, int start) const { return T::ReverseFindChar(*this, ch, start, false); }
long CLxStringW::ReverseFindNoCase(wchar_t ch, int start) const { return T::ReverseFindChar(*this, ch, start, true); }
long CLxStringW::FindOneOf(const wchar_t* set, unsigned long start) const { return T::FindOneOf(*this, set, start); }

long CLxStringW::Find(const wchar_t* needle, int start) const
{
    // A negative start does not count back from the end: the answer is -1 even if the needle
    // occurs in the text.
    return start < 0 ? -1 : T::FindText(*this, needle, static_cast<unsigned long>(start), false);
}

long CLxStringW::FindNoCase(const wchar_t* needle, int start) const
{
    return start < 0 ? -1 : T::FindText(*this, needle, static_cast<unsigned long>(start), true);
}

long CLxStringW::Count(wchar_t ch) const { return T::Count(*this, ch); }

// ---- comparison ----

int CLxStringW::Compare(const wchar_t* text) const { return T::Compare(*this, text); }
int CLxStringW::CompareNoCase(const wchar_t* text) const { return T::CompareNoCase(*this, text); }
bool CLxStringW::Equals(const wchar_t* text) const { return Compare(text) == 0; }
bool CLxStringW::Less(const wchar_t* text) const { return Compare(text) < 0; }
bool CLxStringW::LessEqual(const wchar_t* text) const { return Compare(text) <= 0; }

// A sharing copy of the other string first, under its mutex alone.
bool CLxStringW::Equals(const CLxStringW& other) const { const CLxStringW c(other); return Equals(c.m_pText); }
// The copy is finished before the comparison begins, so the two strings' locks are not held
// together. One thread testing a < b while another tests b < a therefore cannot deadlock.
bool CLxStringW::Less(const CLxStringW& other) const { const CLxStringW c(other); return Less(c.m_pText); }
bool CLxStringW::LessEqual(const CLxStringW& other) const { const CLxStringW c(other); return LessEqual(c.m_pText); }
// Narrow text is widened into a temporary first, so an exception from the conversion leaves
// through the comparison.
bool CLxStringW::Equals(const char* text) const { const CLxStringW c(text); return Equals(c.m_pText); }
bool CLxStringW::Less(const char* text) const { const CLxStringW c(text); return Less(c.m_pText); }
bool CLxStringW::LessEqual(const char* text) const { const CLxStringW c(text); return LessEqual(c.m_pText); }

// ---- editing ----

CLxStringW& CLxStringW::TruncateAt(unsigned long pos) { T::TruncateAt(*this, pos); return *this; }
CLxStringW& CLxStringW::Delete(unsigned long pos, int count) { T::Delete(*this, pos, count); return *this; }
// A negative n is passed on as a negative count and empties the string, whereas DeleteRight
// ignores it. A caller that computes n has to keep the two cases apart.
CLxStringW& CLxStringW::DeleteLeft(int n) { T::Delete(*this, 0, n); return *this; }

CLxStringW& CLxStringW::DeleteRight(int n)
{
    // Without this test -1 would become the largest unsigned long, a count greater than any
    // length.
    if (n >= 0)
        T::DeleteRight(*this, static_cast<unsigned long>(n));
    return *this;
}

CLxStringW& CLxStringW::TrimLeft(const wchar_t* set) { T::TrimLeft(*this, set); return *this; }
CLxStringW& CLxStringW::TrimRight(const wchar_t* set) { T::TrimRight(*this, set); return *this; }

CLxStringW& CLxStringW::Trim(const wchar_t* set)
{
    // Makes the two trims one step for other threads: with the default set, L"  ab " goes to L"ab"
    // and nobody can change the string while it is L"ab ".
    Lock l(m_mutex);
    T::TrimLeft(*this, set);
    T::TrimRight(*this, set);
    return *this;
}

bool CLxStringW::is_in_set(const wchar_t* set, wchar_t ch) const { return T::InSet(set, ch); }
long CLxStringW::Remove(wchar_t ch) { return T::Remove(*this, ch); }
CLxStringW& CLxStringW::Insert(const wchar_t* text, unsigned long pos, int count) { T::Insert(*this, text, pos, count); return *this; }

// The wide form takes nothing for len <= 0, and a negative position is
// outside the string.
CLxStringW& CLxStringW::ReplaceAt(int pos, int len, const wchar_t* text)
{
    // The casts are valid only after these tests, since -1 would become a huge position. A len of
    // 0 does not act as an insertion; Insert is the member for that.
    if (pos >= 0 && len > 0)
        T::ReplaceAt(*this, static_cast<unsigned long>(pos), static_cast<unsigned long>(len), text);
    return *this;
}

long CLxStringW::Replace(const wchar_t* oldText, const wchar_t* newText) { return T::ReplaceGeneral(*this, oldText, newText, true); }
long CLxStringW::ReplaceNoCase(const wchar_t* oldText, const wchar_t* newText) { return T::ReplaceGeneral(*this, oldText, newText, false); }

// Exposes the flag that Replace and ReplaceNoCase fix: true matches case exactly, false ignores
// it.
long CLxStringW::replace_general(const wchar_t* oldText, const wchar_t* newText, bool caseSensitive)
{
    return T::ReplaceGeneral(*this, oldText, newText, caseSensitive);
}

CLxStringW& CLxStringW::EndInSlash() { T::EndInSlash(*this); return *this; }

// ---- concatenation ----

CLxStringW& CLxStringW::operator+=(const CLxStringW& other) { T::AddString(*this, other); return *this; }
CLxStringW& CLxStringW::AddString(const CLxStringW& other) { T::AddString(*this, other); return *this; }
CLxStringW& CLxStringW::operator+=(const wchar_t* text) { T::AddText(*this, text); return *this; }
CLxStringW& CLxStringW::AddString(const wchar_t* text) { T::AddText(*this, text); return *this; }
CLxStringW& CLxStringW::operator+=(const char* text) { T::AddOtherText(*this, text); return *this; }
CLxStringW& CLxStringW::AddString(const char* text) { T::AddOtherText(*this, text); return *this; }
CLxStringW& CLxStringW::AddChar(wchar_t ch) { T::AddChar(*this, ch); return *this; }
CLxStringW& CLxStringW::AddChar(char ch) { T::AddOtherChar(*this, ch); return *this; }
CLxStringW& CLxStringW::operator+=(wchar_t ch) { T::AddChar(*this, ch); return *this; }
CLxStringW& CLxStringW::operator+=(char ch) { T::AddOtherChar(*this, ch); return *this; }

// ---- formatting ----

CLxStringW& CLxStringW::Format(const wchar_t* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    T::FormatV(*this, fmt, args);
    // The language requires va_end in the same function as va_start, so each variadic member ends
    // its own list and does not leave that to the template.
    va_end(args);
    return *this;
}

CLxStringW& CLxStringW::FormatV(const wchar_t* fmt, va_list& args)
{
    T::FormatV(*this, fmt, args);
    return *this;
}

CLxStringW& CLxStringW::AppendFormat(const wchar_t* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    T::FormatAppend(*this, fmt, args);
    va_end(args);
    return *this;
}

CLxStringW& CLxStringW::AddInt(int v) { return AppendFormat(L"%d", v); }

CLxStringW& CLxStringW::AddDouble(double x, int digits)
{
    CLxStringW fmt;
    // Produces the format for the second step: digits 3 gives L"%.3f", which appends 2.5 as
    // L"2.500", and digits 0 gives L"%.0f", which writes no decimal point. Negative digits do not
    // form a valid format.
    fmt.Format(L"%%.%df", digits);
    return AppendFormat(fmt.GetString(), x);
}

bool CLxStringW::format_internal(const wchar_t* fmt, va_list args, bool& retry, unsigned long& size)
{
    return T::FormatInternal(*this, fmt, args, retry, size);
}

// ---- operators ----

bool operator==(const CLxStringW& a, const CLxStringW& b) { return a.Equals(b); }
bool operator==(const CLxStringW& a, const wchar_t* b) { return a.Equals(b); }
bool operator==(const wchar_t* a, const CLxStringW& b) { return b.Equals(a); }
bool operator!=(const CLxStringW& a, const CLxStringW& b) { return !a.Equals(b); }
bool operator!=(const CLxStringW& a, const wchar_t* b) { return !a.Equals(b); }
bool operator!=(const wchar_t* a, const CLxStringW& b) { return !b.Equals(a); }
bool operator<(const CLxStringW& a, const CLxStringW& b) { return a.Less(b); }
bool operator<(const CLxStringW& a, const wchar_t* b) { return a.Less(b); }
bool operator<(const wchar_t* a, const CLxStringW& b) { return !b.LessEqual(a); }
bool operator<=(const CLxStringW& a, const CLxStringW& b) { return a.LessEqual(b); }
bool operator<=(const CLxStringW& a, const wchar_t* b) { return a.LessEqual(b); }
// Again the operands are swapped: a <= b holds exactly when b < a does not. For equal texts Less
// is false, so the result is true.
bool operator<=(const wchar_t* a, const CLxStringW& b) { return !b.Less(a); }
bool operator>(const CLxStringW& a, const CLxStringW& b) { return !a.LessEqual(b); }
bool operator>(const CLxStringW& a, const wchar_t* b) { return !a.LessEqual(b); }
bool operator>(const wchar_t* a, const CLxStringW& b) { return b.Less(a); }
bool operator>=(const CLxStringW& a, const CLxStringW& b) { return !a.Less(b); }
bool operator>=(const CLxStringW& a, const wchar_t* b) { return !a.Less(b); }
// No negation is needed here, because a >= b and b <= a are the same statement.
bool operator>=(const wchar_t* a, const CLxStringW& b) { return b.LessEqual(a); }

CLxStringW operator+(const CLxStringW& a, const CLxStringW& b) { return T::Concat(a, b); }
CLxStringW operator+(const CLxStringW& a, const wchar_t* b) { return T::Concat(a, b); }
CLxStringW operator+(const wchar_t* a, const CLxStringW& b) { return T::Concat(a, b); }
CLxStringW operator+(const CLxStringW& a, wchar_t b) { return T::Concat(a, b); }
CLxStringW operator+(wchar_t a, const CLxStringW& b) { return T::Concat(a, b); }

} // namespace ZovLegacy
