/*
 * Splits a text at any of a set of delimiter characters, either by a forward walk or by field
 * index. The walk alternates HasMoreTokens and GetNextToken, which share m_position. Size and
 * GetToken scan from the start each time and leave that position alone, so they can be mixed with
 * a walk.
 */
#include "legacy/LxStringTokenizer.h"

namespace ZovLegacy {

namespace {

// The characters [from, to) of text as a new string.
CLxStringW slice(const CLxStringW& text, unsigned long from, unsigned long to)
{
    CLxStringW out;
    // Equal bounds give an empty field; the test also keeps the unsigned subtraction from
    // wrapping.
    if (to > from)
        out.concat_chars(text.GetString() + from, static_cast<unsigned int>(to - from));
    return out;
}

} // namespace

CLxStringTokenizer::CLxStringTokenizer(const wchar_t* text, const wchar_t* delimiters)
    : m_text(text ? text : L""), m_delimiters(delimiters ? delimiters : L""), m_position(0)
{
}

bool CLxStringTokenizer::HasMoreTokens() const
{
    return m_position < m_text.GetLength();
}

CLxStringW CLxStringTokenizer::GetNextToken()
{
    const unsigned long length = m_text.GetLength();
    // At the end an empty string comes back, just as for an empty field, so only HasMoreTokens
    // tells the two apart.
    if (m_position >= length) {
        m_position = length;
        return CLxStringW();
    }
    const unsigned long start = static_cast<unsigned long>(m_position);
    const long q = m_text.FindOneOf(m_delimiters.GetString(), start);
    if (q >= 0) {
        // One past the delimiter: for "a,b" the first call finds q = 1 and leaves the position at
        // 2, on "b".
        m_position = static_cast<std::uint64_t>(q) + 1;
        return slice(m_text, start, static_cast<unsigned long>(q));
    }
    m_position = length;
    return slice(m_text, start, length);
}

unsigned long CLxStringTokenizer::Size() const
{
    const unsigned long length = m_text.GetLength();
    if (length == 0)
        return 0;
    unsigned long delimiters = 0;
    for (unsigned long i = 0; i < length; ++i)
        if (m_text.is_in_set(m_delimiters.GetString(), m_text.GetString()[i]))
            ++delimiters;
    return delimiters + 1;
}

CLxStringW CLxStringTokenizer::GetToken(int index) const
{
    if (index < 0)
        return CLxStringW();
    const unsigned long length = m_text.GetLength();
    unsigned long start = 0;
    for (int field = 0;; ++field) {
        // A text ending in a delimiter brings start up to length; the search is then skipped and
        // the last field is empty. In "a,,b", index 1 has start 2 and q 2, hence an empty slice.
        const long q = start < length ? m_text.FindOneOf(m_delimiters.GetString(), start) : -1;
        const unsigned long end = q >= 0 ? static_cast<unsigned long>(q) : length;
        if (field == index)
            return slice(m_text, start, end);
        if (q < 0)
            return CLxStringW(); // no field of that index
        start = end + 1;
    }
}

} // namespace ZovLegacy
