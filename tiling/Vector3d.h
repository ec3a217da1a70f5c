#pragma once

// Zov::Vector3d: one value per tiling axis.

#include <functional>

namespace Zov {

// Three components, one per axis of the tile grid: x along the frame width,
// y along the frame height, z along the experiment's Z-stack loop. A plain
// value type; the tiling uses it with long for counts, sizes and indexes.
template <typename T>
class Vector3d
{
public:
    T x{}; // along the frame width (pixels)
    T y{}; // along the frame height (pixels)
    T z{}; // along the Z-stack loop (planes)

    // {f(x, other.x), f(y, other.y), f(z, other.z)}; an empty f raises
    // std::bad_function_call.
    Vector3d interaction(const Vector3d& other, std::function<T(const T&, const T&)> f) const
    {
        return Vector3d{f(x, other.x), f(y, other.y), f(z, other.z)};
    }
};

} // namespace Zov
