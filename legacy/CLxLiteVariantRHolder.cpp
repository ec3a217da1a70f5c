/*
 * Pairs one AddRef with each non-null reader a holder stores and one Release with each it gives
 * up; the reader's contents are not copied here.
 */
#include "legacy/CLxLiteVariantRHolder.h"

#include "legacy/CLxRefLiteVariantR.h"

namespace ZovLegacy {

CLxLiteVariantRHolder::CLxLiteVariantRHolder() : m_bFlag(true), m_pReader(nullptr) {}

CLxLiteVariantRHolder::CLxLiteVariantRHolder(const CLxLiteVariantRHolder& other)
    : m_bFlag(other.m_bFlag), m_pReader(other.m_pReader)
{
    if (m_pReader)
        m_pReader->AddRef();
}

CLxLiteVariantRHolder& CLxLiteVariantRHolder::operator=(const CLxLiteVariantRHolder& other)
{
    CLxRefLiteVariantR* const reader = other.m_pReader;
    const bool flag = other.m_bFlag;
    // On self-assignment a count of 1 goes to 2 and back to 1, so the reader survives.
    if (reader)
        reader->AddRef();
    if (m_pReader)
        m_pReader->Release();
    m_pReader = reader;
    m_bFlag = flag;
    return *this;
}

CLxLiteVariantRHolder::~CLxLiteVariantRHolder()
{
    if (m_pReader)
        m_pReader->Release();
}

void CLxLiteVariantRHolder::MakeNotNull()
{
    if (m_pReader)
        return;
    m_pReader = new CLxRefLiteVariantR();
    m_pReader->AddRef();
}

void CLxLiteVariantRHolder::MakeNotNullAndUnique()
{
    m_bFlag = true;
    if (m_pReader && m_pReader->IsReferencedNonUniquely()) {
        m_pReader->Release();
        // Cleared so that MakeNotNull allocates; otherwise it would return early and keep a
        // pointer whose reference is already given up.
        m_pReader = nullptr;
    }
    MakeNotNull();
}

} // namespace ZovLegacy
