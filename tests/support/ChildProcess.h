#pragma once

// A test's helper process: runs its steps in a forked child, which tells the
// parent through a pipe each time a step is done, so the parent can stop it
// (SIGKILL) at a chosen moment, or run beside it. The child never returns
// into the test: it ends with _exit, 0 when its body returned true.

#include <cerrno>
#include <csignal>
#include <exception>
#include <functional>

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ZovTest {

class ChildProcess
{
public:
    // Tells the parent that a step is done, with a byte that says which.
    using Report = std::function<void(char)>;

    explicit ChildProcess(const std::function<bool(const Report&)>& body)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            const int out = fds[1];
            const Report report = [out](char what) {
                while (::write(out, &what, 1) < 0 && errno == EINTR) {
                }
            };
            bool done = false;
            try {
                done = body(report);
            } catch (const std::exception&) {
                done = false;
            }
            ::_exit(done ? 0 : 1);
        }
        ::close(fds[1]);
        if (m_pid < 0) {
            ::close(fds[0]);
            return;
        }
        m_reports = fds[0];
    }
    ~ChildProcess()
    {
        kill();
        if (m_reports >= 0)
            ::close(m_reports);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }

    // The next report, waiting up to timeoutMs (-1: as long as it takes); -1
    // when none came (the child ended, or the time ran out).
    int next(int timeoutMs = -1)
    {
        if (m_reports < 0)
            return -1;
        pollfd p{m_reports, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        if (ready <= 0)
            return -1;
        char what = 0;
        ssize_t n = 0;
        while ((n = ::read(m_reports, &what, 1)) < 0 && errno == EINTR) {
        }
        return n == 1 ? static_cast<unsigned char>(what) : -1;
    }

    // Stops the child at once and reaps it; nothing when it has ended.
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        reap();
    }

    // Waits for the child to end; true when it exited with 0.
    bool finished()
    {
        if (m_pid <= 0)
            return m_status == 0;
        reap();
        return m_status == 0;
    }

private:
    void reap()
    {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_pid = -1;
    }

    pid_t m_pid = -1;    // the child, -1 once reaped (or never started)
    int m_reports = -1;  // the read end of the child's reports
    int m_status = -1;   // its exit status once reaped; -1 killed or not started
};

} // namespace ZovTest
