/*
 * Passes finished frames to one worker thread through a single mutex-guarded slot. store() swaps a
 * frame in; run() swaps it out, writes it with the mutex released and returns the buffer, so no
 * pixels are copied here. m_holding stays true until the write ends, so waiting for it to clear
 * means waiting for the write, not the pickup.
 */
#include "tiling/MergedFrameWriter_p.h"

#include "tiling/TileFrames_p.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace Zov {

MergedFrameWriter::MergedFrameWriter(Qv5FileDevice& destination) : m_destination(destination)
{
    m_thread = std::thread([this] { run(); });
}

MergedFrameWriter::~MergedFrameWriter()
{
    stop();
}

void MergedFrameWriter::run()
{
    LargeBuffer frame;
    for (;;) {
        unsigned sequence = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_holding || m_stopping; });
            // Testing the slot rather than m_stopping lets a frame handed over just before stop()
            // still be written.
            if (!m_holding)
                return;
            frame.swap(m_waiting);
            sequence = m_sequence;
        }
        try {
            detail::writeWholeFrame(m_destination, sequence, frame);
        } catch (...) {
            m_errors.capture(std::current_exception());
        }
        {
            // The stored frame's buffer goes back as the next spare.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waiting.swap(frame);
            m_holding = false;
            if (m_errors.failed())
                m_stopping = true;
        }
        m_changed.notify_all();
    }
}

void MergedFrameWriter::store(LargeBuffer& frame, unsigned sequence)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_holding || m_errors.failed(); });
        // Must precede the swap: the worker exits after a failure, so a frame placed now might
        // never be taken.
        m_errors.rethrowFirst();
        m_waiting.swap(frame);
        m_sequence = sequence;
        m_holding = true;
    }
    m_changed.notify_all();
}

void MergedFrameWriter::finish()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_holding || m_errors.failed(); });
    }
    stop();
    m_errors.rethrowFirst();
}

void MergedFrameWriter::stop() noexcept
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // After finish() the thread is already joined, so the destructor's call skips this.
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace Zov
