/*
 * Keeps the open mode in an Impl object and answers every mode test from its bits. Opening and
 * closing pass through the Impl's virtual methods, so a derived state object can add its own work.
 * Positioned transfers are built from the device's own seek, readData and writeData, with the old
 * position restored at the end.
 */
#include "io/IoBaseDevice.h"

#include "io/Pieces_p.h"

#include <stdexcept>

namespace Zov {

void IoBaseDevice::Impl::close()
{
    mode = 0;
}

// A refused second open leaves the current mode as it was. Opening with 0 returns false and the
// device stays closed.
bool IoBaseDevice::Impl::open(OpenMode newMode)
{
    if (mode != 0)
        throw std::logic_error("already open");
    mode = newMode;
    return newMode != 0;
}

IoBaseDevice::IoBaseDevice()
    : d_(std::make_unique<Impl>())
{
}

IoBaseDevice::IoBaseDevice(std::unique_ptr<Impl> impl)
    : d_(impl ? std::move(impl) : std::make_unique<Impl>())
{
}

IoBaseDevice::~IoBaseDevice() = default;

IoDevice::OpenMode IoBaseDevice::openMode() const
{
    return OpenMode(d_->mode);
}

void IoBaseDevice::close()
{
    d_->close();
}

bool IoBaseDevice::open(OpenMode mode)
{
    return d_->open(mode);
}

bool IoBaseDevice::isOpen() const
{
    return d_->mode != 0;
}

bool IoBaseDevice::isReadible() const
{
    // Update alone is enough here, so 0x102 and 0x104 are readable as well as 0x101.
    return (d_->mode & (Read | Update)) != 0;
}

bool IoBaseDevice::isWritable() const
{
    return (d_->mode & (Write | Append | Update)) != 0;
}

bool IoBaseDevice::isTruncated() const
{
    return (d_->mode & Write) != 0;
}

bool IoBaseDevice::isSequential() const
{
    return false;
}

namespace {

// A positioned transfer through the stream: seek to offset, move the pieces,
// and put the device's position back afterwards.
template <class Step>
size_t throughStream(IoBaseDevice& device, long offset, const ::iovec* list, int count, Step step)
{
    pieces::checkArguments(offset, count);
    struct Restore
    {
        // The position is saved before the seek below, and the destructor restores it on a normal
        // return and on an exception alike. The catch keeps a failing seek from leaving the
        // destructor, which would end the program.
        IoBaseDevice& device;
        long position;
        ~Restore()
        {
            try {
                device.seek(position, IoDevice::Begin);
            } catch (...) {
                // Nothing to put back on a device that refuses the seek.
            }
        }
    } restore{device, device.pos()};
    device.seek(offset, IoDevice::Begin);
    return pieces::transfer(list, count, step);
}

} // namespace

size_t IoBaseDevice::readPiecesAt(long offset, const ::iovec* list, int count)
{
    if (!isReadible())
        throw std::logic_error("device is not open for read");
    return throughStream(*this, offset, list, count, [this](void* dst, size_t n) { return readData(dst, n); });
}

size_t IoBaseDevice::writePiecesAt(long offset, const ::iovec* list, int count)
{
    // Append is refused even with Update, because such writes never land before the old end and so
    // could miss the offset.
    if (!isWritable() || (d_->mode & Append) != 0)
        throw std::logic_error("device is not open for write");
    const size_t written =
        throughStream(*this, offset, list, count, [this](void* src, size_t n) { return writeData(src, n); });
    return pieces::requireWhole(written, list, count);
}

bool IoBaseDevice::getChar(char* c)
{
    // Starting at 0 gives the caller a defined value when nothing is read; a null c just discards
    // the byte.
    char byte = 0;
    const bool got = readData(&byte, 1) == 1;
    if (c)
        *c = byte;
    return got;
}

bool IoBaseDevice::putChar(char c)
{
    return writeData(&c, 1) == 1;
}

void IoBaseDevice::setOpenMode(OpenMode mode)
{
    // Bypasses Impl::open, so it also works on an open device and runs no derived override.
    d_->mode = mode;
}

} // namespace Zov
