// The shell of a JSON file set: construction, open, close, write-back,
// access checks, frame paths and the listing of frame files.

#include "jsonset/JsonFileDeviceImpl.h"

#include "io/ByteDeviceRefusal_p.h"
#include "io/IoFileDevice.h"
#include "io/StringConversions.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zov {

namespace {

constexpr int kOpenBits = IoDevice::Read | IoDevice::Write | IoDevice::Append | IoDevice::Update;
constexpr int kReadBits = IoDevice::Read | IoDevice::Update;
constexpr int kWriteBits = IoDevice::Write | IoDevice::Append | IoDevice::Update;
// Zeros appended per write while claiming room for a longer description.
constexpr std::size_t kZeroBlock = std::size_t(1) << 16;

// How the description file is opened for each accepted mode; false for
// every other mode. Every writable mode holds the file's one-writer lock for
// as long as the set stays open, so a second writer of the set (in this
// process or another) is refused before anything of the file changes.
bool fileModeOf(IoDevice::OpenMode mode, IoDevice::OpenMode& fileMode, bool& create)
{
    create = false;
    switch (int(mode)) {
    case IoDevice::Read: fileMode = IoDevice::Read; break;
    // Created or emptied, the emptying only once the lock is held.
    case IoDevice::Write: fileMode = IoDevice::Write; break;
    // Created when missing, then read and written like Read | Update: the
    // write-back rewrites the file from its start.
    case IoDevice::Update:
        fileMode = IoDevice::OpenMode(IoDevice::Read | IoDevice::Update);
        create = true;
        break;
    case IoDevice::Read | IoDevice::Update: fileMode = IoDevice::OpenMode(IoDevice::Read | IoDevice::Update); break;
    case IoDevice::Write | IoDevice::Update: fileMode = IoDevice::OpenMode(IoDevice::Write | IoDevice::Update); break;
    default: return false;
    }
    return true;
}

// Makes an empty file at path unless something is there; an existing file
// is not touched (no truncation), so a set held by another writer stays as
// it is. False with errno when the file can neither be made nor opened.
bool createWhenMissing(const std::wstring& name)
{
    // The file device refuses such a name; made here it would make the file
    // named by the text before the NUL.
    if (name.find(L'\0') != std::wstring::npos) {
        errno = EINVAL;
        return false;
    }
    const std::string path = StringConversions::wstring_to_utf8(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A step of the write-back that fails: the system's error, errno of the
// call that failed (EIO when it left none).
[[noreturn]] void raiseErrno(int error)
{
    throw std::system_error(error != 0 ? error : EIO, std::generic_category());
}

// Makes the file hold exactly `text`, such that a failure leaves the stored
// text as it was. Emptying the file first would lose the description to a
// full disk halfway through the new one. So the room for a longer text is
// claimed first, by appending zeros behind the stored bytes (on a full disk
// this is what fails, and it is cut back); only then is the text written over
// the file from its start, needing no new room, and the file cut to it.
// Written through the set's own open file, whose lock keeps every other
// writer out, once the name is known still to lead to it: bytes written to a
// description removed or replaced meanwhile would reach no one.
void writeContent(IoFileDevice& file, const std::wstring& name, const std::string& text)
{
    struct stat atName, held;
    if (::stat(StringConversions::wstring_to_utf8(name).c_str(), &atName) != 0)
        raiseErrno(errno);
    if (::fstat(file.handle(), &held) != 0)
        raiseErrno(errno);
    if (atName.st_dev != held.st_dev || atName.st_ino != held.st_ino)
        raiseErrno(ENOENT);
    const long stored = file.size();
    const long needed = static_cast<long>(text.size());
    if (needed > stored) {
        const std::vector<char> zeros(std::min<std::size_t>(std::size_t(needed - stored), kZeroBlock));
        try {
            for (long at = stored; at < needed;)
                at += static_cast<long>(file.writeAt(at, zeros.data(),
                                                     std::min<std::size_t>(zeros.size(), std::size_t(needed - at))));
        } catch (...) {
            file.truncateTo(stored);
            throw;
        }
    }
    file.writeAt(0, text.data(), text.size());
    if (!file.truncateTo(needed))
        raiseErrno(errno);
}

// The write-back's failure is the file-system library's error, carrying the
// description's path and the system's error code: the type the write-back
// raised when it was made of file-system calls, which callers catch (a
// description removed while the set is open, a full disk).
[[noreturn]] void raiseWriteBackFailure(const std::wstring& name, const std::error_code& code)
{
    throw std::filesystem::filesystem_error("JsonFileDevice: cannot write the description",
                                            std::filesystem::u8path(StringConversions::wstring_to_utf8(name)), code);
}

void replaceContent(IoFileDevice& file, const std::wstring& name, const std::string& text)
{
    try {
        writeContent(file, name, text);
    } catch (const std::system_error& e) {
        raiseWriteBackFailure(name, e.code());
    }
}

} // namespace

JsonFileDevice::Impl::Impl(const std::wstring& name) : name(name) {}

JsonFileDevice::Impl::Impl(const std::string& name) : name(StringConversions::utf8_to_wstring(name)) {}

JsonFileDevice::Impl::Impl() = default;

JsonFileDevice::Impl::Impl(size_t, const void*)
{
    throw std::logic_error("JsonFileDevice::Impl::Impl construction from memory not supported");
}

JsonFileDevice::Impl::~Impl()
{
    // Destroying a JSON value first moves the children of an array into one
    // vector as large as the array; a failed allocation there would leave
    // this destructor and end the process. The frames array, the one array a
    // set grows, is taken apart from the back instead, frame by frame.
    json& document = jsonCache.value;
    if (!document.is_object())
        return;
    const auto frames = document.find("frames");
    if (frames == document.end() || !frames->is_array())
        return;
    auto& elements = frames->get_ref<json::array_t&>();
    while (!elements.empty())
        elements.pop_back();
}

bool JsonFileDevice::Impl::open(IoDevice::OpenMode requested, IoImageFileDevice::OpenOptions, int* error)
{
    // A failure stores its code: a caller's code left at 0 would read as success.
    if (error)
        *error = IoImageFileDevice::FileNotOpened;
    mode = IoDevice::NotOpen;
    IoDevice::OpenMode fileMode;
    bool create = false;
    if (!fileModeOf(requested, fileMode, create))
        throw std::logic_error("JsonFileDevice: Unrecognized open mode");

    // A new set without a name lives in memory only.
    if (!(requested == IoDevice::Write && name.empty())) {
        // A file held before closes here, without any write-back: its lock
        // would refuse this device's own open of the same file for writing.
        // Nothing could reach it any more (the mode is 0 from here on).
        file.close();
        try {
            if (create && !createWhenMissing(name))
                return false;
            file.setFileName(name);
            if (!file.open(fileMode)) {
                if (error)
                    *error = byteDeviceRefusal(file);
                return false;
            }
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    changed = false;
    mode = requested;
    if (error)
        *error = 0;
    return true;
}

void JsonFileDevice::Impl::close()
{
    flush();
    const bool writer = (mode & kWriteBits) != 0;
    mode = IoDevice::NotOpen;
    file.close();
    // What the write-back wrote may have been lost on the way to the disk
    // (a network file system reports it only here).
    if (writer && file.closeError() != 0)
        raiseWriteBackFailure(name, std::error_code(file.closeError(), std::generic_category()));
}

void JsonFileDevice::Impl::flush()
{
    if (changed && !name.empty() && file.isOpen() && (mode & kWriteBits)) {
        // Serialise before the file is touched: a document that cannot be
        // written (a string that is not UTF-8) must not cost the stored one.
        const std::string text = jsonCache.value.dump(2, ' ', false, json::error_handler_t::strict);
        replaceContent(file, name, text);
    }
    changed = false;
}

std::string JsonFileDevice::Impl::filename() const
{
    return StringConversions::wstring_to_utf8(name);
}

void JsonFileDevice::Impl::checkOpen() const
{
    if (!(mode & kOpenBits))
        throw std::logic_error("JsonFileDevice: not open");
}

void JsonFileDevice::Impl::checkReadAccess() const
{
    if (!(mode & kReadBits))
        throw std::logic_error("JsonFileDevice: not open for reading");
}

void JsonFileDevice::Impl::checkWriteAccess() const
{
    if (!(mode & kWriteBits))
        throw std::logic_error("JsonFileDevice: not open for writing");
}

std::string JsonFileDevice::Impl::absoluteFramePath(std::string frameName) const
{
    if (!frameName.empty() && frameName[0] == '/')
        return frameName;
    const std::string description = StringConversions::wstring_to_utf8(name);
    const auto separator = description.rfind('/');
    if (separator == std::string::npos)
        return frameName;
    return description.substr(0, separator + 1) + frameName;
}

std::vector<std::string> JsonFileDevice::Impl::allFrameFilenames()
{
    std::vector<std::string> names;
    // A device that was never opened has no document to list. Loading one
    // now would cache an empty document that a later open would keep
    // serving in place of the file's.
    if (!jsonCache.valid && !(mode & kOpenBits))
        return names;
    const json& document = cachedJson();
    if (!document.is_object())
        return names;
    const auto frames = document.find("frames");
    if (frames == document.end() || !frames->is_array())
        return names;
    for (const json& frame : *frames) {
        if (!frame.is_object())
            continue;
        const auto files = frame.find("files");
        if (files == frame.end() || !files->is_array())
            continue;
        for (const json& file : *files)
            names.push_back(file.get<std::string>());
    }
    return names;
}

nlohmann::json JsonFileDevice::Impl::customMetadata(const std::string&) const
{
    checkReadAccess();
    return json();
}

nlohmann::json JsonFileDevice::Impl::customMetadata(const std::string&, unsigned int) const
{
    checkReadAccess();
    return json();
}

ByteBuffer JsonFileDevice::Impl::customData(const std::string&) const
{
    checkReadAccess();
    return ByteBuffer();
}

ByteBuffer JsonFileDevice::Impl::customData(const std::string&, unsigned int) const
{
    checkReadAccess();
    return ByteBuffer();
}

} // namespace Zov
