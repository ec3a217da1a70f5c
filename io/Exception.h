#pragma once

#include <stdexcept>

namespace Zov {
namespace Exception {

// Raised by an image read whose device's abort flag is set; rows or points
// already written stay written. Worker threads hand it to the caller's thread.
class Aborted : public std::runtime_error
{
public:
    Aborted() : std::runtime_error("aborted") {}
};

} // namespace Exception
} // namespace Zov
