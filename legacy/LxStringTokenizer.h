#pragma once

#include "legacy/CLxStringW.h"

#include <cstdint>

// ZovLegacy::CLxStringTokenizer: splits a wide text into fields at any of a
// set of delimiter characters. Fields are the runs between delimiters, so two
// adjacent delimiters enclose an empty field and a text with d delimiters has
// d + 1 fields. Not thread-safe: one tokenizer serves one thread.

namespace ZovLegacy {

class CLxStringTokenizer
{
public:
    // Both texts are copied; a null pointer counts as an empty text.
    CLxStringTokenizer(const wchar_t* text, const wchar_t* delimiters);

    bool HasMoreTokens() const;
    // The field starting at the current position; the position moves past the
    // delimiter that ends it, or to the end of the text for the last field.
    CLxStringW GetNextToken();
    std::uint64_t GetPosition() const { return m_position; }
    // 0 for an empty text, else the number of delimiter characters + 1.
    unsigned long Size() const;
    // The field of that 0-based index, scanned from the start of the text;
    // empty for a negative index or one beyond the last field.
    CLxStringW GetToken(int index) const;

private:
    CLxStringW m_text;        // the text being split
    CLxStringW m_delimiters;  // each of its characters separates fields
    std::uint64_t m_position; // where the next GetNextToken starts
};

} // namespace ZovLegacy
