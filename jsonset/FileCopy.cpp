#include "jsonset/FileCopy_p.h"

#include "io/WriterLock_p.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zov {

namespace fs = std::filesystem;

namespace {

// Closes a descriptor when it goes.
struct Descriptor
{
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int d) : fd(d) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Closes now; false when the close reports an error (a write that did
    // not reach the file).
    bool close()
    {
        const int d = fd;
        fd = -1;
        return d < 0 || ::close(d) == 0;
    }
};

// Every byte of `in` from its position to its end into `out` at its
// position. In the kernel where it can (copy_file_range, which also lets a
// file system share the blocks); through a buffer where it cannot (across
// file systems on older kernels, or file systems that do not offer it).
bool copyBytes(int in, int out)
{
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        break;
    }
    std::vector<char> buffer(std::size_t(1) << 17);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, std::size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

// Copies the regular file `from` into the open file `out`, which then gets
// the source's permission bits; false on any failure.
bool copyInto(const fs::path& from, int out)
{
    const Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return copyBytes(in.fd, out) && ::fchmod(out, st.st_mode & 07777) == 0;
}

// A new empty file beside `target`, on its file system, so that renaming it
// over the target is one atomic step; its name and an open descriptor, or an
// empty name when none can be made.
fs::path temporaryBeside(const fs::path& target, Descriptor& file)
{
    std::string pattern = target.string() + ".copy-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    file.fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (file.fd < 0)
        return fs::path();
    return fs::path(name.data());
}

} // namespace

bool copyFileWhole(const fs::path& from, const fs::path& to, bool overwrite)
{
    std::error_code ec;
    const fs::file_status status = fs::status(to, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return false;
    if (!fs::exists(status)) {
        // A new file, made exclusively: one that appears meanwhile is not
        // ours. It is held under the writer lock while it fills, so that no
        // writer opens it half copied, and removed again when the copy fails.
        Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
        if (out.fd < 0)
            return false;
        if (!detail::lockForWriting(out.fd) || !copyInto(from, out.fd) || !out.close()) {
            std::error_code ignored;
            fs::remove(to, ignored);
            return false;
        }
        return true;
    }
    if (!overwrite || fs::equivalent(from, to, ec) || ec)
        return false;
    // A link is written through, as a copy onto it would be: the file it
    // leads to is the one replaced.
    const fs::path target = fs::is_symlink(fs::symlink_status(to, ec)) ? fs::canonical(to, ec) : to;
    if (ec)
        return false;
    // From before the copy to after the rename: a writer holding the target
    // refuses the copy, and none can open it in between.
    detail::WriterLock lock;
    if (lock.acquire(target.string(), false))
        return false;
    Descriptor out;
    const fs::path temporary = temporaryBeside(target, out);
    if (temporary.empty())
        return false;
    bool copied = copyInto(from, out.fd) && out.close();
    if (copied)
        fs::rename(temporary, target, ec);
    if (!copied || ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}

bool renameOver(const fs::path& from, const fs::path& to)
{
    detail::WriterLock lock;
    if (lock.acquire(to.string(), false))
        return false;
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
}

bool heldByWriter(const fs::path& path, bool followLink)
{
    detail::WriterLock lock;
    return bool(lock.acquire(path.string(), followLink));
}

} // namespace Zov
