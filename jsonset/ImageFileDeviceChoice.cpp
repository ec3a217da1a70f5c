// The table of formats the image-file facade and the C read interface choose
// a device from. It lives beside the JSON file-set device because it
// constructs the devices of every format.

#include "jsonset/ImageFileDeviceChoice_p.h"

#include "jsonset/JsonFileDevice.h"
#include "qv5/Qv5FileDevice.h"
#include "tif/TifFileDevice.h"

#include <type_traits>

namespace Zov {

namespace {

// The lambdas capture nothing, so they convert to plain function pointers and the row can be a
// compile-time constant; no device is constructed until one of them is called. Device needs
// isAcceptableFilename callable without an object and constructors for both string types and for
// no argument.
template <typename Device>
constexpr ImageFileFormat formatRow(bool fileSet)
{
    // Filled by position, so the entries must keep the member order of ImageFileFormat.
    return ImageFileFormat{
        [](const std::string& name) { return Device::isAcceptableFilename(name); },
        [](const std::wstring& name) { return Device::isAcceptableFilename(name); },
        [](const std::string& name) -> std::unique_ptr<IoImageFileDevice> { return std::make_unique<Device>(name); },
        [](const std::wstring& name) -> std::unique_ptr<IoImageFileDevice> { return std::make_unique<Device>(name); },
        []() -> std::unique_ptr<IoImageFileDevice> { return std::make_unique<Device>(); },
        fileSet,
    };
}

// In the order the names are tried.
constexpr ImageFileFormat kFormats[] = {
    formatRow<Qv5FileDevice>(false),
    formatRow<TifFileDevice>(false),
    formatRow<JsonFileDevice>(true),
};

template <typename Name>
bool accepts(const ImageFileFormat& format, const Name& name)
{
    // The branch must be chosen at compile time: each pointer takes one string type only, so the
    // branch not taken would not compile for this Name.
    if constexpr (std::is_same_v<Name, std::string>)
        return format.acceptsName(name);
    else
        return format.acceptsWideName(name);
}

// The result points into kFormats, which lasts as long as the program, so callers may keep it and
// must not delete it.
template <typename Name>
const ImageFileFormat* formatTaking(const Name& name, FileSets fileSets)
{
    for (const ImageFileFormat& format : kFormats) {
        // The file-set flag is checked first, so a refused row's name test never runs and cannot
        // raise an error.
        if ((!format.fileSet || fileSets == FileSets::Accepted) && accepts(format, name))
            return &format;
    }
    return nullptr;
}

} // namespace

const ImageFileFormat* imageFileFormatOf(const std::string& utf8Name, FileSets fileSets)
{
    return formatTaking(utf8Name, fileSets);
}

const ImageFileFormat* imageFileFormatOf(const std::wstring& name, FileSets fileSets)
{
    return formatTaking(name, fileSets);
}

// File sets take part here, as no FileSets argument rules them out. A row that takes only one of
// the names is passed over and the search goes on.
const ImageFileFormat* imageFileFormatOf(const std::string& from, const std::string& to)
{
    for (const ImageFileFormat& format : kFormats) {
        if (format.acceptsName(from) && format.acceptsName(to))
            return &format;
    }
    return nullptr;
}

std::unique_ptr<IoImageFileDevice> chooseImageFileDevice(const std::wstring& name, FileSets fileSets)
{
    const ImageFileFormat* format = imageFileFormatOf(name, fileSets);
    // The row that accepted the wide name also constructs from it, so the name is not converted
    // here.
    return format ? format->onWideName(name) : nullptr;
}

std::unique_ptr<IoImageFileDevice> chooseImageFileDevice(const std::string& utf8Name, FileSets fileSets)
{
    const ImageFileFormat* format = imageFileFormatOf(utf8Name, fileSets);
    return format ? format->onName(utf8Name) : nullptr;
}

} // namespace Zov
