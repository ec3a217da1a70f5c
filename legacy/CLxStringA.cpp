/*
 * Forwards nearly every member of the narrow string to a static function of LxStringT<CLxStringA>,
 * passing *this, so that growth, sharing and editing are written once for both character widths.
 * What is settled here is the rest: the buffer that empty strings share, limits on caller-supplied
 * sizes, the flags that choose between variants of one routine, and the building of number
 * formats. Equals, Less and LessEqual all come down to Compare, and the comparison operators at
 * the end are built from those three. A member that makes two template calls which must act as one
 * step takes m_mutex itself before the first.
 */
#include "legacy/CLxStringA.h"

#include "legacy/LxStringT_p.h"

namespace ZovLegacy {

using T = LxStringDetail::LxStringT<CLxStringA>;
using Lock = std::lock_guard<std::recursive_mutex>;

SLxStrBuffA* CLxStringA::_sharedEmptyBuffer()
{
    // Never destroyed: strings held by other static objects may be released
    // at exit in any order. Reserving 14 characters gives capacity 15.
    static SLxStrBuffA* const _buffer = [] {
        // The count of 1 that a new buffer starts with belongs to this static pointer and is not
        // given up here. As long as each sharing string adds its own, the count stays above 1 and
        // no string may write into the buffer in place.
        SLxStrBuffA* b = new SLxStrBuffA();
        // Reserve reports failure by returning null, which is turned into an exception here. The
        // buffer object is deleted first because nothing else points to it yet.
        if (!b->Reserve(14)) {
            delete b;
            throw std::bad_alloc();
        }
        return b;
    }();
    return _buffer;
}

// ---- construction, assignment, lifetime ----

CLxStringA::CLxStringA() { T::Construct(*this, 0UL); }
// A literal zero has to be written 0UL: a plain 0 converts equally well to a null text pointer of
// either width, and the call would be ambiguous.
CLxStringA::CLxStringA(unsigned long capacity) { T::Construct(*this, capacity); }
CLxStringA::CLxStringA(const char* text, unsigned long capacity) { T::ConstructText(*this, text, capacity); }
CLxStringA::CLxStringA(const wchar_t* text, unsigned long capacity) { T::ConstructOther(*this, text, capacity); }
// There is no initialiser list, so m_mutex is built fresh and m_pBuffer and m_pText hold no usable
// value until CopyConstruct sets them. Declaring this constructor also means that the class has no
// implicit move: a temporary is copied like any other string, by sharing its buffer.
CLxStringA::CLxStringA(const CLxStringA& other) { T::CopyConstruct(*this, other); }
CLxStringA::~CLxStringA() { T::Release(*this); }

CLxStringA& CLxStringA::operator=(const CLxStringA& other) { T::Assign(*this, other); return *this; }
CLxStringA& CLxStringA::operator=(const char* text) { T::AssignText(*this, text); return *this; }
CLxStringA& CLxStringA::operator=(const wchar_t* text) { T::AssignOther(*this, text); return *this; }
CLxStringA& CLxStringA::operator=(char ch) { T::AssignChar(*this, ch); return *this; }
CLxStringA& CLxStringA::operator=(wchar_t ch) { T::AssignOtherChar(*this, ch); return *this; }

unsigned long CLxStringA::GetLength() const { return T::GetLength(*this); }
bool CLxStringA::IsEmpty() const { return T::GetLength(*this) == 0; }
unsigned long CLxStringA::GetBufferLength() const { return T::GetBufferLength(*this); }

void CLxStringA::Preallocate(unsigned long n) { T::Preallocate(*this, n); }

CLxStringA& CLxStringA::Empty() { T::Empty(*this); return *this; }
void CLxStringA::Reset() { T::Reset(*this); }
CLxStringA& CLxStringA::AddChars(const char* text, int count) { T::AddChars(*this, text, count); return *this; }
CLxStringA& CLxStringA::concat_chars(const char* text, unsigned long n) { T::ConcatChars(*this, text, n); return *this; }

CLxStringA CLxStringA::Utf8FromUtf16(const wchar_t* text)
{
    // The wide-text constructor does the conversion, so input it refuses raises std::range_error
    // here too.
    return CLxStringA(text);
}

// The narrow form appends to the wide text already in dst when dstLen < 0.
int CLxStringA::convert_to_unicode(const char* src, int, wchar_t* dst, int dstLen)
{
    // The final true asks for the appending behaviour. With L"ab" in dst, "cd" in src and dstLen
    // -1 the result is L"abcd", so dst must be zero-terminated beforehand and have room for five
    // units.
    return T::ConvertToUnicode(src, dst, dstLen, true);
}

long CLxStringA::convert_to_mb(const wchar_t* src, int, char* dst, long dstLen, bool)
{
    return T::ConvertToMb(src, dst, dstLen);
}

long CLxStringA::CopyToBufferA(char* dst, unsigned long size) const
{
    // Zero is answered here because no room is left even for the terminator. The upper limit keeps
    // a huge size from turning negative in the cast: with a 64-bit unsigned long, ULONG_MAX would
    // become -1. For "hello" and size 4, three characters and a terminator are written and 3 is
    // returned.
    return size == 0 ? -1 : T::CopyOwn(*this, dst, size > LLONG_MAX ? LLONG_MAX : static_cast<long long>(size));
}

long CLxStringA::CopyToBufferW(wchar_t* dst, unsigned long size) const
{
    // The size counts wchar_t units, not bytes. The result can be smaller than GetLength() even
    // when everything fits, since a character of two UTF-8 bytes becomes one wide unit.
    return size == 0 ? -1 : T::CopyOther(*this, dst, size > LLONG_MAX ? LLONG_MAX : static_cast<long long>(size));
}

// ---- character access and sub-strings ----

char CLxStringA::GetAt(unsigned long pos) const { return T::GetAt(*this, pos); }
// Returns a copy of the character, so s[0] = 'x' does not compile. Writing goes through SetAt,
// which can detach a shared buffer first.
char CLxStringA::operator[](unsigned long pos) const { return T::GetAt(*this, pos); }
char CLxStringA::GetLastChar() const { return T::GetLastChar(*this); }
int CLxStringA::SetAt(unsigned long pos, char ch) { return T::SetAt(*this, pos, ch); }
CLxStringA CLxStringA::Mid(unsigned long pos, int count) const { return T::Mid(*this, pos, count); }
CLxStringA CLxStringA::Left(unsigned long n) const { return T::Left(*this, n); }
CLxStringA CLxStringA::Right(unsigned long n) const { return T::Right(*this, n); }
CLxStringA& CLxStringA::MakeLower() { T::MapCase(*this, true); return *this; }
CLxStringA& CLxStringA::MakeUpper() { T::MapCase(*this, false); return *this; }

// ---- search ----

long CLxStringA::Find(char ch, unsigned long start) const { return T::FindChar(*this, ch, start, false); }

long CLxStringA::FindNoCase(char ch, unsigned long start) const { return T::FindChar(*this, ch, start, true); }

long CLxStringA::ReverseFind(char ch, int start) const { return T::ReverseFindChar(*this, ch, start, false); }
long CLxStringA::ReverseFindNoCase(char ch, int start) const { return T::ReverseFindChar(*this, ch, start, true); }
long CLxStringA::FindOneOf(const char* set, unsigned long start) const { return T::FindOneOf(*this, set, start); }

long CLxStringA::Find(const char* needle, unsigned long start) const { return T::FindText(*this, needle, start, false); }
long CLxStringA::FindNoCase(const char* needle, unsigned long start) const { return T::FindText(*this, needle, start, true); }

// ---- comparison ----

int CLxStringA::Compare(const char* text) const { return T::Compare(*this, text); }
int CLxStringA::CompareNoCase(const char* text) const { return T::CompareNoCase(*this, text); }
// This and the next two members test only the sign of Compare, so a change to its ordering reaches
// them and every comparison operator below.
bool CLxStringA::Equals(const char* text) const { return Compare(text) == 0; }
bool CLxStringA::Less(const char* text) const { return Compare(text) < 0; }
bool CLxStringA::LessEqual(const char* text) const { return Compare(text) <= 0; }

// A sharing copy of the other string first, under its mutex alone.
bool CLxStringA::Equals(const CLxStringA& other) const { const CLxStringA c(other); return Equals(c.m_pText); }
// The local copy also keeps the text alive. If another thread changes the other string meanwhile,
// that change goes to a private buffer, and the pointer used here still leads to the old
// characters.
bool CLxStringA::Less(const CLxStringA& other) const { const CLxStringA c(other); return Less(c.m_pText); }
bool CLxStringA::LessEqual(const CLxStringA& other) const { const CLxStringA c(other); return LessEqual(c.m_pText); }
// Wide text is turned into UTF-8 first, so two byte strings are compared. The temporary costs an
// allocation for non-empty text, and the conversion may throw.
bool CLxStringA::Equals(const wchar_t* text) const { const CLxStringA c(text); return Equals(c.m_pText); }
bool CLxStringA::Less(const wchar_t* text) const { const CLxStringA c(text); return Less(c.m_pText); }
bool CLxStringA::LessEqual(const wchar_t* text) const { const CLxStringA c(text); return LessEqual(c.m_pText); }

// ---- editing ----

CLxStringA& CLxStringA::TruncateAt(unsigned long pos) { T::TruncateAt(*this, pos); return *this; }
CLxStringA& CLxStringA::Delete(unsigned long pos, int count) { T::Delete(*this, pos, count); return *this; }
// A count beyond any length deletes everything (as a negative count does).
CLxStringA& CLxStringA::DeleteLeft(unsigned long n)
{
    T::Delete(*this, 0, n > static_cast<unsigned long>(LONG_MAX) ? -1L : static_cast<long>(n));
    return *this;
}

CLxStringA& CLxStringA::DeleteRight(unsigned long n) { T::DeleteRight(*this, n); return *this; }

CLxStringA& CLxStringA::TrimLeft(const char* set) { T::TrimLeft(*this, set); return *this; }
CLxStringA& CLxStringA::TrimRight(const char* set) { T::TrimRight(*this, set); return *this; }

CLxStringA& CLxStringA::Trim(const char* set)
{
    // Held across both calls so that no other thread can change the text between trimming the left
    // end and the right. The mutex is recursive, so the functions called below can lock it again
    // on this thread.
    Lock l(m_mutex);
    T::TrimLeft(*this, set);
    T::TrimRight(*this, set);
    return *this;
}

bool CLxStringA::is_in_set(const char* set, char ch) const { return T::InSet(set, ch); }
long CLxStringA::Remove(char ch) { return T::Remove(*this, ch); }
CLxStringA& CLxStringA::Insert(const char* text, unsigned long pos, int count) { T::Insert(*this, text, pos, count); return *this; }

CLxStringA& CLxStringA::ReplaceAt(unsigned long pos, unsigned long len, const char* text)
{
    // With "abcd", pos 1, len 2 and "X" the result is "aXd". With pos 3 and len 2 nothing changes,
    // because only one character remains from there.
    T::ReplaceAt(*this, pos, len, text);
    return *this;
}

// Here true means that case matters, the reverse of the last flag given to FindChar and FindText,
// where true ignores case.
long CLxStringA::Replace(const char* oldText, const char* newText) { return T::ReplaceGeneral(*this, oldText, newText, true); }
long CLxStringA::ReplaceNoCase(const char* oldText, const char* newText) { return T::ReplaceGeneral(*this, oldText, newText, false); }

long CLxStringA::replace_general(const char* oldText, const char* newText, bool caseSensitive)
{
    return T::ReplaceGeneral(*this, oldText, newText, caseSensitive);
}

CLxStringA& CLxStringA::EndInSlash() { T::EndInSlash(*this); return *this; }

// ---- concatenation ----

CLxStringA& CLxStringA::operator+=(const CLxStringA& other) { T::AddString(*this, other); return *this; }
CLxStringA& CLxStringA::AddString(const CLxStringA& other) { T::AddString(*this, other); return *this; }
CLxStringA& CLxStringA::operator+=(const char* text) { T::AddText(*this, text); return *this; }
CLxStringA& CLxStringA::AddString(const char* text) { T::AddText(*this, text); return *this; }
CLxStringA& CLxStringA::operator+=(const wchar_t* text) { T::AddOtherText(*this, text); return *this; }
CLxStringA& CLxStringA::AddString(const wchar_t* text) { T::AddOtherText(*this, text); return *this; }
CLxStringA& CLxStringA::AddChar(char ch) { T::AddChar(*this, ch); return *this; }
// One code point may add several bytes: U+00E9 lengthens the string by two.
CLxStringA& CLxStringA::AddChar(wchar_t ch) { T::AddOtherChar(*this, ch); return *this; }
CLxStringA& CLxStringA::operator+=(char ch) { T::AddChar(*this, ch); return *this; }
CLxStringA& CLxStringA::operator+=(wchar_t ch) { T::AddOtherChar(*this, ch); return *this; }

// ---- formatting ----

CLxStringA& CLxStringA::Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    T::FormatV(*this, fmt, args);
    va_end(args);
    return *this;
}

