#pragma once

// Private to the library: the one implementation behind the narrow and wide
// legacy strings. CLxStringA and CLxStringW keep their own public signatures
// (which differ in parameter types) and forward to LxStringT<S>, which is
// instantiated only in their two source files. What differs between the two
// forms lives in CharOps<char> / CharOps<wchar_t> or in the forwarding layer.

#include "io/StringConversions.h"
#include "legacy/alloc.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <langinfo.h>
#include <locale.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <strings.h>

namespace ZovLegacy {

int zov_wcsicmp(const wchar_t* a, const wchar_t* b);

namespace LxStringDetail {

// The largest character count a buffer may hold. Far beyond any real text,
// and low enough that doubling a block size and multiplying it by the
// character width can never wrap (a request of 2^63 used to loop for ever).
template <class Ch>
constexpr unsigned long kMaxChars = (1UL << 56) / sizeof(Ch);

// Formatting doubles its attempt size while the wide C library reports "no
// room"; past this size a format is taken as failing for good.
constexpr unsigned long kMaxFormatChars = 1UL << 27;
// Attempts before formatting gives up (the size cap ends the loop first; this
// only guards against a size that stops growing).
constexpr int kMaxFormatAttempts = 40;
// The first attempt's size when the string's buffer has no capacity: doubling
// 0 would never grow.
constexpr unsigned long kMinFormatChars = 15;

// Makes the calling thread format numbers as the C locale does while keeping
// every other category (LC_CTYPE decides how a wide "%S" converts its narrow
// argument). The process-wide locale is never touched; when the thread's
// locale already writes numbers like C, nothing is switched at all.
class CNumericLocaleScope
{
public:
    explicit CNumericLocaleScope(bool groupingMatters)
    {
        const char* radix = nl_langinfo(RADIXCHAR);
        const char* thousands = nl_langinfo(THOUSEP);
        const bool radixIsC = radix && std::strcmp(radix, ".") == 0;
        const bool groupingIsC = !groupingMatters || (thousands && thousands[0] == 0);
        if (radixIsC && groupingIsC)
            return;
        locale_t copy = duplocale(uselocale(static_cast<locale_t>(0)));
        if (!copy)
            return;
        locale_t numericC = newlocale(LC_NUMERIC_MASK, "C", copy);
        if (!numericC) {
            freelocale(copy);
            return;
        }
        m_locale = numericC;
        m_previous = uselocale(numericC);
    }
    ~CNumericLocaleScope()
    {
        if (m_locale) {
            uselocale(m_previous);
            freelocale(m_locale);
        }
    }
    CNumericLocaleScope(const CNumericLocaleScope&) = delete;
    CNumericLocaleScope& operator=(const CNumericLocaleScope&) = delete;

private:
    locale_t m_locale = static_cast<locale_t>(0);   // the thread's locale with C numbers, while switched
    locale_t m_previous = static_cast<locale_t>(0); // what uselocale had before
};

// Outcome of one formatting attempt into a block of `size` characters.
struct FormatAttempt
{
    bool ok = false;            // the text fits; `length` characters were written
    bool retry = false;         // worth another attempt with `nextSize`
    unsigned long length = 0;
    unsigned long nextSize = 0;
};

template <class Ch>
struct CharOps;

template <>
struct CharOps<char>
{
    using Other = wchar_t;
    static unsigned long Len(const char* p) { return std::strlen(p); }
    static unsigned long NLen(const char* p, unsigned long n) { return strnlen(p, n); }
    // strcmp compares as unsigned bytes.
    static int Cmp(const char* a, const char* b) { return std::strcmp(a, b); }
    static int CmpNoCase(const char* a, const char* b) { return strcasecmp(a, b); }
    // The case functions take an unsigned char value; a plain char >= 0x80 is
    // negative and undefined for them.
    static char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
    static char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

    static std::string FromOther(const wchar_t* text) { return Zov::StringConversions::wstring_to_utf8(text); }
    static std::wstring ToOther(const char* text) { return Zov::StringConversions::utf8_to_wstring(text); }

    static bool UsesGrouping(const char* fmt) { return std::strchr(fmt, '\'') != nullptr; }

