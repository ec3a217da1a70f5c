#pragma once

// Which image-file device serves a file name. The image-file facade and the C
// read interface both choose from one table of formats, so the two cannot
// drift apart. Private to the library.

#include "io/IoImageFileDevice.h"

#include <memory>
#include <string>

namespace Zov {

// Whether a JSON file set may serve the name: the facade opens file sets, the
// C read interface serves single image files only.
enum class FileSets { Refused, Accepted };

// One format of the table: its name test and its device's constructors. A
// new format is one row (ImageFileDeviceChoice.cpp).
struct ImageFileFormat
{
    // The device's own name test (only the last extension counts).
    bool (*acceptsName)(const std::string& utf8Name);
    bool (*acceptsWideName)(const std::wstring& name);
    // The device constructed on the name, not opened.
    std::unique_ptr<IoImageFileDevice> (*onName)(const std::string& utf8Name);
    std::unique_ptr<IoImageFileDevice> (*onWideName)(const std::wstring& name);
    // The device made without a file, only to learn how the kind manages its
    // files (a set of files handles them as one, through IoFile).
    std::unique_ptr<IoImageFileDevice> (*unnamed)();
    // A set of files (the JSON file set): refused where FileSets says so.
    bool fileSet;
};

// The format whose name test takes the name first, in the table's order (Qv5,
// then TIFF, then, when accepted, the JSON file set); null when none does.
// No file is looked at; errors of a name test pass on.
const ImageFileFormat* imageFileFormatOf(const std::string& utf8Name, FileSets fileSets);
const ImageFileFormat* imageFileFormatOf(const std::wstring& name, FileSets fileSets);
// The first format whose name test takes both names, each test made on
// `from` first; null when none does.
const ImageFileFormat* imageFileFormatOf(const std::string& from, const std::string& to);

// The device of imageFileFormatOf(name), constructed on the name but not
// opened; null when no format takes it. Errors of a name test or a
// constructor pass on.
std::unique_ptr<IoImageFileDevice> chooseImageFileDevice(const std::wstring& name, FileSets fileSets);
std::unique_ptr<IoImageFileDevice> chooseImageFileDevice(const std::string& utf8Name, FileSets fileSets);

} // namespace Zov
