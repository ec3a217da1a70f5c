#pragma once

// What this process holds in memory, from /proc, for tests that a read does
// not touch memory it must not need.

#include <cstdlib>
#include <fstream>
#include <string>

namespace ZovTest {

// A field of /proc/self/status in KiB (VmRSS: resident now; VmHWM: the
// peak); -1 when it is not there.
inline long procStatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

// Resets the peak resident set (VmHWM) to the present one, so one read's
// peak shows, whatever ran before it; false where the system cannot.
inline bool resetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

} // namespace ZovTest
