// The pixel-list reads of IoImageDataDevice: the samples at a caller's list
// of points, for values under markers or along a profile.

#include "io/IoImageDataDevice.h"

#include "io/ByteBuffer.h"
#include "io/CallGate_p.h"
#include "io/CheckedArithmetic.h"
#include "io/Exception.h"
#include "io/FrameGeometry.h"
#include "io/IoImageDataDeviceCopy_p.h"
#include "io/ParallelFor.h"
#include "io/Tuning_p.h"
#include "io/WorkerCount_p.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zov {

namespace {

using namespace imagecopy;

const char* const kReadOp = "IoImageDataDevice::readCurrentPixels";
const char* const kSizeTooSmall = "IoImageDataDevice::readCurrentPixels: size too small";

// One point in visiting order: where its samples go (its place in the
// caller's list) and where they come from.
struct Visit
{
    long index;
    long x;
    long y;
};

// Points sorted by row, then column, so that consecutive points share strips
// and tiles; of equal points the later one comes first.
std::vector<Visit> visitingOrder(const std::vector<IoImageDataDevice::Coordinates>& points)
{
    std::vector<Visit> order(points.size());
    for (size_t k = 0; k < points.size(); ++k)
        order[k] = {long(k), long(points[k].x), long(points[k].y)};
    std::sort(order.begin(), order.end(), [](const Visit& a, const Visit& b) {
        if (a.y != b.y)
            return a.y < b.y;
        if (a.x != b.x)
            return a.x < b.x;
        return a.index > b.index;
    });
    return order;
}

// Copies the pixels of `count` visits from a plane (or a strip or tile
// buffer) to their slots in dst; with a device given, its abort flag is
// tested before each.
using PointGatherer = void (*)(char* dst, const char* plane, long lineSize, const Visit* visits,
                               long count, long components, const IoImageDataDevice* abortable);

template <typename S, long C>
void gatherPoints(char* dst, const char* plane, long lineSize, const Visit* visits, long count,
                  long components, const IoImageDataDevice* abortable)
{
    const long pixel = (C > 0 ? C : components) * long(sizeof(S));
    for (long k = 0; k < count; ++k) {
        if (abortable)
            abortable->throwIfAborted();
        const Visit& v = visits[k];
        copyPixel<S, C, false>(dst + v.index * pixel, plane + v.y * lineSize + v.x * pixel, components, S(0));
    }
}

template <typename S>
PointGatherer pointGathererFor(long components)
{
    switch (components) {
    case 1: return gatherPoints<S, 1>;
    case 2: return gatherPoints<S, 2>;
    case 3: return gatherPoints<S, 3>;
    default: return gatherPoints<S, 0>;
    }
}

PointGatherer pointGatherer(long bytes, long components)
{
    switch (bytes) {
    case 1: return pointGathererFor<uint8_t>(components);
    case 2: return pointGathererFor<uint16_t>(components);
    case 4: return pointGathererFor<uint32_t>(components);
    case 8: return pointGathererFor<uint64_t>(components);
    default: throw std::logic_error("IoImageDataDevice: unsupported sample size");
    }
}

void requireReadable(int mode, const char* operation)
{
    if (!(mode & IoImageDataDevice::Read))
        throw std::logic_error(std::string(operation) + ": not readible");
}

// The bytes `count` points of `sampleBytes` each need; an overflow needs more
// than any buffer holds.
void requireRoom(size_t count, long sampleBytes, long dstSize)
{
    long need = 0;
    if (count > size_t(__LONG_MAX__) || mulOverflows(long(count), sampleBytes, &need) ||
        need > std::max(dstSize, 0L))
        throw std::invalid_argument(kSizeTooSmall);
}

} // namespace

