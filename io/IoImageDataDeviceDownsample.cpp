// The downsampled reads of IoImageDataDevice: a rectangle of the frame seen
// at a reduced size, one source pixel per output pixel.

#include "io/IoImageDataDevice.h"

#include "io/ByteBuffer.h"
#include "io/CallGate_p.h"
#include "io/CheckedArithmetic.h"
#include "io/Exception.h"
#include "io/FrameGeometry.h"
#include "io/IoImageDataDeviceCopy_p.h"
#include "io/ParallelFor.h"
#include "io/WorkerCount_p.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zov {

namespace {

using namespace imagecopy;

const char* const kReadOp = "IoImageDataDevice::readCurrentDownsampledRect";

// The frame scaled to dstWidth x dstHeight and the rectangle read of it.
// Each output pixel samples the middle of its step: the second terms are
// the half steps.
struct DownsampleView
{
    long width;     // source frame
    long height;
    long dstWidth;  // the reduced view
    long dstHeight;
    long x;         // the rectangle of the view
    long y;
    long w;
    long h;
    long halfX;
    long halfY;

    // Refuses what would divide by zero, sample outside the frame or write
    // past the rectangle. Sums are never formed, so huge arguments cannot
    // wrap into range.
    static DownsampleView checked(const FrameGeometry& g, long dstWidth, long dstHeight, long x, long y,
                                  long w, long h)
    {
        if (dstWidth < 1 || dstHeight < 1 || x < 0 || y < 0 || w < 0 || h < 0 || g.width < dstWidth ||
            g.height < dstHeight || w > dstWidth - x || h > dstHeight - y)
            throw std::invalid_argument(std::string(kReadOp) + ": wrong dst size");
        return {g.width, g.height, dstWidth, dstHeight, x, y, w, h,
                (g.width / dstWidth) / 2, (g.height / dstHeight) / 2};
    }

    // Source column of output column j and source row of output row i. The
    // products can exceed a long for tall or wide frames; the quotients
    // cannot, and stay below width and height since the view is no larger
    // than the frame.
    long column(long j) const
    {
        return mulDiv(width, x + j, dstWidth) + halfX;
    }
    long row(long i) const
    {
        return mulDiv(height, y + i, dstHeight) + halfY;
    }

    std::vector<long> columns() const
    {
        std::vector<long> c(static_cast<size_t>(w));
        for (long j = 0; j < w; ++j)
            c[size_t(j)] = column(j);
        return c;
    }
};

// Byte offsets of the sampled pixels within a source row whose first pixel
// is at column `origin`.
std::vector<long> pixelOffsets(const std::vector<long>& columns, long origin, long pixelBytes)
{
    std::vector<long> offsets(columns.size());
    for (size_t j = 0; j < columns.size(); ++j)
        offsets[j] = (columns[j] - origin) * pixelBytes;
    return offsets;
}

void requireReadable(int mode, const char* operation)
{
    if (!(mode & IoImageDataDevice::Read))
        throw std::logic_error(std::string(operation) + ": not readible");
}

} // namespace