    // vsnprintf reports the full length it needed, so a second attempt of
    // exactly that size always fits; a negative result is an encoding error
    // that no size cures.
    static FormatAttempt Attempt(char* block, unsigned long size, const char* fmt, va_list args)
    {
        FormatAttempt a;
        int r;
        {
            CNumericLocaleScope numeric(UsesGrouping(fmt));
            r = std::vsnprintf(block, size, fmt, args);
        }
        if (r < 0)
            return a;
        if (static_cast<unsigned long>(r) + 1 > size) {
            a.retry = true;
            a.nextSize = static_cast<unsigned long>(r) + 1;
            return a;
        }
        a.ok = true;
        a.length = static_cast<unsigned long>(r);
        return a;
    }
};

template <>
struct CharOps<wchar_t>
{
    using Other = char;
    static unsigned long Len(const wchar_t* p) { return std::wcslen(p); }
    static unsigned long NLen(const wchar_t* p, unsigned long n) { return wcsnlen(p, n); }
    static int Cmp(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b); }
    static int CmpNoCase(const wchar_t* a, const wchar_t* b) { return zov_wcsicmp(a, b); }
    static wchar_t Lower(wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); }
    static wchar_t Upper(wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); }

    static std::wstring FromOther(const char* text) { return Zov::StringConversions::utf8_to_wstring(text); }
    static std::string ToOther(const wchar_t* text) { return Zov::StringConversions::wstring_to_utf8(text); }

    static bool UsesGrouping(const wchar_t* fmt) { return std::wcschr(fmt, L'\'') != nullptr; }

    static void ReplaceAll(std::wstring& s, const wchar_t* from, const wchar_t* to)
    {
        const std::wstring f(from), t(to);
        for (std::wstring::size_type p = s.find(f); p != std::wstring::npos; p = s.find(f, p + t.size()))
            s.replace(p, f.size(), t);
    }

    // Legacy wide formats use "%s" and "%c" for wide arguments and "%S" for a
    // narrow string, the other way round from the C library's wide printf.
    // The rewrite is textual, in this order, as stored formats expect.
    static std::wstring RewriteFormat(const wchar_t* fmt)
    {
        std::wstring f(fmt);
        ReplaceAll(f, L"%s", L"%ls");
        ReplaceAll(f, L"%S", L"%s");
        ReplaceAll(f, L"%c", L"%lc");
        return f;
    }

    // vswprintf gives -1 both when the text does not fit and when the input
    // cannot be encoded; only the first is cured by a larger block. glibc sets
    // errno to EILSEQ for the second, and the size cap ends the loop for any
    // other cause.
    static FormatAttempt Attempt(wchar_t* block, unsigned long size, const wchar_t* fmt, va_list args)
    {
        FormatAttempt a;
        const std::wstring f = RewriteFormat(fmt);
        int r;
        int err;
        {
            CNumericLocaleScope numeric(UsesGrouping(f.c_str()));
            errno = 0;
            r = std::vswprintf(block, size, f.c_str(), args);
            err = errno;
        }
        if (r < 0) {
            if (err != EILSEQ && size < kMaxFormatChars) {
                a.retry = true;
                a.nextSize = size < kMinFormatChars ? kMinFormatChars : size * 2;
            }
            return a;
        }
        a.ok = true;
        a.length = static_cast<unsigned long>(r);
        return a;
    }
};

// Buffer operations shared by SLxStrBuffA and SLxStrBuffW.
template <class Buf, class Ch>
struct LxStrBuffT
{
    static Ch* Reserve(Buf& b, unsigned long n)
    {
        if (b.uiCapacity > 0 && b.uiCapacity >= n)
            return b.pData;
        if (n >= kMaxChars<Ch>)
            return nullptr;
        unsigned long blockChars = b.uiCapacity > 0 ? b.uiCapacity + 1 : 16;
        while (blockChars <= n)
            blockChars *= 2;
        Ch* block = static_cast<Ch*>(CLxAlloc::Alloc(CLxAlloc::kZeroFill, blockChars * sizeof(Ch), 16));
        // On failure the buffer stays exactly as it was: callers turn the null
        // into std::bad_alloc rather than write past a block that did not grow.
        if (!block)
            return nullptr;
        if (b.pData && b.uiLength > 0)
            std::memcpy(block, b.pData, b.uiLength * sizeof(Ch));
        CLxAlloc::Free(b.pData);
        block[b.uiLength] = 0;
        b.pData = block;
        b.uiCapacity = blockChars - 1;
        return block;
    }

    static void Free(Buf& b)
    {
        CLxAlloc::Free(b.pData);
        b.pData = nullptr;
        b.uiLength = 0;
        b.uiCapacity = 0;
    }

