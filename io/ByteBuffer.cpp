#include "io/ByteBuffer.h"

#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace Zov {
namespace detail {

void* allocateLarge(std::size_t bytes)
{
    constexpr std::size_t kHuge = kLargeAllocationAlignment;
    if (bytes > std::size_t(-1) - (kHuge - 1))
        throw std::bad_alloc();
    const std::size_t whole = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = nullptr;
    if (::posix_memalign(&p, kHuge, whole) != 0 || !p)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // A hint only: refused advice (no huge pages here) changes nothing.
    (void)::madvise(p, whole, MADV_HUGEPAGE);
#endif
    return p;
}

void freeLargeAllocation(void* p) noexcept
{
    std::free(p);
}

} // namespace detail
} // namespace Zov
