// The shell of a JSON file set: construction, open, close, write-back,
// access checks, frame paths and the listing of frame files.

#include "jsonset/JsonFileDeviceImpl.h"

#include "io/IoFileDevice.h"
#include "io/StringConversions.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace Zov {

namespace {

constexpr int kOpenBits = IoDevice::Read | IoDevice::Write | IoDevice::Append | IoDevice::Update;
constexpr int kReadBits = IoDevice::Read | IoDevice::Update;
constexpr int kWriteBits = IoDevice::Write | IoDevice::Append | IoDevice::Update;
// Zeros appended per write while claiming room for a longer description.
constexpr std::size_t kZeroBlock = std::size_t(1) << 16;

// The stream mode of each accepted open mode; false for every other mode.
bool streamModeOf(IoDevice::OpenMode mode, std::ios_base::openmode& streamMode)
{
    using std::ios_base;
    switch (int(mode)) {
    case IoDevice::Read: streamMode = ios_base::in; break;
    case IoDevice::Write: streamMode = ios_base::out | ios_base::trunc; break;
    // Created when missing; every write lands at the end, which the
    // write-back makes the start by truncating first.
    case IoDevice::Update: streamMode = ios_base::in | ios_base::out | ios_base::app | ios_base::ate; break;
    case IoDevice::Read | IoDevice::Update: streamMode = ios_base::in | ios_base::out; break;
    case IoDevice::Write | IoDevice::Update: streamMode = ios_base::in | ios_base::out | ios_base::trunc; break;
    default: return false;
    }
    streamMode |= ios_base::binary;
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
void writeContent(const std::wstring& name, const std::string& text)
{
    IoFileDevice file(name);
    if (!file.open(IoDevice::Read | IoDevice::Update))
        raiseErrno(errno);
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
    file.close();
    if (file.closeError() != 0)
        raiseErrno(file.closeError());
}

// The write-back's failure is the file-system library's error, carrying the
// description's path and the system's error code: the type the write-back
// raised when it was made of file-system calls, which callers catch (a
// description removed while the set is open, a full disk).
void replaceContent(const std::wstring& name, const std::string& text)
{
    try {
        writeContent(name, text);
    } catch (const std::system_error& e) {
        throw std::filesystem::filesystem_error("JsonFileDevice: cannot write the description",
                                                std::filesystem::u8path(StringConversions::wstring_to_utf8(name)),
                                                e.code());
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
    std::ios_base::openmode streamMode;
    if (!streamModeOf(requested, streamMode))
        throw std::logic_error("JsonFileDevice: Unrecognized open mode");

    // A new set without a name lives in memory only.
    if (!(requested == IoDevice::Write && name.empty())) {
        std::fstream opened;
        try {
            opened.open(std::filesystem::u8path(StringConversions::wstring_to_utf8(name)), streamMode);
        } catch (const std::runtime_error&) {
            return false;
        }
        if (!opened.is_open())
            return false;
        // A file held before closes here, without any write-back.
        stream = std::move(opened);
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
    mode = IoDevice::NotOpen;
    if (stream.is_open())
        stream.close();
}

void JsonFileDevice::Impl::flush()
{
    if (changed && !name.empty() && stream.is_open() && (mode & kWriteBits)) {
        // Serialise before the file is touched: a document that cannot be
        // written (a string that is not UTF-8) must not cost the stored one.
        const std::string text = jsonCache.value.dump(2, ' ', false, json::error_handler_t::strict);
        replaceContent(name, text);
        // The stream may hold the old text in its read buffer, or end-of-file
        // from reading it: both would be stale now.
        stream.clear();
        stream.seekg(0);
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
