#include "legacy/LxStringUtils.h"

#include <climits>
#include <string>

namespace ZovLegacy {

namespace {

// White space as the C locale knows it.
template <class Ch>
bool isCSpace(Ch c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads what strtol/strtoul (base 10) read: white space, a sign, digits.
// magnitude saturates at ULONG_MAX; digits is false when no digit was seen.
template <class Ch>
void scanDecimal(const Ch* p, bool& negative, unsigned long& magnitude, bool& digits, bool& overflow)
{
    negative = false;
    magnitude = 0;
    digits = false;
    overflow = false;
    if (!p)
        return;
    while (isCSpace(*p))
        ++p;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    for (; *p >= '0' && *p <= '9'; ++p) {
        digits = true;
        const unsigned long d = static_cast<unsigned long>(*p - '0');
        if (magnitude > (ULONG_MAX - d) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + d;
    }
}

// strtol's result: saturated at LONG_MIN / LONG_MAX.
template <class Ch>
long scanSigned(const Ch* p, bool& digits)
{
    bool negative, overflow;
    unsigned long m;
    scanDecimal(p, negative, m, digits, overflow);
    if (negative) {
        if (overflow || m > static_cast<unsigned long>(LONG_MAX) + 1)
            return LONG_MIN;
        return m == static_cast<unsigned long>(LONG_MAX) + 1 ? LONG_MIN : -static_cast<long>(m);
    }
    return overflow || m > static_cast<unsigned long>(LONG_MAX) ? LONG_MAX : static_cast<long>(m);
}

// strtoul's result: saturated at ULONG_MAX, a minus sign negating modulo 2^64.
template <class Ch>
unsigned long scanUnsigned(const Ch* p, bool& digits)
{
    bool negative, overflow;
    unsigned long m;
    scanDecimal(p, negative, m, digits, overflow);
    if (overflow)
        return ULONG_MAX;
    return negative ? 0UL - m : m;
}

// The decoder shared by UTF8toW and UTF8toWn: at most limit bytes, stopping
// at a zero. A sequence cut short by a lead or ASCII byte is dropped (its
// partial bits never mix into the next character) and marks the text invalid.
bool decodeUtf8(const char* text, std::size_t limit, CLxStringW& out)
{
    std::wstring w;
    bool ok = true;
    std::uint32_t v = 0;
    int r = 0;
    for (std::size_t i = 0; text && i < limit && text[i] != 0; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80 && b < 0xC0) {
            if (r <= 0) {
                ok = false;
            } else {
                v = v << 6 | (b & 0x3Fu);
                if (r == 1) {
                    w.push_back(static_cast<wchar_t>(v));
                    v = 0;
                }
            }
            --r;
            if (r < 0)
                r = 0;
            continue;
        }
        if (b >= 0xF8)
            continue;
        if (r > 0) {
            ok = false; // the pending sequence was cut short
            v = 0;
            r = 0;
        }
        if (b < 0x80) {
            w.push_back(static_cast<wchar_t>(b));
        } else if ((b & 0xE0) == 0xC0) {
            v = b & 0x1Fu;
            r = 1;
        } else if ((b & 0xF0) == 0xE0) {
            v = b & 0x0Fu;
            r = 2;
        } else { // (b & 0xF8) == 0xF0
            v = b & 0x07u;
            r = 3;
        }
    }
    if (r > 0)
        ok = false;
    out = w; // stops at an embedded zero, as every legacy text does
    return ok;
}

} // namespace

bool CLxStringUtils::WtoUTF8(const wchar_t* text, CLxStringA& out)
{
    std::string bytes;
    bool ok = true;
    for (const wchar_t* p = text; p && *p; ++p) {
        const std::int32_t c = static_cast<std::int32_t>(*p);
        if (c <= 127) {
            if (c < 0)
                ok = false; // not a code point; its low byte stands in for it
            bytes.push_back(static_cast<char>(static_cast<unsigned char>(c & 0xFF)));
        } else if (c < 0x800) {
            bytes.push_back(static_cast<char>(0xC0 | c >> 6));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            bytes.push_back(static_cast<char>(0xE0 | c >> 12));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c <= 0x10FFFF) {
            bytes.push_back(static_cast<char>(0xF0 | c >> 18));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            bytes.push_back('!');
            ok = false;
        }
    }
    out.Empty();
    out.AddChars(bytes.c_str(), -1); // a zero low byte ends the text there
    return ok;
}

bool CLxStringUtils::UTF8toW(const char* text, CLxStringW& out)
{
    return decodeUtf8(text, static_cast<std::size_t>(-1), out);
}

bool CLxStringUtils::UTF8toWn(const char* text, CLxStringW& out, unsigned int n)
{
    return decodeUtf8(text, n, out);
}

bool CLxStringUtils::ToNumber(CLxStringW text, unsigned int& out)
{
    bool digits;
    const unsigned long v = scanUnsigned(text.GetString(), digits);
    if (digits)
        out = static_cast<unsigned int>(v);
    return true;
}

bool CLxStringUtils::ToNumber(CLxStringW text, int& out)
{
    bool digits;
    const long v = scanSigned(text.GetString(), digits);
    if (digits)
        out = static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long>(v)));
    return true;
}

bool CLxStringUtils::ToNumber(CLxStringA text, unsigned int& out)
{
    bool digits;
    out = static_cast<unsigned int>(static_cast<unsigned long>(scanSigned(text.GetString(), digits)));
    return true;
}

bool CLxStringUtils::ToNumber(CLxStringA text, int& out)
{
    bool digits;
    out = static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long>(scanSigned(text.GetString(), digits))));
    return true;
}

void CLxStringUtils::WStringCopy(wchar_t* dst, const wchar_t* src, int count)
{
    if (!dst)
        return;
    int i = 0;
    for (; src && i < count && src[i] != 0; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}

unsigned long CLxStringUtils::GetWStringLen(const wchar_t* text)
{
    unsigned long n = 0;
    while (text && text[n])
        ++n;
    return n;
}

} // namespace ZovLegacy
