/*
 * Rounds requests up to whole huge pages for two callers, one expecting bad_alloc and the other
 * null.
 */
#include "io/HugePageAllocator_p.h"

#include <cstdlib>

#include <sys/mman.h>

namespace Zov {
namespace detail {

void* allocateHugePages(std::size_t bytes)
{
    // Without this test the rounding sum below could wrap and yield a block far too small.
    if (bytes > std::size_t(-1) - (kHugePageSize - 1))
        throw std::bad_alloc();
    // For example, 3 MiB becomes 4 MiB.
    const std::size_t whole = (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
    void* p = nullptr;
    if (::posix_memalign(&p, kHugePageSize, whole) != 0 || !p)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    (void)::madvise(p, whole, MADV_HUGEPAGE);
#endif
    return p;
}

void freeHugePages(void* p) noexcept
{
    std::free(p);
}

void* allocateFreeable(std::size_t bytes) noexcept
{
    if (bytes < kHugePageSize)
        return std::malloc(bytes);
    try {
        return allocateHugePages(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace detail
} // namespace Zov
