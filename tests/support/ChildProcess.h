#pragma once

// A test's helper process: runs its steps in a forked child, which tells the
// parent through a pipe each time a step is done, so the parent can stop it
// (SIGKILL) at a chosen moment, or run beside it; a child may also wait
// until the parent lets it go on. The child never returns into the test: it
// ends with _exit, 0 when its body returned true (an exception counts as
// false). Its pipes are close-on-exec, so a program it starts holds none.

#include <cerrno>
#include <csignal>
#include <exception>
#include <functional>

#include <fcntl.h>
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
    // Waits until the parent calls goOn() (true) or is gone (false).
    using Await = std::function<bool()>;

    explicit ChildProcess(const std::function<bool(const Report&)>& body)
        : ChildProcess([&body](const Report& report, const Await&) { return body(report); })
    {
    }

    explicit ChildProcess(const std::function<bool(const Report&, const Await&)>& body)
    {
        int reports[2], commands[2];
        if (::pipe2(reports, O_CLOEXEC) != 0)
            return;
        if (::pipe2(commands, O_CLOEXEC) != 0) {
            ::close(reports[0]);
            ::close(reports[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(reports[0]);
            ::close(commands[1]);
            const int out = reports[1], in = commands[0];
            const Report report = [out](char what) {
                while (::write(out, &what, 1) < 0 && errno == EINTR) {
                }
            };
            const Await await = [in] {
                char go = 0;
                ssize_t n = 0;
                while ((n = ::read(in, &go, 1)) < 0 && errno == EINTR) {
                }
                return n == 1;
            };
            bool done = false;
            try {
                done = body(report, await);
            } catch (...) {
                done = false;
            }
            ::_exit(done ? 0 : 1);
        }
        ::close(reports[1]);
        ::close(commands[0]);
        if (m_pid < 0) {
            ::close(reports[0]);
            ::close(commands[1]);
            return;
        }
        m_reports = reports[0];
        m_commands = commands[1];
    }
    ~ChildProcess()
    {
        kill();
        if (m_reports >= 0)
            ::close(m_reports);
        if (m_commands >= 0)
            ::close(m_commands);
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

    // Lets a child waiting in its Await go on; false when it cannot be told.
    bool goOn()
    {
        const char go = 1;
        return m_commands >= 0 && ::write(m_commands, &go, 1) == 1;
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
    int m_commands = -1; // the write end of the parent's goOn()
    int m_status = -1;   // its exit status once reaped; -1 killed or not started
};

} // namespace ZovTest