    static Buf* CloneContent(const Buf& b)
    {
        std::unique_ptr<Buf> clone(new (std::nothrow) Buf());
        if (!clone || !clone->Reserve(b.uiCapacity))
            return nullptr;
        if (b.pData)
            std::memcpy(clone->pData, b.pData, (b.uiLength + 1) * sizeof(Ch));
        clone->uiLength = b.uiLength;
        return clone.release();
    }
};

// The string operations shared by CLxStringA and CLxStringW. S exposes (to
// this friend) its typedefs Char and Buffer, its fields m_pBuffer, m_pText and
// m_mutex, and the static _sharedEmptyBuffer().
//
// Locking: every operation holds the object's recursive mutex while it reads
// or changes the object; the buffer-type mutex is taken only around count
// changes and decisions on counts, and never while an object mutex is being
// taken.
template <class S>
struct LxStringT
{
    using Ch = typename S::Char;
    using Buf = typename S::Buffer;
    using Ops = CharOps<Ch>;
    using Other = typename Ops::Other;
    using Text = std::basic_string<Ch>;
    using Lock = std::lock_guard<std::recursive_mutex>;

    static std::recursive_mutex& BufMutex() { return Buf::recursiveMutex(); }

    // ---- buffers and lifetime ------------------------------------------

    static Buf* NewBuffer(unsigned long n)
    {
        std::unique_ptr<Buf> b(new Buf());
        if (!b->Reserve(n))
            throw std::bad_alloc();
        return b.release();
    }

    static void Attach(S& s, Buf* b)
    {
        s.m_pBuffer = b;
        s.m_pText = b->pData;
    }

    static void AttachShared(S& s, Buf* b)
    {
        {
            Lock g(BufMutex());
            ++b->iRefCount;
        }
        Attach(s, b);
    }

    static void Release(S& s)
    {
        Buf* b = s.m_pBuffer;
        if (!b)
            return;
        Buf* empty = S::_sharedEmptyBuffer();
        bool last;
        {
            Lock g(BufMutex());
            last = --b->iRefCount == 0 && b != empty;
        }
        s.m_pBuffer = nullptr;
        s.m_pText = nullptr;
        if (last)
            delete b;
    }

    static void Construct(S& s, unsigned long capacity)
    {
        s.m_pBuffer = nullptr;
        s.m_pText = nullptr;
        if (capacity == 0)
            AttachShared(s, S::_sharedEmptyBuffer());
        else
            Attach(s, NewBuffer(capacity));
    }

    // Builds a string holding n characters of text; the buffer reference is
    // dropped again if appending fails, since no destructor runs then.
    static void Construct(S& s, const Ch* text, unsigned long n, unsigned long capacity)
    {
        Construct(s, capacity);
        try {
            AppendRaw(s, text, n);
        } catch (...) {
            Release(s);
            throw;
        }
    }

    static void ConstructText(S& s, const Ch* text, unsigned long capacity)
    {
        Construct(s, text, text ? Ops::Len(text) : 0, capacity);
    }

    // Conversion comes first, so a refused text throws before anything is held.
    static void ConstructOther(S& s, const Other* text, unsigned long capacity)
    {
        const Text converted = text ? Ops::FromOther(text) : Text();
        Construct(s, converted.data(), converted.size(), capacity);
    }

    static void CopyConstruct(S& s, const S& o)
    {
        Lock l(o.m_mutex);
        AttachShared(s, o.m_pBuffer);
        s.m_pText = o.m_pText;
    }

    // Copy-on-write: a buffer shared with other strings is replaced by a
    // private copy before the text changes. Nobody changes a shared buffer in
    // place, and this string's own count keeps it alive, so the copy is made
    // outside the process-wide lock.
    static void MakePrivate(S& s)
    {
        Buf* b = s.m_pBuffer;
        {
            Lock g(BufMutex());
            if (b->iRefCount < 2)
                return;
        }
        Buf* clone = b->CloneContent();
        if (!clone)
            throw std::bad_alloc();
        Release(s);
        Attach(s, clone);
    }

    static bool IsInside(const S& s, const Ch* p)
    {
        const Buf* b = s.m_pBuffer;
        if (!b || !b->pData || !p)
            return false;
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const auto begin = reinterpret_cast<std::uintptr_t>(b->pData);
        return at >= begin && at <= begin + b->uiCapacity * sizeof(Ch);
    }

