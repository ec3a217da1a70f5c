#include "io/ForwardingFrame_p.h"

namespace Zov {

const void* ForwardingFrame::memoryMappedPlane() const
{
    return target().memoryMappedPlane();
}

bool ForwardingFrame::isTiled(long* tileWidth, long* tileHeight) const
{
    return target().isTiled(tileWidth, tileHeight);
}

bool ForwardingFrame::isStriped(long* rowsPerStrip) const
{
    return target().isStriped(rowsPerStrip);
}

IoImageDataDevice::Interpretation ForwardingFrame::interpretation() const
{
    return target().interpretation();
}

IoImageDataDevice::DataFormat ForwardingFrame::dataFormat() const
{
    return target().dataFormat();
}

long ForwardingFrame::width() const
{
    return target().width();
}

long ForwardingFrame::height() const
{
    return target().height();
}

long ForwardingFrame::bitsPerComponentUsed() const
{
    return target().bitsPerComponentUsed();
}

long ForwardingFrame::bitsPerComponentStored() const
{
    return target().bitsPerComponentStored();
}

long ForwardingFrame::componentsPerPixel() const
{
    return target().componentsPerPixel();
}

long ForwardingFrame::lineAlignment() const
{
    return target().lineAlignment();
}

long ForwardingFrame::planes() const
{
    return target().planes();
}

long ForwardingFrame::currentPlane() const
{
    return target().currentPlane();
}

void ForwardingFrame::setCurrentPlane(long plane)
{
    target().setCurrentPlane(plane);
}

long ForwardingFrame::currentTileX() const
{
    return target().currentTileX();
}

long ForwardingFrame::currentTileY() const
{
    return target().currentTileY();
}

void ForwardingFrame::setCurrentTile(long x, long y)
{
    target().setCurrentTile(x, y);
}

long ForwardingFrame::currentStrip() const
{
    return target().currentStrip();
}

void ForwardingFrame::setCurrentStrip(long row)
{
    target().setCurrentStrip(row);
}

void ForwardingFrame::readCurrentPlane(void* dst, long dstLineSize)
{
    reader().readCurrentPlane(dst, dstLineSize);
}

void ForwardingFrame::readCurrentTile(void* dst, long dstLineSize)
{
    reader().readCurrentTile(dst, dstLineSize);
}

void ForwardingFrame::readCurrentStrip(void* dst, long dstLineSize)
{
    reader().readCurrentStrip(dst, dstLineSize);
}

void ForwardingFrame::writeCurrentPlane(const void* src, long srcLineSize)
{
    target().writeCurrentPlane(src, srcLineSize);
}

void ForwardingFrame::writeCurrentTile(const void* src, long srcLineSize)
{
    target().writeCurrentTile(src, srcLineSize);
}

void ForwardingFrame::writeCurrentStrip(const void* src, long srcLineSize)
{
    target().writeCurrentStrip(src, srcLineSize);
}

FrameDevice::Shape ForwardingFrame::shape() const
{
    const IoImageDataDevice& frame = target();
    return Shape{frame.width(),         frame.height(),         frame.bitsPerComponentUsed(),
                 frame.bitsPerComponentStored(), frame.componentsPerPixel(), planes(),
                 frame.lineAlignment(), frame.interpretation(), frame.dataFormat()};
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
    if (rect)
        reader().readCurrentPlaneRect(dst, lineSize, *rect);
}

void ForwardingFrame::writeRows(Unit, const char* src, long lineSize, const Rectangle* rect)
{
    if (rect)
        target().writeCurrentPlaneRect(src, lineSize, *rect);
}

} // namespace Zov
