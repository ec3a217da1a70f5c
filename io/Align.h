#pragma once

namespace Zov {

// value rounded up to a multiple of alignment (integer division, so a
// negative value rounds towards zero). Row sizes of frame planes and tiles
// are all built with it. An alignment below 1 means "no rounding" rather than
// a division by zero; frame geometry is validated to alignment >= 1 before
// any buffer is sized, so the guard only keeps a bad caller defined.
//
// Not to be confused with a bit-packed row size, (width * bits * components
// + 7) / 8: plane rows here hold whole bytes per component.
constexpr long align(long value, long alignment) noexcept
{
    return alignment < 1 ? value : alignment * ((value + alignment - 1) / alignment);
}

} // namespace Zov
