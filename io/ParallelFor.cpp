#include "io/ParallelFor.h"

namespace Zov {
namespace detail {

unsigned hardwareThreads() noexcept
{
    return std::thread::hardware_concurrency();
}

void ParallelErrors::capture(std::exception_ptr error) noexcept
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_first)
        m_first = std::move(error);
    m_failed.store(true, std::memory_order_relaxed);
}

void ParallelErrors::rethrowFirst() const
{
    // Only called after the workers are joined: the joins order their
    // writes before this read, so no lock is needed.
    if (m_first)
        std::rethrow_exception(m_first);
}

} // namespace detail
} // namespace Zov