void IoImageDataDevice::readCurrentDownsampledRect(long dstWidth, long dstHeight, long x, long y, long w,
                                                   long h, void* dst, long dstLineSize)
{
    const CallGate::Entry call(m_calls);
    requireReadable(openMode(), kReadOp);
    const FrameGeometry g = FrameGeometry::of(*this);
    const DownsampleView view = DownsampleView::checked(g, dstWidth, dstHeight, x, y, w, h);
    requireLineSize(dstLineSize, w * g.pixelBytes, kReadOp);
    const int threads = propertyInt(ThreadCount);
    if (w == 0 || h == 0)
        return;

    const long P = g.pixelBytes;
    const long L = g.planeLineSize;
    const std::vector<long> columns = view.columns();
    char* const out = static_cast<char*>(dst);

    // Rows from a whole plane in memory, on workers when the read is large.
    const auto fromPlane = [&](const char* plane, uint16_t mask) {
        const LineScaler scale = lineScaler(g.bytesPerComponent, g.componentsPerPixel, mask != 0);
        const std::vector<long> offsets = pixelOffsets(columns, 0, P);
        ParallelFor<long>(
            0, h,
            [&](long i) {
                throwIfAborted();
                scale(out + i * dstLineSize, plane + view.row(i) * L, offsets.data(), w,
                      g.componentsPerPixel, mask);
            },
            // w * P <= a plane row and h <= height(): no overflow.
            detail::rowThreads(w * P * h, threads));
    };

    if (const void* mapped = memoryMappedPlane()) {
        // The exposed plane holds the samples as stored; devices that read
        // into a buffer clear the bits above the used ones, so this path
        // must too.
        unsigned short mask = 0;
        if (g.bytesPerComponent != 2 || !shouldFix16bitDataOverflow(&mask))
            mask = 0;
        fromPlane(static_cast<const char*>(mapped), mask);
        return;
    }

    const LineScaler scale = lineScaler(g.bytesPerComponent, g.componentsPerPixel, false);
    long rowsPerStrip = 0;
    if (isStriped(&rowsPerStrip)) {
        if (rowsPerStrip < 1)
            throw std::runtime_error(std::string(kReadOp) + ": invalid strip size");
        // A strip never holds more rows than the frame, whatever the file
        // says its strips are.
        ByteBuffer strip(scratchBytes(std::min(rowsPerStrip, g.height), L, g, kReadOp), 0);
        const std::vector<long> offsets = pixelOffsets(columns, 0, P);
        bool haveStrip = false;
        long stripRead = 0;
        for (long i = 0; i < h; ++i) {
            throwIfAborted();
            const long r = view.row(i);
            setCurrentStrip(r);
            if (!haveStrip || currentStrip() != stripRead) {
                readCurrentStrip(strip.data(), L);
                stripRead = currentStrip();
                haveStrip = true;
            }
            scale(out + i * dstLineSize, strip.data() + (r % rowsPerStrip) * L, offsets.data(), w,
                  g.componentsPerPixel, 0);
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
        if (g.width / dstWidth > tileWidth && g.height / dstHeight > tileHeight) {
            // Every step is wider and taller than a tile, so no two output
            // pixels share one: read each pixel's own tile rather than whole
            // rows of tiles of which one pixel each would be used.
            ByteBuffer tile(scratchBytes(tileHeight, tileLine, g, kReadOp), 0);
            std::vector<long> offsets(columns.size());
            for (size_t j = 0; j < columns.size(); ++j)
                offsets[j] = (columns[j] % tileWidth) * P;
            for (long i = 0; i < h; ++i) {
                throwIfAborted();
                const long r = view.row(i);
                const char* tileRow = tile.data() + (r % tileHeight) * tileLine;
                char* outRow = out + i * dstLineSize;
                for (long j = 0; j < w; ++j) {
                    setCurrentTile(columns[size_t(j)], r);
                    readCurrentTile(tile.data(), tileLine);
                    scale(outRow + j * P, tileRow, &offsets[size_t(j)], 1, g.componentsPerPixel, 0);
                }
            }
            return;
        }
        // One row of the tiles the rectangle's columns fall into, read when
        // the output moves into the next tile row. The last tile may reach
        // past the frame's right edge.
        const long x0 = (columns.front() / tileWidth) * tileWidth;
        const long x1 = checkedMul(columns.back() / tileWidth + 1, tileWidth, "tile row width");
        const long rowLine = checkedMul(x1 - x0, P, "tile row size");
        ByteBuffer tiles(scratchBytes(tileHeight, rowLine, g, kReadOp), 0);
        const std::vector<long> offsets = pixelOffsets(columns, x0, P);
        bool haveRow = false;
        long tileRowRead = 0;
        for (long i = 0; i < h; ++i) {
            throwIfAborted();
            const long r = view.row(i);
            setCurrentTile(x0, r);
            const long tileY = currentTileY();
            if (!haveRow || tileY != tileRowRead) {
                for (long tx = x0; tx < x1; tx += tileWidth) {
                    setCurrentTile(tx, r);
                    readCurrentTile(tiles.data() + (tx - x0) * P, rowLine);
                }
                tileRowRead = tileY;
                haveRow = true;
            }
            scale(out + i * dstLineSize, tiles.data() + (r % tileHeight) * rowLine, offsets.data(), w,
                  g.componentsPerPixel, 0);
        }
        return;
    }

    // Neither in memory nor in strips or tiles: the plane is read once, as
    // the device delivers it, rather than leaving the caller's buffer as it
    // was and reporting success.
    throwIfAborted();
    ByteBuffer plane(size_t(g.planeBytes), 0);
    readCurrentPlane(plane.data(), L);
    fromPlane(plane.data(), 0);
}

void IoImageDataDevice::packedDownsampledRect(long dstWidth, long dstHeight, long x, long y, long w, long h,
                                              void* dst, long dstLineSize)
{
    const CallGate::Entry call(m_calls);
    static const char* const op = "IoImageDataDevice::packedDownsampledRect";
    requireReadable(openMode(), op);
    const FrameGeometry g = FrameGeometry::of(*this);
    if (g.planes == 1) {
        setCurrentPlane(0);
        readCurrentDownsampledRect(dstWidth, dstHeight, x, y, w, h, dst, dstLineSize);
        return;
    }
    // Checked here too, so that a bad request is refused before the
    // temporary is sized from it.
    DownsampleView::checked(g, dstWidth, dstHeight, x, y, w, h);
    requireLineSize(dstLineSize, w * g.bytesPerComponent * g.channels, op);
    const SampleMover move = sampleMover(g.bytesPerComponent, kPlaneToComponent);
    const Interpretation order = interpretation();
    // Rows of exactly w pixels: w <= width() and h <= height(), so the
    // temporary is never larger than one plane.
    const long lineSize = w * g.pixelBytes;
    ByteBuffer temporary(size_t(lineSize * h), 0);
    for (long i = 0; i < g.planes; ++i) {
        selectPlane(*this, i, g);
        readCurrentDownsampledRect(dstWidth, dstHeight, x, y, w, h, temporary.data(), lineSize);
        move(temporary.data(), lineSize, {0, g.componentsPerPixel}, dst, dstLineSize,
             {packedSlot(order, g, i), g.channels}, g.componentsPerPixel, w, h);
    }
}

void IoImageDataDevice::planarDownsampledRect(long dstWidth, long dstHeight, long x, long y, long w, long h,
                                              void* dst, long dstLineSize)
{
    const CallGate::Entry call(m_calls);
    static const char* const op = "IoImageDataDevice::planarDownsampledRect";
    requireReadable(openMode(), op);
    const FrameGeometry g = FrameGeometry::of(*this);
    DownsampleView::checked(g, dstWidth, dstHeight, x, y, w, h);
    requireLineSize(dstLineSize, w * g.bytesPerComponent, op);
    // Blocks sit a whole frame's rows apart, as planarImage lays them out, so
    // that a caller can reuse one buffer for both.
    const long blockBytes = checkedMul(g.height, dstLineSize, "planar block size");
    checkedMul(blockBytes, g.channels, "planar image size");
    char* const out = static_cast<char*>(dst);
    if (g.componentsPerPixel == 1) {
        for (long i = 0; i < g.planes; ++i) {
            selectPlane(*this, i, g);
            readCurrentDownsampledRect(dstWidth, dstHeight, x, y, w, h, out + i * blockBytes, dstLineSize);
        }
        return;
    }
    const SampleMover move = sampleMover(g.bytesPerComponent, kComponentToPlane);
    const long lineSize = w * g.pixelBytes;
    ByteBuffer temporary(size_t(lineSize * h), 0);
    for (long i = 0; i < g.planes; ++i) {
        selectPlane(*this, i, g);
        readCurrentDownsampledRect(dstWidth, dstHeight, x, y, w, h, temporary.data(), lineSize);
        for (long k = 0; k < g.componentsPerPixel; ++k)
            move(temporary.data(), lineSize, {k, g.componentsPerPixel},
                 out + (i * g.componentsPerPixel + k) * blockBytes, dstLineSize, {0, 1}, 1, w, h);
    }
}

} // namespace Zov
