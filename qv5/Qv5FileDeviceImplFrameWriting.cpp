// frame writing of the Qv5 file device's implementation object.
// Placeholders until the frame-writing issue builds them: each raises
// std::logic_error "Qv5FileDevice::<operation>: not built yet". Frames can be
// written meanwhile through Zov::Qv5FileDevice::ImageData directly.

#include "qv5/Qv5FileDeviceImpl.h"

#include <stdexcept>
#include <string>

namespace Zov {

namespace {

[[noreturn]] void notBuiltYet(const char* operation)
{
    throw std::logic_error(std::string("Qv5FileDevice::") + operation + ": not built yet");
}

} // namespace

bool Qv5FileDevice::Impl::setImageData(const ByteBuffer&, unsigned int)
{
    notBuiltYet("setImageData");
}

bool Qv5FileDevice::Impl::addImageData(const ByteBuffer&, unsigned int)
{
    notBuiltYet("addImageData");
}

bool Qv5FileDevice::Impl::setImageDataRect(const ByteBuffer&, unsigned int, const Rectangle&)
{
    notBuiltYet("setImageDataRect");
}

bool Qv5FileDevice::Impl::addImageDataRect(const ByteBuffer&, unsigned int, const Rectangle&)
{
    notBuiltYet("addImageDataRect");
}

} // namespace Zov
