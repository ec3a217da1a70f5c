#include "io/IoFileDeviceImpl.h"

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

[[noreturn]] void throwErrno(int error)
{
    throw std::system_error(error, std::generic_category());
}

// The exact accepted modes; null for every other value. The "b"
// is appended because no accepted mode carries Text.
const char* stdioMode(int mode)
{
    switch (mode) {
    case IoDevice::Read: return "rb";
    case IoDevice::Write: return "wb";
    case IoDevice::Append: return "ab";
    case IoDevice::Read | IoDevice::Update: return "r+b";
    case IoDevice::Write | IoDevice::Update: return "w+b";
    case IoDevice::Append | IoDevice::Update: return "a+b";
    default: return nullptr;
    }
}

constexpr int kReadable = IoDevice::Read | IoDevice::Update;
constexpr int kWritable = IoDevice::Write | IoDevice::Append | IoDevice::Update;

// fopen's "w" and "w+", except that a file that is already empty is not
// truncated again: on ext4 a truncation marks the file to have everything
// written to it pushed to the disk at its close (the guard for programs that
// replace a file by truncating it), which made closing a freshly reserved
// output file cost a synchronous start of writeback for all its bytes.
FILE* openTruncated(const std::string& utf8, int mode, const char* stdio)
{
    const int access = (mode & IoDevice::Update) ? O_RDWR : O_WRONLY;
    const int fd = ::open(utf8.c_str(), access | O_CREAT, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    FILE* f = ::fdopen(fd, stdio);
    if (!f) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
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
        try {
            writeHeld();
        } catch (...) {
        }
        std::fclose(file);
    }
    for (const auto& [address, m] : mappings)
        ::munmap(address - m.pageOffset, m.mappedLength);
}

