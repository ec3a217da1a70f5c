#include "io/ByteBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace Zov {
namespace detail {

void adviseLargeAllocation(void* p, std::size_t bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes + kPage - 1) & ~(kPage - 1);
    // The whole pages the allocation touches, its allocator's header included:
    // a huge page needs its whole 2 MiB inside the advised range. Refused
    // advice (no huge pages here) changes nothing.
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void* allocateLarge(std::size_t bytes)
{
    constexpr std::size_t kHuge = kLargeAllocationAlignment;
    if (bytes > std::size_t(-1) - (kHuge - 1))
        throw std::bad_alloc();
    const std::size_t whole = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = nullptr;
    if (::posix_memalign(&p, kHuge, whole) != 0 || !p)
        throw std::bad_alloc();
    adviseLargeAllocation(p, whole);
    return p;
}

void freeLargeAllocation(void* p) noexcept
{
    std::free(p);
}

} // namespace detail
} // namespace Zov
