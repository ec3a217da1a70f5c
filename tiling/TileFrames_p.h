#pragma once

// Frame buffers shared by split and merge: how a frame is read whole for
// tiling and stored whole, with the spare buffer a tile file's frames use.
// Private to the library.

#include "io/FrameGeometry.h"
#include "io/LargeBuffer_p.h"
#include "qv5/Qv5FileDevice.h"

#include <functional>
#include <memory>
#include <string>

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
// with nothing read, when the frame does not open.
bool readWholeFrame(IoImageDataDevice& frame, bool toFloat, const std::function<bool(const FrameGeometry&)>& wanted,
                    LargeBuffer& plane, long* line, FrameGeometry* geometry);

// A device on the Qv5 file at utf8Path, as Qv5FileDevice(utf8Path) makes
// it, with *impl set to its implementation object: the tile writer stores
// frames through it (writeWholeFrame), the merge reads tile frames through it
// (Qv5FileDevice::Impl::readingFrame).
std::unique_ptr<Qv5FileDevice> qv5FileDevice(const std::string& utf8Path, Qv5FileDevice::Impl** impl);

// Stores rows (the frame's whole plane in its own line size) as frame
// `sequence` of file, as setImageData does, from the library's own buffer.
// A compressed frame is deflated into spare, the caller's buffer handed from
// tile to tile, instead of fresh memory for every tile (whose first touch
// costs a page fault per page); spare holds that buffer again afterwards
// (emptied by a failed deflate). Raises "frame <n> cannot be written" when
// the file has no such frame.
void writeWholeFrame(Qv5FileDevice::Impl& file, unsigned sequence, const LargeBuffer& rows, LargeBuffer& spare);

} // namespace detail

} // namespace Zov
