#pragma once

// ZovLegacy::CLxAlloc: the legacy library's aligned block allocator.
//
// Every block remembers, in the two 64-bit words just before it, the address
// the system allocator returned and the size that was asked for, so a block can
// be freed, resized and measured from its pointer alone. A block from CLxAlloc
// is released with CLxAlloc::Free, never with the system free.

namespace ZovLegacy {

class CLxAlloc
{
public:
    // Bit of the flags that asks for zero-filled bytes (the whole block on
    // Alloc, the part beyond the old size on ReAlloc). No other bit means anything.
    static constexpr unsigned int kZeroFill = 8;

    CLxAlloc() = delete; // static operations only; never instantiated

    // A new block of size bytes aligned to the effective alignment of align
    // (at least 16); null when size is 0, when size plus the alignment does not
    // fit in an address, or when the system allocation fails.
    static void* Alloc(unsigned int flags, unsigned long size, unsigned long align);
    // Releases the system block behind block; a null block is ignored.
    static void Free(void* block);
    // Free(*slot) and *slot = null, when slot and *slot are not null.
    static void FreeAndSetNull(void** slot);
    // The size recorded for block; 0 for a null block. The second argument is ignored.
    static unsigned long Size(void* block, unsigned long ignored = 0);
    // Resizes into a new block (always a different one); on failure returns
    // null and leaves the old block valid and unchanged.
    static void* ReAlloc(void* block, unsigned long size, unsigned int flags, unsigned long align);
    // True when the size recorded for block differs from size (null counts as 0).
    static bool IsBadPtr(void* block, unsigned long size);
    static int CheckAllMemory();            // always 1
    static int CheckAllMemoryInAllHeaps();  // always 1
};

} // namespace ZovLegacy
