/*
 * Serves reads, writes, seeks and mappings from one resizable byte buffer held in memory. The
 * public methods forward to the Impl, which owns the bytes, the position, the end flag and the
 * append base; open() sets these up for the chosen mode, and reads and writes then advance the
 * shared position. Range and mode checks go through the memdev helpers, while growth is handled
 * here. setData() replaces the bytes without a mode check and leaves the position alone.
 */
#include "io/IoMemoryBufferImpl.h"

#include "io/CheckedArithmetic.h"
#include "io/MemoryDeviceCommon_p.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace Zov {

namespace {

// Whether src lies inside the buffer's own bytes: a caller may hand back bytes
// it took through data() or map(), which a resize moves.
bool insideOwnBytes(const ByteBuffer& bytes, const void* src)
{
    // Compared as integers, since ordering pointers into unrelated objects is unspecified. Only
    // the start of the source is tested; subtracting after p >= begin cannot wrap, and the address
    // one past the last byte counts as outside.
    const auto p = reinterpret_cast<std::uintptr_t>(src);
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    return !bytes.empty() && p >= begin && p - begin < bytes.size();
}

} // namespace

// ---------------------------------------------------------------------------
// Impl
// ---------------------------------------------------------------------------

IoMemoryBuffer::Impl::Impl(ByteBuffer initial)
    : bytes(std::move(initial))
{
}

// Leaves the bytes in place, so data() and size() still serve what was written.
void IoMemoryBuffer::Impl::close()
{
    IoBaseDevice::Impl::close();
}

bool IoMemoryBuffer::Impl::open(OpenMode newMode)
{
    if (mode != 0)
        throw std::logic_error("already open");
    // Cleared before the mode is examined, so a rejected mode also resets the flag.
    atEndFlag = false;
    switch (int(newMode)) {
    case IoDevice::Read:
    case IoDevice::Read | IoDevice::Update:
        position = 0;
        appendBase = 0;
        break;
    case IoDevice::Write:
    case IoDevice::Write | IoDevice::Update:
        bytes.clear(); // capacity kept: a sized buffer refills without reallocating
        position = 0;
        appendBase = 0;
        break;
    case IoDevice::Append:
    case IoDevice::Append | IoDevice::Update:
        // Reading under Append with Update starts at the first byte; writeData() moves the
        // position up to appendBase when it lies below. With 10 bytes present, a first write of 4
        // lands at 10 and ends at 14.
        position = 0;
        appendBase = byteCount();
        break;
    default:
        // Any other combination is refused before the base class is told, with the bytes and
        // position unchanged.
        return false;
    }
    return IoBaseDevice::Impl::open(newMode);
}

bool IoMemoryBuffer::Impl::atEnd() const
{
    memdev::requireOpen(mode);
    return atEndFlag;
}

long IoMemoryBuffer::Impl::pos() const
{
    memdev::requireOpen(mode);
    return position;
}

void IoMemoryBuffer::Impl::seek(long offset, Origin origin)
{
    atEndFlag = false;
    memdev::requireOpen(mode);
    position = memdev::seekTarget(position, byteCount(), offset, origin);
}

size_t IoMemoryBuffer::Impl::readData(void* dst, size_t n)
{
    atEndFlag = false;
    memdev::requireReadable(mode);
    return memdev::read(bytes.data(), byteCount(), position, atEndFlag, dst, n);
}

size_t IoMemoryBuffer::Impl::writeData(const void* src, size_t n)
{
    atEndFlag = false;
    memdev::requireWritable(mode);
    // appendBase stays at the size found by open(), so it protects the earlier contents but not
    // bytes appended since.
    if (position < appendBase)
        position = appendBase;
    // The end is computed before the buffer is touched, so a write too large for a signed 64-bit
    // position throws with the contents intact.
    std::int64_t end;
    if (n > size_t(INT64_MAX) || addOverflows(position, std::int64_t(n), &end))
        throw std::length_error("IoMemoryBuffer: size overflow");
    const std::int64_t oldSize = byteCount();
    if (end > oldSize) {
        // Growth may move the data: remember where inside it the source lay.
        const bool own = insideOwnBytes(bytes, src);
        const std::int64_t srcOffset = own ? static_cast<const char*>(src) - bytes.data() : 0;
        bytes.resize(size_t(end)); // uninitialised; only the gap needs zeros
        if (own)
            src = bytes.data() + srcOffset;
        // A seek may have left the position past the end. With 10 bytes, position 12 and n 3, the
        // size becomes 15, bytes 10 and 11 are zeroed and the data goes to 12. With n 0 the buffer
        // still grows to 12.
        if (position > oldSize)
            std::memset(bytes.data() + oldSize, 0, size_t(position - oldSize));
    }
    if (n)
        std::memmove(bytes.data() + position, src, n); // the source may overlap
    position = end;
    return n;
}

