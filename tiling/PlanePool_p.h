#pragma once

// Source frames of a split in flight between the threads reading them and
// the threads storing their tiles. Private to the library (not installed).

#include "io/LargeBuffer_p.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Zov {
namespace detail {

// One source frame, read whole into data in its own line size (a compressed
// frame inflates straight into it).
struct SourcePlane
{
    LargeBuffer data;    // its rows, kept for the next frame
    long line = 0;       // row size
    long height = 0;     // rows
    long alignment = 4;  // its line alignment, which tile rows follow
    long bits = 0;       // bits of a sample as cut (32 with toFloat)
    long components = 0; // samples per pixel
};

// The planes the readers fill. A reader takes a free plane as a handle,
// shared by the tasks storing the frame's tiles; the plane is free again
// when the last of them drops it. The free planes are a stack: a plane given
// back is the next one taken, while its memory is warm, and the last planes
// are first touched only when all the others are busy.
class PlanePool
{
public:
    using Handle = std::shared_ptr<SourcePlane>;

    // Serves the first `count` of planes, which outlive the pool and every
    // handle it gave.
    PlanePool(std::vector<SourcePlane>& planes, std::size_t count);

    PlanePool(const PlanePool&) = delete;
    PlanePool& operator=(const PlanePool&) = delete;

    // Waits for a free plane; null once the work stopped.
    Handle take();
    // Wakes every reader waiting in take(), which then gets null.
    void stop();

private:
    void giveBack(SourcePlane* plane);

    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<SourcePlane*> m_free; // planes no handle holds
    bool m_stopped = false;
};

} // namespace detail
} // namespace Zov