void IoImageDataDevice::readCurrentPixels(const std::vector<Coordinates>& points, void* dst, long dstSize)
{
    const CallGate::Entry call(m_calls);
    requireReadable(openMode(), kReadOp);
    const FrameGeometry g = FrameGeometry::of(*this);
    requireRoom(points.size(), g.pixelBytes, dstSize);
    // A point outside the frame would read outside the plane or the strip
    // and tile buffers.
    for (const Coordinates& p : points)
        if (p.x < 0 || p.y < 0 || p.x >= g.width || p.y >= g.height)
            throw std::invalid_argument(std::string(kReadOp) + ": point outside the frame");
    const int threads = propertyInt(ThreadCount);
    if (points.empty())
        return;

    const long n = long(points.size());
    const long P = g.pixelBytes;
    const long L = g.planeLineSize;
    const std::vector<Visit> order = visitingOrder(points);
    char* const out = static_cast<char*>(dst);

    const auto fromPlane = [&](const char* plane) {
        const PointGatherer gather = pointGatherer(g.bytesPerComponent, g.componentsPerPixel);
        const long blocks = (n + tuning::kPointsPerBlock - 1) / tuning::kPointsPerBlock;
        ParallelFor<long>(
            0, blocks,
            [&](long b) {
                const long first = b * tuning::kPointsPerBlock;
                gather(out, plane, L, order.data() + first, std::min(tuning::kPointsPerBlock, n - first),
                       g.componentsPerPixel, this);
            },
            detail::rowThreads(n * P, threads));
    };

    if (const void* mapped = memoryMappedPlane()) {
        fromPlane(static_cast<const char*>(mapped));
        return;
    }

    // One point at a time from a strip or tile buffer; the device's slots
    // are called per point anyway, so one more indirect call is no loss.
    const PointGatherer gather = pointGatherer(g.bytesPerComponent, g.componentsPerPixel);
    long rowsPerStrip = 0;
    if (isStriped(&rowsPerStrip)) {
        if (rowsPerStrip < 1)
            throw std::runtime_error(std::string(kReadOp) + ": invalid strip size");
        ByteBuffer strip(scratchBytes(std::min(rowsPerStrip, g.height), L, g, kReadOp), 0);
        bool haveStrip = false;
        long stripRead = 0;
        for (const Visit& v : order) {
            setCurrentStrip(v.y);
            if (!haveStrip || currentStrip() != stripRead) {
                readCurrentStrip(strip.data(), L);
                stripRead = currentStrip();
                haveStrip = true;
            }
            const Visit inStrip{v.index, v.x, v.y % rowsPerStrip};
            gather(out, strip.data(), L, &inStrip, 1, g.componentsPerPixel, nullptr);
            // Here the flag is tested after each point, before the next.
            throwIfAborted();
        }
        return;
    }

    long tileWidth = 0;
    long tileHeight = 0;
    if (isTiled(&tileWidth, &tileHeight)) {
        if (tileWidth < 1 || tileHeight < 1)
            throw std::runtime_error(std::string(kReadOp) + ": invalid tile size");
        const long tileLine = checkedAlign(checkedMul(tileWidth, P, "tile row size"), g.lineAlignment,
                                           "tile line size");
        ByteBuffer tile(scratchBytes(tileHeight, tileLine, g, kReadOp), 0);
        bool haveTile = false;
        long tileXRead = 0;
        long tileYRead = 0;
        for (const Visit& v : order) {
            throwIfAborted();
            setCurrentTile(v.x, v.y);
            if (!haveTile || currentTileX() != tileXRead || currentTileY() != tileYRead) {
                readCurrentTile(tile.data(), tileLine);
                tileXRead = currentTileX();
                tileYRead = currentTileY();
                haveTile = true;
            }
            const Visit inTile{v.index, v.x % tileWidth, v.y % tileHeight};
            gather(out, tile.data(), tileLine, &inTile, 1, g.componentsPerPixel, nullptr);
        }
        return;
    }

    // Neither in memory nor in strips or tiles: the plane is read once
    // rather than leaving dst as it was and reporting success.
    throwIfAborted();
    ByteBuffer plane(size_t(g.planeBytes), 0);
    readCurrentPlane(plane.data(), L);
    fromPlane(plane.data());
}

void IoImageDataDevice::packedPixels(const std::vector<Coordinates>& points, void* dst, long dstSize)
{
    const CallGate::Entry call(m_calls);
    requireReadable(openMode(), "IoImageDataDevice::packedPixels");
    const FrameGeometry g = FrameGeometry::of(*this);
    if (g.planes == 1) {
        setCurrentPlane(0);
        readCurrentPixels(points, dst, dstSize);
        return;
    }
    // Every plane's samples land in dst, not one plane's share.
    requireRoom(points.size(), g.bytesPerComponent * g.channels, dstSize);
    const SampleMover move = sampleMover(g.bytesPerComponent, kPlaneToComponent);
    const Interpretation order = interpretation();
    const long n = long(points.size());
    const long share = n * g.pixelBytes;
    ByteBuffer temporary(size_t(share), 0);
    for (long i = 0; i < g.planes; ++i) {
        selectPlane(*this, i, g);
        readCurrentPixels(points, temporary.data(), share);
        // The points as one row of n pixels.
        move(temporary.data(), share, {0, g.componentsPerPixel}, dst, dstSize,
             {packedSlot(order, g, i), g.channels}, g.componentsPerPixel, n, 1);
    }
}

void IoImageDataDevice::planarPixels(const std::vector<Coordinates>& points, void* dst, long dstSize)
{
    const CallGate::Entry call(m_calls);
    requireReadable(openMode(), "IoImageDataDevice::planarPixels");
    const FrameGeometry g = FrameGeometry::of(*this);
    requireRoom(points.size(), g.bytesPerComponent * g.channels, dstSize);
    const long n = long(points.size());
    const long blockBytes = n * g.bytesPerComponent;
    char* const out = static_cast<char*>(dst);
    if (g.componentsPerPixel == 1) {
        for (long i = 0; i < g.planes; ++i) {
            selectPlane(*this, i, g);
            readCurrentPixels(points, out + i * blockBytes, dstSize - i * blockBytes);
        }
        return;
    }
    const SampleMover move = sampleMover(g.bytesPerComponent, kComponentToPlane);
    const long share = n * g.pixelBytes;
    ByteBuffer temporary(size_t(share), 0);
    for (long i = 0; i < g.planes; ++i) {
        selectPlane(*this, i, g);
        readCurrentPixels(points, temporary.data(), share);
        for (long k = 0; k < g.componentsPerPixel; ++k)
            move(temporary.data(), share, {k, g.componentsPerPixel},
                 out + (i * g.componentsPerPixel + k) * blockBytes, blockBytes, {0, 1}, 1, n, 1);
    }
}

} // namespace Zov