    // Appends exactly n characters. A source inside the string's own block
    // is copied out first: copy-on-write or growth may release that block
    // before the characters are read (s += s.GetString()).
    static void AppendRaw(S& s, const Ch* p, unsigned long n)
    {
        if (n == 0 || !p)
            return;
        if (IsInside(s, p)) {
            const Text copy(p, n);
            AppendRaw(s, copy.data(), n);
            return;
        }
        MakePrivate(s);
        Buf* b = s.m_pBuffer;
        if (n >= kMaxChars<Ch> - b->uiLength)
            throw std::bad_alloc();
        if (!b->Reserve(b->uiLength + n))
            throw std::bad_alloc();
        s.m_pText = b->pData;
        std::memcpy(b->pData + b->uiLength, p, n * sizeof(Ch));
        b->uiLength += n;
        b->pData[b->uiLength] = 0;
    }

    static unsigned long Length(const S& s) { return s.m_pBuffer->uiLength; }
    static const Ch* Data(const S& s) { return s.m_pBuffer->pData; }

    // ---- construction-level members -------------------------------------

    static void Assign(S& s, const S& o)
    {
        if (&s == &o)
            return;
        // Both object mutexes at once, deadlock-free: two threads assigning
        // two strings to each other would otherwise take them in opposite order.
        std::scoped_lock both(s.m_mutex, o.m_mutex);
        if (s.m_pText == o.m_pText)
            return;
        Buf* b = o.m_pBuffer;
        {
            Lock g(BufMutex());
            ++b->iRefCount;
        }
        Release(s);
        Attach(s, b);
    }

    static void AssignText(S& s, const Ch* text)
    {
        Lock l(s.m_mutex);
        if (text == s.m_pText)
            return;
        if (IsInside(s, text)) {
            const Text copy(text);
            Empty(s);
            AppendRaw(s, copy.data(), copy.size());
            return;
        }
        Empty(s);
        if (text)
            AppendRaw(s, text, Ops::Len(text));
    }

    static void AssignOther(S& s, const Other* text)
    {
        const S converted(text);
        Assign(s, converted);
    }

    static void AssignChar(S& s, Ch c)
    {
        Lock l(s.m_mutex);
        Empty(s);
        AddChar(s, c);
    }

    static void AssignOtherChar(S& s, Other c)
    {
        const Text converted = OtherCharText(c);
        Lock l(s.m_mutex);
        Empty(s);
        AppendRaw(s, converted.data(), converted.size());
    }

    static unsigned long GetLength(const S& s)
    {
        Lock l(s.m_mutex);
        return Length(s);
    }

    static unsigned long GetBufferLength(const S& s)
    {
        Lock l(s.m_mutex);
        return s.m_pBuffer->uiCapacity;
    }

    static void Preallocate(S& s, unsigned long n)
    {
        Lock l(s.m_mutex);
        MakePrivate(s);
        if (!s.m_pBuffer->Reserve(n))
            throw std::bad_alloc();
        s.m_pText = s.m_pBuffer->pData;
    }

    static void Empty(S& s)
    {
        Lock l(s.m_mutex);
        MakePrivate(s);
        Buf* b = s.m_pBuffer;
        b->uiLength = 0;
        b->pData[0] = 0;
    }

    static void Reset(S& s)
    {
        Lock l(s.m_mutex);
        Buf* fresh = NewBuffer(15);
        Release(s);
        Attach(s, fresh);
    }

    static void AddChars(S& s, const Ch* text, int count)
    {
        if (!text)
            return;
        Lock l(s.m_mutex);
        const unsigned long n = count < 0 ? Ops::Len(text) : Ops::NLen(text, static_cast<unsigned long>(count));
        AppendRaw(s, text, n);
    }

    static void ConcatChars(S& s, const Ch* text, unsigned long n)
    {
        Lock l(s.m_mutex);
        AppendRaw(s, text, n);
    }

    // ---- conversions -----------------------------------------------------

    // Copies into a caller's buffer of `size` units, the terminator included.
    // A size below 1 has no room even for the terminator: nothing is written
    // (size - 1 would wrap into an unbounded copy).
    template <class D>
    static long CopyUnits(D* dst, long long size, const D* src, unsigned long n)
    {
        if (!dst || size <= 0)
            return -1;
        const unsigned long room = static_cast<unsigned long>(size - 1);
        const unsigned long k = n < room ? n : room;
        if (k)
            std::memcpy(dst, src, k * sizeof(D));
        dst[k] = 0;
        return static_cast<long>(k);
    }

