#pragma once

// The sample-wise sum of the add operations, beside Zov::addData
// (qv5/Qv5FileDevice.h). Private to the library (not installed).

#include "io/IoImageDataDevice.h"

namespace Zov {

// Zov::addData with the frame's data format known: 17-32-bit samples of an
// Unsigned frame are added as unsigned 32-bit integers with wrap-around
// (a float sum would round them above 2^24 and turn bit patterns into
// NaNs); Float frames and every other width are summed as Zov::addData does.
void addSamples(const void* src, void* dst, long bits, IoImageDataDevice::DataFormat format, long lineBytes,
                long rows);

} // namespace Zov