void IoFileDevice::Impl::close()
{
    if (file) {
        try {
            writeHeld();
        } catch (const std::system_error& e) {
            closeFailed = true;
            closeErrno = e.code().value();
        }
        held.clear();
        if (std::fclose(file) != 0) {
            closeFailed = true;
            closeErrno = errno;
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
    if (!stdio)
        return false;
    const std::string utf8 = StringConversions::wstring_to_utf8(name);
    FILE* f = (newMode & IoDevice::Write) ? openTruncated(utf8, newMode, stdio) : std::fopen(utf8.c_str(), stdio);
    if (!f)
        return false;
    try {
        IoBaseDevice::Impl::open(newMode);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    file = f;
    lastDirection = Direction::None;
    knownSize = -1;
    readBuffered = false;
    closeFailed = false;
    closeErrno = 0;
    return true;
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
    writeHeld();
    static_assert(SEEK_SET == IoDevice::Begin && SEEK_CUR == IoDevice::Current && SEEK_END == IoDevice::End,
                  "Origin values are passed to fseeko as whence");
    if (::fseeko(file, offset, int(origin)) != 0)
        throwErrno(errno);
    lastDirection = Direction::None;
}

long IoFileDevice::Impl::size()
{
    requireOpen();
    // Held and buffered output counts; after writing it the file's own
    // size is the answer. One fstat, and always the live size: a caller
    // about to touch a mapping relies on it to stay clear of SIGBUS. The
    // answer is also what positioned writes past the end are judged by.
    writeHeld();
    if (lastDirection == Direction::Write)
        flushPendingWrites();
    struct stat st;
    if (::fstat(handle(), &st) != 0)
        throwErrno(errno);
    knownSize = long(st.st_size);
    return knownSize;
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
    writeHeld();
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
    writeHeld();
    prepareFor(Direction::Write);
    // Where a stream write ends is not tracked: the size is measured again.
    knownSize = -1;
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

size_t piecesLength(const iovec* pieces, int count)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    return total;
}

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
    // Output still in stdio's buffer (or held back) is not in the file yet.
    writeHeld();
    if (lastDirection == Direction::Write)
        flushPendingWrites();
    const int fd = handle();
    const size_t total = piecesLength(pieces, count);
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

namespace {

// Positioned writes up to this size past the file's end are held back.
constexpr size_t kHeldLimit = 4096;
// A held header and the data written after it may be this far apart: the
// name padding and the frame prefix between them are written as zeros.
constexpr long kHeldGapLimit = 8192;
constexpr char kGapZeros[kHeldGapLimit] = {};
// Data joining held writes from this size on is written after the held last
// byte, into a file already long enough.
constexpr size_t kExtendFirstFrom = size_t(1) << 20;
// The tail of writes continuing one another is written once it holds this
// many bytes: four 36 KiB chunks of 128 x 128 16-bit frames took 6.5 us a
// chunk in one write, against 11-12 us written one by one (pwrite loops on
// this machine, page-cache folio allocation) and 8-9 us for bare 32 KiB
// blocks.
constexpr size_t kTailLimit = size_t(128) << 10;

} // namespace

size_t IoFileDevice::Impl::writePieces(long offset, const iovec* pieces, int count)
{
    const size_t total = piecesLength(pieces, count);
    const int fd = handle();
    size_t done = 0;
    while (done < total) {
        // Skip what an earlier, partial call already wrote.
        iovec rest[4];
        const int restCount = piecesAfter(pieces, count, done, rest);
        const ssize_t put = ::pwritev(fd, rest, restCount, off_t(offset) + off_t(done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            knownSize = -1;
            throwErrno(error);
        }
        if (put == 0)
            break;
        done += size_t(put);
    }
    if (knownSize >= 0 && done > 0)
        knownSize = std::max(knownSize, offset + long(done));
    return done;
}

void IoFileDevice::Impl::writeTail()
{
    if (tail.empty())
        return;
    const iovec piece{tail.data(), tail.size()};
    size_t done = 0;
    try {
        done = writePieces(tailOffset, &piece, 1);
    } catch (...) {
        tail.clear();
        tailOffset = -1;
        throw;
    }
    const size_t size = tail.size();
    tail.clear(); // keeps its capacity for the next run
    tailOffset = -1;
    if (done != size) {
        knownSize = -1;
        throw std::system_error(EIO, std::generic_category());
    }
}

bool IoFileDevice::Impl::appendToTail(long offset, long fileEnd, const iovec* pieces, int count)
{
    const size_t total = piecesLength(pieces, count);
    if (total >= kTailLimit || offset < 0)
        return false;
    if (tail.empty() ? fileEnd < 0 || offset != fileEnd : offset != tailOffset + long(tail.size()))
        return false;
    if (tail.empty()) {
        tail.reserve(kTailLimit * 2);
        tailOffset = offset;
    }
    for (int i = 0; i < count; ++i)
        tail.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
    knownSize = std::max(knownSize, offset + long(total));
    if (tail.size() >= kTailLimit)
        writeTail();
    return true;
}

long IoFileDevice::Impl::endOfWrites()
{
    return knownSize >= 0 ? knownSize : size();
}

void IoFileDevice::Impl::writeHeld()
{
    writeTail();
    if (held.empty())
        return;
    std::vector<HeldWrite> writes;
    writes.swap(held);
    heldBase = -1;
    for (HeldWrite& w : writes) {
        const iovec piece{w.bytes.data(), w.bytes.size()};
        if (writePieces(w.offset, &piece, 1) != w.bytes.size()) {
            knownSize = -1;
            throw std::system_error(EIO, std::generic_category());
        }
    }
}

size_t IoFileDevice::Impl::writeAt(long offset, const void* src, size_t n, const void* more, size_t m)
{
    if (!(mode & kWritable) || (mode & IoDevice::Append) != 0 || !file)
        throw std::logic_error("device is not open for write");
    if (offset < 0)
        throw std::system_error(EINVAL, std::generic_category());
    // Buffered output goes first, so it cannot later land over these bytes;
    // buffered input could hold the bytes about to be replaced.
    if (lastDirection == Direction::Write)
        flushPendingWrites();
    if (readBuffered) {
        discardReadBuffer();
        readBuffered = false;
    }
    const size_t extra = more ? m : 0;
    const size_t total = n + extra;
    if (held.size() == 2) {
        // A header held at its place and the chunk's last byte held at the
        // chunk's end, and now the data that reaches that end: header, the
        // zeros between (past the file's old end, so they read as zero
        // already) and the data go out in one write, the last byte covered.
        const HeldWrite& head = held[0];
        const HeldWrite& last = held[1];
        const long headEnd = head.offset + long(head.bytes.size());
        const long lastEnd = last.offset + long(last.bytes.size());
        if (headEnd >= heldBase && offset >= headEnd && offset - headEnd <= kHeldGapLimit && last.offset >= offset
            && long(total) >= lastEnd - offset) {
            const iovec pieces[4] = {{const_cast<char*>(head.bytes.data()), head.bytes.size()},
                                     {const_cast<char*>(kGapZeros), size_t(offset - headEnd)},
                                     {const_cast<void*>(src), n},
                                     {const_cast<void*>(more), extra}};
            const size_t before = head.bytes.size() + size_t(offset - headEnd);
            const long base = heldBase;
            heldBase = -1;
            // The pieces point into the held writes until written; they are
            // dropped whatever happens (kept, the vector's capacity serves
            // the next chunk).
            struct DropHeld
            {
                std::vector<HeldWrite>& held;
                ~DropHeld() { held.clear(); }
            } drop{held};
            if (total < kExtendFirstFrom && appendToTail(head.offset, base, pieces, 4))
                return total;
            writeTail(); // the chunks before this one first, in file order
            if (total >= kExtendFirstFrom) {
                // Large data: the last byte goes first, so the file reaches
                // its end at once and the data fills it without moving the
                // end page by page (which costs more than the extra call).
                const iovec lastPiece{const_cast<char*>(last.bytes.data()), last.bytes.size()};
                if (writePieces(last.offset, &lastPiece, 1) != lastPiece.iov_len)
                    throw std::system_error(EIO, std::generic_category());
            }
            const size_t done = writePieces(head.offset, pieces, 4);
            return done > before ? done - before : 0;
        }
    }
    const bool hold = total <= kHeldLimit && knownSize >= 0 && offset >= knownSize && held.size() < 2;
    const iovec pieces[2] = {{const_cast<void*>(src), n}, {const_cast<void*>(more), extra}};
    if (!hold) {
        // A whole chunk written at the end (a compressed frame) continues
        // the tail like a joined one.
        if (held.empty() && appendToTail(offset, knownSize, pieces, 2))
            return total;
        writeHeld();
    }
    if (hold) {
        // Past the end and small: held until the next write shows whether
        // it can join them (see above) or anything else touches the file.
        if (held.empty())
            heldBase = knownSize;
        HeldWrite w{offset, std::string(static_cast<const char*>(src), n)};
        if (extra > 0)
            w.bytes.append(static_cast<const char*>(more), extra);
        held.push_back(std::move(w));
        knownSize = offset + long(total);
        return total;
    }
    return writePieces(offset, pieces, 2);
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
    writeHeld();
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
    writeHeld();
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
    // What is held or buffered belongs to the writes being rolled back.
    held.clear();
    heldBase = -1;
    tail.clear();
    tailOffset = -1;
    knownSize = -1;
    __fpurge(file);
    std::clearerr(file);
    lastDirection = Direction::None;
    return ::ftruncate(::fileno(file), off_t(size)) == 0 && ::fseeko(file, off_t(size), SEEK_SET) == 0;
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
long IoFileDevice::endOfWrites() { return d()->endOfWrites(); }
size_t IoFileDevice::writeData(const void* src, size_t n) { return d()->writeData(src, n); }
size_t IoFileDevice::readPiecesAt(long offset, const iovec* pieces, int count)
{
    return d()->readPieces(offset, pieces, count);
}
size_t IoFileDevice::writePiecesAt(long offset, const iovec* pieces, int count)
{
    if (count < 0 || count > 4)
        throw std::system_error(EINVAL, std::generic_category());
    if (count <= 2)
        return d()->writeAt(offset, count > 0 ? pieces[0].iov_base : nullptr, count > 0 ? pieces[0].iov_len : 0,
                            count > 1 ? pieces[1].iov_base : nullptr, count > 1 ? pieces[1].iov_len : 0);
    size_t written = 0;
    for (int i = 0; i < count; ++i)
        written += d()->writeAt(offset + long(written), pieces[i].iov_base, pieces[i].iov_len, nullptr, 0);
    return written;
}
char* IoFileDevice::map(long offset, size_t length) { return d()->map(offset, length); }
void IoFileDevice::unmap(void* address) { d()->unmap(address); }
void IoFileDevice::flush() { d()->flush(); }
bool IoFileDevice::truncateTo(long size) noexcept { return d()->truncateTo(size); }
int IoFileDevice::handle() const
{
    // Whoever uses the descriptor sees every byte written so far.
    d()->writeHeld();
    return d()->handle();
}
double IoFileDevice::fileCreationTime() const { return d()->fileCreationTime(); }
bool IoFileDevice::closeFailed() const { return d()->closeFailed; }
int IoFileDevice::closeError() const { return d()->closeErrno; }

} // namespace Zov
