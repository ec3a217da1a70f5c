#include "jsonset/FileCopy_p.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace Zov {

namespace fs = std::filesystem;

namespace {

// A new empty file beside `target`, on its file system, so that renaming it
// over the target is one atomic step; empty path when none can be made.
fs::path temporaryBeside(const fs::path& target)
{
    std::string pattern = target.string() + ".copy-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return fs::path();
    ::close(fd);
    return fs::path(name.data());
}

} // namespace

bool copyFileWhole(const fs::path& from, const fs::path& to, bool overwrite)
{
    std::error_code ec;
    const fs::file_status status = fs::status(to, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return false;
    if (!fs::exists(status)) {
        // A new file: what a failed copy leaves of it is ours to remove.
        const bool copied = fs::copy_file(from, to, fs::copy_options::none, ec);
        // Not when it failed because the file appeared meanwhile: that one
        // is not ours.
        if (ec && ec != std::errc::file_exists) {
            std::error_code ignored;
            fs::remove(to, ignored);
        }
        return copied && !ec;
    }
    if (!overwrite || fs::equivalent(from, to, ec) || ec)
        return false;
    // A link is written through, as a copy onto it would be: the file it
    // leads to is the one replaced.
    const fs::path target = fs::is_symlink(fs::symlink_status(to, ec)) ? fs::canonical(to, ec) : to;
    if (ec)
        return false;
    const fs::path temporary = temporaryBeside(target);
    if (temporary.empty())
        return false;
    const bool copied = fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
    if (copied && !ec)
        fs::permissions(temporary, fs::status(from, ec).permissions(), ec);
    if (copied && !ec)
        fs::rename(temporary, target, ec);
    if (!copied || ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}

} // namespace Zov
