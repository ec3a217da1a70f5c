/*
 * Assembles a Qv5 frame device from a byte device on the path and the caller's shared buffer pool.
 */
#include "qv5/Qv5FileWithBuffers_p.h"

#include "io/BufferPool_p.h"
#include "io/IoFileDevice.h"
#include "qv5/Qv5FileDeviceImpl.h"

#include <stdexcept>
#include <utility>

namespace Zov {
namespace detail {

std::unique_ptr<Qv5FileDevice> qv5FileWithBuffers(const std::string& utf8Path, std::shared_ptr<BufferPool> buffers)
{
    // Checked before the IoFileDevice is constructed, so a null pool throws with the path still
    // untouched.
    if (!buffers)
        throw std::invalid_argument("qv5FileWithBuffers: no buffer pool");
    return std::make_unique<Qv5FileDevice>(
        std::make_unique<Qv5FileDevice::Impl>(std::make_unique<IoFileDevice>(utf8Path), std::move(buffers)));
}

} // namespace detail
} // namespace Zov
