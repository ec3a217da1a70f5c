#pragma once

// Rules shared by the two memory devices, kept in one place so
// the bounds arithmetic cannot drift apart: every check compares a length
// against what remains (length <= size - offset) and never forms a sum that
// could wrap.

#include "io/CheckedArithmetic.h"
#include "io/IoDevice.h"
#include "io/Pieces_p.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <sys/uio.h>

namespace Zov {
namespace memdev {

constexpr int kReadable = IoDevice::Read | IoDevice::Update;
constexpr int kWritable = IoDevice::Write | IoDevice::Append | IoDevice::Update;

inline void requireOpen(int mode)
{
    if (mode == 0)
        throw std::logic_error("device is not open");
}

inline void requireReadable(int mode)
{
    if (!(mode & kReadable))
        throw std::logic_error("device is not open for read");
}

inline void requireWritable(int mode)
{
    if (!(mode & kWritable))
        throw std::logic_error("device is not open for write");
}

// The new position of a seek; the memory devices keep any non-negative one.
inline std::int64_t seekTarget(std::int64_t position, std::int64_t size, long offset, IoDevice::Origin origin)
{
    std::int64_t base;
    switch (origin) {
    case IoDevice::Begin: base = 0; break;
    case IoDevice::Current: base = position; break;
    case IoDevice::End: base = size; break;
    default: throw std::invalid_argument("origin is incorrect");
    }
    std::int64_t target;
    if (addOverflows(base, std::int64_t(offset), &target))
        throw std::invalid_argument(offset < 0 ? "pos points before origin" : "pos is out of range");
    if (target < 0)
        throw std::invalid_argument("pos points before origin");
    return target;
}

// Copies what can be read at position and moves it; sets atEnd when the read
// comes up short (reaching the end exactly does not).
inline size_t read(const char* data, std::int64_t size, std::int64_t& position, bool& atEnd, void* dst, size_t n)
{
    if (position >= size) {
        atEnd = true;
        return 0;
    }
    const auto available = std::uint64_t(size - position);
    size_t count = n;
    if (n > available) {
        count = size_t(available);
        atEnd = true;
    }
    if (count)
        std::memmove(dst, data + position, count); // dst may lie in the data itself
    position += std::int64_t(count);
    return count;
}

// Positioned transfers of a memory device's state d (mode, position and
// atEndFlag members, readData and writeData): the pieces from offset through
// d's own stream operations, with the position and the end flag put back
// afterwards, also when they raise.
template <class State, class Step>
size_t piecesAt(State& d, long offset, const ::iovec* list, int count, Step step)
{
    pieces::checkArguments(offset, count);
    struct Restore
    {
        State& d;
        std::int64_t position;
        bool atEnd;
        ~Restore()
        {
            d.position = position;
            d.atEndFlag = atEnd;
        }
    } restore{d, d.position, d.atEndFlag};
    d.position = offset;
    return pieces::transfer(list, count, step);
}

template <class State>
size_t readPiecesAt(State& d, long offset, const ::iovec* list, int count)
{
    requireReadable(d.mode);
    return piecesAt(d, offset, list, count, [&d](void* dst, size_t n) { return d.readData(dst, n); });
}

// An append device writes at its end, so it takes no positioned write.
template <class State>
size_t writePiecesAt(State& d, long offset, const ::iovec* list, int count)
{
    requireWritable(d.mode);
    if (d.mode & IoDevice::Append)
        throw std::logic_error("device is not open for write");
    const size_t written = piecesAt(d, offset, list, count, [&d](void* src, size_t n) { return d.writeData(src, n); });
    return pieces::requireWhole(written, list, count);
}

inline char* map(char* data, std::int64_t size, long offset, size_t length)
{
    if (offset < 0 || offset > size || length > std::uint64_t(size - offset))
        throw std::logic_error("cannot map beyond end");
    return data + offset;
}

inline void unmap(const char* data, std::int64_t size, const void* address)
{
    // Compared as integers: relational operators on unrelated pointers are
    // unspecified.
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    if (!data || a < first || a - first >= std::uint64_t(size))
        throw std::logic_error("invalid address");
}

} // namespace memdev
} // namespace Zov
