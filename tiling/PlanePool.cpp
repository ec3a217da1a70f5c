/*
 * Lends planes under one mutex: take() pops one into a handle whose deleter pushes it back.
 */
#include "tiling/PlanePool_p.h"

namespace Zov {
namespace detail {

PlanePool::PlanePool(std::vector<SourcePlane>& planes, std::size_t count)
{
    // Pushed backwards so that planes[0] is taken first: count 3 stacks 2, 1, 0.
    for (std::size_t p = count; p-- > 0;)
        m_free.push_back(&planes[p]);
}

PlanePool::Handle PlanePool::take()
{
    SourcePlane* plane = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_freed.wait(lock, [&] { return m_stopped || !m_free.empty(); });
        if (m_stopped)
            return nullptr;
        plane = m_free.back();
        m_free.pop_back();
    }
    try {
        // The deleter calls into this pool, so the pool must outlive every handle.
        return Handle(plane, [this](SourcePlane* p) { giveBack(p); });
    } catch (...) {
        giveBack(plane); // the handle's own allocation failed
        throw;
    }
}

void PlanePool::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so no reader misses it between its check and its wait.
        m_stopped = true;
    }
    m_freed.notify_all();
}

void PlanePool::giveBack(SourcePlane* plane)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(plane); // within the planes' count: never allocates
    }
    m_freed.notify_all();
}

} // namespace detail
} // namespace Zov
