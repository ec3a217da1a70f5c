#include "jsonset/JsonImageData.h"

#include "io/CallGate_p.h"

#include <stdexcept>
#include <string>

namespace Zov {

namespace {

const char kNotAvailable[] = "JsonFileDevice::ImageData::idd imageDataDevice not available";

// Both frame devices of a set: messages of the single-file device's name;
// rectangles not offered (the rest goes to the TIFF frame device, whose row
// answers it).
const FrameDevice::Format kFrameFormat = {"JsonFileDevice::ImageData", "not radible", true, true, false};
// What both refuse a call with while another one runs on the frame.
const char kRefusal[] =
    "JsonFileDevice::ImageData: another call is running on this frame device; use one frame device per thread";

} // namespace

// --- ImageData -----------------------------------------------------------------------

JsonFileDevice::ImageData::ImageData(const std::string& path, const nlohmann::json& attributes,
                                     const nlohmann::json& metadata)
    : ForwardingFrame(kFrameFormat, kRefusal), m_tif(path), m_attributes(attributes), m_metadata(metadata)
{
}

// Members go in reverse order: the TIFF frame device before the TIFF device
// whose format it refers to. A call running on another thread ends first.
JsonFileDevice::ImageData::~ImageData()
{
    const CallGate::Entry turn(callGate(), CallGate::Entry::WaitTurn());
}

bool JsonFileDevice::ImageData::open(OpenMode mode)
{
    const CallGate::Entry call(callGate());
    IoImageDataDevice::open(mode);
    int code = 0;
    m_refusal.clear();
    if (!m_tif.open(toFileOpenMode(mode), IoImageFileDevice::LoadChunkMap | IoImageFileDevice::StoreChunkMap,
                    &code)) {
        if (code == IoImageFileDevice::FileLocked)
            m_refusal = "another writer holds " + m_tif.filename();
        return false;
    }
    if (mode & Write) {
        if (!m_attributes.is_null())
            m_tif.setAttributes(m_attributes);
        if (!m_metadata.is_null())
            m_tif.setMetadata(m_metadata);
    }
    // The fields set above reach the new file's directory here.
    m_idd = m_tif.imageData(0);
    if (!m_idd->open(mode))
        return false;
    IoImageDataDevice::open(m_idd->openMode());
    return true;
}

bool JsonFileDevice::ImageData::close()
{
    const CallGate::Entry call(callGate());
    IoImageDataDevice::close();
    if (m_idd) {
        m_idd->close();
        // Closing the TIFF device deletes the format object this frame device
        // refers to: it must not outlive it.
        m_idd.reset();
    }
    m_tif.close();
    return true;
}

IoImageDataDevice& JsonFileDevice::ImageData::target() const
{
    if (!m_idd)
        throw std::logic_error(m_refusal.empty() ? std::string(kNotAvailable) : kNotAvailable + (": " + m_refusal));
    return *m_idd;
}

// --- ImageDataN ----------------------------------------------------------------------

JsonFileDevice::ImageDataN::ImageDataN(std::vector<std::shared_ptr<ImageData>> components)
    : ForwardingFrame(kFrameFormat, kRefusal), m_components(std::move(components))
{
}

JsonFileDevice::ImageDataN::~ImageDataN()
{
    const CallGate::Entry turn(callGate(), CallGate::Entry::WaitTurn());
}

bool JsonFileDevice::ImageDataN::open(OpenMode mode)
{
    const CallGate::Entry call(callGate());
    IoImageDataDevice::open(mode);
    for (const auto& c : m_components) {
        if (!c->open(mode))
            return false;
    }
    if (!m_components.empty())
        IoImageDataDevice::open(m_components.front()->openMode());
    return true;
}

bool JsonFileDevice::ImageDataN::close()
{
    const CallGate::Entry call(callGate());
    IoImageDataDevice::close();
    for (const auto& c : m_components)
        c->close();
    return true;
}

IoImageDataDevice& JsonFileDevice::ImageDataN::target() const
{
    const int64_t plane = selectedPlane();
    if (plane < 0 || static_cast<std::uint64_t>(plane) >= m_components.size())
        throw std::out_of_range("JsonFileDevice::ImageDataN: current plane out of range");
    return *m_components[static_cast<std::size_t>(plane)];
}

long JsonFileDevice::ImageDataN::planes() const
{
    const CallGate::Entry call(callGate());
    return static_cast<long>(m_components.size());
}

} // namespace Zov
