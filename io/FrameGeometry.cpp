/*
 * Turns geometry numbers that break a rule into one kind of runtime_error, whose message starts
 * with a shared prefix, and works out line sizes from numbers already accepted. A device's answers
 * go through of into validate, and the FrameGeometry that comes back is what selectPlane compares
 * later planes with. The line-size methods rely on validate having run, since they reuse its
 * products without testing them again.
 */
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

} // namespace

void throwGeometryOverflow(const char* what)
{
    invalid(std::string(what) + " overflows");
}

// Call this only once a range test has failed: the last refusal is unconditional, so whatever
// passes the earlier tests is blamed on the used bits, as with 12 used in 8 stored.
void throwGeometryRefused(long width, long height, long bitsUsed, long bitsStored, long componentsPerPixel,
                          long planes, long lineAlignment)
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

FrameGeometry FrameGeometry::of(const IoImageDataDevice& d)
{
    return validate(d.width(), d.height(), d.bitsPerComponentUsed(), d.bitsPerComponentStored(),
                    d.componentsPerPixel(), d.planes(), d.lineAlignment());
}

void selectPlane(IoImageDataDevice& device, long plane, const FrameGeometry& frame)
{
    device.setCurrentPlane(plane);
    // The device answers for its current plane, so the comparison must follow the selection; after
    // a refusal the new plane stays selected. Depth is compared in bytes, so 10 and 12 stored bits
    // both count as 2 and pass.
    if (device.width() != frame.width || device.height() != frame.height
        || device.componentsPerPixel() != frame.componentsPerPixel
        || bytesPerComponentFor(device.bitsPerComponentStored()) != frame.bytesPerComponent)
        invalid("planes differ");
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
