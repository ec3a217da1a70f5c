#include "tiling/TileTasks_p.h"

#include <algorithm>
#include <utility>

namespace Zov {
namespace detail {

TileTasks::TileTasks(unsigned frames, std::size_t tiles)
    : m_read(tiles == 0 ? 0 : frames), m_tileNext(tiles, 0), m_tileBusy(tiles, 0), m_frames(tiles == 0 ? 0 : frames)
{
}

bool TileTasks::nextFrame(unsigned* frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped || m_nextRead >= m_frames)
        return false;
    *frame = m_nextRead++;
    return true;
}

void TileTasks::read(unsigned frame, PlanePool::Handle plane)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stopped)
            m_read[frame] = std::move(plane);
    }
    m_changed.notify_all();
    // A stopped work drops the plane here, outside the lock.
}

bool TileTasks::take(Task* task)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::size_t tile = m_tileNext.size();
    m_changed.wait(lock, [&] {
        if (m_stopped || allTaken())
            return true;
        tile = nextTile();
        return tile < m_tileNext.size();
    });
    if (m_stopped || tile >= m_tileNext.size())
        return false;
    const unsigned frame = m_tileNext[tile]++;
    m_tileBusy[tile] = 1;
    task->tile = tile;
    task->frame = frame;
    // The last tile to take the frame takes its plane along: the plane goes
    // back to the pool when that tile's frame is stored.
    if (*std::min_element(m_tileNext.begin(), m_tileNext.end()) > frame)
        task->plane = std::move(m_read[frame]);
    else
        task->plane = m_read[frame];
    return true;
}

void TileTasks::stored(std::size_t tile)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tileBusy[tile] = 0;
    }
    m_changed.notify_all();
}

void TileTasks::stop()
{
    std::vector<std::shared_ptr<const SourcePlane>> planes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        planes.swap(m_read);
    }
    m_changed.notify_all();
    // The planes go back to their pool here, outside the lock.
}

std::size_t TileTasks::nextTile() const
{
    std::size_t best = m_tileNext.size();
    for (std::size_t t = 0; t < m_tileNext.size(); ++t) {
        const unsigned n = m_tileNext[t];
        if (m_tileBusy[t] || n >= m_frames || !m_read[n])
            continue;
        if (best == m_tileNext.size() || n < m_tileNext[best])
            best = t;
    }
    return best;
}

bool TileTasks::allTaken() const
{
    return std::all_of(m_tileNext.begin(), m_tileNext.end(), [&](unsigned n) { return n >= m_frames; });
}

} // namespace detail
} // namespace Zov
