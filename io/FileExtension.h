#pragma once

#include <cstddef>
#include <string>

namespace Zov {

// Whether the text from the last "." to the end of name equals extension
// (lower case, dot included), with ASCII A-Z compared without case: what the
// C library's tolower does in the C locale, without depending on the process
// locale. "." and the ASCII letters are single bytes in UTF-8 and never part
// of a multi-byte sequence, so a UTF-8 name is tested byte by byte.
template <typename Char>
bool hasExtension(const std::basic_string<Char>& name, const char* extension)
{
    const auto dot = name.rfind(Char('.'));
    if (dot == std::basic_string<Char>::npos)
        return false;
    std::size_t i = 0;
    for (; dot + i < name.size(); ++i) {
        if (extension[i] == '\0')
            return false;
        Char c = name[dot + i];
        if (c >= Char('A') && c <= Char('Z'))
            c = Char(c - Char('A') + Char('a'));
        if (c != Char(extension[i]))
            return false;
    }
    return extension[i] == '\0';
}

} // namespace Zov
