#pragma once

#include <string>

// Conversions between the system's three text forms: UTF-8 in
// std::string, wide text (32-bit wchar_t, one code point per element) and
// UTF-16 in std::u16string. Pure functions; any thread may call them.
// Refused input raises std::range_error: "wstring_convert::to_bytes" when the
// conversion towards UTF-8 fails, "wstring_convert::from_bytes" when the
// conversion from UTF-8 fails. No partial result is ever returned.
namespace Zov {
namespace StringConversions {

// Each code point to its UTF-8 bytes; a surrogate or a value above U+10FFFF
// raises "wstring_convert::to_bytes".
std::string wstring_to_utf8(const std::wstring& text);
// UTF-8 bytes to code points; malformed, overlong, surrogate-encoding, 5/6-byte
// or above-U+10FFFF sequences raise "wstring_convert::from_bytes".
std::wstring utf8_to_wstring(const std::string& text);
// UTF-16 to UTF-8 first (an unpaired surrogate raises
// "wstring_convert::to_bytes"), then utf8_to_wstring.
std::wstring utf16_to_wstring(const std::u16string& text);
// wstring_to_utf8 first, then UTF-8 to UTF-16.
std::u16string wstring_to_utf16(const std::wstring& text);

} // namespace StringConversions
} // namespace Zov
