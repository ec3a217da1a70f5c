#include "qv5/Qv5FrameNewChunk_p.h"

#include "io/IoImageDataDevice.h"
#include "qv5/Qv5FrameThroughFile.h"

namespace Zov {

Qv5FrameNewChunk::Qv5FrameNewChunk(const Qv5FrameSetup& setup)
    : m_setup(setup)
{
}

Qv5FrameNewChunk::~Qv5FrameNewChunk() = default;

void Qv5FrameNewChunk::readRows(const Qv5FrameRows& rows, char* dst, long lineSize)
{
    reserved().readRows(rows, dst, lineSize);
}

void Qv5FrameNewChunk::writeRows(const Qv5FrameRows& rows, const char* src, long lineSize)
{
    if (rows.bytes == 0)
        return;
    if (!m_file && m_rows < 0 && !rows.strip && lineSize == m_setup.lineSize
        && rows.wholePlane(m_setup.height, m_setup.lineSize)) {
        m_setup.frame.throwIfAborted();
        m_rows = appendFrameChunk(m_setup, src);
        return;
    }
    reserved().writeRows(rows, src, lineSize);
}

Qv5FrameThroughFile& Qv5FrameNewChunk::reserved()
{
    if (m_file)
        return *m_file;
    if (m_rows < 0)
        m_rows = appendFrameChunk(m_setup, nullptr);
    m_file = std::make_unique<Qv5FrameThroughFile>(m_setup, m_rows);
    return *m_file;
}

void Qv5FrameNewChunk::close()
{
    // A frame opened for writing exists once closed, written or not.
    if (m_rows < 0)
        reserved();
}

} // namespace Zov
