#include "legacy/CLxRefLiteVariantR.h"

namespace ZovLegacy {

CLxRefLiteVariantR::CLxRefLiteVariantR() : CLxByteArray(), CLxLiteVariantR(), m_RefCount(0) {}

// Both bases are virtual: this class, as the most derived one, must
// initialise the byte array itself, or the copy would start empty.
CLxRefLiteVariantR::CLxRefLiteVariantR(const CLxRefLiteVariantR& other)
    : CLxByteArray(other), CLxLiteVariantR(other), m_RefCount(0)
{
}

CLxRefLiteVariantR::CLxRefLiteVariantR(const CLxLiteVariantR& other)
    : CLxByteArray(other), CLxLiteVariantR(other), m_RefCount(0)
{
}

CLxRefLiteVariantR::~CLxRefLiteVariantR() = default;

int CLxRefLiteVariantR::AddRef()
{
    return ++m_RefCount;
}

int CLxRefLiteVariantR::Release()
{
    if (m_RefCount > 0)
        --m_RefCount;
    if (m_RefCount == 0) {
        delete this;
        return 0;
    }
    return m_RefCount;
}

bool CLxRefLiteVariantR::IsReferencedNonUniquely() const
{
    return m_RefCount > 1;
}

} // namespace ZovLegacy
