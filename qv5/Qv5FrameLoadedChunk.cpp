/*
 * Serves a frame's rows from one buffer: the constructor reads the whole chunk, checks its length
 * and points m_plane at row 0, and rows are copied from there until close returns the buffer.
 */
#include "qv5/Qv5FrameLoadedChunk.h"

#include "qv5/Qv5Format.h"

#include <stdexcept>

namespace Zov {

Qv5FrameLoadedChunk::Qv5FrameLoadedChunk(const Qv5FrameSetup& setup) : m_setup(setup), m_plane(nullptr)
{
    size_t start = 0, length = 0;
    m_chunk = m_setup.container.readWholeChunk(m_setup.chunkName, &start, &length);
    if (length < Qv5Format::kFramePrefixSize + m_setup.planeBytes()) {
        // A constructor that throws leaves no object to close, so the buffer goes back here,
        // before the throw.
        m_setup.container.giveBackBuffer(std::move(m_chunk));
        throw std::runtime_error("Qv5FileDevice::ImageData::open: frame chunk is too short");
    }
    m_plane = m_chunk.data() + start + Qv5Format::kFramePrefixSize;
}

void Qv5FrameLoadedChunk::readRows(const Qv5FrameRows& rows, char* dst, long lineSize)
{
    // The chunk in memory stands in for reads through the file.
    copyPlaneRows(m_setup, m_plane, rows, dst, lineSize, false, true);
}

void Qv5FrameLoadedChunk::writeRows(const Qv5FrameRows&, const char*, long)
{
    throw std::logic_error("Qv5FileDevice::ImageData::writeCurrentPlane: not writable");
}

void Qv5FrameLoadedChunk::close()
{
    m_setup.container.giveBackBuffer(std::move(m_chunk));
    m_chunk = LargeBuffer();
    m_plane = nullptr;
}

} // namespace Zov
