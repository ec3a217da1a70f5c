#pragma once

#include "io/Align.h"
#include "io/CheckedArithmetic.h"

namespace Zov {

class IoImageDataDevice;

// A frame's geometry, checked, with the byte sizes every buffer of a frame
// is cut from. The numbers come from files, so they are hostile until this
// has accepted them: width and height >= 0; components, planes and line
// alignment >= 1; stored bits 1..64; 0 <= used bits <= stored bits; and every
// size below fits in a long. Anything else raises std::runtime_error
// "invalid frame geometry: ..." before a single byte is allocated.
//
// Samples occupy whole bytes: B = bytesPerComponent (1, 2, 4 or 8 from the
// stored bits, never from the used bits).
struct FrameGeometry
{
    long width = 0;              // pixels per row
    long height = 0;             // rows
    long bitsUsed = 0;           // significant bits per sample
    long bitsStored = 0;         // bits per sample in memory
    long componentsPerPixel = 0; // components of one pixel within one plane
    long planes = 0;             // planes of the frame
    long lineAlignment = 0;      // byte alignment of plane rows
    long bytesPerComponent = 0;  // B, from bitsStored
    long channels = 0;           // componentsPerPixel * planes
    long pixelBytes = 0;         // B * componentsPerPixel: one pixel of one plane
    long planeRowBytes = 0;      // width * pixelBytes: the bytes a plane row holds
    long planeLineSize = 0;      // planeRowBytes aligned to lineAlignment
    long planeBytes = 0;         // planeLineSize * height: one plane buffer
    long packedRowBytes = 0;     // width * B * channels: the bytes of a packed row

    // Inline (below): a frame read through the C interface validates its
    // geometry twice, and the accepted path is a range test and a few
    // products.
    static FrameGeometry validate(long width, long height, long bitsUsed, long bitsStored,
                                  long componentsPerPixel, long planes, long lineAlignment);
    // The device's own answers, validated.
    static FrameGeometry of(const IoImageDataDevice& device);

    // align(width * B * channels, alignment), checked; alignment >= 1 or
    // std::invalid_argument.
    long packedLineSize(long alignment) const;
    // The line size of a plane buffer `pixels` wide: align(pixels *
    // pixelBytes, lineAlignment), checked; pixels must lie in 0..width.
    long planeLineSizeFor(long pixels) const;
};

// Makes `plane` the device's current plane for a shared operation that sized
// its buffers from `frame`, the geometry of one plane. Planes of one frame
// share their geometry, but a device whose planes are separate files (a
// JSON file set's component files) may find one taller, wider or deeper
// than another: reading it into those buffers would run past them. Such a
// plane raises std::runtime_error "invalid frame geometry: planes differ".
void selectPlane(IoImageDataDevice& device, long plane, const FrameGeometry& frame);

// Checked arithmetic of frame sizes: std::runtime_error "invalid frame
// geometry: <what> overflows", the error every refused geometry gives. Other
// sizes use the forms of io/CheckedArithmetic.h. Inline, as every frame
// opened works out its sizes with them; only the refusal is out of line.
[[noreturn]] void throwGeometryOverflow(const char* what);

inline long checkedMul(long a, long b, const char* what)
{
    long r = 0;
    if (mulOverflows(a, b, &r))
        throwGeometryOverflow(what);
    return r;
}

inline long checkedAlign(long value, long alignment, const char* what)
{
    long r = 0;
    if (addOverflows(value, alignment - 1, &r))
        throwGeometryOverflow(what);
    return align(value, alignment);
}

// B from stored bits: 1 for bits <= 8, 2 for <= 16, 4 for <= 32, 8 for <= 64,
// 0 above. The one home of the rule; IoImageDataDevice::bytesPerComponent
// answers with it.
constexpr long bytesPerComponentFor(long bits) noexcept
{
    return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : bits <= 64 ? 8 : 0;
}

// std::runtime_error "invalid frame geometry: ..." naming the first range
// rule the numbers break; validate's refusal, out of line.
[[noreturn]] void throwGeometryRefused(long width, long height, long bitsUsed, long bitsStored,
                                       long componentsPerPixel, long planes, long lineAlignment);

inline FrameGeometry FrameGeometry::validate(long width, long height, long bitsUsed, long bitsStored,
                                             long componentsPerPixel, long planes, long lineAlignment)
{
    if (width < 0 || height < 0 || componentsPerPixel < 1 || planes < 1 || lineAlignment < 1 || bitsStored < 1
        || bitsStored > 64 || bitsUsed < 0 || bitsUsed > bitsStored)
        throwGeometryRefused(width, height, bitsUsed, bitsStored, componentsPerPixel, planes, lineAlignment);

    FrameGeometry g;
    g.width = width;
    g.height = height;
    g.bitsUsed = bitsUsed;
    g.bitsStored = bitsStored;
    g.componentsPerPixel = componentsPerPixel;
    g.planes = planes;
    g.lineAlignment = lineAlignment;
    g.bytesPerComponent = bytesPerComponentFor(bitsStored);
    g.channels = checkedMul(componentsPerPixel, planes, "channels");
    g.pixelBytes = checkedMul(g.bytesPerComponent, componentsPerPixel, "pixel size");
    g.planeRowBytes = checkedMul(width, g.pixelBytes, "plane row size");
    g.planeLineSize = checkedAlign(g.planeRowBytes, lineAlignment, "plane line size");
    g.planeBytes = checkedMul(g.planeLineSize, height, "plane size");
    g.packedRowBytes = checkedMul(checkedMul(width, g.bytesPerComponent, "packed row size"),
                                  g.channels, "packed row size");
    return g;
}

} // namespace Zov
