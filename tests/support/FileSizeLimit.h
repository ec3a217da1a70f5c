#pragma once

// A full disk, simulated without privileges: while an object of this class
// lives, this process may not grow any file beyond a size, and writes past it
// fail with EFBIG instead of raising SIGXFSZ. The limit and the signal's
// disposition are restored on destruction. Tests run one at a time in their
// process, so nothing else writes while the limit holds.

#include <cstddef>
#include <csignal>
#include <exception>
#include <functional>
#include <vector>

#include <sys/resource.h>

namespace ZovTest {

class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limited = m_previous;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

// Runs the steps of a write sequence until one reports failure (returns false
// or raises); true when one did. Under a file-size limit, a sequence that
// reports no failure must have written a complete file.
inline bool someStepFails(const std::vector<std::function<bool()>>& steps)
{
    for (const auto& step : steps) {
        try {
            if (!step())
                return true;
        } catch (const std::exception&) {
            return true;
        }
    }
    return false;
}

// The file size past which a full-disk sweep that raises its limit step by
// step gives up: no run reporting success by then is a failure, not a reason
// to go on until the test times out.
constexpr rlim_t kMostFullDiskLimit = rlim_t(16) << 20;

// Recognisable bytes for frame `seq` of a full-disk test, in any byte
// container.
template <typename Buffer>
Buffer framePixels(unsigned seq, std::size_t size)
{
    Buffer b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = char((i * 7 + seq * 31) & 0xFF);
    return b;
}

} // namespace ZovTest
