#pragma once

// How an image-file device reports a byte device that refused to open. Not
// installed.

#include "io/IoDevice.h"
#include "io/IoImageFileDevice.h"

#include <cerrno>

namespace Zov {

// The code an image-file device's open stores when its byte device's open
// returned false: FileLocked when another writer holds the file (the file
// device's one-writer lock), FileNotOpened for every other reason.
inline int byteDeviceRefusal(const IoDevice& device)
{
    return device.openError() == EWOULDBLOCK ? IoImageFileDevice::FileLocked : IoImageFileDevice::FileNotOpened;
}

} // namespace Zov
