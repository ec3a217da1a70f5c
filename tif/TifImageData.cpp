/*
 * Passes a frame's geometry questions and its tile, strip and plane transfers on to the file
 * device's format object. The weak link to that object is checked at each use, so a frame that
 * outlives its device raises. The open and geometry calls enter the shared call gate before
 * touching the format; readRows and writeRows enter none themselves.
 */
#include "tif/TifImageData.h"

#include "io/CallGate_p.h"
#include "tif/TifBaseFormat.h"

#include <stdexcept>

namespace Zov {

namespace {

// The frame's row of the frame-device base: its messages name this class
// and spell "not radible"; planes are selected, tiles offered, rectangles not.
const FrameDevice::Format kFrameFormat = {"TifFileDevice::ImageData", "not radible", true, true, false};

size_t lineSizeOf(long lineSize)
{
    // A plain cast would turn -1 into the largest size_t.
    if (lineSize < 0)
        throw std::invalid_argument("TifFileDevice::ImageData: negative line size");
    return size_t(lineSize);
}

} // namespace

TifFileDevice::ImageData::ImageData(std::weak_ptr<BaseFormat> format, unsigned sequenceIndex,
                                    std::shared_ptr<CallGate> calls)
    : FrameDevice(kFrameFormat), m_format(std::move(format)), m_sequenceIndex(sequenceIndex), m_calls(std::move(calls))
{
    // The base gets a bare pointer; m_calls keeps the gate alive even when the file device is
    // destroyed first.
    setCallGate(m_calls.get());
}

TifFileDevice::BaseFormat* TifFileDevice::ImageData::FormatLink::operator->() const
{
    // Calls on one file device and its frames do not overlap (they share
    // its gate), so the format cannot go away between this check and the
    // call it serves.
    if (m_format.expired())
        throw std::logic_error("device is not open");
    // The temporary shared_ptr ends with this statement, so the pointer does not keep the format
    // alive: fetch it anew for each call.
    return m_format.lock().get();
}

TifFileDevice::ImageData::~ImageData() = default;

bool TifFileDevice::ImageData::open(OpenMode mode)
{
    const CallGate::Entry call(callGate());
    // Runs before the base's open, so a refused frame raises first; a mode without the Read bit
    // skips the check.
    if (mode & Read)
        m_format->requireFrameInFile(position(m_sequenceIndex));
    return FrameDevice::open(mode);
}

bool TifFileDevice::ImageData::isTiled(long* tileWidth, long* tileHeight) const
{
    const CallGate::Entry call(callGate());
    return m_format->isTiled(tileWidth, tileHeight);
}

bool TifFileDevice::ImageData::isStriped(long* rowsPerStrip) const
{
    const CallGate::Entry call(callGate());
    return m_format->isStriped(rowsPerStrip);
}

FrameDevice::Shape TifFileDevice::ImageData::shape() const
{
    const CallGate::Entry call(callGate());
    const BaseFormat* format = m_format.operator->();
    return Shape{long(format->width()),
                 long(format->height()),
                 long(format->bitsPerComponentUsed()),
                 long(format->bitsPerComponentStored()),
                 long(format->componentsPerPixel()),
                 long(format->planes()),
                 1,
                 format->interpretation(),
                 format->dataFormat()};
}

unsigned TifFileDevice::ImageData::position(int64_t value)
{
    // Both ends of 0 to 4294967295 are accepted. Without the check, 4294967296 would wrap to 0 and
    // address the first sequence, plane or block.
    if (value < 0 || value > int64_t(0xFFFFFFFFu))
        throw std::out_of_range("TifFileDevice::ImageData: position out of range");
    return unsigned(value);
}

void TifFileDevice::ImageData::readRows(Unit unit, char* dst, long lineSize, const Rectangle*)
{
    BaseFormat* format = m_format.operator->();
    // The rule the frame-device base settles a failed block by.
    format->strict = propertyInt(Strict) != 0;
    const unsigned seq = position(m_sequenceIndex);
    const unsigned plane = position(selectedPlane());
    if (unit == Unit::Tile)
        format->readTile(seq, plane, position(tileX()), position(tileY()), dst, lineSizeOf(lineSize));
    else if (unit == Unit::Strip)
        format->readStrip(seq, plane, position(stripRow()), dst, lineSizeOf(lineSize));
    else
        format->readPlane(seq, plane, dst, lineSizeOf(lineSize));
}

// Picks the block as readRows does but leaves the format's strict flag alone. Positions and line
// size are converted before the format is called, so a bad one raises before it writes anything.
void TifFileDevice::ImageData::writeRows(Unit unit, const char* src, long lineSize, const Rectangle*)
{
    BaseFormat* format = m_format.operator->();
    const unsigned seq = position(m_sequenceIndex);
    const unsigned plane = position(selectedPlane());
    if (unit == Unit::Tile)
        format->writeTile(seq, plane, position(tileX()), position(tileY()), src, lineSizeOf(lineSize));
    else if (unit == Unit::Strip)
        format->writeStrip(seq, plane, position(stripRow()), src, lineSizeOf(lineSize));
    else
        format->writePlane(seq, plane, src, lineSizeOf(lineSize));
}

} // namespace Zov