CLxStringA& CLxStringA::FormatV(const char* fmt, va_list& args)
{
    // The caller started this argument list and must end it, so there is no va_end here.
    T::FormatV(*this, fmt, args);
    return *this;
}

CLxStringA& CLxStringA::AppendFormat(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    T::FormatAppend(*this, fmt, args);
    va_end(args);
    return *this;
}

CLxStringA& CLxStringA::AddInt(int v) { return AppendFormat("%d", v); }

CLxStringA& CLxStringA::AddDouble(double x, int digits)
{
    CLxStringA fmt;
    // Builds the format in a separate string before touching this one. The doubled percent sign
    // yields a single one, so digits 2 gives "%.2f", and 3.14159 is then appended as "3.14". The
    // digits value must not be negative, since -1 would give "%.-1f", which is not a valid format.
    fmt.Format("%%.%df", digits);
    return AppendFormat(fmt.GetString(), x);
}

bool CLxStringA::format_internal(const char* fmt, va_list args, bool& retry, unsigned long& size)
{
    return T::FormatInternal(*this, fmt, args, retry, size);
}

// ---- operators ----

bool operator==(const CLxStringA& a, const CLxStringA& b) { return a.Equals(b); }
bool operator==(const CLxStringA& a, const char* b) { return a.Equals(b); }
bool operator==(const char* a, const CLxStringA& b) { return b.Equals(a); }
bool operator!=(const CLxStringA& a, const CLxStringA& b) { return !a.Equals(b); }
bool operator!=(const CLxStringA& a, const char* b) { return !a.Equals(b); }
bool operator!=(const char* a, const CLxStringA& b) { return !b.Equals(a); }
bool operator<(const CLxStringA& a, const CLxStringA& b) { return a.Less(b); }
bool operator<(const CLxStringA& a, const char* b) { return a.Less(b); }
// With the plain text on the left the question is turned round: a < b holds exactly when b <= a
// does not. For "abc" < "abd", LessEqual asks whether "abd" <= "abc", gets false, and the result
// is true.
bool operator<(const char* a, const CLxStringA& b) { return !b.LessEqual(a); }
bool operator<=(const CLxStringA& a, const CLxStringA& b) { return a.LessEqual(b); }
bool operator<=(const CLxStringA& a, const char* b) { return a.LessEqual(b); }
bool operator<=(const char* a, const CLxStringA& b) { return !b.Less(a); }
bool operator>(const CLxStringA& a, const CLxStringA& b) { return !a.LessEqual(b); }
bool operator>(const CLxStringA& a, const char* b) { return !a.LessEqual(b); }
bool operator>(const char* a, const CLxStringA& b) { return b.Less(a); }
bool operator>=(const CLxStringA& a, const CLxStringA& b) { return !a.Less(b); }
bool operator>=(const CLxStringA& a, const char* b) { return !a.Less(b); }
bool operator>=(const char* a, const CLxStringA& b) { return b.LessEqual(a); }

// Each of these returns a new string and leaves its operands alone, so a + b + c builds two
// results, while += keeps extending one string.
CLxStringA operator+(const CLxStringA& a, const CLxStringA& b) { return T::Concat(a, b); }
CLxStringA operator+(const CLxStringA& a, const char* b) { return T::Concat(a, b); }
CLxStringA operator+(const char* a, const CLxStringA& b) { return T::Concat(a, b); }
CLxStringA operator+(const CLxStringA& a, char b) { return T::Concat(a, b); }
CLxStringA operator+(char a, const CLxStringA& b) { return T::Concat(a, b); }

} // namespace ZovLegacy
