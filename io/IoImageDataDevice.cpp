/*
 * Moves whole images and rectangles between a caller's buffer and a device that is read and
 * written one plane at a time. A transfer enters the call gate, checks the open mode, takes the
 * frame geometry and checks the caller's line size before it touches pixels. It then selects each
 * plane in turn and either lets the device work directly on the caller's buffer or goes through a
 * scratch plane whose samples are rearranged or converted. The current plane is state shared by
 * these calls, and a transfer changes it. The mode, the abort flag pointer and the common
 * properties are atomics, used without the gate.
 */
#include "io/IoImageDataDevice.h"

#include "io/Align.h"
#include "io/ByteBuffer.h"
#include "io/CallGate_p.h"
#include "io/Exception.h"
#include "io/FrameGeometry.h"
#include "io/IoImageDataDeviceCopy_p.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace Zov {

namespace {

using namespace imagecopy;

const char* const kNotReadible = "IoImageDataDevice::readImage: not readible";
const char* const kNotWritable = "IoImageDataDevice::readImage: not writable";
const char* const kMultiplePlanes =
    "IoImageDataDevice::packedImageRect: not implemented for multiple plane images";

// A rectangle that the operations may size buffers from: non-empty and inside
// the frame. Devices may read an empty or negative rectangle as "the whole
// plane", which would overrun buffers sized from the rectangle.
void requireInside(const Rectangle& r, const FrameGeometry& g, const char* operation)
{
    // Each limit is compared by subtraction, so a huge width cannot overflow a sum: with a frame
    // 100 wide and x 90, a width of 20 exceeds the 10 left and is refused. The negative tests come
    // first so that the subtraction cannot grow past the frame size.
    if (r.width < 1 || r.height < 1)
        throw std::invalid_argument(std::string(operation) + ": empty rectangle");
    if (r.x < 0 || r.y < 0 || r.width > g.width - r.x || r.height > g.height - r.y)
        throw std::invalid_argument(std::string(operation) + ": rectangle outside the frame");
}

} // namespace

IoImageDataDevice::IoImageDataDevice() = default;

IoImageDataDevice::~IoImageDataDevice() = default;

// Records the mode and nothing else, so it cannot fail. Relaxed ordering suffices for the value
// itself but publishes no other data to a thread that reads it.
bool IoImageDataDevice::open(OpenMode mode)
{
    m_mode.store(mode, std::memory_order_relaxed);
    return true;
}

bool IoImageDataDevice::close()
{
    // Mode 0 stands for closed, so a second close in a row throws instead of passing silently.
    if (openMode() == 0)
        throw std::logic_error("IoImageDataDevice::close: already closed");
    m_mode.store(0, std::memory_order_relaxed);
    return true;
}

// Holds the gate across both the open and the read. It selects no plane: the one already current
// is read. A refused open leaves dst untouched, and after a successful read the device stays open.
bool IoImageDataDevice::openReadingPlane(void* dst, long dstLineSize)
{
    const CallGate::Entry call(m_calls);
    if (!open(Read))
        return false;
    readCurrentPlane(dst, dstLineSize);
    return true;
}

// True for samples of 9 to 15 bits, which leave unused high bits in a 16-bit word. The mask covers
// the used bits: 12 bits give (1 << 12) - 1 = 4095. A null mask asks only the question, and on
// false the mask is not written.
bool IoImageDataDevice::shouldFix16bitDataOverflow(unsigned short* mask) const
{
    const long bits = bitsPerComponentUsed();
    if (bits < 9 || bits > 15)
        return false;
    if (mask)
        *mask = static_cast<unsigned short>((1u << bits) - 1u);
    return true;
}

bool IoImageDataDevice::isAborted() const
{
    // The flag may be set by another thread while workers poll it; an atomic
    // load keeps that defined without asking callers for an atomic type.
    const bool* flag = abortFlag();
    return flag && __atomic_load_n(flag, __ATOMIC_RELAXED);
}

// Keeps the pointer, not the value, so the flag must outlive its use here or be replaced first.
// With a null pointer isAborted answers false.
void IoImageDataDevice::setAbortFlag(const bool* flag)
{
    const CallGate::Entry call(m_calls);
    m_abortFlag.store(flag, std::memory_order_relaxed);
}

void IoImageDataDevice::throwIfAborted() const
{
    if (isAborted())
        throw Exception::Aborted();
}

int IoImageDataDevice::propertyInt(Property key) const
{
    // Keys from Reserved to Strict index an array of atomics and need no gate. Any other key lives
    // in a map, where a lookup must not run beside an insertion, and throws if it was never set.
    if (key >= Reserved && key <= Strict)
        return m_properties[key - Reserved].load(std::memory_order_relaxed);
    const CallGate::Entry call(m_calls);
    const auto it = m_otherProperties.find(key);
    if (it == m_otherProperties.end())
        throw std::logic_error("IoImageDataDevice::propertyInt: no such property");
    return it->second;
}

