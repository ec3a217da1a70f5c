// Output files staged under temporary names until their operation succeeds.

#include "tiling/StagedFiles_p.h"

#include "io/WriterLock_p.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zov {
namespace detail {

namespace {

// A well-mixed 64-bit value from a seed (splitmix64's finaliser).
uint64_t mixed(uint64_t v)
{
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return v ^ (v >> 31);
}

// Creates a new empty file named name + "." + a random tag + suffix and
// returns its name. The tag only makes a clash unlikely; creating the file
// exclusively makes it impossible. No std::random_device: it may need a file
// descriptor, and running out of them is one of the failures this staging
// must report cleanly.
std::string createBeside(const std::string& name, const char* suffix, const void* salt, std::error_code& error)
{
    static const char digits[] = "0123456789abcdef";
    const uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          (uint64_t(::getpid()) << 40) ^ uint64_t(reinterpret_cast<uintptr_t>(salt));
    for (uint64_t attempt = 0; attempt < 64; ++attempt) {
        uint64_t tag = mixed(seed + attempt);
        std::string candidate = name + ".";
        for (int i = 0; i < 8; ++i, tag >>= 4)
            candidate += digits[tag & 15];
        candidate += suffix;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            error.clear();
            return candidate;
        }
        if (errno != EEXIST && errno != EINTR) {
            error = std::error_code(errno, std::generic_category());
            return std::string();
        }
    }
    error = std::make_error_code(std::errc::file_exists);
    return std::string();
}

bool isDirectory(const std::string& name, bool followLink)
{
    struct stat status{};
    const int result = followLink ? ::stat(name.c_str(), &status) : ::lstat(name.c_str(), &status);
    return result == 0 && S_ISDIR(status.st_mode);
}

} // namespace

StagedFiles::~StagedFiles()
{
    for (const Entry& entry : m_entries)
        if (!entry.renamed)
            ::unlink(entry.temporary.c_str());
    // A folder that holds anything (another program's file) is kept.
    for (const std::string& directory : m_directories)
        ::rmdir(directory.c_str());
}

void StagedFiles::noteMissingDirectories(const std::string& directory)
{
    std::filesystem::path path(directory);
    while (!path.empty()) {
        struct stat status{};
        if (::lstat(path.c_str(), &status) == 0 || errno != ENOENT)
            return;
        m_directories.push_back(path.string());
        const std::filesystem::path parent = path.parent_path();
        if (parent == path)
            return;
        path = parent;
    }
}

std::string StagedFiles::add(const std::string& finalName, std::error_code& error)
{
    // A directory (or a link to one) cannot be replaced by a file.
    if (isDirectory(finalName, true)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return std::string();
    }
    // Refused now rather than after the work: commit would refuse it then.
    {
        WriterLock held;
        error = held.acquire(finalName, false);
        if (error)
            return std::string();
    }
    Entry entry;
    entry.finalName = finalName;
    entry.temporary = createBeside(finalName, ".partial", this, error);
    if (error)
        return std::string();
    try {
        m_entries.push_back(entry);
    } catch (...) {
        ::unlink(entry.temporary.c_str());
        throw;
    }
    return m_entries.back().temporary;
}

void StagedFiles::commit()
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        std::error_code failure;
        struct stat status{};
        // Held from before the file at the final name is moved aside until
        // the new one has the name: no writer opens it in between. Taken
        // once the aside name is made, so that the two never need a
        // descriptor at the same time.
        WriterLock lock;
        if (isDirectory(entry.finalName, false)) {
            failure = std::error_code(EISDIR, std::generic_category());
        } else if (::lstat(entry.finalName.c_str(), &status) == 0) {
            // What held the name waits beside it until every file has its
            // name, so that a failure further on can put it back.
            std::error_code error;
            const std::string aside = createBeside(entry.finalName, ".previous", this, error);
            if (error) {
                failure = error;
            } else if ((failure = lock.acquire(entry.finalName, false))) {
                ::unlink(aside.c_str());
            } else if (::rename(entry.finalName.c_str(), aside.c_str()) != 0) {
                failure = std::error_code(errno, std::generic_category());
                ::unlink(aside.c_str());
            } else {
                entry.aside = aside;
            }
        }
        if (!failure) {
            if (::rename(entry.temporary.c_str(), entry.finalName.c_str()) == 0)
                entry.renamed = true;
            else
                failure = std::error_code(errno, std::generic_category());
        }
        if (failure) {
            rollBack(i);
            throw std::system_error(failure, "renaming to " + entry.finalName);
        }
    }
    for (const Entry& entry : m_entries)
        if (!entry.aside.empty())
            ::unlink(entry.aside.c_str());
    m_entries.clear();
    m_directories.clear();
}

void StagedFiles::rollBack(size_t failed) noexcept
{
    for (size_t i = failed + 1; i-- > 0;) {
        Entry& entry = m_entries[i];
        // The file put aside replaces the new one; should that fail, it
        // stays under its aside name rather than being lost, and the new
        // file still goes. A writer that opened the new file meanwhile keeps
        // it: neither a rename nor an unlink may take it from under him.
        WriterLock lock;
        if (entry.renamed && lock.acquire(entry.finalName, false) == heldByAnotherWriter()) {
            entry.renamed = false;
            continue;
        }
        if (!entry.aside.empty() && ::rename(entry.aside.c_str(), entry.finalName.c_str()) == 0)
            entry.aside.clear();
        else if (entry.renamed)
            ::unlink(entry.finalName.c_str());
        entry.renamed = false;
    }
}

} // namespace detail
} // namespace Zov
