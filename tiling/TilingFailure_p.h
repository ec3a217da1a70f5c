#pragma once

// How split and merge report a failure: every error names the file it
// concerns and the reason, whatever part of the library raised it. Private to
// the library (not installed).

#include "io/IoDevice.h"

#include <stdexcept>
#include <string>
#include <system_error>

namespace Zov {

class Qv5FileDevice;

namespace detail {

// Marks an error that names the file it concerns: split and merge raised
// it (by fail or rethrowNaming), and it passes every later rethrowNaming
// unchanged, so a file is named once, by whoever knew it first.
class NamesItsFile
{
protected:
    NamesItsFile() = default;
    ~NamesItsFile() = default;
};

// A standard error that names its file.
template <typename Error>
class Named : public Error, public NamesItsFile
{
public:
    using Error::Error;
};

// Raises message, which names the operation, the file (and frame) and
// what is wrong with it, as a std::runtime_error that names its file.
[[noreturn]] void fail(const std::string& message);

// Raises, about the exception being handled, an error whose message is
// operation + ": " + subject + ": " + the exception's message, with the
// exception nested in it (std::throw_with_nested), so that the original, its
// type and its code stay reachable (std::rethrow_if_nested). The subject
// names the file, or a frame of it and what failed ("frame 2 of <file>
// cannot be read"). For a std::system_error the error raised is a
// std::system_error with the same code (a full disk stays recognisable as
// one without unpacking anything); for any other std::exception a
// std::runtime_error. An error that already names its file passes
// unchanged, as does anything that is not a std::exception. Only inside a
// catch block.
[[noreturn]] void rethrowNaming(const char* operation, const std::string& subject);

// Runs f and returns what it returns; its failure is raised again as
// rethrowNaming(operation, file) raises it.
template <typename F>
auto naming(const char* operation, const std::string& file, F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (...) {
        rethrowNaming(operation, file);
    }
}

// Opens device with mode and the options split and merge use (load and
// store the chunk map). On failure, false with *reason telling why: the
// file system's error, or what the Qv5 open refused.
bool openQv5(Qv5FileDevice& device, IoDevice::OpenMode mode, std::string* reason);

// Opens device for reading with those options; true when it opened. An open
// that raises (a folder under a Qv5 name opens, but its first read fails)
// counts as one refused: a source or tile that does not open.
bool opensForReading(Qv5FileDevice& device);

} // namespace detail
} // namespace Zov