    static long CopyOwn(const S& s, Ch* dst, long long size)
    {
        if (!dst || size <= 0)
            return -1;
        Lock l(s.m_mutex);
        return CopyUnits(dst, size, Data(s), Length(s));
    }

    static long CopyOther(const S& s, Other* dst, long long size)
    {
        if (!dst || size <= 0)
            return -1;
        std::basic_string<Other> converted;
        {
            Lock l(s.m_mutex);
            converted = Ops::ToOther(Data(s));
        }
        return CopyUnits(dst, size, converted.data(), converted.size());
    }

    // strncpy / wcsncpy manner for dstLen > 0: pad with zeros, no terminator
    // when the text fills dstLen. dstLen < 0: copy (or append) with terminator.
    template <class D>
    static void PutConverted(const std::basic_string<D>& text, D* dst, long dstLen, bool appendWhenNegative)
    {
        if (!dst || dstLen == 0)
            return;
        if (dstLen > 0) {
            const unsigned long room = static_cast<unsigned long>(dstLen);
            const unsigned long k = text.size() < room ? text.size() : room;
            std::memcpy(dst, text.data(), k * sizeof(D));
            for (unsigned long i = k; i < room; ++i)
                dst[i] = 0;
            return;
        }
        D* at = dst;
        if (appendWhenNegative)
            at += CharOps<D>::Len(dst);
        std::memcpy(at, text.c_str(), (text.size() + 1) * sizeof(D));
    }

    static int ConvertToUnicode(const char* src, wchar_t* dst, int dstLen, bool appendWhenNegative)
    {
        const std::wstring w = Zov::StringConversions::utf8_to_wstring(src ? src : "");
        PutConverted(w, dst, dstLen, appendWhenNegative);
        return static_cast<int>(w.size());
    }

    static long ConvertToMb(const wchar_t* src, char* dst, long dstLen)
    {
        const std::string u = Zov::StringConversions::wstring_to_utf8(src ? src : L"");
        PutConverted(u, dst, dstLen, false);
        return static_cast<long>(u.size());
    }

    // ---- character access and sub-strings --------------------------------

    static Ch GetAt(const S& s, unsigned long pos)
    {
        Lock l(s.m_mutex);
        return pos < Length(s) ? Data(s)[pos] : Ch(0);
    }

    static Ch GetLastChar(const S& s)
    {
        Lock l(s.m_mutex);
        const unsigned long n = Length(s);
        return n ? Data(s)[n - 1] : Ch(0);
    }

    static int SetAt(S& s, unsigned long pos, Ch c)
    {
        Lock l(s.m_mutex);
        if (pos >= Length(s))
            return -6;
        MakePrivate(s);
        Buf* b = s.m_pBuffer;
        b->pData[pos] = c;
        b->uiLength = Ops::Len(b->pData);
        return 0;
    }

    // k characters from pos; the caller has checked pos + k <= length.
    static S SubString(const S& s, unsigned long pos, unsigned long k)
    {
        S result;
        AppendRaw(result, Data(s) + pos, k);
        return result;
    }

    static S Mid(const S& s, unsigned long pos, int count)
    {
        Lock l(s.m_mutex);
        const unsigned long n = Length(s);
        if (pos >= n || count == 0)
            return S();
        unsigned long k = n - pos;
        if (count > 0 && static_cast<unsigned long>(count) < k)
            k = static_cast<unsigned long>(count);
        return SubString(s, pos, k);
    }

    static S Left(const S& s, unsigned long n)
    {
        Lock l(s.m_mutex);
        if (n < Length(s))
            return SubString(s, 0, n);
        return S(s);
    }

    static S Right(const S& s, unsigned long n)
    {
        Lock l(s.m_mutex);
        const unsigned long len = Length(s);
        if (n < len)
            return SubString(s, len - n, n);
        return S(s);
    }

    static void MapCase(S& s, bool lower)
    {
        Lock l(s.m_mutex);
        if (Length(s) == 0)
            return;
        MakePrivate(s);
        Buf* b = s.m_pBuffer;
        for (unsigned long i = 0; i < b->uiLength; ++i)
            b->pData[i] = lower ? Ops::Lower(b->pData[i]) : Ops::Upper(b->pData[i]);
    }

