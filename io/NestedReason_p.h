#pragma once

// How the library raises a failure with the lower-level reason behind it.
// Private to the library (not installed).

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace Zov {

// Raises error, its fixed message unchanged, with reason nested inside it as
// a std::runtime_error (std::rethrow_if_nested gives it to a caller that
// wants it); error alone when there is no reason. Callers match the fixed
// message, so the reason never goes into it.
template <typename Error>
[[noreturn]] void throwWithReason(Error&& error, const std::string& reason)
{
    if (reason.empty())
        throw std::forward<Error>(error);
    try {
        throw std::runtime_error(reason);
    } catch (...) {
        std::throw_with_nested(std::forward<Error>(error));
    }
}

} // namespace Zov
