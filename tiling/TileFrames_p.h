#pragma once

// Frame buffers shared by split and merge: how a frame is read whole for
// tiling, and the spare buffer lent to a tile file's device. Private to the
// library.

#include "io/ByteBuffer.h"
#include "io/FrameGeometry.h"

namespace Zov {

class IoImageDataDevice;
class Qv5FileDevice;

namespace detail {

// The row size of a frame read whole for tiling: its samples as stored, or
// 32-bit floats with toFloat, rounded to the frame's line alignment.
long wholeFrameLine(const FrameGeometry& geometry, bool toFloat);

// Reads an open frame whole into plane, rows `line` bytes apart (from
// wholeFrameLine), then closes it.
void readWholeFrame(IoImageDataDevice& frame, const FrameGeometry& geometry, long line, bool toFloat,
                    ByteBuffer& plane);

// Lends a tile file's device the caller's spare buffer for what happens in
// its scope and takes a buffer back at the end, failure or not: one buffer
// goes from tile to tile instead of fresh memory for every tile (a page
// fault per 4 KiB on first touch).
class LentSpare
{
public:
    LentSpare(Qv5FileDevice& tile, ByteBuffer& spare);
    ~LentSpare();
    LentSpare(const LentSpare&) = delete;
    LentSpare& operator=(const LentSpare&) = delete;

private:
    Qv5FileDevice& m_tile;
    ByteBuffer& m_spare;
};

} // namespace detail

} // namespace Zov
