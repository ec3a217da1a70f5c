#pragma once

// Running out of file descriptors, simulated: while an object of this class
// lives, this process can open exactly `free` more descriptors (the limit
// is set where the free numbers below it are that many; descriptors open
// above it stay open). The limit is restored on destruction. Tests run one
// at a time in their process, so nothing else opens files while the limit
// holds.

#include <fcntl.h>
#include <sys/resource.h>

namespace ZovTest {

class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t free)
    {
        getrlimit(RLIMIT_NOFILE, &m_previous);
        rlimit limited = m_previous;
        rlim_t number = 0;
        for (rlim_t unused = 0; unused < free; ++number)
            if (::fcntl(int(number), F_GETFD) == -1)
                ++unused;
        limited.rlim_cur = number;
        setrlimit(RLIMIT_NOFILE, &limited);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_previous); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit m_previous{};
};

} // namespace ZovTest
