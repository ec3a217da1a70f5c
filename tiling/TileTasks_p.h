#pragma once

// The work of storing a group of split tiles, frame by frame. Private to the
// library (not installed).

#include "tiling/PlanePool_p.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Zov {
namespace detail {

// The (tile, frame) tasks of a group of tiles. Readers take the frames in
// order and hand each over once read. A storer takes the tile whose next
// frame is read and that no other storer is storing, the earliest such frame
// first (so planes come free in order): every tile file gets its frames in
// order from one thread at a time, so it holds exactly what storing the
// tiles one by one writes, while a storer never waits for the others to
// finish a frame. A failure on any side stops the work.
class TileTasks
{
public:
    struct Task
    {
        std::size_t tile = 0;
        unsigned frame = 0;
        std::shared_ptr<const SourcePlane> plane; // the frame as read
    };

    TileTasks(unsigned frames, std::size_t tiles);

    TileTasks(const TileTasks&) = delete;
    TileTasks& operator=(const TileTasks&) = delete;

    // Reader side: the next frame to read; false once every frame is taken
    // or the work stopped.
    bool nextFrame(unsigned* frame);
    // Reader side: the frame is read into plane.
    void read(unsigned frame, PlanePool::Handle plane);
    // Storer side: waits for a task; false once every tile has every frame
    // or the work stopped.
    bool take(Task* task);
    // Storer side: the tile's frame is stored (the task's plane dropped).
    void stored(std::size_t tile);
    void stop();

private:
    // The idle tile whose next frame is read, the earliest frame first;
    // m_tileNext.size() when there is none.
    std::size_t nextTile() const;
    bool allTaken() const;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<const SourcePlane>> m_read; // per frame, its plane until every tile took it
    std::vector<unsigned> m_tileNext; // per tile, the next frame it takes
    std::vector<char> m_tileBusy;     // per tile, whether a storer is storing it
    const unsigned m_frames;          // none when there is no tile to store them in
    unsigned m_nextRead = 0;          // the next frame a reader takes
    bool m_stopped = false;
};

} // namespace detail
} // namespace Zov
