/*
 * Appends new frame chunks and moves rows between a plane in memory and a caller's buffer.
 * copyPlaneRows works out both addresses of a row and leaves the bytes to copyRow, which
 * maskInPlace also runs over a single buffer. No state is kept between calls.
 */
#include "qv5/Qv5FramePath.h"

#include "io/IoImageDataDevice.h"
#include "io/ParallelFor.h"
#include "io/WorkerCount_p.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5Format.h"

#include <cstring>

#include <sys/uio.h>

namespace Zov {

namespace {

constexpr char kPrefixZeros[Qv5Format::kFramePrefixSize] = {};

} // namespace

long appendFrameChunk(const Qv5FrameSetup& setup, const char* plane)
{
    // Written here, so its header need not be read back: the container
    // tells where the data starts.
    const ::iovec parts[2] = {{const_cast<char*>(kPrefixZeros), sizeof kPrefixZeros},
                              {const_cast<char*>(plane), setup.planeBytes()}};
    auto& container = setup.chunks;
    // With a plane, the two parts carry prefix and rows; without one, no parts are passed and the
    // length covers both.
    const long dataStart = plane ? container.appendChunk(setup.chunkName, parts, 2, 0)
                                 : container.appendChunk(setup.chunkName, nullptr, 0,
                                                         Qv5Format::kFramePrefixSize + setup.planeBytes());
    return dataStart + long(Qv5Format::kFramePrefixSize);
}

void copyRow(char* dst, const char* src, size_t n, bool masked, uint16_t mask)
{
    if (!masked) {
        std::memcpy(dst, src, n);
        return;
    }
    const size_t words = n / 2;
    for (size_t i = 0; i < words; ++i) {
        uint16_t v;
        // Going through a local needs no 2-byte alignment and lets dst equal src. With mask
        // 0x0FFF, 0xF123 becomes 0x0123.
        std::memcpy(&v, src + 2 * i, 2);
        v = uint16_t(v & mask);
        std::memcpy(dst + 2 * i, &v, 2);
    }
}

void Qv5FrameSetup::maskInPlace(char* bytes, size_t n) const
{
    // Unmasked, copyRow would call memcpy on overlapping memory, which is undefined, so the test
    // stays here.
    if (masked)
        copyRow(bytes, bytes, n, true, mask);
}

void copyPlaneRows(const Qv5FrameSetup& setup, char* plane, const Qv5FrameRows& rows, char* caller, long lineSize,
                   bool toPlane)
{
    if (rows.bytes == 0)
        return;
    const bool masked = setup.masked;
    const uint16_t mask = setup.mask;
    const long planeLine = setup.lineSize;
    const Qv5FrameRows s = rows;
    auto copyOne = [=](long r) {
        char* planeRow = plane + r * planeLine + s.offset;
        // The caller's buffer starts at the first requested row: with first 10 and lineSize 100,
        // row 12 lands at byte 200. The column offset applies to the plane alone.
        char* callerRow = caller + (r - s.first) * lineSize;
        if (toPlane) {
            copyRow(planeRow, callerRow, s.bytes, masked, mask);
        } else {
            copyRow(callerRow, planeRow, s.bytes, masked, mask);
        }
    };
    if (s.strip) {
        copyOne(s.first);
        return;
    }
    const long count = s.end - s.first;
    const IoImageDataDevice& frame = setup.frame;
    const int threads =
        detail::copyThreads(count, size_t(count) * s.bytes, frame.propertyInt(IoImageDataDevice::ThreadCount));
    ParallelFor<long>(
        s.first, s.end,
        [&frame, &copyOne](long r) {
            // Rows copied before an abort stay in the destination.
            frame.throwIfAborted();
            copyOne(r);
        },
        threads);
}

} // namespace Zov
