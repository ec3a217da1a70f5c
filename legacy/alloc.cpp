#include "legacy/alloc.h"

#include "io/CheckedArithmetic.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ZovLegacy {

namespace {

// The two header words just before every block handed out.
constexpr std::uintptr_t kHeaderBytes = 16;
constexpr std::uintptr_t kMinAlignment = 16;

// Nothing above PTRDIFF_MAX can be an object (glibc's malloc refuses it too);
// refusing it here keeps a size read from a file from ever reaching malloc
// with a value whose arithmetic might wrap further down.
constexpr unsigned long kMaxRequest = static_cast<unsigned long>(PTRDIFF_MAX);

// A for a requested alignment a: 16 up to 16, a itself when it is
// a power of two, otherwise the next power of two above it; 0 when no power of
// two of unsigned long is large enough.
unsigned long EffectiveAlignment(unsigned long align)
{
    if (align <= kMinAlignment)
        return kMinAlignment;
    if ((align & (align - 1)) == 0)
        return align;
    unsigned long a = kMinAlignment;
    while (a < align) {
        if (a > (~0UL >> 1))
            return 0;
        a <<= 1;
    }
    return a;
}

std::uintptr_t* Header(void* block)
{
    return reinterpret_cast<std::uintptr_t*>(static_cast<unsigned char*>(block) - kHeaderBytes);
}

} // namespace

void* CLxAlloc::Alloc(unsigned int flags, unsigned long size, unsigned long align)
{
    if (size == 0 || size > kMaxRequest)
        return nullptr;
    const unsigned long a = EffectiveAlignment(align);
    if (a == 0)
        return nullptr;
    // The sum is checked: a 64-bit length from a file near 2^64 would otherwise
    // wrap to a tiny system block that the caller then fills with `size` bytes.
    unsigned long total = 0;
    if (Zov::addOverflows(size, a, &total))
        return nullptr;

    void* raw = std::malloc(total);
    if (!raw)
        return nullptr;
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    if (start % kMinAlignment != 0) {
        // The layout needs 16 bytes between the system block and the block
        // handed out; glibc always gives 16-byte alignment, but a replacement
        // allocator might not, so make room for the header explicitly.
        std::free(raw);
        if (Zov::addOverflows(total, kHeaderBytes, &total))
            return nullptr;
        raw = std::malloc(total);
        if (!raw)
            return nullptr;
        start = reinterpret_cast<std::uintptr_t>(raw);
    }
    // The smallest multiple of A at least 16 bytes above the system block's
    // start: for a 16-byte aligned start this is the smallest multiple of A
    // strictly above it, as the block layout says.
    const std::uintptr_t user = (start + kHeaderBytes + a - 1) & ~static_cast<std::uintptr_t>(a - 1);
    void* block = reinterpret_cast<void*>(user);
    Header(block)[0] = start;
    Header(block)[1] = size;
    if (flags & kZeroFill)
        std::memset(block, 0, size);
    return block;
}

void CLxAlloc::Free(void* block)
{
    if (!block)
        return;
    std::free(reinterpret_cast<void*>(Header(block)[0]));
}

void CLxAlloc::FreeAndSetNull(void** slot)
{
    if (!slot || !*slot)
        return;
    Free(*slot);
    *slot = nullptr;
}

unsigned long CLxAlloc::Size(void* block, unsigned long)
{
    if (!block)
        return 0;
    return static_cast<unsigned long>(Header(block)[1]);
}

void* CLxAlloc::ReAlloc(void* block, unsigned long size, unsigned int flags, unsigned long align)
{
    if (!block)
        return size == 0 ? nullptr : Alloc(flags, size, align);
    if (size == 0) {
        Free(block);
        return nullptr;
    }
    // The zero-fill flag is applied below to the grown part only; the copied
    // part would be overwritten anyway.
    void* fresh = Alloc(flags & ~kZeroFill, size, align);
    if (!fresh)
        return nullptr; // the old block stays valid and unchanged
    const unsigned long oldSize = Size(block);
    const unsigned long keep = oldSize < size ? oldSize : size;
    std::memcpy(fresh, block, keep);
    if ((flags & kZeroFill) && size > oldSize)
        std::memset(static_cast<unsigned char*>(fresh) + oldSize, 0, size - oldSize);
    Free(block);
    return fresh;
}

bool CLxAlloc::IsBadPtr(void* block, unsigned long size)
{
    return Size(block) != size;
}

int CLxAlloc::CheckAllMemory()
{
    return 1;
}

int CLxAlloc::CheckAllMemoryInAllHeaps()
{
    return 1;
}

} // namespace ZovLegacy
