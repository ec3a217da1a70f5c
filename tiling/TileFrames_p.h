#pragma once

// Frame buffers shared by split and merge: how a frame is read whole for
// tiling and stored whole. Private to the library.

#include "io/FrameGeometry.h"
#include "io/LargeBuffer_p.h"
#include "qv5/Qv5FileDevice.h"

#include <functional>

namespace Zov {

class IoImageDataDevice;

namespace detail {

// The row size of a frame read whole for tiling: its samples as stored, or
// 32-bit floats with toFloat, rounded to the frame's line alignment.
long wholeFrameLine(const FrameGeometry& geometry, bool toFloat);

// Reads a frame (not open) whole for tiling: *geometry gets its geometry,
// plane its rows, *line bytes apart (wholeFrameLine), and the frame is
// closed again. Where the rows can land in plane as they are (no float
// conversion, one plane, so that packed rows are the plane's, and a
// geometry the frame answers before it opens) they come with the open, in
// the read that checks the frame (openReadingPlane); otherwise the frame is
// opened, then read. `wanted`, when given, sees the geometry before any
// pixel is read: it may raise, or return false to have the frame opened
// and closed unread (a frame that does not open still says so). False,
// with nothing read, when the frame does not open. The frame is read
// strictly: a part it does not hold raises instead of coming as zeros.
bool readWholeFrame(IoImageDataDevice& frame, bool toFloat, const std::function<bool(const FrameGeometry&)>& wanted,
                    LargeBuffer& plane, long* line, FrameGeometry* geometry);

// Stores rows (the frame's whole plane in its own line size) as frame
// `sequence` of file, as setImageData does, from the library's own buffer.
// A compressed frame is deflated into a buffer borrowed from the file's
// buffers. Raises "frame <n> cannot be written" when the file has no such
// frame.
void writeWholeFrame(Qv5FileDevice& file, unsigned sequence, const LargeBuffer& rows);

} // namespace detail

} // namespace Zov
