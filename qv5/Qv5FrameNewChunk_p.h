#pragma once

#include "qv5/Qv5FramePath.h"

#include <memory>

namespace Zov {

class Qv5FrameThroughFile;

// An uncompressed frame opened for writing alone whose chunk does not exist
// yet. The chunk is not reserved at open: a write of the whole plane from
// rows laid out as the plane stores the chunk at once, its header, name
// area, prefix and rows in one positioned write. Any other write reserves
// the chunk first and then writes its rows in place; so does a close before
// anything was written, which leaves a frame of zeros as a reservation does.
class Qv5FrameNewChunk : public Qv5FramePath
{
public:
    explicit Qv5FrameNewChunk(const Qv5FrameSetup& setup);
    ~Qv5FrameNewChunk() override;

    // Not reached by a frame opened for writing alone; served as the file
    // holds it.
    void readRows(const Qv5FrameRows& rows, char* dst, long lineSize) override;
    void writeRows(const Qv5FrameRows& rows, const char* src, long lineSize) override;
    void close() override;

private:
    // Reserves the chunk and continues through the file.
    Qv5FrameThroughFile& reserved();

    Qv5FrameSetup m_setup;                       // the frame's fixed answers
    long m_rows = -1;                            // file position of row 0 once the chunk is stored; -1 before
    std::unique_ptr<Qv5FrameThroughFile> m_file; // rows in place, once reserved
    bool m_failed = false;  // a write failed: the frame is not whole
    bool m_dropped = false; // close took the frame out of the map after a failed write
};

} // namespace Zov
