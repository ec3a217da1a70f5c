#pragma once

#include "legacy/CLxStringA.h"

// ZovLegacy::CLxVariantRunType: the name of a value kind ("lx_int32",
// "CLxListVariant", a registered record type's name, "unknown"). Runtypes
// compare by their UTF-8 names, byte by byte and case-sensitively (strcmp
// order), which is also the order of the record-type registry.

namespace ZovLegacy {

class CLxVariantRunType
{
public:
    CLxVariantRunType(); // "unknown"
    CLxVariantRunType(const CLxVariantRunType& other);
    CLxVariantRunType(const CLxStringA& name);
    // Explicit so that a narrow literal never turns into a runtype by accident
    // (a value constructor taking text would otherwise make a record instead).
    explicit CLxVariantRunType(const char* name);
    CLxVariantRunType& operator=(const CLxVariantRunType& other);

    bool operator==(const CLxVariantRunType& other) const;
    bool operator!=(const CLxVariantRunType& other) const;
    bool operator<(const CLxVariantRunType& other) const;

    const CLxStringA& GetName() const { return m_name; }

    // The shared "unknown" runtype; lives until the process ends.
    static const CLxVariantRunType& GetUnknown();

private:
    CLxStringA m_name; // UTF-8 name
};

} // namespace ZovLegacy
