#include "jsonset/JsonImageData.h"

#include <stdexcept>

namespace Zov {

namespace {

const char kNotAvailable[] = "JsonFileDevice::ImageData::idd imageDataDevice not available";
const char kReadRect[] = "JsonFileDevice::ImageData::readCurrentPlane: not implemented";
const char kWriteRect[] = "JsonFileDevice::ImageData::writeCurrentPlane: not implemented";

} // namespace

// --- ImageData -----------------------------------------------------------------------

JsonFileDevice::ImageData::ImageData(const std::string& path, const nlohmann::json& attributes,
                                     const nlohmann::json& metadata)
    : m_tif(path), m_attributes(attributes), m_metadata(metadata)
{
}

// Members go in reverse order: the TIFF frame device before the TIFF device
// whose format it refers to.
JsonFileDevice::ImageData::~ImageData() = default;

bool JsonFileDevice::ImageData::open(OpenMode mode)
{
    IoImageDataDevice::open(mode);
    if (!m_tif.open(toFileOpenMode(mode), IoImageFileDevice::LoadChunkMap | IoImageFileDevice::StoreChunkMap,
                    nullptr))
        return false;
    if (mode & Write) {
        if (!m_attributes.is_null())
            m_tif.setAttributes(m_attributes);
        if (!m_metadata.is_null())
            m_tif.setMetadata(m_metadata);
    }
    // The fields set above reach the new file's directory here.
    m_idd = m_tif.imageData(0);
    // The caller sets properties on this device; the TIFF frame device is
    // the one that decodes.
    for (Property key : {ThreadCount, Strict})
        m_idd->setPropertyInt(key, propertyInt(key));
    if (!m_idd->open(mode))
        return false;
    IoImageDataDevice::open(m_idd->openMode());
    return true;
}

bool JsonFileDevice::ImageData::close()
{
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

IoImageDataDevice& JsonFileDevice::ImageData::frame() const
{
    if (!m_idd)
        throw std::logic_error(kNotAvailable);
    return *m_idd;
}

const void* JsonFileDevice::ImageData::memoryMappedPlane() const
{
    return frame().memoryMappedPlane();
}

bool JsonFileDevice::ImageData::isTiled(long* tileWidth, long* tileHeight) const
{
    return frame().isTiled(tileWidth, tileHeight);
}

bool JsonFileDevice::ImageData::isStriped(long* rowsPerStrip) const
{
    return frame().isStriped(rowsPerStrip);
}

IoImageDataDevice::Interpretation JsonFileDevice::ImageData::interpretation() const
{
    return frame().interpretation();
}

IoImageDataDevice::DataFormat JsonFileDevice::ImageData::dataFormat() const
{
    return frame().dataFormat();
}

long JsonFileDevice::ImageData::width() const
{
    return frame().width();
}

long JsonFileDevice::ImageData::height() const
{
    return frame().height();
}

long JsonFileDevice::ImageData::bitsPerComponentUsed() const
{
    return frame().bitsPerComponentUsed();
}

long JsonFileDevice::ImageData::bitsPerComponentStored() const
{
    return frame().bitsPerComponentStored();
}

long JsonFileDevice::ImageData::componentsPerPixel() const
{
    return frame().componentsPerPixel();
}

long JsonFileDevice::ImageData::lineAlignment() const
{
    return frame().lineAlignment();
}

long JsonFileDevice::ImageData::planes() const
{
    return frame().planes();
}

long JsonFileDevice::ImageData::currentPlane() const
{
    return frame().currentPlane();
}

void JsonFileDevice::ImageData::setCurrentPlane(long plane)
{
    frame().setCurrentPlane(plane);
}

long JsonFileDevice::ImageData::currentTileX() const
{
    return frame().currentTileX();
}

long JsonFileDevice::ImageData::currentTileY() const
{
    return frame().currentTileY();
}

void JsonFileDevice::ImageData::setCurrentTile(long x, long y)
{
    frame().setCurrentTile(x, y);
}

long JsonFileDevice::ImageData::currentStrip() const
{
    return frame().currentStrip();
}

void JsonFileDevice::ImageData::setCurrentStrip(long row)
{
    frame().setCurrentStrip(row);
}

void JsonFileDevice::ImageData::readCurrentPlane(void* dst, long dstLineSize)
{
    frame().readCurrentPlane(dst, dstLineSize);
}

void JsonFileDevice::ImageData::readCurrentTile(void* dst, long dstLineSize)
{
    frame().readCurrentTile(dst, dstLineSize);
}

void JsonFileDevice::ImageData::readCurrentStrip(void* dst, long dstLineSize)
{
    frame().readCurrentStrip(dst, dstLineSize);
}

void JsonFileDevice::ImageData::writeCurrentPlane(const void* src, long srcLineSize)
{
    frame().writeCurrentPlane(src, srcLineSize);
}

void JsonFileDevice::ImageData::writeCurrentTile(const void* src, long srcLineSize)
{
    frame().writeCurrentTile(src, srcLineSize);
}

void JsonFileDevice::ImageData::writeCurrentStrip(const void* src, long srcLineSize)
{
    frame().writeCurrentStrip(src, srcLineSize);
}

void JsonFileDevice::ImageData::readCurrentPlaneRect(void*, long, const Rectangle&)
{
    throw std::logic_error(kReadRect);
}

void JsonFileDevice::ImageData::writeCurrentPlaneRect(const void*, long, const Rectangle&)
{
    throw std::logic_error(kWriteRect);
}

// --- ImageDataN ----------------------------------------------------------------------

JsonFileDevice::ImageDataN::ImageDataN(std::vector<std::shared_ptr<ImageData>> components)
    : m_components(std::move(components))
{
}

JsonFileDevice::ImageDataN::~ImageDataN() = default;

bool JsonFileDevice::ImageDataN::open(OpenMode mode)
{
    IoImageDataDevice::open(mode);
    for (const auto& c : m_components) {
        for (Property key : {ThreadCount, Strict})
            c->setPropertyInt(key, propertyInt(key));
        if (!c->open(mode))
            return false;
    }
    if (!m_components.empty())
        IoImageDataDevice::open(m_components.front()->openMode());
    return true;
}

bool JsonFileDevice::ImageDataN::close()
{
    IoImageDataDevice::close();
    for (const auto& c : m_components)
        c->close();
    return true;
}

JsonFileDevice::ImageData& JsonFileDevice::ImageDataN::component() const
{
    if (m_plane < 0 || static_cast<std::uint64_t>(m_plane) >= m_components.size())
        throw std::out_of_range("JsonFileDevice::ImageDataN: current plane out of range");
    return *m_components[static_cast<std::size_t>(m_plane)];
}

const void* JsonFileDevice::ImageDataN::memoryMappedPlane() const
{
    return component().memoryMappedPlane();
}

bool JsonFileDevice::ImageDataN::isTiled(long* tileWidth, long* tileHeight) const
{
    return component().isTiled(tileWidth, tileHeight);
}

bool JsonFileDevice::ImageDataN::isStriped(long* rowsPerStrip) const
{
    return component().isStriped(rowsPerStrip);
}

IoImageDataDevice::Interpretation JsonFileDevice::ImageDataN::interpretation() const
{
    return component().interpretation();
}

IoImageDataDevice::DataFormat JsonFileDevice::ImageDataN::dataFormat() const
{
    return component().dataFormat();
}

long JsonFileDevice::ImageDataN::width() const
{
    return component().width();
}

long JsonFileDevice::ImageDataN::height() const
{
    return component().height();
}

long JsonFileDevice::ImageDataN::bitsPerComponentUsed() const
{
    return component().bitsPerComponentUsed();
}

long JsonFileDevice::ImageDataN::bitsPerComponentStored() const
{
    return component().bitsPerComponentStored();
}

long JsonFileDevice::ImageDataN::componentsPerPixel() const
{
    return component().componentsPerPixel();
}

long JsonFileDevice::ImageDataN::lineAlignment() const
{
    return component().lineAlignment();
}

long JsonFileDevice::ImageDataN::planes() const
{
    return static_cast<long>(m_components.size());
}

long JsonFileDevice::ImageDataN::currentPlane() const
{
    return static_cast<long>(m_plane);
}

void JsonFileDevice::ImageDataN::setCurrentPlane(long plane)
{
    m_plane = plane;
}

long JsonFileDevice::ImageDataN::currentTileX() const
{
    return component().currentTileX();
}

long JsonFileDevice::ImageDataN::currentTileY() const
{
    return component().currentTileY();
}

void JsonFileDevice::ImageDataN::setCurrentTile(long x, long y)
{
    component().setCurrentTile(x, y);
}

long JsonFileDevice::ImageDataN::currentStrip() const
{
    return component().currentStrip();
}

void JsonFileDevice::ImageDataN::setCurrentStrip(long row)
{
    component().setCurrentStrip(row);
}

void JsonFileDevice::ImageDataN::readCurrentPlane(void* dst, long dstLineSize)
{
    component().readCurrentPlane(dst, dstLineSize);
}

void JsonFileDevice::ImageDataN::readCurrentTile(void* dst, long dstLineSize)
{
    component().readCurrentTile(dst, dstLineSize);
}

void JsonFileDevice::ImageDataN::readCurrentStrip(void* dst, long dstLineSize)
{
    component().readCurrentStrip(dst, dstLineSize);
}

void JsonFileDevice::ImageDataN::writeCurrentPlane(const void* src, long srcLineSize)
{
    component().writeCurrentPlane(src, srcLineSize);
}

void JsonFileDevice::ImageDataN::writeCurrentTile(const void* src, long srcLineSize)
{
    component().writeCurrentTile(src, srcLineSize);
}

void JsonFileDevice::ImageDataN::writeCurrentStrip(const void* src, long srcLineSize)
{
    component().writeCurrentStrip(src, srcLineSize);
}

void JsonFileDevice::ImageDataN::readCurrentPlaneRect(void*, long, const Rectangle&)
{
    throw std::logic_error(kReadRect);
}

void JsonFileDevice::ImageDataN::writeCurrentPlaneRect(const void*, long, const Rectangle&)
{
    throw std::logic_error(kWriteRect);
}

} // namespace Zov
