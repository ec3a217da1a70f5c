#pragma once

// Copying one file so that a copy that fails changes nothing. Private to the
// library: the image-file facade copies single files with it, the JSON file
// set its frames and description.

#include <filesystem>

namespace Zov {

// Copies the file `from` to `to`; true when it was copied. An existing `to`
// is replaced only with `overwrite`, and then as a whole: the copy is made
// beside it under a temporary name and renamed over it, so a copy that runs
// out of room leaves it as it was (a link is replaced where it leads). A new
// `to` that cannot be completed is removed again. False, with nothing
// changed, when `to` exists without `overwrite`, when it is `from` itself,
// and on any file-system error.
bool copyFileWhole(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite);

} // namespace Zov
