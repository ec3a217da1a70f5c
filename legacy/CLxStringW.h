#pragma once

#include "legacy/CLxStrBuffW.h"

#include <cstdarg>
#include <mutex>
#include <string>

// ZovLegacy::CLxStringW: the legacy library's wide string (32-bit wchar_t, one
// code point per character). Value semantics with copy-on-write sharing of a
// reference-counted SLxStrBuffW; copying or assigning costs a count increment.
// Each object carries its own recursive mutex, so one object may be used from
// several threads; two objects sharing a buffer may be changed concurrently
// (the first change makes a private copy).
//
// Positions are wchar_t indexes. Searches give -1 when nothing is found. Text
// of the narrow form (const char*) is UTF-8 and is converted on the way in;
// refused input raises std::range_error and leaves the string unchanged.
// Memory exhaustion raises std::bad_alloc.

namespace ZovLegacy {

namespace LxStringDetail {
template <class S>
struct LxStringT;
}

class CLxStringA;

// Case-insensitive comparison: both characters through towlower at each place;
// the difference of the first pair that differs, 0 when both end together.
int zov_wcsicmp(const wchar_t* a, const wchar_t* b);

class CLxStringW
{
public:
    // ---- construction, assignment, lifetime ----
    CLxStringW();                                 // empty; shares the process-wide empty buffer
    explicit CLxStringW(unsigned long capacity);  // 0: the empty buffer; else a private buffer
    CLxStringW(const wchar_t* text, unsigned long capacity = 0);
    CLxStringW(const char* text, unsigned long capacity = 0); // UTF-8 text, converted
    CLxStringW(const CLxStringW& other);                       // shares other's buffer
    ~CLxStringW();

    CLxStringW& operator=(const CLxStringW& other);
    CLxStringW& operator=(const wchar_t* text);
    CLxStringW& operator=(const char* text);
    CLxStringW& operator=(const std::wstring& text); // up to the first embedded zero
    CLxStringW& operator=(wchar_t ch);
    CLxStringW& operator=(char ch);

    // The text pointer; valid until the next change of the string.
    const wchar_t* GetString() const { return m_pText; }
    operator const wchar_t*() const { return m_pText; }
    unsigned long GetLength() const;
    bool IsEmpty() const;
    unsigned long GetBufferLength() const; // the capacity
    void Preallocate(int n);               // a negative n reserves nothing
    CLxStringW& Empty();                   // length 0, capacity kept
    void Reset();                          // a new private buffer of capacity 15
    // The append primitive: count < 0 appends the whole text; otherwise at most
    // count characters, stopping before the first zero.
    CLxStringW& AddChars(const wchar_t* text, int count);
    CLxStringW& concat_chars(const wchar_t* text, unsigned int n); // exactly n characters
    std::string GetUtf8() const;

    // Conversions. srcLen is ignored: the whole zero-terminated src is
    // converted. Result: the converted length without terminator. dst null or
    // dstLen 0 writes nothing; dstLen > 0 writes at most dstLen units, padding
    // with zeros (no terminator when the text fills them); dstLen < 0 copies
    // the whole text with its terminator.
    static int convert_to_unicode(const char* src, int srcLen, wchar_t* dst, int dstLen);
    static long convert_to_mb(const wchar_t* src, int srcLen, char* dst, long dstLen);
    // Copy min(length, size - 1) units and a terminator; the count copied.
    // A size below 1 writes nothing and gives -1.
    long CopyToBufferW(wchar_t* dst, int size) const;
    long CopyToBufferA(char* dst, int size) const; // UTF-8; a cut may split a sequence

    // ---- character access and sub-strings ----
    wchar_t GetAt(unsigned long pos) const; // 0 past the end
    wchar_t operator[](unsigned long pos) const;
    wchar_t GetLastChar() const;
    int SetAt(unsigned long pos, wchar_t ch); // -6 past the end; storing 0 cuts the string
    CLxStringW Mid(unsigned long pos, int count) const;
    CLxStringW Left(unsigned long n) const;
    CLxStringW Right(unsigned long n) const;
    CLxStringW& MakeLower();
    CLxStringW& MakeUpper();

    // ---- search ----
    long Find(wchar_t ch, unsigned long start = 0) const;
    long FindNoCase(wchar_t ch, int start = 0) const;
    long ReverseFind(wchar_t ch, int start = -1) const;
    long ReverseFindNoCase(wchar_t ch, int start = -1) const;
    long FindOneOf(const wchar_t* set, unsigned long start = 0) const;
    long Find(const wchar_t* needle, int start = 0) const;
    long FindNoCase(const wchar_t* needle, int start = 0) const;
    long Count(wchar_t ch) const;

    // ---- comparison ----
    int Compare(const wchar_t* text) const;       // -1, 0 or 1
    int CompareNoCase(const wchar_t* text) const; // zov_wcsicmp's result
    bool Equals(const wchar_t* text) const;
    bool Equals(const CLxStringW& other) const;
    bool Equals(const char* text) const;
    bool Less(const wchar_t* text) const;
    bool Less(const CLxStringW& other) const;
    bool Less(const char* text) const;
    bool LessEqual(const wchar_t* text) const;
    bool LessEqual(const CLxStringW& other) const;
    bool LessEqual(const char* text) const;

