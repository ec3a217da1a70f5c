#include "io/FrameGeometry.h"

#include "io/Align.h"
#include "io/CheckedArithmetic.h"
#include "io/IoImageDataDevice.h"

#include <stdexcept>
#include <string>

namespace Zov {

namespace {

[[noreturn]] void invalid(const std::string& why)
{
    throw std::runtime_error("invalid frame geometry: " + why);
}

// The refusal of a geometry validate found out of range, with the first
// failed rule's message. Out of line and cold: the accepted geometry of
// every frame opened takes the short path through the range test alone.
[[noreturn]] __attribute__((cold, noinline)) void refuse(long width, long height, long bitsUsed, long bitsStored,
                                                         long componentsPerPixel, long planes, long lineAlignment)
{
    if (width < 0 || height < 0)
        invalid("width " + std::to_string(width) + ", height " + std::to_string(height));
    if (componentsPerPixel < 1)
        invalid("components per pixel " + std::to_string(componentsPerPixel));
    if (planes < 1)
        invalid("planes " + std::to_string(planes));
    if (lineAlignment < 1)
        invalid("line alignment " + std::to_string(lineAlignment));
    if (bitsStored < 1 || bitsStored > 64)
        invalid("stored bits " + std::to_string(bitsStored));
    invalid("used bits " + std::to_string(bitsUsed) + " in " + std::to_string(bitsStored) + " stored");
}

} // namespace

void throwGeometryOverflow(const char* what)
{
    invalid(std::string(what) + " overflows");
}

FrameGeometry FrameGeometry::validate(long width, long height, long bitsUsed, long bitsStored,
                                      long componentsPerPixel, long planes, long lineAlignment)
{
    if (width < 0 || height < 0 || componentsPerPixel < 1 || planes < 1 || lineAlignment < 1 || bitsStored < 1
        || bitsStored > 64 || bitsUsed < 0 || bitsUsed > bitsStored)
        refuse(width, height, bitsUsed, bitsStored, componentsPerPixel, planes, lineAlignment);

    FrameGeometry g;
    g.width = width;
    g.height = height;
    g.bitsUsed = bitsUsed;
    g.bitsStored = bitsStored;
    g.componentsPerPixel = componentsPerPixel;
    g.planes = planes;
    g.lineAlignment = lineAlignment;
    g.bytesPerComponent = IoImageDataDevice::bytesPerComponent(bitsStored);
    g.channels = checkedMul(componentsPerPixel, planes, "channels");
    g.pixelBytes = checkedMul(g.bytesPerComponent, componentsPerPixel, "pixel size");
    g.planeRowBytes = checkedMul(width, g.pixelBytes, "plane row size");
    g.planeLineSize = checkedAlign(g.planeRowBytes, lineAlignment, "plane line size");
    g.planeBytes = checkedMul(g.planeLineSize, height, "plane size");
    g.packedRowBytes = checkedMul(checkedMul(width, g.bytesPerComponent, "packed row size"),
                                  g.channels, "packed row size");
    return g;
}

FrameGeometry FrameGeometry::of(const IoImageDataDevice& d)
{
    return validate(d.width(), d.height(), d.bitsPerComponentUsed(), d.bitsPerComponentStored(),
                    d.componentsPerPixel(), d.planes(), d.lineAlignment());
}

long FrameGeometry::packedLineSize(long alignment) const
{
    if (alignment < 1)
        throw std::invalid_argument("IoImageDataDevice::packedLineSize: alignment below 1");
    return checkedAlign(packedRowBytes, alignment, "packed line size");
}

long FrameGeometry::planeLineSizeFor(long pixels) const
{
    if (pixels < 0 || pixels > width)
        throw std::invalid_argument("FrameGeometry::planeLineSizeFor: pixels outside the row");
    // Cannot overflow: pixels <= width, whose line size was checked.
    return align(pixels * pixelBytes, lineAlignment);
}

} // namespace Zov
