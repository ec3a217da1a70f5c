#include "tiling/MergedFrameWriter_p.h"

#include "qv5/Qv5FileDevice.h"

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
    ByteBuffer frame;
    for (;;) {
        unsigned sequence = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_holding || m_stopping; });
            if (!m_holding)
                return;
            frame.swap(m_waiting);
            sequence = m_sequence;
        }
        try {
            // A frame the file does not have would go missing without a word.
            if (!m_destination.setImageData(frame, sequence))
                throw std::runtime_error("frame " + std::to_string(sequence) + " cannot be written");
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_error = std::current_exception();
        }
        {
            // The stored frame's buffer goes back as the next spare.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waiting.swap(frame);
            m_holding = false;
            if (m_error)
                m_stopping = true;
        }
        m_changed.notify_all();
    }
}

void MergedFrameWriter::store(ByteBuffer& frame, unsigned sequence)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_holding || m_error; });
        if (m_error)
            std::rethrow_exception(m_error);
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
        m_changed.wait(lock, [this] { return !m_holding || m_error; });
    }
    stop();
    if (m_error)
        std::rethrow_exception(m_error);
}

void MergedFrameWriter::stop() noexcept
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace Zov
