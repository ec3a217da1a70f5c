#pragma once

// How many workers a loop of the library deserves: decided here alone, from
// the sizes in io/Tuning_p.h. Private to the library (not installed).

#include "io/ParallelFor.h"
#include "io/Tuning_p.h"

#include <algorithm>
#include <cstddef>

namespace Zov {
namespace detail {

// `threads` below is a ThreadCount property: -1 asks for one worker per
// hardware thread, 0 or 1 for the calling thread.

// Rows of `bytes` bytes converted or weighed: one below
// tuning::kParallelRowBytes, else `threads` (ParallelFor resolves -1).
inline int rowThreads(long bytes, int threads)
{
    return bytes < tuning::kParallelRowBytes ? 1 : threads;
}

// `rows` rows of `bytes` bytes in all, copied unchanged: one worker per
// tuning::kCopyBytesPerWorker, at most `threads` and `rows`. A small copy
// stays on the calling thread without asking for the processor count.
inline int copyThreads(long rows, size_t bytes, int threads)
{
    const size_t deserved = bytes / tuning::kCopyBytesPerWorker;
    if (deserved <= 1 || rows <= 1 || threads == 0 || threads == 1)
        return 1;
    const unsigned hardware = threads > 0 ? unsigned(threads) : hardwareThreads();
    return int(std::min<size_t>({std::max(1u, hardware), deserved, size_t(rows)}));
}

} // namespace detail
} // namespace Zov
