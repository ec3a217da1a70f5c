#include "io/IoFileDeviceImpl.h"
#include "io/Pieces_p.h"
#include "io/WriterLock_p.h"

#include "io/CheckedArithmetic.h"
#include "io/StringConversions.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <stdio_ext.h>
#include <system_error>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Zov {
namespace {

// The exact accepted modes; null for every other value. The "b"
// is appended because no accepted mode carries Text; the "e" (O_CLOEXEC)
// because a program started from a thread of the host (fork, then exec)
// would otherwise inherit the descriptor and with it the open file
// description, and so a writer's lock: every later writer of the file would
// be refused until that program ended.
const char* stdioMode(int mode)
{
    switch (mode) {
    case IoDevice::Read: return "rbe";
    case IoDevice::Write: return "wbe";
    case IoDevice::Append: return "abe";
    case IoDevice::Read | IoDevice::Update: return "r+be";
    case IoDevice::Write | IoDevice::Update: return "w+be";
    case IoDevice::Append | IoDevice::Update: return "a+be";
    default: return nullptr;
    }
}

constexpr int kReadable = IoDevice::Read | IoDevice::Update;
constexpr int kWritable = IoDevice::Write | IoDevice::Append | IoDevice::Update;

// Closes fd keeping errno, after a failure whose errno the caller reports.
void closeKeepingErrno(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
}

// fopen's "w" and "w+", except that a file that is already empty is not
// truncated again: on ext4 a truncation marks the file to have everything
// written to it pushed to the disk at its close (the guard for programs that
// replace a file by truncating it), which made closing a freshly reserved
// output file cost a synchronous start of writeback for all its bytes. The
// lock comes before the truncation: a writer refused leaves the file as the
// writer holding it has it.
FILE* openTruncated(const std::string& utf8, int mode, const char* stdio)
{
    const int access = (mode & IoDevice::Update) ? O_RDWR : O_WRONLY;
    const int fd = ::open(utf8.c_str(), access | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (!detail::lockForWriting(fd) || ::fstat(fd, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
        closeKeepingErrno(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, stdio);
    if (!f)
        closeKeepingErrno(fd);
    return f;
}

} // namespace

// ---------------------------------------------------------------------------
// Impl
// ---------------------------------------------------------------------------

IoFileDevice::Impl::Impl(std::wstring fileName)
    : name(std::move(fileName))
{
}

IoFileDevice::Impl::~Impl()
{
    if (file) {
        if (locked)
            detail::unlockWriting(::fileno(file));
        std::fclose(file);
    }
    for (const auto& [address, m] : mappings)
        ::munmap(address - m.pageOffset, m.mappedLength);
}

void IoFileDevice::Impl::close()
{
    if (file) {
        if (locked)
            detail::unlockWriting(::fileno(file));
        locked = false;
        if (std::fclose(file) != 0) {
            closeFailed = true;
            closeErrno = errno != 0 ? errno : EIO;
        }
        file = nullptr;
    }
    lastDirection = Direction::None;
    IoBaseDevice::Impl::close();
}

bool IoFileDevice::Impl::open(OpenMode newMode)
{
    if (file)
        throw std::logic_error("already open");
    const char* stdio = stdioMode(newMode);
    if (!stdio) {
        openErrno = EINVAL;
        return false;
    }
    // A name with a NUL in it (from a file set's description, say) names no
    // file: opened as it stands it would open the name cut at the NUL.
    if (name.find(L'\0') != std::wstring::npos) {
        errno = openErrno = EINVAL;
        return false;
    }
    const std::string utf8 = StringConversions::wstring_to_utf8(name);
    FILE* f = (newMode & IoDevice::Write) ? openTruncated(utf8, newMode, stdio) : std::fopen(utf8.c_str(), stdio);
    // Opening changes nothing in these modes, so the lock may follow it.
    if (f && !(newMode & IoDevice::Write) && (newMode & kWritable) && !detail::lockForWriting(::fileno(f))) {
        const int error = errno;
        std::fclose(f);
        errno = error;
        f = nullptr;
    }
    if (!f) {
        openErrno = errno != 0 ? errno : EIO;
        return false;
    }
    try {
        IoBaseDevice::Impl::open(newMode);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    file = f;
    locked = (newMode & kWritable) != 0;
    lastDirection = Direction::None;
    readBuffered = false;
    closeFailed = false;
    closeErrno = 0;
    openErrno = 0;
    return true;
}

void IoFileDevice::Impl::throwErrno(int error) const
{
    // The file's name leads the system's reason ("/data/a.qv5: File too
    // large"): the caller several layers up may hold many files.
    std::string file;
    try {
        file = StringConversions::wstring_to_utf8(name);
    } catch (const std::exception&) {
        // A name that is no text: the reason alone.
    }
    if (file.empty())
        throw std::system_error(error, std::generic_category());
    throw std::system_error(error, std::generic_category(), file);
}

void IoFileDevice::Impl::requireOpen() const
{
    if (!file)
        throw std::logic_error("device is not open");
}

bool IoFileDevice::Impl::atEnd() const
{
    requireOpen();
    return std::feof(file) != 0;
}

long IoFileDevice::Impl::pos() const
{
    requireOpen();
    return ::ftello(file);
}

void IoFileDevice::Impl::seek(long offset, Origin origin)
{
    requireOpen();
    static_assert(SEEK_SET == IoDevice::Begin && SEEK_CUR == IoDevice::Current && SEEK_END == IoDevice::End,
                  "Origin values are passed to fseeko as whence");
    if (::fseeko(file, offset, int(origin)) != 0)
        throwErrno(errno);
    lastDirection = Direction::None;
}

long IoFileDevice::Impl::size()
{
    requireOpen();
    // Buffered output counts; after writing it the file's own size is the
    // answer. One fstat, and always the live size: a caller about to touch a
    // mapping relies on it to stay clear of SIGBUS.
    if (lastDirection == Direction::Write)
        flushPendingWrites();
    struct stat st;
    if (::fstat(handle(), &st) != 0)
        throwErrno(errno);
    return long(st.st_size);
}

void IoFileDevice::Impl::prepareFor(Direction direction)
{
    if (lastDirection != Direction::None && lastDirection != direction) {
        // Reading after writing (or the reverse) without a positioning call
        // in between is undefined in C; a seek by 0 is that call.
        if (::fseeko(file, 0, SEEK_CUR) != 0)
            throwErrno(errno);
    }
    lastDirection = direction;
}

size_t IoFileDevice::Impl::readData(void* dst, size_t n)
{
    if (!(mode & kReadable) || !file)
        throw std::logic_error("device is not open for read");
    prepareFor(Direction::Read);
    readBuffered = true;
    const size_t count = std::fread(dst, 1, n, file);
    if (count < n && std::ferror(file)) {
        const int error = errno;
        std::clearerr(file);
        throwErrno(error);
    }
    return count;
}

size_t IoFileDevice::Impl::writeData(const void* src, size_t n)
{
    if (!(mode & kWritable) || !file)
        throw std::logic_error("device is not open for write");
    prepareFor(Direction::Write);
    const size_t count = std::fwrite(src, 1, n, file);
    if (count < n && std::ferror(file)) {
        const int error = errno;
        std::clearerr(file);
        throwErrno(error);
    }
    return count;
}

size_t IoFileDevice::Impl::readAt(long offset, void* dst, size_t n)
{
    const iovec piece{dst, n};
    return readPieces(offset, &piece, 1);
}

namespace {

// The pieces (at most 4) less their first `done` bytes, which a partial read
// or write already moved, into rest; their count.
int piecesAfter(const iovec* pieces, int count, size_t done, iovec* rest)
{
    int restCount = 0;
    for (int i = 0; i < count; ++i) {
        if (done >= pieces[i].iov_len) {
            done -= pieces[i].iov_len;
            continue;
        }
        rest[restCount++] = {static_cast<char*>(pieces[i].iov_base) + done, pieces[i].iov_len - done};
        done = 0;
    }
    return restCount;
}

} // namespace

size_t IoFileDevice::Impl::readPieces(long offset, const iovec* pieces, int count)
{
    if (!(mode & kReadable) || !file)
        throw std::logic_error("device is not open for read");
    if (offset < 0 || count < 0 || count > 4)
        throw std::system_error(EINVAL, std::generic_category());
    // Output still in stdio's buffer is not in the file yet.
    if (lastDirection == Direction::Write)
        flushPendingWrites();
    const int fd = handle();
    const size_t total = pieces::totalLength(pieces, count);
    size_t done = 0;
    while (done < total) {
        // After a short read, what is left of the pieces.
        iovec rest[4];
        const int restCount = piecesAfter(pieces, count, done, rest);
        const off_t at = off_t(offset) + off_t(done);
        const ssize_t got = restCount == 1 ? ::pread(fd, rest[0].iov_base, rest[0].iov_len, at)
                                           : ::preadv(fd, rest, restCount, at);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno);
        }
        if (got == 0)
            break; // the end of the file
        done += size_t(got);
    }
    return done;
}

size_t IoFileDevice::Impl::writePieces(long offset, const iovec* pieces, int count)
{
    if (!(mode & kWritable) || (mode & IoDevice::Append) != 0 || !file)
        throw std::logic_error("device is not open for write");
    if (offset < 0 || count < 0 || count > 4)
        throw std::system_error(EINVAL, std::generic_category());
    // Buffered output goes first, so it cannot later land over these bytes;
    // buffered input could hold the bytes about to be replaced.
    if (lastDirection == Direction::Write)
        flushPendingWrites();
    if (readBuffered) {
        discardReadBuffer();
        readBuffered = false;
    }
    const int fd = handle();
    const size_t total = pieces::totalLength(pieces, count);
    size_t done = 0;
    while (done < total) {
        // Skip what an earlier, partial call already wrote.
        iovec rest[4];
        const int restCount = piecesAfter(pieces, count, done, rest);
        const ssize_t put = ::pwritev(fd, rest, restCount, off_t(offset) + off_t(done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno);
        }
        // No progress and no error: the device takes no more (a full disk
        // reports itself so on some file systems).
        if (put == 0)
            throwErrno(ENOSPC);
        done += size_t(put);
    }
    return done;
}

void IoFileDevice::Impl::flushPendingWrites()
{
    if (std::fflush(file) != 0)
        throwErrno(errno);
    lastDirection = Direction::None;
}

void IoFileDevice::Impl::discardReadBuffer()
{
    // glibc's fseeko may keep the buffer when the target lies inside it;
    // fflush on an input stream drops the unread bytes and moves the
    // descriptor to the stream position, then the seek re-establishes it.
    const off_t here = ::ftello(file);
    if (here < 0 || std::fflush(file) != 0 || ::fseeko(file, here, SEEK_SET) != 0)
        throwErrno(errno);
    lastDirection = Direction::None;
}

char* IoFileDevice::Impl::map(long offset, size_t length)
{
    if (!(mode & kReadable) || !file || offset < 0)
        throw std::logic_error("device is not open for read");
    // Pending stdio output would be invisible to the mapping, or would later
    // overwrite what is written through it.
    flushPendingWrites();
    struct stat st;
    if (::fstat(handle(), &st) != 0)
        throwErrno(errno);
    // Touching a mapped page past the end of the file raises SIGBUS: refuse
    // any range that does not lie inside the file.
    if (offset > st.st_size || length > size_t(st.st_size - offset))
        return nullptr;
    const int page = int(::sysconf(_SC_PAGESIZE));
    const int delta = int(offset % page);
    size_t mappedLength;
    if (addOverflows(length, size_t(delta), &mappedLength))
        return nullptr;
    const int prot = (mode & kWritable) ? PROT_READ | PROT_WRITE : PROT_READ;
    // A store through a mapping into a range the file holds no blocks for (a
    // reserved chunk is written only at its last byte) needs the file system
    // to find room then, and on a full disk it raises SIGBUS instead of an
    // error. A writable range is therefore backed first; one that cannot be
    // (no room, or a file system without allocation) is not mapped, and the
    // caller goes through the file, where a failed write is reported.
    if ((prot & PROT_WRITE) && length > 0 && ::fallocate(handle(), 0, offset, off_t(length)) != 0)
        return nullptr;
    void* base = ::mmap(nullptr, mappedLength, prot, MAP_SHARED, handle(), offset - delta);
    if (base == MAP_FAILED)
        return nullptr;
    char* address = static_cast<char*>(base) + delta;
    mappings[address] = Mapping{delta, mappedLength, (prot & PROT_WRITE) != 0};
    return address;
}

void IoFileDevice::Impl::unmap(void* address)
{
    const auto it = mappings.find(static_cast<char*>(address));
    if (it == mappings.end())
        throw std::logic_error("invalid address");
    const Mapping m = it->second;
    if (::munmap(it->first - m.pageOffset, m.mappedLength) != 0)
        throw std::logic_error("invalid address");
    mappings.erase(it);
    // Bytes written through the mapping are in the file now; stdio may still
    // hold the old ones in its read buffer.
    if (m.writable && file)
        discardReadBuffer();
}

void IoFileDevice::Impl::flush()
{
    requireOpen();
    if (std::fflush(file) != 0) {
        const int error = errno;
        std::clearerr(file);
        throwErrno(error);
    }
    lastDirection = Direction::None;
}

bool IoFileDevice::Impl::truncateTo(long size) noexcept
{
    if (!file || size < 0)
        return false;
    // What is buffered belongs to the writes being rolled back.
    __fpurge(file);
    std::clearerr(file);
    lastDirection = Direction::None;
    return ::ftruncate(::fileno(file), off_t(size)) == 0 && ::fseeko(file, off_t(size), SEEK_SET) == 0;
}

namespace {

// Takes the room of [from, to) of a file whose size is `from`: without
// FALLOC_FL_KEEP_SIZE, so the new size is checked against RLIMIT_FSIZE as a
// write would be (EFBIG), and blocks are taken (ENOSPC). Where the file
// system has no fallocate, the C library writes a zero byte into each block
// instead, which takes the blocks just the same. The errno of a refusal, 0
// when the room is held.
int takeRoom(int fd, off_t from, off_t to)
{
    int error = 0;
    while ((error = ::posix_fallocate(fd, from, to - from)) == EINTR) {
    }
    return error;
}

} // namespace

void IoFileDevice::Impl::allocateTo(long size)
{
    if (!(mode & kWritable) || (mode & IoDevice::Append) != 0 || !file)
        throw std::logic_error("device is not open for write");
    if (lastDirection == Direction::Write)
        flushPendingWrites();
    const int fd = handle();
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throwErrno(errno);
    if (size <= st.st_size)
        return;
    if (const int error = takeRoom(fd, st.st_size, off_t(size))) {
        // Part of the room may have been taken (the size grown with it):
        // the file is given back as it was.
        (void)::ftruncate(fd, st.st_size);
        throwErrno(error);
    }
}

int IoFileDevice::Impl::handle() const
{
    requireOpen();
    const int fd = ::fileno(file);
    if (fd < 0)
        throwErrno(errno);
    return fd;
}

double IoFileDevice::Impl::fileCreationTime() const
{
    struct stat st;
    if (::fstat(handle(), &st) != 0)
        throwErrno(errno);
    return double(st.st_ctim.tv_sec) / 86400.0 + 2440587.5;
}

// ---------------------------------------------------------------------------
// IoFileDevice
// ---------------------------------------------------------------------------

IoFileDevice::IoFileDevice()
    : IoBaseDevice(std::make_unique<Impl>())
{
}

IoFileDevice::IoFileDevice(const std::wstring& name)
    : IoBaseDevice(std::make_unique<Impl>(name))
{
}

IoFileDevice::IoFileDevice(const std::string& utf8Name)
    : IoBaseDevice(std::make_unique<Impl>(StringConversions::utf8_to_wstring(utf8Name)))
{
}

IoFileDevice::~IoFileDevice() = default;

IoFileDevice::Impl* IoFileDevice::d() const
{
    return static_cast<Impl*>(implBase());
}

std::wstring IoFileDevice::fileName() const { return d()->name; }
std::string IoFileDevice::fileNameUtf8() const { return StringConversions::wstring_to_utf8(d()->name); }
void IoFileDevice::setFileName(const std::wstring& name) { d()->name = name; }
void IoFileDevice::setFileName(const std::string& utf8Name) { d()->name = StringConversions::utf8_to_wstring(utf8Name); }

bool IoFileDevice::atEnd() const { return d()->atEnd(); }
long IoFileDevice::pos() const { return d()->pos(); }
void IoFileDevice::seek(long offset, Origin origin) { d()->seek(offset, origin); }
long IoFileDevice::size() { return d()->size(); }
size_t IoFileDevice::readData(void* dst, size_t n) { return d()->readData(dst, n); }
size_t IoFileDevice::writeData(const void* src, size_t n) { return d()->writeData(src, n); }
size_t IoFileDevice::readPiecesAt(long offset, const iovec* pieces, int count)
{
    return d()->readPieces(offset, pieces, count);
}
size_t IoFileDevice::writePiecesAt(long offset, const iovec* pieces, int count)
{
    return d()->writePieces(offset, pieces, count);
}
char* IoFileDevice::map(long offset, size_t length) { return d()->map(offset, length); }
void IoFileDevice::unmap(void* address) { d()->unmap(address); }
void IoFileDevice::flush() { d()->flush(); }
bool IoFileDevice::truncateTo(long size) noexcept { return d()->truncateTo(size); }
bool IoFileDevice::allocateTo(long size)
{
    d()->allocateTo(size);
    return true;
}
int IoFileDevice::handle() const { return d()->handle(); }
double IoFileDevice::fileCreationTime() const { return d()->fileCreationTime(); }
bool IoFileDevice::closeFailed() const { return d()->closeFailed; }
int IoFileDevice::closeError() const { return d()->closeErrno; }
int IoFileDevice::openError() const { return d()->openErrno; }

} // namespace Zov
