#pragma once

// Size arithmetic on numbers that come from files. A hostile file chooses its
// counts and lengths, so an overflow is a bad file, never a wrap: every
// product, sum and rounding of a size in the library goes through these
// functions, and only they use the compiler's overflow builtins.
//
// Three forms, for the three kinds of caller:
// - reporting (mulOverflows, addOverflows, subOverflows): true when the exact
//   result does not fit in *result, for callers that must not raise (a bad
//   chunk header refuses an open, a row size that does not fit gives 0);
//   *result then holds the wrapped value and must not be used;
// - raising (mulOrRaise): the exact result, or
//   std::runtime_error "<what> overflows" (frame geometry has its own
//   wording: checkedMul and checkedAlign of io/FrameGeometry.h);
// - saturating (saturatingMul, saturatingAdd, saturatingSub): the exact
//   result clamped to the type's range, for bounds that only need to stay
//   ordered.

#include <limits>
#include <stdexcept>
#include <string>

namespace Zov {

template <typename A, typename B, typename R>
[[nodiscard]] constexpr bool mulOverflows(A a, B b, R* result) noexcept
{
    return __builtin_mul_overflow(a, b, result);
}

template <typename A, typename B, typename R>
[[nodiscard]] constexpr bool addOverflows(A a, B b, R* result) noexcept
{
    return __builtin_add_overflow(a, b, result);
}

template <typename A, typename B, typename R>
[[nodiscard]] constexpr bool subOverflows(A a, B b, R* result) noexcept
{
    return __builtin_sub_overflow(a, b, result);
}

// The raising forms' error; typed so that it can stand in a conditional.
template <typename T>
[[noreturn]] T raiseOverflow(const char* what)
{
    throw std::runtime_error(std::string(what) + " overflows");
}

template <typename T>
T mulOrRaise(T a, T b, const char* what)
{
    T r{};
    return mulOverflows(a, b, &r) ? raiseOverflow<T>(what) : r;
}

// The saturating forms are written for signed types: the result clamps to
// the end of the range the exact result lies beyond.
template <typename T>
T saturatingMul(T a, T b) noexcept
{
    T r{};
    using L = std::numeric_limits<T>;
    return !mulOverflows(a, b, &r) ? r : (a < 0) != (b < 0) ? L::min() : L::max();
}

template <typename T>
T saturatingAdd(T a, T b) noexcept
{
    T r{};
    using L = std::numeric_limits<T>;
    return !addOverflows(a, b, &r) ? r : b < 0 ? L::min() : L::max();
}

template <typename T>
T saturatingSub(T a, T b) noexcept
{
    T r{};
    using L = std::numeric_limits<T>;
    return !subOverflows(a, b, &r) ? r : b > 0 ? L::min() : L::max();
}

// a * b / c for 64-bit signed a, b and c > 0, exact where a * b alone would
// not fit (scaling a coordinate from one extent to another); the quotient
// itself must fit, as it does when |a| <= c.
inline long mulDiv(long a, long b, long c) noexcept
{
    return long(__int128(a) * b / c);
}

} // namespace Zov
