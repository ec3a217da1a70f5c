#pragma once

// The pieces of a positioned transfer (IoDevice::readPiecesAt and
// writePiecesAt), shared by every byte device so the argument rule and the
// stop at a short piece cannot drift apart.

#include <cerrno>
#include <cstddef>
#include <system_error>

#include <sys/uio.h>

namespace Zov {
namespace pieces {

constexpr int kMaxPieces = 4;

// A negative offset or a piece count outside [0, 4] is refused (EINVAL).
inline void checkArguments(long offset, int count)
{
    if (offset < 0 || count < 0 || count > kMaxPieces)
        throw std::system_error(EINVAL, std::generic_category());
}

inline size_t totalLength(const ::iovec* pieces, int count)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    return total;
}

// Moves the pieces in turn through step(base, length) -> bytes moved,
// stopping at the first piece that comes short; the bytes moved.
template <class Step>
size_t transfer(const ::iovec* pieces, int count, Step step)
{
    size_t done = 0;
    for (int i = 0; i < count; ++i) {
        const size_t moved = step(pieces[i].iov_base, pieces[i].iov_len);
        done += moved;
        if (moved < pieces[i].iov_len)
            break;
    }
    return done;
}

// What a positioned write returns: every byte, or the device is full.
inline size_t requireWhole(size_t written, const ::iovec* pieces, int count)
{
    if (written != totalLength(pieces, count))
        throw std::system_error(ENOSPC, std::generic_category());
    return written;
}

} // namespace pieces
} // namespace Zov
