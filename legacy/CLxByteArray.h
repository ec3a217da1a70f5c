#pragma once

// ZovLegacy::CLxByteArray: the legacy library's growable byte buffer with a
// current offset for readers. Its memory comes from CLxAlloc
//. The lite-variant reader derives from it virtually and overrides
// nothing, so the virtual operations below keep their documented order.
//
// Not thread-safe: an array serves one thread at a time.

namespace ZovLegacy {

// Where SetData puts the bytes. Any other value acts as replace (the fixed
// underlying type makes every int a valid value, so that is well defined).
enum ELxByteArrayModeOp : int
{
    eLxByteArrayOpReplace = 0, // at offset 0; the size becomes n
    eLxByteArrayOpAppend = 1   // after the current size; the size grows by n
};

// How SetData grows a block that is too small. Any other value acts as exact.
enum ELxByteArrayModeAlloc : int
{
    eLxByteArrayAllocExact = 0,     // to exactly the bytes needed
    eLxByteArrayAllocFixed = 1,     // never
    eLxByteArrayAllocIncrement = 2  // by a whole number of increments
};

class CLxByteArray
{
public:
    CLxByteArray();
    explicit CLxByteArray(unsigned long increment);
    CLxByteArray(const void* src, unsigned long n, unsigned long increment);
    CLxByteArray(const CLxByteArray& other);

    // Virtual operations, in slot order.
    virtual ~CLxByteArray();
    virtual CLxByteArray& operator=(const CLxByteArray& other);
    virtual bool operator==(const CLxByteArray& other) const;
    virtual bool operator!=(const CLxByteArray& other) const;
    // 0 success; -3 growth failed (reservation with null src); -8 bytes cut to
    // what fits, array full; -9 nothing fitted.
    virtual int SetData(const void* src, unsigned long n,
                        ELxByteArrayModeOp op = eLxByteArrayOpReplace,
                        ELxByteArrayModeAlloc alloc = eLxByteArrayAllocExact);
    virtual void FreeData();
    virtual void SetIncrement(unsigned long n);
    virtual int SetCurrentOffset(unsigned long offset);  // -4 when offset > allocated
    virtual int SetCurrentOffsetPtr(void* p);            // -4 when p is outside the block
    virtual unsigned long GetCurrentOffset() const;      // 0 when beyond the allocation
    virtual void* GetCurrentOffsetPtr() const;
    virtual void* GetData() const;
    virtual void* GetData(unsigned long n);              // size = n when 0 < n <= allocated
    virtual unsigned long GetSize() const;
    virtual void SetSize(unsigned long n);               // only when n <= allocated
    virtual unsigned long GetAllocated() const;

    // Forgets the block without freeing it: every field 0, increment set (0 as 1).
    void Init(unsigned long increment);

private:
    unsigned char* m_pData;          // block from CLxAlloc, 16-byte aligned; null when allocated is 0
    unsigned long m_CurrentOffset;   // readers' position inside the allocation; 0 at creation
    unsigned long m_Size;            // bytes in use; never above m_Allocated
    unsigned long m_Allocated;       // bytes in the block
    unsigned long m_Increment;       // growth step of the increment mode; never 0
};

} // namespace ZovLegacy
