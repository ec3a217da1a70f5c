#pragma once

#include "legacy/CLxStrBuffA.h"

#include <cstdarg>
#include <mutex>
#include <string>

// ZovLegacy::CLxStringA: the legacy library's narrow string, whose bytes are
// UTF-8 text; the twin of CLxStringW. Value semantics with copy-on-write
// sharing of a reference-counted SLxStrBuffA; copying or assigning costs a
// count increment. Each object carries its own recursive mutex, so one object
// may be used from several threads; two objects sharing a buffer may be
// changed concurrently (the first change makes a private copy).
//
// Positions are byte indexes (no account is taken of multi-byte sequences).
// Searches give -1 when nothing is found. Wide text (const wchar_t*) is
// converted to UTF-8 on the way in; refused input raises std::range_error and
// leaves the string unchanged. Memory exhaustion raises std::bad_alloc.

namespace ZovLegacy {

namespace LxStringDetail {
template <class S>
struct LxStringT;
}

class CLxStringA
{
public:
    // ---- construction, assignment, lifetime ----
    CLxStringA();                                 // empty; shares the process-wide empty buffer
    explicit CLxStringA(unsigned long capacity);  // 0: the empty buffer; else a private buffer
    CLxStringA(const char* text, unsigned long capacity = 0);
    CLxStringA(const wchar_t* text, unsigned long capacity = 0); // stored as UTF-8
    CLxStringA(const CLxStringA& other);                       // shares other's buffer
    ~CLxStringA();

    CLxStringA& operator=(const CLxStringA& other);
    CLxStringA& operator=(const char* text);
    CLxStringA& operator=(const wchar_t* text);
    CLxStringA& operator=(char ch);
    CLxStringA& operator=(wchar_t ch);

    // The text pointer; valid until the next change of the string.
    const char* GetString() const { return m_pText; }
    operator const char*() const { return m_pText; }
    unsigned long GetLength() const;
    bool IsEmpty() const;
    unsigned long GetBufferLength() const; // the capacity
    void Preallocate(unsigned long n);
    CLxStringA& Empty();                   // length 0, capacity kept
    void Reset();                          // a new private buffer of capacity 15
    // The append primitive: count < 0 appends the whole text; otherwise at most
    // count characters, stopping before the first zero.
    CLxStringA& AddChars(const char* text, int count);
    CLxStringA& concat_chars(const char* text, unsigned long n); // exactly n characters
    static CLxStringA Utf8FromUtf16(const wchar_t* text);       // the UTF-8 form of a wide text

    // Conversions. srcLen is ignored: the whole zero-terminated src is
    // converted. Result: the converted length without terminator. dst null or
    // dstLen 0 writes nothing; dstLen > 0 writes at most dstLen units, padding
    // with zeros (no terminator when the text fills them); dstLen < 0 copies
    // the whole text with its terminator, except that convert_to_unicode
    // appends it to the zero-terminated wide text already in dst. The bool of
    // convert_to_mb is ignored.
    static int convert_to_unicode(const char* src, int srcLen, wchar_t* dst, int dstLen);
    static long convert_to_mb(const wchar_t* src, int srcLen, char* dst, long dstLen, bool ignored = false);
    // Copy min(length, size - 1) units and a terminator; the count copied.
    // Size 0 writes nothing and gives -1.
    long CopyToBufferA(char* dst, unsigned long size) const;
    long CopyToBufferW(wchar_t* dst, unsigned long size) const; // the text converted to wide

    // ---- character access and sub-strings ----
    char GetAt(unsigned long pos) const; // 0 past the end
    char operator[](unsigned long pos) const;
    char GetLastChar() const;
    int SetAt(unsigned long pos, char ch); // -6 past the end; storing 0 cuts the string
    CLxStringA Mid(unsigned long pos, int count) const;
    CLxStringA Left(unsigned long n) const;
    CLxStringA Right(unsigned long n) const;
    CLxStringA& MakeLower();
    CLxStringA& MakeUpper();

    // ---- search ----
    long Find(char ch, unsigned long start = 0) const;
    long FindNoCase(char ch, unsigned long start = 0) const;
    long ReverseFind(char ch, int start = -1) const;
    long ReverseFindNoCase(char ch, int start = -1) const;
    long FindOneOf(const char* set, unsigned long start = 0) const;
    long Find(const char* needle, unsigned long start = 0) const;
    long FindNoCase(const char* needle, unsigned long start = 0) const;