void IoImageDataDevice::setPropertyInt(Property key, int value)
{
    if (key >= Reserved && key <= Strict) {
        m_properties[key - Reserved].store(value, std::memory_order_relaxed);
        return;
    }
    const CallGate::Entry call(m_calls);
    m_otherProperties[key] = value;
}

// Counts samples per pixel across the whole image: three planes of one component and one plane of
// three both give 3.
long IoImageDataDevice::channels() const
{
    return componentsPerPixel() * planes();
}

long IoImageDataDevice::bytesPerComponent() const
{
    return bytesPerComponent(bitsPerComponentStored());
}

long IoImageDataDevice::bytesPerComponent(long bits)
{
    return bytesPerComponentFor(bits);
}

long IoImageDataDevice::packedLineSize(long alignment) const
{
    return FrameGeometry::of(*this).packedLineSize(alignment);
}

long IoImageDataDevice::align(long value, long alignment)
{
    return Zov::align(value, alignment);
}

void IoImageDataDevice::packedImage(void* dst, long dstLineSize)
{
    const CallGate::Entry call(m_calls);
    if (!(openMode() & Read))
        throw std::logic_error(kNotReadible);
    const FrameGeometry g = FrameGeometry::of(*this);
    requireLineSize(dstLineSize, g.packedRowBytes, "IoImageDataDevice::packedImage");
    // A single plane already has the packed layout, so the device fills the caller's buffer
    // without a scratch copy.
    if (g.planes == 1) {
        setCurrentPlane(0);
        readCurrentPlane(dst, dstLineSize);
        return;
    }
    const SampleMover move = sampleMover(g.bytesPerComponent, kPlaneToComponent);
    const Interpretation order = interpretation();
    ByteBuffer plane(size_t(g.planeBytes), 0);
    for (long i = 0; i < g.planes; ++i) {
        selectPlane(*this, i, g);
        readCurrentPlane(plane.data(), g.planeLineSize);
        // Each brace pair is a first sample and a step. The plane's pixels lie componentsPerPixel
        // apart, while in the packed row they lie channels apart, starting at the slot the
        // interpretation assigns to this plane.
        move(plane.data(), g.planeLineSize, {0, g.componentsPerPixel}, dst, dstLineSize,
             {packedSlot(order, g, i), g.channels}, g.componentsPerPixel, g.width, g.height);
    }
}

void IoImageDataDevice::setPackedImage(const void* src, long srcLineSize)
{
    const CallGate::Entry call(m_calls);
    if (!(openMode() & Write))
        throw std::logic_error(kNotWritable);
    const FrameGeometry g = FrameGeometry::of(*this);
    requireLineSize(srcLineSize, g.packedRowBytes, "IoImageDataDevice::setPackedImage");
    if (g.planes == 1) {
        setCurrentPlane(0);
        writeCurrentPlane(src, srcLineSize);
        return;
    }
    // The reverse of packedImage: samples are gathered from the packed rows into the scratch
    // plane, which is then written.
    const SampleMover move = sampleMover(g.bytesPerComponent, kComponentToPlane);
    const Interpretation order = interpretation();
    // Zeroed so that the row padding a device may store is never stale memory.
    ByteBuffer plane(size_t(g.planeBytes), 0);
    for (long i = 0; i < g.planes; ++i) {
        selectPlane(*this, i, g);
        move(src, srcLineSize, {packedSlot(order, g, i), g.channels}, plane.data(), g.planeLineSize,
             {0, g.componentsPerPixel}, g.componentsPerPixel, g.width, g.height);
        writeCurrentPlane(plane.data(), g.planeLineSize);
    }
}

void IoImageDataDevice::planarImage(void* dst, long dstLineSize)
{
    const CallGate::Entry call(m_calls);
    if (!(openMode() & Read))
        throw std::logic_error(kNotReadible);
    const FrameGeometry g = FrameGeometry::of(*this);
    requireLineSize(dstLineSize, checkedMul(g.width, g.bytesPerComponent, "planar row size"),
                    "IoImageDataDevice::planarImage");
    const long blockBytes = checkedMul(g.height, dstLineSize, "planar block size");
    // The product is dropped; it is computed for its overflow check, which covers the block
    // offsets formed below.
    checkedMul(blockBytes, g.channels, "planar image size");
    char* const out = static_cast<char*>(dst);
    if (g.componentsPerPixel == 1) {
        for (long i = 0; i < g.planes; ++i) {
            selectPlane(*this, i, g);
            readCurrentPlane(out + i * blockBytes, dstLineSize);
        }
        return;
    }
    const SampleMover move = sampleMover(g.bytesPerComponent, kComponentToPlane);
    ByteBuffer plane(size_t(g.planeBytes), 0);
    for (long i = 0; i < g.planes; ++i) {
        selectPlane(*this, i, g);
        readCurrentPlane(plane.data(), g.planeLineSize);
        // Every component gets a block of its own, numbered plane by plane: with 3 components per
        // pixel, component 2 of plane 1 goes to block 1 * 3 + 2 = 5.
        for (long k = 0; k < g.componentsPerPixel; ++k)
            move(plane.data(), g.planeLineSize, {k, g.componentsPerPixel},
                 out + (i * g.componentsPerPixel + k) * blockBytes, dstLineSize, {0, 1}, 1, g.width,
                 g.height);
    }
}

