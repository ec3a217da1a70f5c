// the metadata side of the Qv5 file device's implementation
// object. Placeholders until the Qv5 metadata issue builds them: each raises
// std::logic_error "Qv5FileDevice::<operation>: not built yet", so the device
// can be instantiated and its container and frames tested meanwhile.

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

bool Qv5FileDevice::Impl::sequenceIndex(const std::vector<unsigned int>&, unsigned int*)
{
    notBuiltYet("sequenceIndex");
}

std::vector<unsigned int> Qv5FileDevice::Impl::loopIndexes(unsigned int)
{
    notBuiltYet("loopIndexes");
}

const std::vector<std::vector<unsigned int>>& Qv5FileDevice::Impl::allLoopIndexes()
{
    notBuiltYet("allLoopIndexes");
}

nlohmann::json Qv5FileDevice::Impl::rawMatadata()
{
    notBuiltYet("rawMetadata");
}

nlohmann::json Qv5FileDevice::Impl::attributes()
{
    notBuiltYet("attributes");
}

ByteBuffer Qv5FileDevice::Impl::customData(const std::string&)
{
    notBuiltYet("customData");
}

ByteBuffer Qv5FileDevice::Impl::customData(const std::string&, unsigned int)
{
    notBuiltYet("customData");
}

nlohmann::json Qv5FileDevice::Impl::customMetadata(const std::string&)
{
    notBuiltYet("customMetadata");
}

nlohmann::json Qv5FileDevice::Impl::customMetadata(const std::string&, unsigned int)
{
    notBuiltYet("customMetadata");
}

nlohmann::json Qv5FileDevice::Impl::experiment()
{
    notBuiltYet("experiment");
}

nlohmann::json Qv5FileDevice::Impl::frameMetadata(unsigned int, const std::string&)
{
    notBuiltYet("frameMetadata");
}

std::unique_ptr<IoImageDataDevice> Qv5FileDevice::Impl::imageData(unsigned int)
{
    notBuiltYet("imageData");
}

nlohmann::json Qv5FileDevice::Impl::metadata()
{
    notBuiltYet("metadata");
}

nlohmann::json Qv5FileDevice::Impl::textInfo()
{
    notBuiltYet("textInfo");
}

ByteBuffer Qv5FileDevice::Impl::chunkedData(const std::string&)
{
    notBuiltYet("chunkedData");
}

size_t Qv5FileDevice::Impl::setChunkedData(const std::string&, const ByteBuffer&)
{
    notBuiltYet("setChunkedData");
}

bool Qv5FileDevice::Impl::setRawMetadata(const nlohmann::json&)
{
    notBuiltYet("setRawMetadata");
}

} // namespace Zov
