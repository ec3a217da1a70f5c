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
//
// The usual alignments (1, 4) are powers of two: a mask then gives the same
// result for a non-negative value without the division, which every frame
// opened pays several times over.
constexpr long align(long value, long alignment) noexcept
{
    if (alignment < 1)
        return value;
    if (value >= 0 && (alignment & (alignment - 1)) == 0)
        return (value + alignment - 1) & -alignment;
    return alignment * ((value + alignment - 1) / alignment);
}

} // namespace Zov