size_t IoMemoryBuffer::Impl::readPiecesAt(long offset, const iovec* pieces, int count)
{
    return memdev::readPiecesAt(*this, offset, pieces, count);
}

size_t IoMemoryBuffer::Impl::writePiecesAt(long offset, const iovec* pieces, int count)
{
    return memdev::writePiecesAt(*this, offset, pieces, count);
}

// The address points into the live bytes, so a write that grows the buffer or a setData() call can
// leave it dangling.
char* IoMemoryBuffer::Impl::map(long offset, size_t length)
{
    memdev::requireReadable(mode);
    return memdev::map(bytes.data(), byteCount(), offset, length);
}

void IoMemoryBuffer::Impl::unmap(void* address)
{
    memdev::requireReadable(mode);
    memdev::unmap(bytes.data(), byteCount(), address);
}

// ---------------------------------------------------------------------------
// IoMemoryBuffer
// ---------------------------------------------------------------------------

IoMemoryBuffer::IoMemoryBuffer()
    : IoBaseDevice(std::make_unique<Impl>())
{
}

IoMemoryBuffer::IoMemoryBuffer(size_t size, const void* src)
    : IoBaseDevice(std::make_unique<Impl>())
{
    setData(size, src);
}

IoMemoryBuffer::IoMemoryBuffer(const ByteBuffer& bytes)
    : IoBaseDevice(std::make_unique<Impl>(bytes))
{
}

IoMemoryBuffer::IoMemoryBuffer(ByteBuffer&& bytes)
    : IoBaseDevice(std::make_unique<Impl>(ByteBuffer(bytes)))
{
}

IoMemoryBuffer::~IoMemoryBuffer() = default;

// The downcast holds because every constructor here hands the base an Impl of this class.
IoMemoryBuffer::Impl* IoMemoryBuffer::d() const
{
    return static_cast<Impl*>(implBase());
}

char* IoMemoryBuffer::data() { return d()->bytes.data(); }
const char* IoMemoryBuffer::data() const { return d()->bytes.data(); }
long IoMemoryBuffer::size() { return d()->byteCount(); }
long IoMemoryBuffer::size() const { return d()->byteCount(); }

void IoMemoryBuffer::setData(size_t size, const void* src)
{
    Impl* impl = d();
    impl->atEndFlag = false;
    const bool own = insideOwnBytes(impl->bytes, src);
    const std::ptrdiff_t srcOffset = own ? static_cast<const char*>(src) - impl->bytes.data() : 0;
    impl->bytes.resize(size); // may move the data a source inside it lies in
    if (own)
        src = impl->bytes.data() + srcOffset;
    // A null source only sets the size, leaving the caller to fill the bytes through data().
    if (src && size)
        std::memmove(impl->bytes.data(), src, size);
}

void IoMemoryBuffer::setData(const ByteBuffer& bytes)
{
    d()->atEndFlag = false;
    d()->bytes = bytes;
}

void IoMemoryBuffer::setData(ByteBuffer&& bytes)
{
    // the argument keeps its bytes.
    d()->atEndFlag = false;
    d()->bytes = bytes;
}

bool IoMemoryBuffer::atEnd() const { return d()->atEnd(); }
long IoMemoryBuffer::pos() const { return d()->pos(); }
void IoMemoryBuffer::seek(long offset, Origin origin) { d()->seek(offset, origin); }
size_t IoMemoryBuffer::readData(void* dst, size_t n) { return d()->readData(dst, n); }
size_t IoMemoryBuffer::writeData(const void* src, size_t n) { return d()->writeData(src, n); }
size_t IoMemoryBuffer::readPiecesAt(long offset, const iovec* pieces, int count)
{
    return d()->readPiecesAt(offset, pieces, count);
}
size_t IoMemoryBuffer::writePiecesAt(long offset, const iovec* pieces, int count)
{
    return d()->writePiecesAt(offset, pieces, count);
}
char* IoMemoryBuffer::map(long offset, size_t length) { return d()->map(offset, length); }
void IoMemoryBuffer::unmap(void* address) { d()->unmap(address); }

} // namespace Zov
