#pragma once

// One sample unit (8, 16, 32 or 64 bits) of a TIFF row, loaded and stored
// at any byte offset. Private to the library.

#include <cstddef>
#include <cstring>

namespace Zov {

// Rows need not be aligned to the unit: callers choose their line sizes,
// and decoded rows sit at any offset of their buffers.
template <typename Unit>
inline void storeUnit(char* dst, size_t index, Unit value)
{
    std::memcpy(dst + index * sizeof(Unit), &value, sizeof(Unit));
}

template <typename Unit>
inline Unit loadUnit(const char* src, size_t index)
{
    Unit value;
    std::memcpy(&value, src + index * sizeof(Unit), sizeof(Unit));
    return value;
}

} // namespace Zov
