#include "io/IoFileDeviceImpl.h"

#include "io/StringConversions.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <sys/mman.h>
#include <sys/stat.h>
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
    if (file)
        std::fclose(file);
    for (const auto& [address, m] : mappings)
        ::munmap(address - m.pageOffset, m.mappedLength);
}

void IoFileDevice::Impl::close()
{
    if (file) {
        if (std::fclose(file) != 0) {
            closeFailed = true;
            closeErrno = errno;
        }
        file = nullptr;
    }
    lastDirection = Direction::None;
    knownSize = -1;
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
    FILE* f = std::fopen(utf8.c_str(), stdio);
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
    static_assert(SEEK_SET == IoDevice::Begin && SEEK_CUR == IoDevice::Current && SEEK_END == IoDevice::End,
                  "Origin values are passed to fseeko as whence");
    if (::fseeko(file, offset, int(origin)) != 0)
        throwErrno(errno);
    lastDirection = Direction::None;
}

long IoFileDevice::Impl::size()
{
    requireOpen();
    if (knownSize >= 0)
        return knownSize;
    // The seek to the end flushes pending output, so the size counts it.
    const long here = pos();
    seek(0, End);
    const long result = pos();
    seek(here, Begin);
    knownSize = result;
    return result;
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
        knownSize = -1;
        throwErrno(error);
    }
    noteWritten();
    return count;
}

void IoFileDevice::Impl::noteWritten()
{
    if (knownSize < 0)
        return;
    // An append stream writes at the end whatever its position says: its
    // size is measured again when asked. Otherwise the bytes just written
    // end at the stream position, which may lie past the known end.
    const off_t end = (mode & IoDevice::Append) != 0 ? -1 : ::ftello(file);
    knownSize = end < 0 ? -1 : std::max(knownSize, long(end));
}

size_t IoFileDevice::Impl::readAt(long offset, void* dst, size_t n)
{
    if (!(mode & kReadable) || !file)
        throw std::logic_error("device is not open for read");
    if (offset < 0)
        throw std::system_error(EINVAL, std::generic_category());
    // Output still in stdio's buffer is not in the file yet.
    if (lastDirection == Direction::Write)
        flushPendingWrites();
    const int fd = handle();
    char* p = static_cast<char*>(dst);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, p + done, n - done, off_t(offset) + off_t(done));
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
    if (__builtin_add_overflow(length, size_t(delta), &mappedLength))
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
    if (std::fflush(file) != 0) {
        const int error = errno;
        std::clearerr(file);
        throwErrno(error);
    }
    lastDirection = Direction::None;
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
size_t IoFileDevice::readAt(long offset, void* dst, size_t n) { return d()->readAt(offset, dst, n); }
size_t IoFileDevice::writeData(const void* src, size_t n) { return d()->writeData(src, n); }
char* IoFileDevice::map(long offset, size_t length) { return d()->map(offset, length); }
void IoFileDevice::unmap(void* address) { d()->unmap(address); }
void IoFileDevice::flush() { d()->flush(); }
int IoFileDevice::handle() const { return d()->handle(); }
double IoFileDevice::fileCreationTime() const { return d()->fileCreationTime(); }
bool IoFileDevice::closeFailed() const { return d()->closeFailed; }
int IoFileDevice::closeError() const { return d()->closeErrno; }

} // namespace Zov
