#pragma once

// One writer per file: the lock a writer holds on the file it writes, and the
// same lock taken on a file about to be replaced under its name (a rename
// over a file that a writer holds is a second writer: the writer goes on
// writing, reports success at its close, and everything it wrote is gone with
// the replaced file). Private to the library (not installed).

#include <string>
#include <system_error>

namespace Zov {
namespace detail {

// Takes the one-writer lock on fd (open for writing): a write lock on the
// whole file that belongs to the open file description (a Linux OFD lock).
// A second open for writing conflicts with it in this process too (a
// classic POSIX record lock belongs to the process, so a second one would
// quietly join the first), and the lock ends with the description. Two
// writers would each append at the end they measured and store their chunk
// maps over each other's chunks. Advisory: readers take no lock and are
// never held up. True also where the file system offers no such lock (the
// file is then written unlocked, as it always was); false, with errno
// EWOULDBLOCK, when another open file description holds a lock on the file.
bool lockForWriting(int fd);

// Ends the lock before the description closes: a mapping of the file keeps
// the description, and so the lock, alive after the descriptor is closed.
void unlockWriting(int fd);

// Whether a writer holds the one-writer lock of the file open on fd (a
// reader's descriptor will do): tells a file that is being created, and so
// is still empty, from one that is no file of the format. A replacement's
// read lock is no writer. False where the file system offers no such lock.
bool heldForWriting(int fd);

// The error of a call refused because another writer holds a file. Its
// message is "another writer holds the file"; it compares equal to
// std::errc::operation_would_block, the errno of a refused open.
std::error_code heldByAnotherWriter();

// Holds, while it lives, the one-writer lock of a file that is about to be
// replaced, so that no writer opens the file between the check and the
// rename, and the replacement is refused while a writer holds it. It is a
// read lock: a writer's lock and it exclude each other, it needs no write
// permission, and releasing it tells no file watcher that the file was
// written. Its descriptor is close-on-exec.
class WriterLock
{
public:
    WriterLock() = default;
    // Releases the lock.
    ~WriterLock();
    WriterLock(WriterLock&& other) noexcept;
    WriterLock& operator=(WriterLock&& other) noexcept;
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // Locks the file at path, releasing any lock held before. followLink:
    // whether a symbolic link at path stands for the file it leads to (a copy
    // writes through a link) or for itself (a rename replaces the link, and
    // no writer writes to a link). Nothing is locked, and no error returned,
    // when there is no file a writer could hold there (nothing at the path,
    // a link not followed, a file that cannot be opened at all for want of
    // permission, a socket) or the file system offers no such lock.
    // heldByAnotherWriter() when another writer holds the file; the system's
    // error when the file could not be checked (too many open files).
    std::error_code acquire(const std::string& path, bool followLink);

    void release() noexcept;

private:
    int m_fd = -1; // the locked file, -1 when none
};

} // namespace detail
} // namespace Zov
