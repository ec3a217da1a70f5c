#pragma once

// Copying and moving one file so that a call that fails changes nothing and
// no writer loses what it writes. Private to the library: the image-file
// facade copies and moves single files with it, the JSON file set its frames
// and description.

#include <filesystem>

namespace Zov {

// Copies the file `from` to `to`; true when it was copied. An existing `to`
// is replaced only with `overwrite`, and then as a whole: the copy is made
// beside it under a temporary name and renamed over it, so a copy that runs
// out of room leaves it as it was (a link is replaced where it leads). A new
// `to` that cannot be completed is removed again. False, with nothing
// changed, when `to` exists without `overwrite`, when it is `from` itself,
// while another writer holds `to` (the replacement is a second writer), and
// on any file-system error. Every descriptor it opens is close-on-exec.
bool copyFileWhole(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite);

// Renames `from` to `to` (which it replaces, a link as the link itself);
// true when it was renamed. False, with nothing changed, while another
// writer holds the file at `to`, and on any file-system error. The lock of
// the file at `to` is held across the rename, so no writer opens it in
// between.
bool renameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether another writer holds the file at path now (following a final link
// when followLink is set), or it cannot be checked; false when nothing is
// there. Used to refuse an operation on several files before it touches the
// first.
bool heldByWriter(const std::filesystem::path& path, bool followLink);

} // namespace Zov