    // ---- search ----------------------------------------------------------

    static long FindChar(const S& s, Ch c, unsigned long start, bool noCase)
    {
        Lock l(s.m_mutex);
        const unsigned long n = Length(s);
        const Ch* d = Data(s);
        if (noCase)
            c = Ops::Lower(c);
        for (unsigned long i = start; i < n; ++i)
            if ((noCase ? Ops::Lower(d[i]) : d[i]) == c)
                return static_cast<long>(i);
        return -1;
    }

    static long ReverseFindChar(const S& s, Ch c, int start, bool noCase)
    {
        Lock l(s.m_mutex);
        const long n = static_cast<long>(Length(s));
        const Ch* d = Data(s);
        long from = start < 0 ? n - 1 : start;
        if (from < 0 || from >= n)
            return -1;
        if (noCase)
            c = Ops::Lower(c);
        for (long i = from; i >= 0; --i)
            if ((noCase ? Ops::Lower(d[i]) : d[i]) == c)
                return i;
        return -1;
    }

    static bool InSet(const Ch* set, Ch c)
    {
        if (!set)
            return false;
        for (; *set; ++set)
            if (*set == c)
                return true;
        return false;
    }

    static long FindOneOf(const S& s, const Ch* set, unsigned long start)
    {
        Lock l(s.m_mutex);
        const unsigned long n = Length(s);
        const Ch* d = Data(s);
        for (unsigned long i = start; i < n; ++i)
            if (InSet(set, d[i]))
                return static_cast<long>(i);
        return -1;
    }

    static long FindText(const S& s, const Ch* needle, unsigned long start, bool noCase)
    {
        if (!needle || !*needle)
            return -1;
        Lock l(s.m_mutex);
        const unsigned long n = Length(s);
        const unsigned long k = Ops::Len(needle);
        const Ch* d = Data(s);
        for (unsigned long from = start; from < n;) {
            const long p = FindChar(s, needle[0], from, noCase);
            if (p < 0)
                return -1;
            const unsigned long at = static_cast<unsigned long>(p);
            if (k > n - at)
                return -1; // no later place has room for the needle either
            unsigned long i = 1;
            for (; i < k; ++i) {
                const Ch a = noCase ? Ops::Lower(d[at + i]) : d[at + i];
                const Ch b = noCase ? Ops::Lower(needle[i]) : needle[i];
                if (a != b)
                    break;
            }
            if (i == k)
                return p;
            from = at + 1;
        }
        return -1;
    }

    static long Count(const S& s, Ch c)
    {
        Lock l(s.m_mutex);
        long count = 0;
        const Ch* d = Data(s);
        for (unsigned long i = 0, n = Length(s); i < n; ++i)
            count += d[i] == c;
        return count;
    }

    // ---- comparison ------------------------------------------------------

    static const Ch* Safe(const Ch* text)
    {
        static const Ch kNothing[1] = {0};
        return text ? text : kNothing;
    }

    static int Compare(const S& s, const Ch* text)
    {
        Lock l(s.m_mutex);
        const int r = Ops::Cmp(Data(s), Safe(text));
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }

    static int CompareNoCase(const S& s, const Ch* text)
    {
        Lock l(s.m_mutex);
        return Ops::CmpNoCase(Data(s), Safe(text));
    }

    // ---- editing ---------------------------------------------------------

    static void TruncateAt(S& s, unsigned long pos)
    {
        Lock l(s.m_mutex);
        if (pos >= Length(s))
            return;
        MakePrivate(s);
        s.m_pBuffer->uiLength = pos;
        s.m_pBuffer->pData[pos] = 0;
    }

    // Removes count characters from pos; the caller has checked that
    // pos + count < length.
    static void EraseInside(S& s, unsigned long pos, unsigned long count)
    {
        MakePrivate(s);
        Buf* b = s.m_pBuffer;
        std::memmove(b->pData + pos, b->pData + pos + count, (b->uiLength - pos - count + 1) * sizeof(Ch));
        b->uiLength -= count;
    }

    static void Delete(S& s, unsigned long pos, long count)
    {
        Lock l(s.m_mutex);
        const unsigned long n = Length(s);
        if (pos >= n) {
            Empty(s);
            return;
        }
        if (count < 0 || static_cast<unsigned long>(count) >= n - pos) {
            TruncateAt(s, pos);
            return;
        }
        EraseInside(s, pos, static_cast<unsigned long>(count));
    }

