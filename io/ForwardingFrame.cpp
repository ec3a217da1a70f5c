/*
 * Passes geometry queries and rectangle transfers to the device that target() returns. Reads go
 * through reader(), which first copies two properties onto that device; writes go to target()
 * directly.
 */
#include "io/ForwardingFrame_p.h"

namespace Zov {

FrameDevice::Shape ForwardingFrame::shape() const
{
    // One entry spans all the queries, so they describe the same target; planes() enters again and
    // passes through.
    const CallGate::Entry call(callGate());
    const IoImageDataDevice& frame = target();
    return Shape{frame.width(),
                 frame.height(),
                 frame.bitsPerComponentUsed(),
                 frame.bitsPerComponentStored(),
                 frame.componentsPerPixel(),
                 planes(),
                 frame.lineAlignment(),
                 frame.interpretation(),
                 frame.dataFormat()};
}

IoImageDataDevice& ForwardingFrame::reader() const
{
    IoImageDataDevice& frame = target();
    for (Property key : {ThreadCount, Strict})
        frame.setPropertyInt(key, propertyInt(key));
    return frame;
}

void ForwardingFrame::readRows(Unit, char* dst, long lineSize, const Rectangle* rect)
{
    // Whole planes, tiles and strips are forwarded without coming through here; only rectangles
    // need work.
    if (rect)
        reader().readCurrentPlaneRect(dst, lineSize, *rect);
}

void ForwardingFrame::writeRows(Unit, const char* src, long lineSize, const Rectangle* rect)
{
    if (rect)
        target().writeCurrentPlaneRect(src, lineSize, *rect);
}

} // namespace Zov
