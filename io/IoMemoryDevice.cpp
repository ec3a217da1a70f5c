/*
 * Serves reads, writes and mappings from a fixed block of the caller's memory. The public methods
 * forward to the Impl, which tests the open mode and then works on one position and one at-end
 * flag shared by the stream calls. Reads, seeks and mappings take their bounds rules from memdev,
 * while writeData clips to the block itself. Positioned transfers run through readData and
 * writeData, so they borrow that shared state and put it back.
 */
#include "io/IoMemoryDeviceImpl.h"

#include "io/MemoryDeviceCommon_p.h"

#include <cstring>
#include <stdexcept>

namespace Zov {

// ---------------------------------------------------------------------------
// Impl
// ---------------------------------------------------------------------------

IoMemoryDevice::Impl::Impl(void* block, std::int64_t blockSize)
    : data(static_cast<char*>(block))
    , size(blockSize)
{
}

void IoMemoryDevice::Impl::close()
{
    IoBaseDevice::Impl::close();
}

bool IoMemoryDevice::Impl::open(OpenMode newMode)
{
    if (mode != 0)
        throw std::logic_error("already open");
    // Cleared before the mode is judged, so a refused mode also loses the flag; the position goes
    // back to 0 only for an accepted one.
    atEndFlag = false;
    switch (int(newMode)) {
    case IoDevice::Read:
    case IoDevice::Write: // the block is fixed: nothing is emptied
    case IoDevice::Read | IoDevice::Update:
    case IoDevice::Write | IoDevice::Update:
        position = 0;
        return IoBaseDevice::Impl::open(newMode);
    case IoDevice::Append:
    case IoDevice::Append | IoDevice::Update:
        throw std::logic_error("illegal mode");
    default:
        return false;
    }
}

bool IoMemoryDevice::Impl::atEnd() const
{
    memdev::requireOpen(mode);
    return atEndFlag;
}

long IoMemoryDevice::Impl::pos() const
{
    memdev::requireOpen(mode);
    return position;
}

void IoMemoryDevice::Impl::seek(long offset, Origin origin)
{
    // Comes before the open test, so even a seek that raises clears the flag.
    atEndFlag = false;
    memdev::requireOpen(mode);
    position = memdev::seekTarget(position, size, offset, origin);
}

size_t IoMemoryDevice::Impl::readData(void* dst, size_t n)
{
    atEndFlag = false;
    memdev::requireReadable(mode);
    // With size 10 and position 8, asking for 5 bytes gives 2 and sets the flag; asking for 2
    // gives 2 and leaves it clear until the next read.
    return memdev::read(data, size, position, atEndFlag, dst, n);
}

size_t IoMemoryDevice::Impl::writeData(const void* src, size_t n)
{
    atEndFlag = false;
    memdev::requireWritable(mode);
    // Must precede the subtraction below: a position past the end would turn into a huge unsigned
    // room.
    if (position >= size)
        return 0;
    const auto room = std::uint64_t(size - position);
    const size_t count = n < room ? n : size_t(room);
    if (count)
        std::memmove(data + position, src, count); // the source may be the block itself
    position += std::int64_t(count);
    return count;
}

size_t IoMemoryDevice::Impl::readPiecesAt(long offset, const iovec* pieces, int count)
{
    return memdev::readPiecesAt(*this, offset, pieces, count);
}

size_t IoMemoryDevice::Impl::writePiecesAt(long offset, const iovec* pieces, int count)
{
    // Bytes that fit are stored before the failure is raised: 4 bytes at offset 8 of a 10-byte
    // block write 2, then raise ENOSPC.
    return memdev::writePiecesAt(*this, offset, pieces, count);
}

char* IoMemoryDevice::Impl::map(long offset, size_t length)
{
    memdev::requireReadable(mode);
    // The result points into the block itself, so changes made through it are seen by later reads.
    return memdev::map(data, size, offset, length);
}

void IoMemoryDevice::Impl::unmap(void* address)
{
    memdev::requireReadable(mode);
    // Nothing is released here; the address is only checked to lie inside the block.
    memdev::unmap(data, size, address);
}

// ---------------------------------------------------------------------------
// IoMemoryDevice
// ---------------------------------------------------------------------------

IoMemoryDevice::IoMemoryDevice()
    : IoBaseDevice(std::make_unique<Impl>())
{
}

IoMemoryDevice::IoMemoryDevice(void* data, size_t size)
    : IoBaseDevice(std::make_unique<Impl>(data, std::int64_t(size)))
{
}

IoMemoryDevice::~IoMemoryDevice() = default;

IoMemoryDevice::Impl* IoMemoryDevice::d() const
{
    // The cast holds because both constructors hand the base an Impl of this class.
    return static_cast<Impl*>(implBase());
}

void* IoMemoryDevice::data() { return d()->data; }
const void* IoMemoryDevice::data() const { return d()->data; }
long IoMemoryDevice::size() { return d()->size; }
long IoMemoryDevice::size() const { return d()->size; }

// After a change to a smaller block the kept position may lie past the end; reads and writes then
// move nothing until a seek or reopen.
void IoMemoryDevice::setData(void* data, size_t size)
{
    Impl* impl = d();
    impl->atEndFlag = false;
    impl->data = static_cast<char*>(data);
    impl->size = std::int64_t(size);
}

bool IoMemoryDevice::atEnd() const { return d()->atEnd(); }
long IoMemoryDevice::pos() const { return d()->pos(); }
void IoMemoryDevice::seek(long offset, Origin origin) { d()->seek(offset, origin); }
size_t IoMemoryDevice::readData(void* dst, size_t n) { return d()->readData(dst, n); }
size_t IoMemoryDevice::writeData(const void* src, size_t n) { return d()->writeData(src, n); }
size_t IoMemoryDevice::readPiecesAt(long offset, const iovec* pieces, int count)
{
    return d()->readPiecesAt(offset, pieces, count);
}
size_t IoMemoryDevice::writePiecesAt(long offset, const iovec* pieces, int count)
{
    return d()->writePiecesAt(offset, pieces, count);
}
char* IoMemoryDevice::map(long offset, size_t length) { return d()->map(offset, length); }
void IoMemoryDevice::unmap(void* address) { d()->unmap(address); }

} // namespace Zov
