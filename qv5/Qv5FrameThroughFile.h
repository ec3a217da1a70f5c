#pragma once

#include "qv5/Qv5FramePath.h"

#include <cstddef>
#include <memory>

namespace Zov {

// An uncompressed frame reached through the file: every transfer goes to
// file positions inside the chunk (reads are positioned reads), and nothing
// of the plane is held in memory.
class Qv5FrameThroughFile : public Qv5FramePath
{
public:
    // dataOffset: the file position of row 0 (behind the frame prefix).
    Qv5FrameThroughFile(const Qv5FrameSetup& setup, long dataOffset);
    // The frame of an existing chunk: its header read and checked, with
    // into set (the plane's rows in their own layout, at most
    // tuning::kThroughFileBlockBytes)
    // the rows read straight into it and masked, in the same read.
    // "frame chunk is too short" for data shorter than the prefix and the
    // plane; the container's errors for a chunk that is not whole up to
    // the bytes read. A file cut after that shows at the read that comes short.
    static std::unique_ptr<Qv5FrameThroughFile> open(const Qv5FrameSetup& setup, char* into);

    void readRows(const Qv5FrameRows& rows, char* dst, long lineSize) override;
    void writeRows(const Qv5FrameRows& rows, const char* src, long lineSize) override;
    void close() override {}

private:
    // Moves the rows: contiguous rows in blocks of
    // tuning::kThroughFileBlockBytes with an abort poll between blocks,
    // others row by row.
    template <typename Move>
    void eachBlock(const Qv5FrameRows& rows, long lineSize, Move move);

    Qv5FrameSetup m_setup; // the frame's fixed answers
    long m_dataOffset;     // file position of row 0
};

} // namespace Zov
