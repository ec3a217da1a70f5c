// The frames' file lists of a JSON file set, the names invented for a set
// being written, and the frame devices built from a list.

#include "jsonset/JsonFileDeviceImpl.h"

#include "jsonset/JsonImageData.h"
#include "metadata/IoImageFile.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Zov {

namespace {

using json = nlohmann::json;

// Digits of ⌊log10(count + 1)⌋, as the invented names pad their numbers; 0
// for a count below 0.
int paddingWidth(std::int64_t count)
{
    const double x = double(count) + 1.0;
    return x < 1.0 ? 0 : static_cast<int>(std::log10(x));
}

std::string zeroPadded(std::uint64_t value, int width)
{
    std::string digits = std::to_string(value);
    if (digits.size() < static_cast<std::size_t>(width))
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

[[noreturn]] void raiseFrame(const char* message, unsigned int seqIndex)
{
    throw std::runtime_error(message + std::to_string(seqIndex));
}

} // namespace

std::string JsonFileDevice::Impl::frameFileName(unsigned int seqIndex, std::int64_t sequenceCount,
                                                std::int64_t component, std::int64_t componentCount)
{
    const int frameWidth = std::max(3, paddingWidth(sequenceCount));
    const int componentWidth = paddingWidth(componentCount);
    return "seq" + zeroPadded(std::uint64_t(seqIndex) + 1, frameWidth) + "_c"
        + zeroPadded(static_cast<std::uint64_t>(component) + 1, componentWidth) + ".tif";
}

nlohmann::json JsonFileDevice::Impl::frameRef(unsigned int seqIndex)
{
    checkReadAccess();
    const json& frame = cachedFrame(seqIndex);
    if (frame.is_object()) {
        const auto files = frame.find("files");
        if (files != frame.end())
            return *files;
    }
    return json();
}

void JsonFileDevice::Impl::setFrameRef(unsigned int seqIndex, const json& files)
{
    checkWriteAccess();
    json& frame = cachedFrame(seqIndex);
    frame["files"] = files; // a null element becomes an object; another kind is type error 305
    changed = true;
}

std::unique_ptr<IoImageDataDevice> JsonFileDevice::Impl::imageData(unsigned int seqIndex)
{
    checkOpen();
    cachedFrame(seqIndex);

    IoImageFile::Attributes attributes{};
    nlohmann::adl_serializer<IoImageFile::Attributes>::from_json(cachedAttributes(), attributes);
    IoImageFile::Metadata metadata;
    nlohmann::adl_serializer<IoImageFile::Metadata>::from_json(cachedGlobalMetadata(), metadata);

    // A frame device, and a TIFF device under it, per component: a count
    // only the document states must not make millions of them.
    if (attributes.componentCount > kMaxJsonSetComponents)
        throw std::runtime_error("JsonFileDevice: componentCount out of range");

    // Taken again: the references into the document are not kept across the
    // section reads above.
    json& frame = cachedFrame(seqIndex);
    const auto stored = frame.is_object() ? frame.find("files") : frame.end();
    if (!frame.is_object() || stored == frame.end() || !stored->is_array()) {
        if (!(mode & (IoDevice::Write | IoDevice::Append)))
            raiseFrame("JsonFileDevice: files missing for frame #", seqIndex);
        json names = json::array();
        for (std::int64_t c = 0; c < attributes.componentCount; ++c)
            names.push_back(frameFileName(seqIndex, attributes.sequenceCount, c, attributes.componentCount));
        frame["files"] = std::move(names);
        changed = true;
    }
    const json& files = frame["files"];

    // Each TIFF file describes a one-frame image.
    attributes.sequenceCount = 1;
    attributes.widthBytes = 0;
    metadata.frameCount = 1;

    if (files.size() == 1) {
        json a = attributes;
        json m = metadata;
        return std::make_unique<ImageData>(absoluteFramePath(files[0].get<std::string>()), a, m);
    }
    // A frame without components has nothing to hand out: refused like
    // any list that does not match the component count.
    if (files.empty() || static_cast<std::int64_t>(files.size()) != attributes.componentCount)
        raiseFrame("JsonFileDevice: unexpected number of files for frame #", seqIndex);

    attributes.componentCount = 1;
    if (metadata.channels.size() > 1)
        metadata.channels.resize(1);
    const json a = attributes;
    const json m = metadata;
    std::vector<std::shared_ptr<ImageData>> components;
    components.reserve(files.size());
    for (const json& file : files)
        components.push_back(std::make_shared<ImageData>(absoluteFramePath(file.get<std::string>()), a, m));
    return std::make_unique<ImageDataN>(std::move(components));
}

} // namespace Zov
