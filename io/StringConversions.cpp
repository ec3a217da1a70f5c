#include "io/StringConversions.h"

#include <cstdint>
#include <stdexcept>

// A hand-written codec in place of the deprecated std::wstring_convert. The
// acceptance rules follow the documented rules, not this toolchain's converters (which
// accept encoded surrogates in UTF-8, accept U+D800 in wide text and silently
// drop a trailing lone high surrogate from UTF-16): a code point is valid
// when it is at most U+10FFFF and not a surrogate; UTF-8 must be the shortest
// form of one; U+FEFF is kept like any other character.

namespace Zov {
namespace StringConversions {
namespace {

const char* const kToBytes = "wstring_convert::to_bytes";
const char* const kFromBytes = "wstring_convert::from_bytes";

bool isScalarValue(std::uint32_t cp)
{
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

void appendUtf16(std::u16string& out, std::uint32_t cp)
{
    if (cp < 0x10000) {
        out += char16_t(cp);
    } else {
        cp -= 0x10000;
        out += char16_t(0xD800 + (cp >> 10));
        out += char16_t(0xDC00 + (cp & 0x3FF));
    }
}

} // namespace

std::string wstring_to_utf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        // wchar_t is signed here: a negative element becomes a huge value and
        // is refused with the rest.
        const auto cp = static_cast<std::uint32_t>(wc);
        if (!isScalarValue(cp))
            throw std::range_error(kToBytes);
        appendUtf8(out, cp);
    }
    return out;
}

std::wstring utf8_to_wstring(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            out += wchar_t(lead);
            ++p;
            continue;
        }
        // The first continuation byte's range carries the rules against
        // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF
        // (F4); C0, C1 and F5..FF never start a valid sequence (so 5- and
        // 6-byte forms are refused too).
        int extra;
        unsigned char lo = 0x80, hi = 0xBF;
        std::uint32_t cp;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0)
                lo = 0xA0;
            else if (lead == 0xED)
                hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
            if (lead == 0xF0)
                lo = 0x90;
            else if (lead == 0xF4)
                hi = 0x8F;
        } else {
            throw std::range_error(kFromBytes);
        }
        if (end - p <= extra)
            throw std::range_error(kFromBytes);
        for (int i = 1; i <= extra; ++i) {
            const unsigned char c = p[i];
            if (i == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80)
                throw std::range_error(kFromBytes);
            cp = (cp << 6) | (c & 0x3F);
        }
        out += wchar_t(cp);
        p += extra + 1;
    }
    return out;
}

std::wstring utf16_to_wstring(const std::u16string& text)
{
    // The conversion goes through UTF-8; that second step cannot fail on what the
    // first produces, so decoding straight to code points gives the same
    // results and the same message (the first step's) for an unpaired surrogate.
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= text.size())
                throw std::range_error(kToBytes); // trailing lone high surrogate
            const std::uint32_t v = text[i + 1];
            if (v < 0xDC00 || v > 0xDFFF)
                throw std::range_error(kToBytes);
            out += wchar_t(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            throw std::range_error(kToBytes);
        } else {
            out += wchar_t(u);
        }
    }
    return out;
}

std::u16string wstring_to_utf16(const std::wstring& text)
{
    // The UTF-8 step refuses exactly the invalid code points, with
    // "wstring_convert::to_bytes"; the step from UTF-8 then cannot fail.
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const auto cp = static_cast<std::uint32_t>(wc);
        if (!isScalarValue(cp))
            throw std::range_error(kToBytes);
        appendUtf16(out, cp);
    }
    return out;
}

} // namespace StringConversions
} // namespace Zov
