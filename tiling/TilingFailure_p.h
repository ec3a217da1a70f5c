#pragma once

// How split and merge report a failure: every error names the file it
// concerns and the reason, whatever part of the library raised it. Private to
// the library (not installed).

#include "io/IoDevice.h"

#include <string>

namespace Zov {

class Qv5FileDevice;

namespace detail {

// Raises the exception being handled again with operation + ": " + subject
// in front of its message; the subject names the file, or a frame of it and
// what failed ("frame 2 of <file> cannot be read"). A std::system_error
// keeps its code (a full disk stays recognisable as one); any other
// std::exception becomes a std::runtime_error with the original message
// after the subject. An error whose message already begins with
// operation + ": " was raised by the operation itself, naming its file, and
// passes unchanged, as does anything that is not a std::exception. Only
// inside a catch block.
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
