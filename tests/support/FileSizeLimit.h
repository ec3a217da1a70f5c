#pragma once

// A full disk, simulated without privileges: while an object of this class
// lives, this process may not grow any file beyond a size, and writes past it
// fail with EFBIG instead of raising SIGXFSZ. The limit and the signal's
// disposition are restored on destruction. Tests run one at a time in their
// process, so nothing else writes while the limit holds.

#include <csignal>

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

} // namespace ZovTest
