#pragma once

#include "legacy/CLxStringA.h"
#include "legacy/CLxStringW.h"

// ZovLegacy::CLxStringUtils: stateless helpers of the legacy strings: a
// hand-written UTF-8 encoder and decoder, number parsing from legacy strings
// and two wide-text routines. Nothing raises or prints; invalid input is
// reported only through a false result, and conversion goes on.
// Number parsing is independent of the process locale.

namespace ZovLegacy {

class CLxStringUtils
{
public:
    static void Initialize() {}
    static void Uninitialize() {}

    // out = the UTF-8 form of text (up to its zero). 1 to 4 bytes per code
    // point; surrogate values are encoded like any other; a value above
    // U+10FFFF is written as "!" and a negative value as its low byte. True
    // when every character was a code point (0 .. U+10FFFF).
    static bool WtoUTF8(const wchar_t* text, CLxStringA& out);
    // out = the wide form of zero-terminated UTF-8 text; false when a byte
    // sequence is malformed (a continuation byte without a lead byte, or a
    // sequence cut short). Well-formed input converts exactly.
    static bool UTF8toW(const char* text, CLxStringW& out);
    // As UTF8toW, reading at most n bytes and stopping at a zero.
    static bool UTF8toWn(const char* text, CLxStringW& out, unsigned int n);

    // Decimal integers after optional white space and sign, as the C library's
    // scanners read them ("12abc" gives 12). The wide forms leave out alone
    // when no digit is read; the narrow forms then store 0. Always true.
    static bool ToNumber(CLxStringW text, unsigned int& out);
    static bool ToNumber(CLxStringW text, int& out);
    static bool ToNumber(CLxStringA text, unsigned int& out);
    static bool ToNumber(CLxStringA text, int& out);

    // Copies at most count characters, stopping at src's zero, then writes a
    // zero: dst needs room for count + 1 characters.
    static void WStringCopy(wchar_t* dst, const wchar_t* src, int count);
    // The number of characters before the zero; 0 for a null or empty text.
    static unsigned long GetWStringLen(const wchar_t* text);
};

} // namespace ZovLegacy
