// Copying, moving and deleting a JSON file set as one unit: every frame file
// the description lists, then the description itself.
//
// The frame names come from the document, which may be hostile: "../x.tif",
// "/etc/passwd" or a name running through a symbolic link to another folder
// would otherwise let a delete or move reach any file the caller may touch.
// Every name is checked before the first file is touched, so a set with one
// bad name is refused whole, with nothing copied, moved or removed.

#include "jsonset/FileCopy_p.h"
#include "jsonset/JsonFileDeviceImpl.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace Zov {

namespace {

namespace fs = std::filesystem;

// The frame names of the set described at `description`, as the document
// writes them; none when the description cannot be opened for reading. A
// description that opens but is no valid JSON raises the parse error.
std::vector<std::string> listSet(const std::string& description)
{
    JsonFileDevice device(description);
    if (!device.open(IoDevice::Read, IoImageFileDevice::LoadChunkMap | IoImageFileDevice::StoreChunkMap, nullptr))
        return {};
    return device.allFrameFilenames();
}

// A name that can only denote a file inside the description's folder, read
// as text: relative, no "..", no NUL (the system would cut the path there),
// and naming a file rather than the folder itself.
bool isConfinedName(const std::string& name)
{
    if (name.empty() || name.find('\0') != std::string::npos)
        return false;
    const fs::path path = fs::u8path(name);
    if (path.has_root_name() || path.has_root_directory())
        return false;
    const fs::path normal = path.lexically_normal();
    if (normal.empty() || normal == "." || !normal.has_filename() || *normal.begin() == "..")
        return false;
    return true;
}

// The folder of a description path with every symbolic link resolved.
std::optional<fs::path> resolvedFolder(const fs::path& description)
{
    std::error_code ec;
    const fs::path parent = description.parent_path();
    const fs::path absolute = fs::absolute(parent.empty() ? fs::path(".") : parent, ec);
    if (ec)
        return std::nullopt;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec)
        return std::nullopt;
    return resolved;
}

// Whether `file` lies below `folder` once symbolic links are resolved: those
// of its directories always, its own last component too when the operation
// follows it (a copy reads and writes through a link; rename and remove act
// on the link itself).
bool liesInside(const fs::path& file, const fs::path& folder, bool followLast)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(followLast ? file : file.parent_path(), ec);
    if (ec)
        return false;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec)
        return false;
    if (!followLast)
        resolved /= file.filename();
    auto folderEnd = folder.end();
    // A trailing separator leaves an empty last element: not a component.
    if (folder.has_relative_path() && !folder.has_filename())
        --folderEnd;
    const auto [f, r] = std::mismatch(folder.begin(), folderEnd, resolved.begin(), resolved.end());
    return f == folderEnd && r != resolved.end();
}

struct FramePaths
{
    fs::path source; // the frame file beside the source description
    fs::path target; // the same name beside the target description (copy and move)
};

// The source and target of every listed name, or nothing when one of them
// could reach outside its description's folder. `to` is empty for delete.
std::optional<std::vector<FramePaths>> planSet(const std::vector<std::string>& names, const fs::path& from,
                                               const fs::path& to, bool followLast)
{
    std::vector<FramePaths> plan;
    if (names.empty())
        return plan;
    const auto fromFolder = resolvedFolder(from);
    const auto toFolder = to.empty() ? std::optional<fs::path>(fs::path()) : resolvedFolder(to);
    if (!fromFolder || !toFolder)
        return std::nullopt;
    plan.reserve(names.size());
    for (const std::string& name : names) {
        if (!isConfinedName(name))
            return std::nullopt;
        const fs::path relative = fs::u8path(name);
        FramePaths paths{fs::path(from).replace_filename(relative), fs::path()};
        if (!liesInside(paths.source, *fromFolder, followLast))
            return std::nullopt;
        if (!to.empty()) {
            paths.target = fs::path(to).replace_filename(relative);
            if (!liesInside(paths.target, *toFolder, followLast))
                return std::nullopt;
        }
        plan.push_back(std::move(paths));
    }
    return plan;
}

