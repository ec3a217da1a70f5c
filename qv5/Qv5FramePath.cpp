#include "qv5/Qv5FramePath.h"

#include "io/IoImageDataDevice.h"
#include "io/ParallelFor.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace Zov {
namespace {

// A worker thread pays off only for this many bytes of row copies. A copy
// from memory runs at several GB/s on one core, so a thread started per
// megabyte cost more than it saved: an 8 MiB plane copied by 8 fresh workers
// read 15-25 % slower than on the caller's thread alone.
constexpr size_t kMinBytesPerWorker = size_t(16) << 20;

// How many workers a copy of totalBytes deserves.
int workerCount(const IoImageDataDevice& frame, long rows, size_t totalBytes)
{
    // Small copies stay on the caller's thread, without asking how many
    // processors there are (glibc reads that from sysfs on every call).
    const size_t deserved = std::max<size_t>(1, totalBytes / kMinBytesPerWorker);
    if (deserved == 1 || rows <= 1)
        return 1;
    int threads = frame.propertyInt(IoImageDataDevice::ThreadCount);
    if (threads < 0) {
        const unsigned hardware = std::thread::hardware_concurrency();
        threads = hardware == 0 ? 1 : int(std::min<unsigned>(hardware, 1024u));
    }
    threads = int(std::min<size_t>({size_t(threads), deserved, size_t(rows)}));
    return threads <= 1 ? 1 : threads;
}

} // namespace

void copyRow(char* dst, const char* src, size_t n, bool masked, uint16_t mask)
{
    if (!masked) {
        std::memcpy(dst, src, n);
        return;
    }
    const size_t words = n / 2;
    for (size_t i = 0; i < words; ++i) {
        uint16_t v;
        std::memcpy(&v, src + 2 * i, 2);
        v = uint16_t(v & mask);
        std::memcpy(dst + 2 * i, &v, 2);
    }
}

void Qv5FrameSetup::maskInPlace(char* bytes, size_t n) const
{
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
    const int threads = workerCount(frame, count, size_t(count) * s.bytes);
    auto pollAndCopy = [&frame, &copyOne](long r) {
        frame.throwIfAborted();
        copyOne(r);
    };
    if (threads == 1 && !masked && s.offset == 0 && long(s.bytes) == planeLine && lineSize == planeLine) {
        // Rows that follow each other on both sides: one block copy.
        frame.throwIfAborted();
        char* planeRows = plane + s.first * planeLine;
        const size_t total = size_t(count) * s.bytes;
        if (toPlane)
            std::memcpy(planeRows, caller, total);
        else
            std::memcpy(caller, planeRows, total);
        return;
    }
    if (threads == 1) {
        // What ParallelFor does for one thread, without its question for the
        // processor count.
        for (long r = s.first; r < s.end; ++r)
            pollAndCopy(r);
        return;
    }
    ParallelFor<long>(s.first, s.end, pollAndCopy, threads);
}

} // namespace Zov
