#include "io/WriterLock_p.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zov {
namespace detail {

namespace {

// A lock of the given type on the whole file, however it grows (l_start 0,
// l_len 0), owned by the open file description. Advisory: only those who
// ask for it are stopped by it. True where the file system offers no such
// lock (any error but a conflict).
bool lockWhole(int fd, short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES))
        return true;
    errno = EWOULDBLOCK;
    return false;
}

class WriterLockCategory : public std::error_category
{
public:
    const char* name() const noexcept override { return "writer lock"; }
    std::string message(int) const override { return "another writer holds the file"; }
    std::error_condition default_error_condition(int) const noexcept override
    {
        return std::errc::operation_would_block;
    }
};

// Errors of opening a path that leave nothing a writer of this library
// could hold there.
bool nothingToHold(int error)
{
    switch (error) {
    case ENOENT:  // nothing there
    case ENOTDIR: // nor there
    case ELOOP:   // a link, not followed: the link itself is replaced
    case ENXIO:   // a socket, or a FIFO without a reader
    case EACCES:  // neither readable nor writable: no writer of ours opened it
    case EPERM:
    case EISDIR:  // a folder: no file is replaced there
    case ETXTBSY: // a program being run
    case EROFS:   // a read-only file system
        return true;
    default:
        return false;
    }
}

} // namespace

bool lockForWriting(int fd)
{
    return lockWhole(fd, F_WRLCK);
}

bool heldForWriting(int fd)
{
    // A read lock conflicts with write locks alone, so the query names a
    // writer's lock and passes over replacements' read locks. Our own
    // description's locks never conflict with it.
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

void unlockWriting(int fd)
{
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &lock);
}

std::error_code heldByAnotherWriter()
{
    // Never destroyed: an error raised during the exit of the program may
    // still be looked at.
    static const WriterLockCategory* const category = new WriterLockCategory();
    return std::error_code(1, *category);
}

WriterLock::~WriterLock()
{
    release();
}

WriterLock::WriterLock(WriterLock&& other) noexcept : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

WriterLock& WriterLock::operator=(WriterLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

std::error_code WriterLock::acquire(const std::string& path, bool followLink)
{
    release();
    // Nothing there, or a link standing for itself: nothing to hold, and
    // no descriptor spent on finding that out (an open asks for one before
    // it looks at the path, so it fails for want of one even here).
    struct stat status;
    if ((followLink ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0)
        return nothingToHold(errno) ? std::error_code() : std::error_code(errno, std::generic_category());
    if (S_ISLNK(status.st_mode))
        return std::error_code();
    // O_NONBLOCK: a FIFO at the path must not stop the open; a regular file
    // ignores it.
    const int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW);
    short type = F_RDLCK;
    int fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES) {
        // A file only writable (mode 0200) may still be held by a writer:
        // a read lock needs a readable descriptor, a write lock a writable one.
        fd = ::open(path.c_str(), O_WRONLY | flags);
        type = F_WRLCK;
    }
    if (fd < 0)
        return nothingToHold(errno) ? std::error_code() : std::error_code(errno, std::generic_category());
    if (!lockWhole(fd, type)) {
        ::close(fd);
        return heldByAnotherWriter();
    }
    m_fd = fd;
    return std::error_code();
}

void WriterLock::release() noexcept
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace detail
} // namespace Zov
