/*
 * Resizes a byte buffer, moving large growth into fresh memory that is advised for huge pages.
 */
#include "io/LargeBuffer_p.h"

#include <cstdint>

#include <sys/mman.h>

namespace Zov {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Advises the whole huge pages inside [data, data + bytes).
void adviseHugePages(char* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Rounds inwards to whole pages: 4 MiB starting at address 3 MiB advises only 4 to 6 MiB.
    const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t last = (begin + bytes) / kHugePage * kHugePage;
    if (first < last)
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace

void resizeLargeBuffer(ByteBuffer& buffer, std::size_t bytes)
{
    if (bytes > buffer.capacity() && bytes >= kHugePage) {
        ByteBuffer fresh;
        fresh.reserve(bytes);
        // Advised before the old bytes are copied in, since first touch decides the page size.
        adviseHugePages(fresh.data(), fresh.capacity());
        fresh.insert(fresh.end(), buffer.begin(), buffer.end());
        buffer.swap(fresh);
    }
    buffer.resize(bytes);
}

} // namespace Zov
