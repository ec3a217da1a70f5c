/*
 * Supplies the thread count and the error collector of the parallel loop: workers capture, and the
 * caller rethrows after joining them.
 */
#include "io/ParallelFor.h"

namespace Zov {
namespace detail {

unsigned hardwareThreads() noexcept
{
    return std::thread::hardware_concurrency();
}

void ParallelErrors::capture(std::exception_ptr error, std::uint64_t order) noexcept
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Orders 5, 2, 2 keep the first 2.
    if (!m_first || order < m_order) {
        m_first = std::move(error);
        m_order = order;
    }
    m_failed.store(true, std::memory_order_relaxed);
}

void ParallelErrors::rethrowFirst() const
{
    std::exception_ptr first;
    {
        // The lock ends before the raise.
        std::lock_guard<std::mutex> lock(m_mutex);
        first = m_first;
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace detail
} // namespace Zov