    static void DeleteRight(S& s, unsigned long count)
    {
        Lock l(s.m_mutex);
        const unsigned long n = Length(s);
        if (count <= n)
            TruncateAt(s, n - count);
    }

    static void TrimLeft(S& s, const Ch* set)
    {
        static const Ch kSpace[2] = {Ch(' '), 0};
        if (!set)
            set = kSpace;
        Lock l(s.m_mutex);
        const unsigned long n = Length(s);
        const Ch* d = Data(s);
        unsigned long i = 0;
        while (i < n && InSet(set, d[i]))
            ++i;
        if (i == 0)
            return;
        if (i == n) {
            Empty(s);
            return;
        }
        EraseInside(s, 0, i);
    }

    static void TrimRight(S& s, const Ch* set)
    {
        static const Ch kSpace[2] = {Ch(' '), 0};
        if (!set)
            set = kSpace;
        Lock l(s.m_mutex);
        const Ch* d = Data(s);
        unsigned long end = Length(s);
        while (end > 0 && InSet(set, d[end - 1]))
            --end;
        TruncateAt(s, end);
    }

    static long Remove(S& s, Ch c)
    {
        Lock l(s.m_mutex);
        const long count = Count(s, c);
        if (count == 0)
            return 0;
        MakePrivate(s);
        Buf* b = s.m_pBuffer;
        unsigned long kept = 0;
        for (unsigned long i = 0; i < b->uiLength; ++i)
            if (b->pData[i] != c)
                b->pData[kept++] = b->pData[i];
        b->pData[kept] = 0;
        b->uiLength = kept;
        return count;
    }

    // The string is not touched until the result is assigned, so a text that
    // points into it stays valid throughout.
    static void Insert(S& s, const Ch* text, unsigned long pos, int count)
    {
        Lock l(s.m_mutex);
        const unsigned long textLen = text ? Ops::Len(text) : 0;
        const unsigned long k =
            (count >= 0 && static_cast<unsigned long>(count) < textLen) ? static_cast<unsigned long>(count) : textLen;
        const unsigned long n = Length(s);
        if (pos > n)
            return;
        if (pos == n) {
            AppendRaw(s, text, k);
            return;
        }
        S result(n + k);
        AppendRaw(result, Data(s), pos);
        AppendRaw(result, text, k);
        AppendRaw(result, Data(s) + pos, n - pos);
        Assign(s, result);
    }

    // Replaces len characters at pos by text. Only a range inside the text is
    // touched: 0 <= pos <= length and len <= length - pos (a wrapping
    // pos + len, or a negative pos, used to write outside the buffer).
    static void ReplaceAt(S& s, unsigned long pos, unsigned long len, const Ch* text)
    {
        Lock l(s.m_mutex);
        const unsigned long n = Length(s);
        if (len == 0 || pos > n || len > n - pos)
            return;
        Text own;
        if (IsInside(s, text)) {
            own = text;
            text = own.c_str();
        }
        const unsigned long textLen = text ? Ops::Len(text) : 0;
        if (textLen == len) {
            MakePrivate(s);
            std::memcpy(s.m_pBuffer->pData + pos, text, len * sizeof(Ch));
            return;
        }
        if (len >= n - pos)
            TruncateAt(s, pos);
        else
            EraseInside(s, pos, len);
        Insert(s, text, pos, -1);
    }

    static long ReplaceGeneral(S& s, const Ch* from, const Ch* to, bool caseSensitive)
    {
        Lock l(s.m_mutex);
        long p = FindText(s, from, 0, !caseSensitive);
        if (p < 0)
            return 0;
        const unsigned long fromLen = Ops::Len(from);
        const unsigned long toLen = to ? Ops::Len(to) : 0;
        const unsigned long n = Length(s);
        S result(n);
        unsigned long done = 0;
        long count = 0;
        while (p >= 0) {
            const unsigned long at = static_cast<unsigned long>(p);
            AppendRaw(result, Data(s) + done, at - done);
            AppendRaw(result, to, toLen);
            done = at + fromLen;
            ++count;
            p = FindText(s, from, done, !caseSensitive);
        }
        AppendRaw(result, Data(s) + done, n - done);
        Assign(s, result);
        return count;
    }

