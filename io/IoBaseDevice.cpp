#include "io/IoBaseDevice.h"

#include <stdexcept>

namespace Zov {

void IoBaseDevice::Impl::close()
{
    mode = 0;
}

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

bool IoBaseDevice::getChar(char* c)
{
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
    d_->mode = mode;
}

} // namespace Zov
