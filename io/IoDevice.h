#pragma once

#include <cstddef>

#include <sys/uio.h>

namespace Zov {

// The system's random-access byte device. Everything that reads
// or writes bytes of a stored image file goes through it, so every format can
// run over a file, a growable memory buffer or a caller's memory block.
class IoDevice
{
public:
    // Open-mode bit set held in a 32-bit int; 0 means closed. The accepted
    // combinations are exactly 0x1, 0x2, 0x4, 0x101, 0x102 and 0x104.
    enum OpenMode : int {
        NotOpen = 0x0,
        Read = 0x1,   // read access
        Write = 0x2,  // write access; the content is discarded at open
        Append = 0x4, // writes never land before the end the data had at open
        Text = 0x10,  // no accepted combination carries it
        Update = 0x100 // adds the other direction to Read, Write or Append
    };

    // The whence of seek; the values are those libtiff passes.
    enum Origin : int { Begin = 0, Current = 1, End = 2 };

    // Slot order matters: destructor, openMode, atEnd, close,
    // open, pos, seek, size, readData, writeData, map, unmap; the positioned
    // transfers follow them.
    virtual ~IoDevice() = default;
    virtual OpenMode openMode() const = 0;
    virtual bool atEnd() const = 0;
    virtual void close() = 0;
    virtual bool open(OpenMode mode) = 0;
    virtual long pos() const = 0;
    virtual void seek(long offset, Origin origin) = 0;
    virtual long size() = 0;
    virtual size_t readData(void* dst, size_t n) = 0;
    virtual size_t writeData(const void* src, size_t n) = 0;
    // A pointer through which length bytes from offset can be accessed until
    // unmap; unmap takes exactly a pointer that map returned.
    virtual char* map(long offset, size_t length) = 0;
    virtual void unmap(void* address) = 0;

    // Positioned transfers: they neither use nor move the position (nor the
    // end flag), so a format can read a chunk or a strip in one call without
    // a seek, and whatever else uses the device keeps its place.
    // readPiecesAt brings the bytes from offset on into the pieces in turn
    // (at most 4), fewer at the end of the data; it returns the bytes
    // brought. writePiecesAt writes every byte of the pieces in turn from
    // offset (a gap past the end reads as zeros) and returns their count,
    // or raises: a write that did not reach the device never returns. Not
    // readable: "device is not open for read"; not writable, or opened to
    // append: "device is not open for write"; a negative offset or more than
    // 4 pieces raise (std::system_error EINVAL).
    virtual size_t readPiecesAt(long offset, const ::iovec* pieces, int count) = 0;
    virtual size_t writePiecesAt(long offset, const ::iovec* pieces, int count) = 0;

    // One piece.
    size_t readAt(long offset, void* dst, size_t n)
    {
        const ::iovec piece{dst, n};
        return readPiecesAt(offset, &piece, 1);
    }
    size_t writeAt(long offset, const void* src, size_t n)
    {
        const ::iovec piece{const_cast<void*>(src), n};
        return writePiecesAt(offset, &piece, 1);
    }

    // What a writer needs to undo and to judge its writes, for the devices
    // that have it (a file); the defaults say "cannot" and "no failure".
    // Cuts the data to size bytes, dropping output still buffered, and
    // leaves the position there; false when the device is closed or cannot
    // be cut (a writer rolls back with it what it appended after a failure;
    // cutting needs no space, so it works on a full disk).
    virtual bool truncateTo(long size) noexcept
    {
        (void)size;
        return false;
    }
    // The errno of a failed last close (which itself never raises), 0 if
    // none: bytes the system only wrote out at close may be lost.
    virtual int closeError() const { return 0; }
    // Grows the data to `size` bytes (nothing when it is that long already),
    // the new bytes zeros whose room is held: a later write inside them
    // cannot fail for lack of space (a file's blocks are allocated). This
    // is how a writer makes sure of the room it will need before it writes
    // what would need it. Raises std::system_error (ENOSPC, EFBIG) when the
    // room cannot be had, the data left as it was. False, doing nothing,
    // on a device whose data only grows as it is written (memory).
    virtual bool allocateTo(long size)
    {
        (void)size;
        return false;
    }
    // Why the last open returned false, as an errno (0 if it did not, or
    // when the device cannot say): EWOULDBLOCK when the data is held by
    // another writer.
    virtual int openError() const { return 0; }
};

// Combining flags keeps the enum type, so `Read | Update` can be passed to
// open directly. Raw values (0x11 in a test) need an explicit OpenMode(...).
constexpr IoDevice::OpenMode operator|(IoDevice::OpenMode a, IoDevice::OpenMode b) noexcept
{
    return IoDevice::OpenMode(int(a) | int(b));
}
constexpr IoDevice::OpenMode operator&(IoDevice::OpenMode a, IoDevice::OpenMode b) noexcept
{
    return IoDevice::OpenMode(int(a) & int(b));
}
inline IoDevice::OpenMode& operator|=(IoDevice::OpenMode& a, IoDevice::OpenMode b) noexcept
{
    return a = a | b;
}

} // namespace Zov
