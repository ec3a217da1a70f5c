#include "legacy/CLxByteArray.h"

#include "io/CheckedArithmetic.h"
#include "legacy/LxStatus.h"
#include "legacy/alloc.h"

#include <cstdint>
#include <cstring>

namespace ZovLegacy {

namespace {

constexpr unsigned long kDefaultIncrement = 1024;
constexpr unsigned long kBlockAlignment = 16;

// Status codes.
constexpr int kOk = eLxOk;
constexpr int kGrowthFailed = eLxGrowthFailed;
constexpr int kOffsetOutside = eLxOutsideAllocation;
constexpr int kTruncated = eLxTruncated;
constexpr int kNothingFitted = eLxFailed;

// Ordering pointers of unrelated objects is unspecified in C++; their
// addresses as integers are not.
std::uintptr_t Address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

} // namespace

CLxByteArray::CLxByteArray()
{
    Init(kDefaultIncrement);
}

CLxByteArray::CLxByteArray(unsigned long increment)
{
    Init(increment);
}

CLxByteArray::CLxByteArray(const void* src, unsigned long n, unsigned long increment)
{
    Init(increment);
    SetData(src, n, eLxByteArrayOpReplace, eLxByteArrayAllocExact);
}

CLxByteArray::CLxByteArray(const CLxByteArray& other)
{
    Init(other.m_Increment);
    SetData(other.GetData(), other.GetSize(), eLxByteArrayOpReplace, eLxByteArrayAllocExact);
}

CLxByteArray::~CLxByteArray()
{
    FreeData();
}

void CLxByteArray::Init(unsigned long increment)
{
    m_pData = nullptr;
    m_CurrentOffset = 0;
    m_Size = 0;
    m_Allocated = 0;
    m_Increment = increment == 0 ? 1 : increment;
}

CLxByteArray& CLxByteArray::operator=(const CLxByteArray& other)
{
    // The documented form frees the target's block before reading the source, so
    // a self-assignment would empty the array; it is a no-op here.
    if (&other == this)
        return *this;
    FreeData();
    SetData(other.GetData(), other.GetSize(), eLxByteArrayOpReplace, eLxByteArrayAllocExact);
    return *this;
}

bool CLxByteArray::operator==(const CLxByteArray& other) const
{
    if (m_Size != other.m_Size)
        return false;
    return m_Size == 0 || std::memcmp(m_pData, other.m_pData, m_Size) == 0;
}

bool CLxByteArray::operator!=(const CLxByteArray& other) const
{
    return !operator==(other);
}

int CLxByteArray::SetData(const void* src, unsigned long n, ELxByteArrayModeOp op, ELxByteArrayModeAlloc alloc)
{
    const unsigned long start = op == eLxByteArrayOpAppend ? m_Size : 0;

    if (m_Allocated - start >= n) {
        if (!src || n == 0)
            return kOk; // a replace of 0 bytes does not empty the array
        // memmove: the source may be a part of this very block.
        std::memmove(m_pData + start, src, n);
        m_Size = start + n;
        return kOk;
    }

    // A source inside the block must be read from the new block after growth:
    // ReAlloc frees the old one.
    const bool srcInBlock = src && m_pData && Address(src) >= Address(m_pData) &&
                            Address(src) < Address(m_pData) + m_Allocated;
    const unsigned long srcOffset = srcInBlock ? Address(src) - Address(m_pData) : 0;

    // The block is too small. A size whose arithmetic overflows is a growth
    // that fails, never a wrapped, tiny block.
    int result = kOk;
    unsigned long newAllocated = 0;
    bool grow = false;
    bool sizeOk = false;
    unsigned long needed = 0;
    if (alloc == eLxByteArrayAllocFixed) {
        grow = false;
    } else if (alloc == eLxByteArrayAllocIncrement) {
        grow = true;
        unsigned long steps = 0;
        unsigned long growth = 0;
        sizeOk = !Zov::addOverflows(start, n, &needed);
        if (sizeOk) {
            steps = (needed - m_Allocated) / m_Increment + 1;
            sizeOk = !Zov::mulOverflows(steps, m_Increment, &growth) &&
                     !Zov::addOverflows(m_Allocated, growth, &newAllocated);
        }
    } else {
        grow = true;
        sizeOk = !Zov::addOverflows(start, n, &needed);
        newAllocated = needed;
    }
    if (grow) {
        void* fresh = sizeOk ? CLxAlloc::ReAlloc(m_pData, newAllocated, 0, kBlockAlignment) : nullptr;
        if (fresh) {
            m_pData = static_cast<unsigned char*>(fresh);
            m_Allocated = newAllocated;
        } else {
            result = kGrowthFailed; // the old block and allocated stay as they were
        }
    }

    if (!src)
        return result; // a reservation: the size is unchanged

    if (srcInBlock)
        src = m_pData + srcOffset;
    const unsigned long room = m_Allocated - start;
    if (room >= n) {
        std::memmove(m_pData + start, src, n);
        m_Size = start + n;
        return kOk;
    }
    if (room > 0) {
        std::memmove(m_pData + start, src, room);
        m_Size = m_Allocated;
        return kTruncated;
    }
    return kNothingFitted;
}

void CLxByteArray::FreeData()
{
    CLxAlloc::Free(m_pData);
    Init(m_Increment);
}

void CLxByteArray::SetIncrement(unsigned long n)
{
    m_Increment = n == 0 ? 1 : n;
}

int CLxByteArray::SetCurrentOffset(unsigned long offset)
{
    if (offset > m_Allocated)
        return kOffsetOutside;
    m_CurrentOffset = offset;
    return kOk;
}

int CLxByteArray::SetCurrentOffsetPtr(void* p)
{
    if (!p || !m_pData || Address(p) < Address(m_pData))
        return kOffsetOutside;
    return SetCurrentOffset(Address(p) - Address(m_pData));
}

unsigned long CLxByteArray::GetCurrentOffset() const
{
    return m_CurrentOffset > m_Allocated ? 0 : m_CurrentOffset;
}

void* CLxByteArray::GetCurrentOffsetPtr() const
{
    const unsigned long offset = GetCurrentOffset();
    return m_pData ? m_pData + offset : nullptr;
}

void* CLxByteArray::GetData() const
{
    return m_pData;
}

void* CLxByteArray::GetData(unsigned long n)
{
    if (n > 0 && n <= m_Allocated)
        m_Size = n;
    return m_pData;
}

unsigned long CLxByteArray::GetSize() const
{
    return m_Size;
}

void CLxByteArray::SetSize(unsigned long n)
{
    if (n <= m_Allocated)
        m_Size = n;
}

unsigned long CLxByteArray::GetAllocated() const
{
    return m_Allocated;
}

} // namespace ZovLegacy
