#pragma once

// Qv5 file devices whose frames share one owner of reusable buffers with
// other files. Private to the library (not installed): the buffer pool is
// the library's own allocation policy.

#include "qv5/Qv5FileDevice.h"

#include <memory>
#include <string>

namespace Zov {

class BufferPool;

namespace detail {

// A device on the Qv5 file at utf8Path, as Qv5FileDevice(utf8Path) makes it,
// whose frames borrow their stream and plane buffers from `buffers` (never
// null) instead of a pool of the device's own. An operation that works on
// many files at once (split, merge) shares one pool among them, so the
// buffers it holds follow the number of its threads, not of its files.
std::unique_ptr<Qv5FileDevice> qv5FileWithBuffers(const std::string& utf8Path, std::shared_ptr<BufferPool> buffers);

} // namespace detail
} // namespace Zov
