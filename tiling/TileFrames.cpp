// Frame buffers shared by split and merge.

#include "tiling/TileFrames_p.h"

#include "io/CheckedArithmetic.h"
#include "io/IoImageDataDevice.h"
#include "io/LargeBuffer_p.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5FileDevice.h"

#include <limits>
#include <utility>

namespace Zov {

namespace detail {

long wholeFrameLine(const FrameGeometry& geometry, bool toFloat)
{
    if (!toFloat)
        return geometry.packedLineSize(geometry.lineAlignment);
    return checkedAlign(checkedMul(checkedMul(geometry.width, 4, "float row size"), geometry.channels, "float row size"),
                        geometry.lineAlignment, "float row size");
}

void readWholeFrame(IoImageDataDevice& frame, const FrameGeometry& geometry, long line, bool toFloat,
                    ByteBuffer& plane)
{
    resizeLargeBuffer(plane, size_t(checkedMul(line, geometry.height, "frame size")));
    if (toFloat)
        frame.packedImageToFloat(reinterpret_cast<float*>(plane.data()), line);
    else
        frame.packedImage(plane.data(), line);
    frame.close();
}

LentSpare::LentSpare(Qv5FileDevice& tile, ByteBuffer& spare) : m_tile(tile), m_spare(spare)
{
    m_tile.chunkedDevice().giveBackBuffer(std::move(m_spare));
}

LentSpare::~LentSpare()
{
    m_spare = m_tile.chunkedDevice().lendBuffer(std::numeric_limits<size_t>::max());
}

} // namespace detail

} // namespace Zov
