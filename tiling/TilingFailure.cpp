// Failure reports of split and merge.

#include "tiling/TilingFailure_p.h"

#include "io/IoImageFileDevice.h"
#include "qv5/Qv5FileDevice.h"

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <system_error>

namespace Zov {
namespace detail {

namespace {

// The text a std::system_error was built with: its message less the ": " and
// the code's own message that std::system_error appends.
std::string ownText(const std::system_error& e)
{
    std::string text = e.what();
    const std::string appended = e.code().message();
    if (text == appended)
        return std::string();
    const std::string tail = ": " + appended;
    if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        text.resize(text.size() - tail.size());
    return text;
}

} // namespace

void fail(const std::string& message)
{
    throw Named<std::runtime_error>(message);
}

void rethrowNaming(const char* operation, const std::string& subject)
{
    const std::string context = std::string(operation) + ": " + subject;
    try {
        throw;
    } catch (const NamesItsFile&) {
        throw;
    } catch (const std::system_error& e) {
        // std::system_error appends the code's message to what it is given:
        // the outer error is given the original's own text, so the message
        // reads as the original's did, with the file in front. A file device
        // names its file there; the context names it already.
        std::string text = ownText(e);
        if (!text.empty() && context.find(text) != std::string::npos)
            text.clear();
        std::throw_with_nested(Named<std::system_error>(e.code(), text.empty() ? context : context + ": " + text));
    } catch (const std::exception& e) {
        std::throw_with_nested(Named<std::runtime_error>(context + ": " + e.what()));
    }
}

bool opensForReading(Qv5FileDevice& device)
{
    try {
        return device.open(IoDevice::Read, IoImageFileDevice::OpenOptions(3), nullptr);
    } catch (const std::exception&) {
        return false;
    }
}

bool openQv5(Qv5FileDevice& device, IoDevice::OpenMode mode, std::string* reason)
{
    int code = Qv5FileDevice::Ok;
    errno = 0;
    if (device.open(mode, IoImageFileDevice::OpenOptions(3), &code))
        return true;
    const int error = errno;
    switch (code) {
    case Qv5FileDevice::ChunkMapUnreadable:
        *reason = "its chunk map cannot be read (the file is cut short or damaged)";
        break;
    case Qv5FileDevice::InvalidSignature:
        *reason = "it is not a Qv5 file";
        break;
    case Qv5FileDevice::OlderFormat:
    case Qv5FileDevice::UnsupportedVersion:
        *reason = "its Qv5 version is not supported";
        break;
    case Qv5FileDevice::RecordsTooLarge:
        *reason = "its metadata records take more than the 64 MiB a reader reads";
        break;
    case Qv5FileDevice::SignatureWriteFailed:
        *reason = "its signature could not be written";
        break;
    default:
        *reason = error != 0 ? std::generic_category().message(error) : "it does not open";
    }
    return false;
}

} // namespace detail
} // namespace Zov
