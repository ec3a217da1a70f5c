// Frame buffers shared by split and merge.

#include "tiling/TileFrames_p.h"

#include "io/CheckedArithmetic.h"
#include "io/IoImageDataDevice.h"
#include "qv5/Qv5FileDevice.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace Zov {

namespace detail {

long wholeFrameLine(const FrameGeometry& geometry, bool toFloat)
{
    if (!toFloat)
        return geometry.packedLineSize(geometry.lineAlignment);
    return checkedAlign(checkedMul(checkedMul(geometry.width, 4, "float row size"), geometry.channels, "float row size"),
                        geometry.lineAlignment, "float row size");
}

namespace {

// The geometry of a frame that is not open yet, when its packed rows are
// its plane's rows (one plane). False for a frame that answers only once it
// is open, and for a geometry the open refuses, which fails there.
bool planeGeometryBeforeOpen(const IoImageDataDevice& frame, FrameGeometry* geometry)
{
    try {
        *geometry = FrameGeometry::of(frame);
    } catch (const std::exception&) {
        return false;
    }
    return geometry->planes == 1;
}

} // namespace

bool readWholeFrame(IoImageDataDevice& frame, bool toFloat, const std::function<bool(const FrameGeometry&)>& wanted,
                    LargeBuffer& plane, long* line, FrameGeometry* geometry)
{
    // A frame whose stream inflates short (or whose block does not decode)
    // would otherwise give zeros for what it lacks, and the tiles or the
    // merged file written from them would pass for complete.
    frame.setPropertyInt(IoImageDataDevice::Strict, 1);
    FrameGeometry g;
    const bool asTheyAre = !toFloat && planeGeometryBeforeOpen(frame, &g);
    bool opened = false;
    if (!asTheyAre) {
        if (!frame.open(IoImageDataDevice::Read))
            return false;
        opened = true;
        g = FrameGeometry::of(frame);
    }
    *geometry = g;
    *line = wholeFrameLine(g, toFloat);
    if (wanted && !wanted(g)) {
        if (!opened && !frame.open(IoImageDataDevice::Read))
            return false;
        frame.close();
        return true;
    }
    plane.resize(size_t(checkedMul(*line, g.height, "frame size")));
    if (asTheyAre) {
        if (!frame.openReadingPlane(plane.data(), *line))
            return false;
    } else if (toFloat) {
        frame.packedImageToFloat(reinterpret_cast<float*>(plane.data()), *line);
    } else {
        frame.packedImage(plane.data(), *line);
    }
    frame.close();
    return true;
}

void writeWholeFrame(Qv5FileDevice& file, unsigned sequence, const LargeBuffer& rows)
{
    // A frame the file does not have would go missing without a word.
    if (!file.setImageData(rows.data(), rows.size(), sequence))
        throw std::runtime_error("frame " + std::to_string(sequence) + " cannot be written");
}

} // namespace detail

} // namespace Zov
