#pragma once

// Lets one table of ASCII cases drive both legacy string forms: Form<S>::T
// gives a literal in the string's own character type, Form<S>::U8 reads a
// string back as UTF-8 for comparison.

#include "io/StringConversions.h"
#include "legacy/CLxStringA.h"
#include "legacy/CLxStringW.h"

#include <gtest/gtest.h>

#include <string>

namespace ZovLegacyTest {

template <class S>
struct Form;

template <>
struct Form<ZovLegacy::CLxStringA>
{
    using Ch = char;
    using Text = std::string;
    static Text T(const char* ascii) { return ascii; }
    static std::string U8(const ZovLegacy::CLxStringA& s) { return std::string(s.GetString()); }
};

template <>
struct Form<ZovLegacy::CLxStringW>
{
    using Ch = wchar_t;
    using Text = std::wstring;
    static Text T(const char* ascii) { return Zov::StringConversions::utf8_to_wstring(ascii); }
    static std::string U8(const ZovLegacy::CLxStringW& s) { return s.GetUtf8(); }
};

// A string of either form holding an ASCII text.
template <class S>
S Make(const char* ascii)
{
    return S(Form<S>::T(ascii).c_str());
}

using BothForms = ::testing::Types<ZovLegacy::CLxStringA, ZovLegacy::CLxStringW>;

class FormNames
{
public:
    template <class S>
    static std::string GetName(int)
    {
        return std::is_same<S, ZovLegacy::CLxStringA>::value ? "Narrow" : "Wide";
    }
};

} // namespace ZovLegacyTest
