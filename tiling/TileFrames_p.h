#pragma once

// Frame buffers shared by split and merge: how a frame is read whole for
// tiling and stored whole, with the spare buffer a tile file's frames use. Private to the
// library.

#include "io/FrameGeometry.h"
#include "io/LargeBuffer_p.h"

#include <functional>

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
                    LargeBuffer& plane);

// Stores rows (the frame's whole plane in its own line size) as frame
// `sequence` of file, as setImageData does, from the library's own buffer.
// A compressed frame is deflated into spare, the caller's buffer handed from
// tile to tile, instead of fresh memory for every tile (whose first touch
// costs a page fault per page); spare holds the largest buffer afterwards,
// failure or not. Raises "frame <n> cannot be written" when the file has no
// such frame.
void writeWholeFrame(Qv5FileDevice& file, unsigned sequence, const LargeBuffer& rows, LargeBuffer& spare);

// Runs read with spare serving as the buffer file's frames read their chunks
// into (a merge reads every tile's chunks into one buffer); spare holds the
// largest buffer afterwards, failure or not.
void readWithSpare(Qv5FileDevice& file, LargeBuffer& spare, const std::function<void()>& read);

} // namespace detail

} // namespace Zov