    // ---- editing ----
    CLxStringW& TruncateAt(unsigned long pos);
    CLxStringW& Delete(unsigned long pos, int count); // pos past the end empties the string
    CLxStringW& DeleteLeft(int n);
    CLxStringW& DeleteRight(int n);
    CLxStringW& TrimLeft(const wchar_t* set = nullptr); // null set: one space
    CLxStringW& TrimRight(const wchar_t* set = nullptr);
    CLxStringW& Trim(const wchar_t* set = nullptr);
    bool is_in_set(const wchar_t* set, wchar_t ch) const;
    long Remove(wchar_t ch);
    CLxStringW& Insert(const wchar_t* text, unsigned long pos, int count = -1);
    // Needs 0 <= pos <= length and 0 < len <= length - pos; otherwise nothing.
    CLxStringW& ReplaceAt(int pos, int len, const wchar_t* text);
    long Replace(const wchar_t* oldText, const wchar_t* newText);
    long ReplaceNoCase(const wchar_t* oldText, const wchar_t* newText);
    long replace_general(const wchar_t* oldText, const wchar_t* newText, bool caseSensitive);
    CLxStringW& EndInSlash();

    // ---- concatenation ----
    CLxStringW& operator+=(const CLxStringW& other);
    CLxStringW& AddString(const CLxStringW& other);
    CLxStringW& operator+=(const wchar_t* text);
    CLxStringW& AddString(const wchar_t* text);
    CLxStringW& operator+=(const char* text);
    CLxStringW& AddString(const char* text);
    CLxStringW& AddChar(wchar_t ch);
    CLxStringW& AddChar(char ch); // a one-byte UTF-8 text
    CLxStringW& operator+=(wchar_t ch);
    CLxStringW& operator+=(char ch);

    // ---- formatting ----
    // In the format "%s" and "%c" take wide strings and characters and "%S"
    // a narrow string (converted under LC_CTYPE). Numbers are written as the C
    // locale writes them. A format that fails at every size leaves the text
    // empty (Format, FormatV) or unchanged (AppendFormat).
    CLxStringW& Format(const wchar_t* fmt, ...);
    CLxStringW& FormatV(const wchar_t* fmt, va_list& args);
    CLxStringW& AppendFormat(const wchar_t* fmt, ...);
    CLxStringW& AddInt(int v);
    CLxStringW& AddDouble(double x, int digits); // fixed notation, digits decimals
    // One attempt with a block of size characters; false with retry set when
    // another attempt with the updated size may succeed.
    bool format_internal(const wchar_t* fmt, va_list args, bool& retry, unsigned long& size);

private:
    template <class>
    friend struct LxStringDetail::LxStringT;
    using Char = wchar_t;
    using Buffer = SLxStrBuffW;

    // The process-wide buffer of all empty strings; never destroyed.
    static SLxStrBuffW* _sharedEmptyBuffer();

    SLxStrBuffW* m_pBuffer;               // the shared buffer; never null while the object lives
    const wchar_t* m_pText;               // the buffer's data pointer, cached
    mutable std::recursive_mutex m_mutex; // this object's own lock; never shared or copied
};

bool operator==(const CLxStringW& a, const CLxStringW& b);
bool operator==(const CLxStringW& a, const wchar_t* b);
bool operator==(const wchar_t* a, const CLxStringW& b);
bool operator!=(const CLxStringW& a, const CLxStringW& b);
bool operator!=(const CLxStringW& a, const wchar_t* b);
bool operator!=(const wchar_t* a, const CLxStringW& b);
bool operator<(const CLxStringW& a, const CLxStringW& b);
bool operator<(const CLxStringW& a, const wchar_t* b);
bool operator<(const wchar_t* a, const CLxStringW& b);
bool operator<=(const CLxStringW& a, const CLxStringW& b);
bool operator<=(const CLxStringW& a, const wchar_t* b);
bool operator<=(const wchar_t* a, const CLxStringW& b);
bool operator>(const CLxStringW& a, const CLxStringW& b);
bool operator>(const CLxStringW& a, const wchar_t* b);
bool operator>(const wchar_t* a, const CLxStringW& b);
bool operator>=(const CLxStringW& a, const CLxStringW& b);
bool operator>=(const CLxStringW& a, const wchar_t* b);
bool operator>=(const wchar_t* a, const CLxStringW& b);

CLxStringW operator+(const CLxStringW& a, const CLxStringW& b);
CLxStringW operator+(const CLxStringW& a, const wchar_t* b);
CLxStringW operator+(const wchar_t* a, const CLxStringW& b);
CLxStringW operator+(const CLxStringW& a, wchar_t b);
CLxStringW operator+(wchar_t a, const CLxStringW& b);

} // namespace ZovLegacy
