#pragma once

// Integer reads of members of raw metadata and documents, shared by the
// document builders. Private to the library.

#include <cstdint>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace Zov {
namespace JsonMetadata {
namespace detail {

// The JSON library's conversion of a number (or a boolean) to an integer,
// with type error 302 for any other kind. The library casts a floating-point
// value straight to the target type, which is undefined for NaN and values out
// of range; documents come from files, so such a value gives 0 here instead.
// In-range values truncate toward zero and wrap to the target width as the
// library's integer conversions do.
template <typename T>
T toInteger(const nlohmann::json& value)
{
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // An unsigned 64-bit target also holds [2^63, 2^64), past the signed
        // range the other targets go through.
        if constexpr (std::is_unsigned_v<T> && sizeof(T) == sizeof(std::uint64_t)) {
            if (d >= 9223372036854775808.0 && d < 18446744073709551616.0)
                return static_cast<T>(d);
        }
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            return T(0);
        return static_cast<T>(static_cast<std::int64_t>(d));
    }
    return value.get<T>();
}

// obj.value(key, dflt) for an integer member, converted as toInteger does.
// A non-object raises the library's type error 306 ("cannot use value() with
// ..."), as value() does.
template <typename T>
T integerMember(const nlohmann::json& obj, const std::string& key, T dflt)
{
    if (!obj.is_object())
        return obj.value(key, dflt);
    const auto it = obj.find(key);
    return it == obj.end() ? dflt : toInteger<T>(*it);
}

// obj.value(pointer, dflt) for an integer, converted as toInteger does: a
// pointer that does not resolve gives the default, a non-object raises 306.
template <typename T>
T integerAt(const nlohmann::json& obj, const nlohmann::json::json_pointer& pointer, T dflt)
{
    if (!obj.is_object())
        return obj.value(pointer, dflt);
    const nlohmann::json* value = nullptr;
    try {
        value = &obj.at(pointer);
    } catch (const nlohmann::json::out_of_range&) {
        return dflt;
    }
    return toInteger<T>(*value);
}

} // namespace detail
} // namespace JsonMetadata
} // namespace Zov
