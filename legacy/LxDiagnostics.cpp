#include "legacy/LxDiagnostics.h"

#include <cstdio>
#include <cwchar>

namespace ZovLegacy {

std::string LxDiagnosticUtf8(const wchar_t* text, std::size_t length)
{
    // Hand-written rather than Zov::StringConversions: that conversion refuses
    // invalid input with an exception, and a diagnostic must print anyway.
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        unsigned long cp = static_cast<unsigned long>(static_cast<unsigned int>(text[i]));
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

void LxPrintDiagnostic(const char* utf8)
{
    if (!utf8)
        return;
    std::fputs(utf8, stdout);
    // Flushed at once so the text keeps its place among the host program's
    // own output and test captures of the descriptor see it.
    std::fflush(stdout);
}

void LxPrintDiagnostic(const std::string& utf8)
{
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

void LxPrintDiagnostic(const wchar_t* text)
{
    if (!text)
        return;
    LxPrintDiagnostic(LxDiagnosticUtf8(text, std::wcslen(text)));
}

void LxPrintDiagnostic(const std::wstring& text)
{
    LxPrintDiagnostic(LxDiagnosticUtf8(text.data(), text.size()));
}

} // namespace ZovLegacy
