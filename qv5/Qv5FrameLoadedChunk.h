#pragma once

#include "io/LargeBuffer_p.h"
#include "qv5/Qv5FramePath.h"

namespace Zov {

// A small uncompressed frame opened for reading only: its whole chunk
// (header, name area and data) comes in one positioned read at open, which
// checks the header as every chunk read does, and rows are served from it.
// One read of the chunk costs about what a read of its rows alone costs,
// where a header read first and the rows after it cost two.
class Qv5FrameLoadedChunk : public Qv5FramePath
{
public:
    // Chunks up to this size are loaded whole; a larger frame's copy out of
    // the buffer would cost more than the one extra read it saves.
    static constexpr size_t kLimit = size_t(128) << 10;

    // Reads the chunk; the errors of a chunk read, and "frame chunk is too
    // short" for data shorter than the prefix and the plane.
    explicit Qv5FrameLoadedChunk(const Qv5FrameSetup& setup);

    void readRows(const Qv5FrameRows& rows, char* dst, long lineSize) override;
    // Never reached: the frame is open for reading only.
    void writeRows(const Qv5FrameRows& rows, const char* src, long lineSize) override;
    void close() override;

private:
    Qv5FrameSetup m_setup; // the frame's fixed answers
    LargeBuffer m_chunk;    // the whole chunk as read
    char* m_plane;         // row 0 inside m_chunk
};

} // namespace Zov
