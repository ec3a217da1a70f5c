#pragma once

// Other processes for the tests of one writer per file: a writer that holds
// a file in a process of its own (forked, so it runs the test's own code on
// a copy of the test's memory) until the test lets it finish or kills it,
// and a program started by fork and exec (/bin/sleep), which keeps whatever
// descriptors it inherited.

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ZovTest {

// A child process that runs `hold` (opening a file for writing, say), tells
// the test whether it succeeded and waits. finish() has it run `finish`
// (writing and closing) and exit; the result is whether both succeeded.
// Destroying it kills the child if it still runs. Both functions run in the
// child only; an exception there counts as a failure.
class OtherWriter
{
public:
    OtherWriter(const std::function<bool()>& hold, const std::function<bool()>& finish)
        : m_child([&](const ChildProcess::Report& report, const ChildProcess::Await& await) {
            const bool held = hold();
            report(held ? 1 : 0);
            // The test gone counts as "finish": nothing is left to wait for.
            await();
            return held && finish();
        })
    {
        if (!m_child.started())
            std::abort();
        m_held = m_child.next() == 1;
    }

    // Whether `hold` succeeded in the child.
    bool held() const { return m_held; }

    // Has the child run `finish` and waits for it: true when `hold` and
    // `finish` both succeeded.
    bool finish() { return m_child.goOn() && m_child.finished(); }

    // Kills the child (SIGKILL) and waits for it.
    void kill() { m_child.kill(); }

private:
    ChildProcess m_child;
    bool m_held = false;
};

// /bin/sleep started by fork and exec, as a host program starts a helper.
// The constructor returns once the exec has happened, so the program holds
// exactly the descriptors that survive exec. Killed on destruction (it is
// waited for when it is this process's child).
class ExecChild
{
public:
    ExecChild()
    {
        // Its write end closes at the exec; a failed exec writes errno.
        int exec[2];
        if (::pipe2(exec, O_CLOEXEC) != 0)
            std::abort();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(exec[0]);
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            const int error = errno;
            if (::write(exec[1], &error, sizeof error) < 0)
                ::_exit(127);
            ::_exit(127);
        }
        ::close(exec[1]);
        int error = 0;
        m_started = ::read(exec[0], &error, sizeof error) == 0;
        ::close(exec[0]);
    }
    ~ExecChild()
    {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    ExecChild(const ExecChild&) = delete;
    ExecChild& operator=(const ExecChild&) = delete;

    pid_t pid() const { return m_pid; }
    bool started() const { return m_started; }

private:
    pid_t m_pid = -1;
    bool m_started = false;
};

// Whether process pid has a descriptor open on the file at path (the same
// file, whatever name it was opened by).
inline bool holdsDescriptorOn(pid_t pid, const std::string& path)
{
    struct stat file;
    if (::stat(path.c_str(), &file) != 0)
        return false;
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        struct stat open;
        if (::stat(entry.path().c_str(), &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino)
            return true;
    }
    return false;
}

} // namespace ZovTest