void IoImageDataDevice::packedImageToFloat(float* dst, long dstLineSize)
{
    const CallGate::Entry call(m_calls);
    if (!(openMode() & Read))
        throw std::logic_error(kNotReadible);
    const FrameGeometry g = FrameGeometry::of(*this);
    if (dataFormat() == Float) {
        // Float samples are copied as they are; only 32-bit ones are floats
        // of the width asked for.
        if (g.bitsStored != 32)
            throw std::logic_error("IoImageDataDevice::packedImageToFloat: unsupported float sample size");
        // packedImage enters the gate again while this call holds it, so the gate has to admit
        // nested entry.
        packedImage(dst, dstLineSize);
        return;
    }
    // A float takes 4 bytes whatever the stored sample size: 100 pixels of 3 channels need rows of
    // at least 1200 bytes.
    requireLineSize(dstLineSize, checkedMul(checkedMul(g.width, 4, "float row size"), g.channels, "float row size"),
                    "IoImageDataDevice::packedImageToFloat");
    const SampleMover convert = floatConverter(g.bytesPerComponent);
    const Interpretation order = interpretation();
    ByteBuffer plane(size_t(g.planeBytes), 0);
    for (long i = 0; i < g.planes; ++i) {
        selectPlane(*this, i, g);
        readCurrentPlane(plane.data(), g.planeLineSize);
        convert(plane.data(), g.planeLineSize, {0, g.componentsPerPixel}, dst, dstLineSize,
                {packedSlot(order, g, i), g.channels}, g.componentsPerPixel, g.width, g.height);
    }
}

void IoImageDataDevice::packedImageRect(void* dst, long dstLineSize, const Rectangle& rect)
{
    const CallGate::Entry call(m_calls);
    if (!(openMode() & Read))
        throw std::logic_error(kNotReadible);
    const FrameGeometry g = FrameGeometry::of(*this);
    if (g.planes > 1)
        throw std::logic_error(kMultiplePlanes);
    // Must precede the line size check: the multiplication there is unchecked and relies on the
    // width being no larger than the frame's.
    requireInside(rect, g, "IoImageDataDevice::packedImageRect");
    requireLineSize(dstLineSize, rect.width * g.pixelBytes, "IoImageDataDevice::packedImageRect");
    setCurrentPlane(0);
    readCurrentPlaneRect(dst, dstLineSize, rect);
}

void IoImageDataDevice::packedImageRectToFloat(float* dst, long dstLineSize, const Rectangle& rect)
{
    const CallGate::Entry call(m_calls);
    if (!(openMode() & Read))
        throw std::logic_error(kNotReadible);
    const FrameGeometry g = FrameGeometry::of(*this);
    if (dataFormat() == Float) {
        if (g.bitsStored != 32)
            throw std::logic_error(
                "IoImageDataDevice::packedImageRectToFloat: unsupported float sample size");
        // Leaves the plane count, rectangle and line size checks to packedImageRect.
        packedImageRect(dst, dstLineSize, rect);
        return;
    }
    if (g.planes > 1)
        throw std::logic_error(kMultiplePlanes);
    requireInside(rect, g, "IoImageDataDevice::packedImageRectToFloat");
    requireLineSize(dstLineSize, checkedMul(rect.width * g.componentsPerPixel, 4, "float row size"),
                    "IoImageDataDevice::packedImageRectToFloat");
    const SampleMover convert = floatConverter(g.bytesPerComponent);
    // The scratch rows are sized for the rectangle's width, not the frame's, and the same line
    // size is given to the device and the converter.
    const long lineSize = g.planeLineSizeFor(rect.width);
    ByteBuffer plane(size_t(lineSize * rect.height), 0);
    setCurrentPlane(0);
    readCurrentPlaneRect(plane.data(), lineSize, rect);
    // With one plane, componentsPerPixel equals the channel count, so it serves as the step on
    // both sides.
    convert(plane.data(), lineSize, {0, g.componentsPerPixel}, dst, dstLineSize,
            {0, g.componentsPerPixel}, g.componentsPerPixel, rect.width, rect.height);
}

} // namespace Zov
