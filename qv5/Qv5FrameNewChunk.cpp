#include "qv5/Qv5FrameNewChunk_p.h"

#include "io/IoImageDataDevice.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5FrameThroughFile.h"

#include <stdexcept>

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
    if (m_dropped)
        throw std::logic_error("QV5 ImageData: " + m_setup.chunkName +
                               " was left out of the file after a failed write: open the frame again");
    if (rows.bytes == 0)
        return;
    try {
        if (!m_file && m_rows < 0 && !rows.strip && lineSize == m_setup.lineSize
            && rows.wholePlane(m_setup.height, m_setup.lineSize)) {
            m_setup.frame.throwIfAborted();
            m_rows = appendFrameChunk(m_setup, src);
            return;
        }
        reserved().writeRows(rows, src, lineSize);
    } catch (const std::runtime_error&) {
        // The file's refusal or a short write; a misuse (a logic error)
        // writes nothing and leaves the frame as it was.
        m_failed = true;
        throw;
    }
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
    if (m_dropped)
        return;
    if (m_failed) {
        // Rows that did not reach the file would read as zeros in a frame
        // that looks whole: the chunk this open reserved leaves the map, and
        // the file has no such frame, as before the open. Raised once; a
        // second close closes.
        if (m_rows >= 0)
            m_setup.chunks.removeChunkFromMap(m_setup.chunkName);
        m_file.reset();
        m_dropped = true;
        throw std::runtime_error("QV5 ImageData: " + m_setup.chunkName +
                                 " was not written whole (a write to it failed): it is left out of the file");
    }
    // A frame opened for writing exists once closed, written or not.
    if (m_rows < 0)
        reserved();
}

} // namespace Zov
