#pragma once

// ZovLegacy::CLxRefLiteVariantR: a lite-variant reader with a reference count,
// so that several owners (CLxLiteVariantRHolder) can share one reader. It is
// created with count 0; every owner adds one reference, and the Release that
// takes the count to 0 deletes the object, which therefore lives on the heap.
//
// The count is a plain integer, not atomic: a shared reader and its holders
// are used from one thread at a time. No locks.

#include "legacy/CLxLiteVariantR.h"

#include <cstdint>

namespace ZovLegacy {

class CLxRefLiteVariantR : public virtual CLxLiteVariantR
{
public:
    CLxRefLiteVariantR(); // empty reader, count 0
    // A copy of the source's bytes (read position 0), depth and level stack,
    // as the reader's copy constructor; count 0.
    CLxRefLiteVariantR(const CLxRefLiteVariantR& other);
    CLxRefLiteVariantR(const CLxLiteVariantR& other);
    // Assignment would have to decide what becomes of the count; not offered.
    CLxRefLiteVariantR& operator=(const CLxRefLiteVariantR&) = delete;

    // Virtual operations, in slot order.
    virtual int AddRef(); // the new count
    // Count - 1; at 0 (or when it was 0 already, so it never goes negative)
    // the object deletes itself. The count left; 0 once deleted.
    virtual int Release();
    virtual bool IsReferencedNonUniquely() const; // count above 1
    ~CLxRefLiteVariantR() override;

private:
    std::int32_t m_RefCount; // owners' references; 0 after construction
};

} // namespace ZovLegacy