// Whether every frame file is there to be copied (a regular file, reached
// through a link) or moved (anything, the link itself). Checked before the
// first file is touched: a set missing a frame would otherwise fail only
// after overwriting the target set's frames of the same names, or after
// moving some frames away from their description.
bool sourcesPresent(const std::vector<FramePaths>& plan, bool copying)
{
    std::error_code ec;
    for (const FramePaths& frame : plan) {
        const fs::file_status status = copying ? fs::status(frame.source, ec) : fs::symlink_status(frame.source, ec);
        if (ec || (copying ? !fs::is_regular_file(status) : !fs::exists(status)))
            return false;
    }
    return true;
}

// Whether no frame file is a folder (a link counts as the link: remove acts
// on it). Checked before the first file is removed: removing the frames
// before a folder with content fails would leave the description without
// them, and an empty folder would go as if it were a frame.
bool noFolders(const std::vector<FramePaths>& plan)
{
    std::error_code ec;
    for (const FramePaths& frame : plan) {
        if (fs::is_directory(fs::symlink_status(frame.source, ec)))
            return false;
    }
    return true;
}

// Whether another writer holds one of the files the operation would
// replace (the frames' targets and the target description), or one cannot
// be checked. Asked before the first file is touched, so that a set being
// written is refused whole rather than after part of it was replaced.
bool anyTargetHeld(const std::vector<FramePaths>& plan, const fs::path& to, bool followLast)
{
    for (const FramePaths& frame : plan) {
        if (heldByWriter(frame.target, followLast))
            return true;
    }
    return heldByWriter(to, followLast);
}

} // namespace

bool JsonFileDevice::Impl::copyFile(const std::string& from, const std::string& to, bool overwrite) const
{
    const auto plan = planSet(listSet(from), fs::u8path(from), fs::u8path(to), true);
    if (!plan || !sourcesPresent(*plan, true) || anyTargetHeld(*plan, fs::u8path(to), true))
        return false;
    for (const FramePaths& frame : *plan) {
        // An existing target without overwrite is no error, but the set is
        // not copied.
        if (!copyFileWhole(frame.source, frame.target, overwrite))
            return false;
    }
    return copyFileWhole(fs::u8path(from), fs::u8path(to), overwrite);
}

bool JsonFileDevice::Impl::moveFile(const std::string& from, const std::string& to) const
{
    const auto plan = planSet(listSet(from), fs::u8path(from), fs::u8path(to), false);
    if (!plan || !sourcesPresent(*plan, false) || anyTargetHeld(*plan, fs::u8path(to), false))
        return false;
    // Frames moved before a failure go back beside their description, so
    // that a set is never left split between two folders. Every rename
    // (back ones too) replaces only a file no writer holds.
    std::size_t moved = 0;
    bool ok = true;
    for (; moved < plan->size(); ++moved) {
        const FramePaths& frame = (*plan)[moved];
        ok = renameOver(frame.source, frame.target);
        if (!ok)
            break;
    }
    if (ok)
        ok = renameOver(fs::u8path(from), fs::u8path(to));
    if (ok)
        return true;
    while (moved > 0) {
        const FramePaths& frame = (*plan)[--moved];
        renameOver(frame.target, frame.source);
    }
    return false;
}

bool JsonFileDevice::Impl::deleteFile(const std::string& path) const
{
    const auto plan = planSet(listSet(path), fs::u8path(path), fs::path(), false);
    if (!plan || !noFolders(*plan))
        return false;
    std::error_code ec;
    for (const FramePaths& frame : *plan) {
        // A frame file that is already gone is passed over.
        fs::remove(frame.source, ec);
        if (ec)
            return false;
    }
    fs::remove(fs::u8path(path), ec);
    return !ec;
}

} // namespace Zov
