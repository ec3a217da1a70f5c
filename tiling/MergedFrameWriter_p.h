#pragma once

// Stores the frames a merge builds on a thread of its own, so that the next
// frame's tiles are read and added while the last one is deflated and
// written. One frame waits at most: memory holds the frame being built and
// the one being stored. The frames reach the file in the order handed over,
// through the one thread, so the file is byte for byte what storing them on
// the calling thread gives. Private to the library (not installed).

#include "io/LargeBuffer_p.h"
#include "io/ParallelFor.h"
#include "qv5/Qv5FileDevice.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Zov {

class MergedFrameWriter
{
public:
    // The destination must not be used by anyone else until finish() returns
    // (or the writer is destroyed).
    explicit MergedFrameWriter(Qv5FileDevice& destination);
    // Joins the thread once the frame handed over last is stored (its error,
    // if any, is dropped: the merge is failing when this happens before
    // finish()).
    ~MergedFrameWriter();

    MergedFrameWriter(const MergedFrameWriter&) = delete;
    MergedFrameWriter& operator=(const MergedFrameWriter&) = delete;

    // Hands `frame` over as the frame at sequence index `sequence`, once the
    // frame before it has been stored; `frame` then holds a spare buffer of
    // undefined content. Rethrows the error of an earlier store.
    void store(LargeBuffer& frame, unsigned sequence);
    // Waits until every frame handed over is stored, stops the thread and
    // rethrows the error of a store, if any.
    void finish();

private:
    void run();
    void stop() noexcept;

    Qv5FileDevice& m_destination;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    LargeBuffer m_waiting;     // the frame handed over, not stored yet
    unsigned m_sequence = 0;   // its sequence index
    bool m_holding = false;    // m_waiting holds a frame
    bool m_stopping = false;   // no frame will come any more
    detail::ParallelErrors m_errors; // the first store's error
    std::thread m_thread;
};

} // namespace Zov