    // ---- comparison ----
    int Compare(const char* text) const;       // -1, 0 or 1
    int CompareNoCase(const char* text) const; // strcasecmp's result
    bool Equals(const char* text) const;
    bool Equals(const CLxStringA& other) const;
    bool Equals(const wchar_t* text) const;
    bool Less(const char* text) const;
    bool Less(const CLxStringA& other) const;
    bool Less(const wchar_t* text) const;
    bool LessEqual(const char* text) const;
    bool LessEqual(const CLxStringA& other) const;
    bool LessEqual(const wchar_t* text) const;

    // ---- editing ----
    CLxStringA& TruncateAt(unsigned long pos);
    CLxStringA& Delete(unsigned long pos, int count); // pos past the end empties the string
    CLxStringA& DeleteLeft(unsigned long n);
    CLxStringA& DeleteRight(unsigned long n);
    CLxStringA& TrimLeft(const char* set = nullptr); // null set: one space
    CLxStringA& TrimRight(const char* set = nullptr);
    CLxStringA& Trim(const char* set = nullptr);
    bool is_in_set(const char* set, char ch) const;
    long Remove(char ch);
    CLxStringA& Insert(const char* text, unsigned long pos, int count = -1);
    // Needs pos <= length and 0 < len <= length - pos; otherwise nothing.
    CLxStringA& ReplaceAt(unsigned long pos, unsigned long len, const char* text);
    long Replace(const char* oldText, const char* newText);
    long ReplaceNoCase(const char* oldText, const char* newText);
    long replace_general(const char* oldText, const char* newText, bool caseSensitive);
    CLxStringA& EndInSlash();

    // ---- concatenation ----
    CLxStringA& operator+=(const CLxStringA& other);
    CLxStringA& AddString(const CLxStringA& other);
    CLxStringA& operator+=(const char* text);
    CLxStringA& AddString(const char* text);
    CLxStringA& operator+=(const wchar_t* text);
    CLxStringA& AddString(const wchar_t* text);
    CLxStringA& AddChar(char ch);
    CLxStringA& AddChar(wchar_t ch); // the UTF-8 form of one code point
    CLxStringA& operator+=(char ch);
    CLxStringA& operator+=(wchar_t ch);

    // ---- formatting ----
    // The C library's format (vsnprintf). Numbers are written as the C locale
    // writes them. A format that fails (an encoding error) leaves the text
    // empty (Format, FormatV) or unchanged (AppendFormat).
    CLxStringA& Format(const char* fmt, ...);
    CLxStringA& FormatV(const char* fmt, va_list& args);
    CLxStringA& AppendFormat(const char* fmt, ...);
    CLxStringA& AddInt(int v);
    CLxStringA& AddDouble(double x, int digits); // fixed notation, digits decimals
    // One attempt with a block of size bytes; false with retry set when the
    // text needs more room, and size then the exact size needed.
    bool format_internal(const char* fmt, va_list args, bool& retry, unsigned long& size);

private:
    template <class>
    friend struct LxStringDetail::LxStringT;
    using Char = char;
    using Buffer = SLxStrBuffA;

    // The process-wide buffer of all empty strings; never destroyed.
    static SLxStrBuffA* _sharedEmptyBuffer();

    SLxStrBuffA* m_pBuffer;               // the shared buffer; never null while the object lives
    const char* m_pText;                  // the buffer's data pointer, cached
    mutable std::recursive_mutex m_mutex; // this object's own lock; never shared or copied
};

bool operator==(const CLxStringA& a, const CLxStringA& b);
bool operator==(const CLxStringA& a, const char* b);
bool operator==(const char* a, const CLxStringA& b);
bool operator!=(const CLxStringA& a, const CLxStringA& b);
bool operator!=(const CLxStringA& a, const char* b);
bool operator!=(const char* a, const CLxStringA& b);
bool operator<(const CLxStringA& a, const CLxStringA& b);
bool operator<(const CLxStringA& a, const char* b);
bool operator<(const char* a, const CLxStringA& b);
bool operator<=(const CLxStringA& a, const CLxStringA& b);
bool operator<=(const CLxStringA& a, const char* b);
bool operator<=(const char* a, const CLxStringA& b);
bool operator>(const CLxStringA& a, const CLxStringA& b);
bool operator>(const CLxStringA& a, const char* b);
bool operator>(const char* a, const CLxStringA& b);
bool operator>=(const CLxStringA& a, const CLxStringA& b);
bool operator>=(const CLxStringA& a, const char* b);
bool operator>=(const char* a, const CLxStringA& b);

CLxStringA operator+(const CLxStringA& a, const CLxStringA& b);
CLxStringA operator+(const CLxStringA& a, const char* b);
CLxStringA operator+(const char* a, const CLxStringA& b);
CLxStringA operator+(const CLxStringA& a, char b);
CLxStringA operator+(char a, const CLxStringA& b);

} // namespace ZovLegacy
