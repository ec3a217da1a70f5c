#pragma once

// Sample copies shared by the packing, downsampling and pixel-list reads of
// IoImageDataDevice. Every routine is a template on the sample width (and,
// for whole pixels, on the component count), and an operation picks its
// instance once before it loops, so no per-pixel loop branches on the pixel
// format or calls through a pointer.
//
// Samples move through memcpy so that no buffer has to be aligned to its
// sample size; with a fixed size the compiler turns each into one move.

#include "io/CheckedArithmetic.h"
#include "io/FrameGeometry.h"
#include "io/IoImageDataDevice.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Zov {
namespace imagecopy {

constexpr const char* kPlaneToComponent = "copyPlaneToComponent: unsupported bitdepth for conversion";
constexpr const char* kComponentToPlane = "copyComponentToPlane: unsupported bitdepth for conversion";

// Where one pixel's samples sit in a row: the index of its first sample and
// the step between pixels, both in samples.
struct Lane
{
    long first;
    long step;
};

// Row y of a buffer starts at y * lineSize bytes rounded down to a whole
// number of samples.
template <typename S>
inline const char* rowStart(const void* base, long lineSize, long y)
{
    return static_cast<const char*>(base) + (y * lineSize / long(sizeof(S))) * long(sizeof(S));
}
template <typename S>
inline char* rowStart(void* base, long lineSize, long y)
{
    return static_cast<char*>(base) + (y * lineSize / long(sizeof(S))) * long(sizeof(S));
}

// Moves `group` consecutive samples of every pixel from one lane to another.
template <typename S>
void moveSamples(const void* src, long srcLineSize, Lane from, void* dst, long dstLineSize, Lane to,
                 long group, long width, long height)
{
    if (width <= 0 || height <= 0)
        return;
    constexpr long size = long(sizeof(S));
    const long span = group * size;
    const long srcStep = from.step * size;
    const long dstStep = to.step * size;
    for (long y = 0; y < height; ++y) {
        const char* s = rowStart<S>(src, srcLineSize, y) + from.first * size;
        char* d = rowStart<S>(dst, dstLineSize, y) + to.first * size;
        if (srcStep == span && dstStep == span)
            std::memcpy(d, s, size_t(width * span));
        else if (group == 1)
            for (long x = 0; x < width; ++x)
                std::memcpy(d + x * dstStep, s + x * srcStep, size_t(size));
        else
            for (long x = 0; x < width; ++x)
                std::memcpy(d + x * dstStep, s + x * srcStep, size_t(span));
    }
}

// As moveSamples, each unsigned sample converted to the nearest float (a
// 32-bit value is rounded once, by the conversion itself).
template <typename S>
void samplesToFloat(const void* src, long srcLineSize, Lane from, void* dst, long dstLineSize, Lane to,
                    long group, long width, long height)
{
    if (width <= 0 || height <= 0)
        return;
    for (long y = 0; y < height; ++y) {
        const char* s = rowStart<S>(src, srcLineSize, y);
        char* d = rowStart<float>(dst, dstLineSize, y);
        for (long x = 0; x < width; ++x) {
            for (long k = 0; k < group; ++k) {
                S value;
                std::memcpy(&value, s + (from.first + x * from.step + k) * long(sizeof(S)), sizeof(S));
                const float f = float(value);
                std::memcpy(d + (to.first + x * to.step + k) * long(sizeof(float)), &f, sizeof(float));
            }
        }
    }
}

using SampleMover = void (*)(const void*, long, Lane, void*, long, Lane, long, long, long);

// The instance for a sample width in bytes. Samples wider than 32 bits are
// refused with the message given.
inline SampleMover sampleMover(long bytes, const char* message)
{
    switch (bytes) {
    case 1: return moveSamples<uint8_t>;
    case 2: return moveSamples<uint16_t>;
    case 4: return moveSamples<uint32_t>;
    default: throw std::logic_error(message);
    }
}

inline SampleMover floatConverter(long bytes)
{
    switch (bytes) {
    case 1: return samplesToFloat<uint8_t>;
    case 2: return samplesToFloat<uint16_t>;
    case 4: return samplesToFloat<uint32_t>;
    default: throw std::logic_error(kPlaneToComponent);
    }
}

// The first slot of plane i in a packed pixel. The reversed order of Rgb and
// Rgba (B, G, R from R, G, B planes) only makes sense for exactly 3 or 4
// one-component planes; applied to any other count it would index before or
// past the pixel, so every other layout packs the planes in order, each
// keeping its components together.
inline long packedSlot(IoImageDataDevice::Interpretation interpretation, const FrameGeometry& g, long plane)
{
    const bool reversed = g.componentsPerPixel == 1 &&
                          ((interpretation == IoImageDataDevice::Rgb && g.planes == 3) ||
                           (interpretation == IoImageDataDevice::Rgba && g.planes == 4));
    return reversed ? g.planes - 1 - plane : plane * g.componentsPerPixel;
}

inline void requireLineSize(long lineSize, long rowBytes, const char* operation)
{
    if (lineSize < rowBytes)
        throw std::invalid_argument(std::string(operation) + ": line size too small");
}

// Strip and tile sizes come from the file, not from the frame geometry that
// was validated, so a strip or tile buffer is bounded separately: a well-formed
// frame never needs one larger than twice its plane (a tile row over a ragged
// right edge), and the floor keeps small frames with large tiles readable.
// Anything larger is a bad file, refused before the allocation.
constexpr long kScratchFloor = 64L << 20;

inline size_t scratchBytes(long rows, long lineSize, const FrameGeometry& g, const char* operation)
{
    long bytes = 0;
    const long twoPlanes = g.planeBytes > (__LONG_MAX__ / 2) ? __LONG_MAX__ : 2 * g.planeBytes;
    const long limit = twoPlanes > kScratchFloor ? twoPlanes : kScratchFloor;
    if (rows < 0 || lineSize < 0 || mulOverflows(rows, lineSize, &bytes) || bytes > limit)
        throw std::runtime_error(std::string(operation) + ": strip or tile too large for the frame");
    return size_t(bytes);
}

// --- whole pixels ------------------------------------------------------------
//
// C is the component count, 0 for "any, given at run time"; pixels of 1, 2 and
// 3 components (grey, grey + alpha, RGB) get loops of their own. Masked ANDs
// every sample with the mask: the significant bits of a 9..15-bit sample in
// 16, whose stored plane may carry garbage above them.

template <typename S, long C, bool Masked>
inline void copyPixel(char* dst, const char* src, long components, S mask)
{
    if constexpr (!Masked) {
        std::memcpy(dst, src, sizeof(S) * size_t(C > 0 ? C : components));
    } else {
        const long n = C > 0 ? C : components;
        for (long k = 0; k < n; ++k) {
            S v;
            std::memcpy(&v, src + k * long(sizeof(S)), sizeof(S));
            v = S(v & mask);
            std::memcpy(dst + k * long(sizeof(S)), &v, sizeof(S));
        }
    }
}

// One output row of a downsampled read: pixel j comes from srcRow +
// offsets[j] (a byte offset), pixels P bytes apart in dst.
using LineScaler = void (*)(char* dst, const char* srcRow, const long* offsets, long count,
                            long components, uint16_t mask);

template <typename S, long C, bool Masked>
void scaleLine(char* dst, const char* srcRow, const long* offsets, long count, long components,
               uint16_t mask)
{
    const long pixel = (C > 0 ? C : components) * long(sizeof(S));
    const S m = S(mask);
    for (long j = 0; j < count; ++j)
        copyPixel<S, C, Masked>(dst + j * pixel, srcRow + offsets[j], components, m);
}

template <typename S, bool Masked>
LineScaler lineScalerFor(long components)
{
    switch (components) {
    case 1: return scaleLine<S, 1, Masked>;
    case 2: return scaleLine<S, 2, Masked>;
    case 3: return scaleLine<S, 3, Masked>;
    default: return scaleLine<S, 0, Masked>;
    }
}

// The instance for a sample width in bytes (1, 2, 4 or 8: validated frame
// geometry gives no other); the mask applies to 16-bit samples only.
inline LineScaler lineScaler(long bytes, long components, bool masked)
{
    switch (bytes) {
    case 1: return lineScalerFor<uint8_t, false>(components);
    case 2:
        return masked ? lineScalerFor<uint16_t, true>(components)
                      : lineScalerFor<uint16_t, false>(components);
    case 4: return lineScalerFor<uint32_t, false>(components);
    case 8: return lineScalerFor<uint64_t, false>(components);
    default: throw std::logic_error("IoImageDataDevice: unsupported sample size");
    }
}

} // namespace imagecopy
} // namespace Zov
