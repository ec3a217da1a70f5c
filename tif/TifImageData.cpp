#include "tif/TifImageData.h"

#include "tif/TifBaseFormat.h"

#include <stdexcept>

namespace Zov {

namespace {

const char kIllegalCall[] = "Illegal call";

size_t lineSizeOf(long lineSize)
{
    if (lineSize < 0)
        throw std::invalid_argument("TifFileDevice::ImageData: negative line size");
    return size_t(lineSize);
}

} // namespace

TifFileDevice::ImageData::ImageData(std::weak_ptr<BaseFormat> format, unsigned sequenceIndex)
    : m_format(std::move(format)), m_sequenceIndex(sequenceIndex)
{
}

TifFileDevice::BaseFormat* TifFileDevice::ImageData::FormatLink::operator->() const
{
    // Calls on one file device do not overlap, so the format cannot go away
    // between this check and the call it serves.
    if (m_format.expired())
        throw std::logic_error("device is not open");
    return m_format.lock().get();
}

TifFileDevice::ImageData::~ImageData() = default;

const void* TifFileDevice::ImageData::memoryMappedPlane() const
{
    return nullptr;
}

bool TifFileDevice::ImageData::isTiled(long* tileWidth, long* tileHeight) const
{
    return m_format->isTiled(tileWidth, tileHeight);
}

bool TifFileDevice::ImageData::isStriped(long* rowsPerStrip) const
{
    return m_format->isStriped(rowsPerStrip);
}

IoImageDataDevice::Interpretation TifFileDevice::ImageData::interpretation() const
{
    return m_format->interpretation();
}

IoImageDataDevice::DataFormat TifFileDevice::ImageData::dataFormat() const
{
    return m_format->dataFormat();
}

long TifFileDevice::ImageData::width() const
{
    return long(m_format->width());
}

long TifFileDevice::ImageData::height() const
{
    return long(m_format->height());
}

long TifFileDevice::ImageData::bitsPerComponentUsed() const
{
    return long(m_format->bitsPerComponentUsed());
}

long TifFileDevice::ImageData::bitsPerComponentStored() const
{
    return long(m_format->bitsPerComponentStored());
}

long TifFileDevice::ImageData::componentsPerPixel() const
{
    return long(m_format->componentsPerPixel());
}

long TifFileDevice::ImageData::lineAlignment() const
{
    return 1;
}

long TifFileDevice::ImageData::planes() const
{
    return long(m_format->planes());
}

long TifFileDevice::ImageData::currentPlane() const
{
    return long(m_plane);
}

void TifFileDevice::ImageData::setCurrentPlane(long plane)
{
    m_plane = plane;
}

long TifFileDevice::ImageData::currentTileX() const
{
    if (!tiled())
        throw std::logic_error(kIllegalCall);
    return long(m_tileX);
}

long TifFileDevice::ImageData::currentTileY() const
{
    if (!tiled())
        throw std::logic_error(kIllegalCall);
    return long(m_tileY);
}

void TifFileDevice::ImageData::setCurrentTile(long x, long y)
{
    long w = 0, h = 0;
    if (!isTiled(&w, &h))
        throw std::logic_error(kIllegalCall);
    m_tileX = int64_t(w) * (int64_t(x) / w);
    m_tileY = int64_t(h) * (int64_t(y) / h);
}

long TifFileDevice::ImageData::currentStrip() const
{
    if (!striped())
        throw std::logic_error(kIllegalCall);
    return long(m_stripRow);
}

void TifFileDevice::ImageData::setCurrentStrip(long row)
{
    long rowsPerStrip = 0;
    if (!isStriped(&rowsPerStrip))
        throw std::logic_error(kIllegalCall);
    m_stripRow = int64_t(rowsPerStrip) * (int64_t(row) / rowsPerStrip);
}

unsigned TifFileDevice::ImageData::position(int64_t value)
{
    if (value < 0 || value > int64_t(0xFFFFFFFFu))
        throw std::out_of_range("TifFileDevice::ImageData: position out of range");
    return unsigned(value);
}

void TifFileDevice::ImageData::prepareRead(const char* notReadable, bool (ImageData::*layout)() const)
{
    if (!(openMode() & Read))
        throw std::logic_error(notReadable);
    if (!(this->*layout)())
        throw std::logic_error(kIllegalCall);
    m_format->strict = propertyInt(Strict) != 0;
}

void TifFileDevice::ImageData::prepareWrite(const char* notWritable, bool (ImageData::*layout)() const) const
{
    if (!(openMode() & Write))
        throw std::logic_error(notWritable);
    if (!(this->*layout)())
        throw std::logic_error(kIllegalCall);
}

void TifFileDevice::ImageData::readCurrentPlane(void* dst, long dstLineSize)
{
    prepareRead("TifFileDevice::ImageData::readCurrentPlane: not radible", &ImageData::anyLayout);
    m_format->readPlane(position(m_sequenceIndex), position(m_plane), dst, lineSizeOf(dstLineSize));
}

void TifFileDevice::ImageData::readCurrentTile(void* dst, long dstLineSize)
{
    prepareRead("TifFileDevice::ImageData::readCurrentTile: not radible", &ImageData::tiled);
    m_format->readTile(position(m_sequenceIndex), position(m_plane), position(m_tileX), position(m_tileY), dst,
                       lineSizeOf(dstLineSize));
}

void TifFileDevice::ImageData::readCurrentStrip(void* dst, long dstLineSize)
{
    prepareRead("TifFileDevice::ImageData::readCurrentStrip: not radible", &ImageData::striped);
    m_format->readStrip(position(m_sequenceIndex), position(m_plane), position(m_stripRow), dst,
                        lineSizeOf(dstLineSize));
}

void TifFileDevice::ImageData::writeCurrentPlane(const void* src, long srcLineSize)
{
    prepareWrite("TifFileDevice::ImageData::writeCurrentPlane: not writable", &ImageData::anyLayout);
    m_format->writePlane(position(m_sequenceIndex), position(m_plane), src, lineSizeOf(srcLineSize));
}

void TifFileDevice::ImageData::writeCurrentTile(const void* src, long srcLineSize)
{
    prepareWrite("TifFileDevice::ImageData::writeCurrentTile: not writable", &ImageData::tiled);
    m_format->writeTile(position(m_sequenceIndex), position(m_plane), position(m_tileX), position(m_tileY), src,
                        lineSizeOf(srcLineSize));
}

void TifFileDevice::ImageData::writeCurrentStrip(const void* src, long srcLineSize)
{
    prepareWrite("TifFileDevice::ImageData::writeCurrentStrip: not writable", &ImageData::striped);
    m_format->writeStrip(position(m_sequenceIndex), position(m_plane), position(m_stripRow), src,
                         lineSizeOf(srcLineSize));
}

void TifFileDevice::ImageData::readCurrentPlaneRect(void*, long, const Rectangle&)
{
    throw std::logic_error("TifFileDevice::ImageData::readCurrentPlane: not implemented");
}

void TifFileDevice::ImageData::writeCurrentPlaneRect(const void*, long, const Rectangle&)
{
    throw std::logic_error("TifFileDevice::ImageData::writeCurrentPlane: not implemented");
}

} // namespace Zov
