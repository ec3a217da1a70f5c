#pragma once

// Small helpers shared by the image-data tests.

#include <cstdint>
#include <exception>
#include <string>

namespace ZovTest {

// The message f raises, or "(nothing raised)".
template <typename F>
std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// The little-endian unsigned value of `bytes` bytes at `at`.
inline uint64_t readLE(const unsigned char* at, long bytes)
{
    uint64_t v = 0;
    for (long b = bytes - 1; b >= 0; --b)
        v = (v << 8) | at[b];
    return v;
}

} // namespace ZovTest
