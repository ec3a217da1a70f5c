#pragma once

// When work is large enough to pay for threads: the library's one place for
// these sizes. Private to the library (not installed).

namespace Zov {
namespace detail {

// Rows of one frame shared among workers (a read's copy or conversion, the
// overlap weighting of a tile frame): below this many bytes the rows stay on
// the calling thread, as starting and joining a worker per hardware thread
// costs more than the copy or the multiplications they would share.
constexpr long kParallelRowBytes = 256 * 1024;

// Whole frames read and stored on threads of their own (split's readers and
// tile storers): below this many bytes a frame is read and its tiles stored
// on the calling thread. The inflate of a compressed frame cannot be split
// and costs more than storing its tiles, so larger frames inflate side by
// side while their tiles are stored.
constexpr long kParallelFrameBytes = 1L << 20;

// threads for rows of `bytes` bytes: one below kParallelRowBytes.
inline int rowThreads(long bytes, int threads)
{
    return bytes < kParallelRowBytes ? 1 : threads;
}

} // namespace detail
} // namespace Zov
