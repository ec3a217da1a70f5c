#pragma once

// Which image-file device serves a file name. The image-file facade and the C
// read interface both choose by it, so the two cannot drift apart. Private to
// the library.

#include "io/IoImageFileDevice.h"

#include <memory>
#include <string>

namespace Zov {

// Whether a JSON file set may serve the name: the facade opens file sets, the
// C read interface serves single image files only.
enum class FileSets { Refused, Accepted };

// The device of the first kind whose name test takes the name (Qv5, then
// TIFF, then, when accepted, the JSON file set), constructed on the name but
// not opened; null when no kind takes it. Only the last extension counts and
// no file is looked at. Errors of a name test or a constructor pass on.
std::unique_ptr<IoImageFileDevice> chooseImageFileDevice(const std::wstring& name, FileSets fileSets);
std::unique_ptr<IoImageFileDevice> chooseImageFileDevice(const std::string& utf8Name, FileSets fileSets);

} // namespace Zov