    static void EndInSlash(S& s)
    {
        Lock l(s.m_mutex);
        const unsigned long n = Length(s);
        if (n == 0 || Data(s)[n - 1] != Ch('\\'))
            AddChar(s, Ch('\\'));
    }

    // ---- concatenation ---------------------------------------------------

    // Through a sharing copy taken under the other string's mutex alone, so
    // the two object mutexes are never nested; appending a string to itself
    // doubles it.
    static void AddString(S& s, const S& o)
    {
        const S copy(o);
        Lock l(s.m_mutex);
        AppendRaw(s, Data(copy), Length(copy));
    }

    static void AddText(S& s, const Ch* text) { AddChars(s, text, -1); }

    static void AddOtherText(S& s, const Other* text)
    {
        if (!text)
            return;
        const Text converted = Ops::FromOther(text);
        Lock l(s.m_mutex);
        AppendRaw(s, converted.data(), converted.size());
    }

    static void AddChar(S& s, Ch c) { AddChars(s, &c, 1); }

    static Text OtherCharText(Other c)
    {
        const Other one[2] = {c, 0};
        return Ops::FromOther(one);
    }

    static void AddOtherChar(S& s, Other c)
    {
        const Text converted = OtherCharText(c);
        Lock l(s.m_mutex);
        AppendRaw(s, converted.data(), converted.size());
    }

    static S Concat(const S& a, const S& b)
    {
        const S ca(a), cb(b);
        S result(Length(ca) + Length(cb));
        AppendRaw(result, Data(ca), Length(ca));
        AppendRaw(result, Data(cb), Length(cb));
        return result;
    }

    static S Concat(const S& a, const Ch* b)
    {
        const S ca(a);
        const unsigned long bl = b ? Ops::Len(b) : 0;
        S result(Length(ca) + bl);
        AppendRaw(result, Data(ca), Length(ca));
        AppendRaw(result, b, bl);
        return result;
    }

    static S Concat(const Ch* a, const S& b)
    {
        const S cb(b);
        const unsigned long al = a ? Ops::Len(a) : 0;
        S result(al + Length(cb));
        AppendRaw(result, a, al);
        AppendRaw(result, Data(cb), Length(cb));
        return result;
    }

    static S Concat(const S& a, Ch c)
    {
        const Ch one[2] = {c, 0};
        return Concat(a, one);
    }

    static S Concat(Ch c, const S& b)
    {
        const Ch one[2] = {c, 0};
        return Concat(one, b);
    }

    // ---- formatting ------------------------------------------------------

    // One attempt with a zero-filled block of size + 1 characters. On success
    // the text is appended; otherwise `retry` says whether `size` was updated
    // for another attempt. Each attempt formats from its own copy of args.
    static bool FormatInternal(S& s, const Ch* fmt, va_list args, bool& retry, unsigned long& size)
    {
        retry = false;
        if (!fmt || size >= kMaxChars<Ch>)
            return false;
        std::unique_ptr<Ch, void (*)(Ch*)> block(
            static_cast<Ch*>(CLxAlloc::Alloc(CLxAlloc::kZeroFill, (size + 1) * sizeof(Ch), 16)),
            [](Ch* p) { CLxAlloc::Free(p); });
        if (!block)
            throw std::bad_alloc();
        va_list copy;
        va_copy(copy, args);
        const FormatAttempt a = Ops::Attempt(block.get(), size, fmt, copy);
        va_end(copy);
        if (!a.ok) {
            retry = a.retry;
            if (retry)
                size = a.nextSize;
            return false;
        }
        block.get()[a.length] = 0;
        Lock l(s.m_mutex);
        AddChars(s, block.get(), -1);
        return true;
    }

    // Appends the formatted text; on a format that fails at every size the
    // string is left as it was.
    static void FormatAppend(S& s, const Ch* fmt, va_list args)
    {
        Lock l(s.m_mutex);
        unsigned long size = s.m_pBuffer->uiCapacity;
        if (size < kMinFormatChars)
            size = kMinFormatChars;
        bool retry = false;
        for (int attempt = 0; attempt < kMaxFormatAttempts; ++attempt) {
            if (FormatInternal(s, fmt, args, retry, size) || !retry)
                return;
        }
    }

    static void FormatV(S& s, const Ch* fmt, va_list args)
    {
        Lock l(s.m_mutex);
        Empty(s);
        FormatAppend(s, fmt, args);
    }
};

} // namespace LxStringDetail
} // namespace ZovLegacy
