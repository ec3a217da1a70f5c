#pragma once

// Output files written under temporary names and given their final names
// together, once the operation writing them has succeeded. A split writes
// dozens of tiles and a merge one large file; a run that fails halfway
// (disk full, a tile that does not open) must not leave files that open as
// complete under the names a later merge or a pipeline looks for. Private to
// the library (not installed).

#include <string>
#include <system_error>
#include <vector>

namespace Zov {
namespace detail {

class StagedFiles
{
public:
    StagedFiles() = default;
    // Removes every temporary file of a batch never committed: what a failed
    // operation made goes, files under the final names stay as they were.
    ~StagedFiles();

    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    // Creates an empty file beside finalName, in the same folder (so that
    // the final rename stays within one file system), under a name no file
    // had (created exclusively), and returns that name. It is finalName
    // followed by "." and a random hexadecimal tag and ".partial": it never
    // ends in ".qv5", so neither the tile naming rule nor the Qv5 name test
    // takes it for a tile. Empty, with error set, when it cannot be created
    // or a directory stands at finalName (the rename would fail only at the
    // end, after all the work), and with error heldByAnotherWriter() while
    // another writer holds the file at finalName (checked here so that an
    // operation is refused before its work; commit checks again). Nothing
    // is kept open on the file: its
    // writer finds it empty, and the file device's truncating open leaves an
    // empty file untruncated, so ext4 has no truncation to answer with a
    // write-back of all the writer's bytes at its close (which would make
    // the close of every tile cost a flush).
    std::string add(const std::string& finalName, std::error_code& error);

    // Notes the folders of `directory` (itself and its ancestors) that do
    // not exist yet, before the caller makes them: a batch never committed
    // removes them again, deepest first and only when empty, so a failed
    // operation leaves no folder it made behind.
    void noteMissingDirectories(const std::string& directory);

    // Renames every temporary file to its final name, in the order added.
    // A file already at a final name is replaced, under its writer lock held
    // across the renames (a rename over a file that a writer holds would
    // take everything the writer goes on writing). Should a rename fail, or
    // another writer hold a file to be replaced, the files renamed so far
    // are taken back and the replaced ones restored before std::system_error
    // ("renaming to " + the final name, with the errno, or with
    // heldByAnotherWriter(): "another writer holds the file") is raised. A
    // replaced file is put back only where no writer has opened the new
    // one meanwhile; it then stays under its aside name.
    void commit();

private:
    struct Entry
    {
        std::string finalName;
        std::string temporary; // the file written
        std::string aside;     // where the file that held the final name waits, while renaming
        bool renamed = false;  // the temporary holds the final name now
    };

    void rollBack(size_t failed) noexcept;

    std::vector<Entry> m_entries;
    std::vector<std::string> m_directories; // made for the batch, deepest first
};

} // namespace detail
} // namespace Zov
