/*
 * Gives runtypes their identity: a runtype is nothing but its name, and equality and order both
 * come from strcmp on it, so two runtypes are equal exactly when neither sorts before the other.
 */
#include "legacy/CLxVariantRunType.h"

#include <cstring>

namespace ZovLegacy {

CLxVariantRunType::CLxVariantRunType() : m_name("unknown") {}
CLxVariantRunType::CLxVariantRunType(const CLxVariantRunType& other) : m_name(other.m_name) {}
CLxVariantRunType::CLxVariantRunType(const CLxStringA& name) : m_name(name) {}
// A null name becomes an empty one, which is not equal to "unknown".
CLxVariantRunType::CLxVariantRunType(const char* name) : m_name(name ? name : "") {}

CLxVariantRunType& CLxVariantRunType::operator=(const CLxVariantRunType& other)
{
    if (this != &other)
        m_name = other.m_name;
    return *this;
}

bool CLxVariantRunType::operator==(const CLxVariantRunType& other) const
{
    return std::strcmp(m_name.GetString(), other.m_name.GetString()) == 0;
}

bool CLxVariantRunType::operator!=(const CLxVariantRunType& other) const
{
    return !(*this == other);
}

// Capitals sort before small letters: "CLxListVariant" comes before "lx_int32" because 'C' is 0x43
// and 'l' is 0x6C.
bool CLxVariantRunType::operator<(const CLxVariantRunType& other) const
{
    return std::strcmp(m_name.GetString(), other.m_name.GetString()) < 0;
}

const CLxVariantRunType& CLxVariantRunType::GetUnknown()
{
    // Never destroyed: values released by other objects' destructors at exit
    // may still ask for it.
    static const CLxVariantRunType* const unknown = new CLxVariantRunType();
    return *unknown;
}

} // namespace ZovLegacy
