#pragma once

#include <string>

// Diagnostics of the legacy value library: the fixed texts ("Error: ...",
// "Can't convert to ...", "Logic error!") go to standard output without a
// line end, as UTF-8 through narrow stdio. Never wide stdio: a stream's orientation is fixed at
// its first use, and mixing the two silently drops the other kind of output.

namespace ZovLegacy {

// Prints wide text (one code point per wchar_t) as UTF-8. A value that is not
// a Unicode scalar value (a surrogate, or above U+10FFFF) prints as U+FFFD:
// a diagnostic never fails. A null text prints nothing.
void LxPrintDiagnostic(const wchar_t* text);
void LxPrintDiagnostic(const std::wstring& text);
// Prints text that is already UTF-8, byte for byte.
void LxPrintDiagnostic(const char* utf8);
void LxPrintDiagnostic(const std::string& utf8);

// The UTF-8 bytes LxPrintDiagnostic writes for text (invalid values as U+FFFD).
std::string LxDiagnosticUtf8(const wchar_t* text, std::size_t length);

} // namespace ZovLegacy
