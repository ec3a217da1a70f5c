/*
 * Keeps a frame's selected plane, tile and strip, and puts shared checks in front of its pixel
 * transfers. A public transfer enters the gate, passes checkTransfer and then reaches the subclass
 * through readRows or writeRows, with a null rectangle unless the caller gave one. The checks run
 * inside the gate, so the state they test cannot be changed by another gated call before the
 * transfer ends. zeroUndelivered stands apart from this path: it clears what a partly delivered
 * block left unwritten.
 */
#include "io/FrameDevice_p.h"

#include "io/CallGate_p.h"
#include "io/NestedReason_p.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace Zov {

namespace {

constexpr char kIllegalCall[] = "Illegal call";

} // namespace

void FrameDevice::FailedBlock::raise(const char* message, const std::string& reason, size_t delivered)
{
    throwWithReason(FailedBlock(message, delivered), reason);
}

FrameDevice::FrameDevice(const Format& format, const Shape& shape) : m_format(format), m_shape(shape) {}

// Leaves m_shape at its default, for a subclass that overrides shape(), as ForwardingFrame does.
FrameDevice::FrameDevice(const Format& format) : m_format(format) {}

FrameDevice::Shape FrameDevice::shape() const
{
    return m_shape;
}

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------

long FrameDevice::currentPlane() const
{
    const CallGate::Entry call(callGate());
    // A format without selectable planes reports plane 0 and ignores setCurrentPlane, whereas tile
    // and strip calls raise when the frame has no such blocks.
    return m_format.planesSelectable ? long(m_plane) : 0;
}

void FrameDevice::setCurrentPlane(long plane)
{
    const CallGate::Entry call(callGate());
    if (m_format.planesSelectable)
        m_plane = plane;
}

long FrameDevice::currentTileX() const
{
    const CallGate::Entry call(callGate());
    if (!isTiled(nullptr, nullptr))
        throw std::logic_error(kIllegalCall);
    return long(m_tileX);
}

long FrameDevice::currentTileY() const
{
    const CallGate::Entry call(callGate());
    if (!isTiled(nullptr, nullptr))
        throw std::logic_error(kIllegalCall);
    return long(m_tileY);
}

void FrameDevice::setCurrentTile(long x, long y)
{
    const CallGate::Entry call(callGate());
    long w = 0, h = 0;
    // The size test also protects the divisions below from a zero divisor.
    if (!isTiled(&w, &h) || w <= 0 || h <= 0)
        throw std::logic_error(kIllegalCall);
    // Any pixel inside a tile selects it, and the tile's origin is what is stored: with w 256, x
    // 300 gives 256 * (300 / 256) = 256.
    m_tileX = int64_t(w) * (int64_t(x) / w);
    m_tileY = int64_t(h) * (int64_t(y) / h);
}

long FrameDevice::currentStrip() const
{
    const CallGate::Entry call(callGate());
    if (!isStriped(nullptr))
        throw std::logic_error(kIllegalCall);
    return long(m_stripRow);
}

void FrameDevice::setCurrentStrip(long row)
{
    const CallGate::Entry call(callGate());
    long rowsPerStrip = 0;
    if (!isStriped(&rowsPerStrip) || rowsPerStrip <= 0)
        throw std::logic_error(kIllegalCall);
    // Rounded down to the strip's first row: with 16 rows per strip, row 37 becomes 32.
    m_stripRow = int64_t(rowsPerStrip) * (int64_t(row) / rowsPerStrip);
}

// ---------------------------------------------------------------------------
// Transfers
// ---------------------------------------------------------------------------

void FrameDevice::readCurrentPlane(void* dst, long dstLineSize)
{
    const CallGate::Entry call(callGate());
    checkTransfer(Unit::Plane, false, "readCurrentPlane");
    readRows(Unit::Plane, static_cast<char*>(dst), dstLineSize, nullptr);
}

void FrameDevice::readCurrentTile(void* dst, long dstLineSize)
{
    const CallGate::Entry call(callGate());
    checkTransfer(Unit::Tile, false, "readCurrentTile");
    readRows(Unit::Tile, static_cast<char*>(dst), dstLineSize, nullptr);
}

void FrameDevice::readCurrentStrip(void* dst, long dstLineSize)
{
    const CallGate::Entry call(callGate());
    checkTransfer(Unit::Strip, false, "readCurrentStrip");
    readRows(Unit::Strip, static_cast<char*>(dst), dstLineSize, nullptr);
}

void FrameDevice::writeCurrentPlane(const void* src, long srcLineSize)
{
    const CallGate::Entry call(callGate());
    checkTransfer(Unit::Plane, true, "writeCurrentPlane");
    writeRows(Unit::Plane, static_cast<const char*>(src), srcLineSize, nullptr);
}

void FrameDevice::writeCurrentTile(const void* src, long srcLineSize)
{
    const CallGate::Entry call(callGate());
    checkTransfer(Unit::Tile, true, "writeCurrentTile");
    writeRows(Unit::Tile, static_cast<const char*>(src), srcLineSize, nullptr);
}

void FrameDevice::writeCurrentStrip(const void* src, long srcLineSize)
{
    const CallGate::Entry call(callGate());
    checkTransfer(Unit::Strip, true, "writeCurrentStrip");
    writeRows(Unit::Strip, static_cast<const char*>(src), srcLineSize, nullptr);
}

void FrameDevice::readCurrentPlaneRect(void* dst, long dstLineSize, const Rectangle& rect)
{
    const CallGate::Entry call(callGate());
    // A refused rectangle is reported under the same operation name as a whole plane.
    checkTransfer(Unit::Rectangle, false, "readCurrentPlane");
    // The rectangle is passed by address and belongs to the caller, so readRows must not keep the
    // pointer after it returns.
    readRows(Unit::Rectangle, static_cast<char*>(dst), dstLineSize, &rect);
}

void FrameDevice::writeCurrentPlaneRect(const void* src, long srcLineSize, const Rectangle& rect)
{
    const CallGate::Entry call(callGate());
    checkTransfer(Unit::Rectangle, true, "writeCurrentPlane");
    writeRows(Unit::Rectangle, static_cast<const char*>(src), srcLineSize, &rect);
}

void FrameDevice::checkTransfer(Unit unit, bool write, const char* operation) const
{
    // A transfer the format never offers is refused before anything else,
    // whatever the mode.
    if (unit == Unit::Tile && !m_format.tiles)
        throw std::logic_error(kIllegalCall);
    if (unit == Unit::Rectangle && !m_format.rectangles)
        refuse(operation, "not implemented");
    // The mode is tested as bits, so one that holds both Read and Write allows both directions.
    // Strips have no format flag: a strip request in the wrong mode gets this refusal even when
    // the frame has no strips.
    if ((openMode() & (write ? Write : Read)) == 0)
        refuse(operation, write ? "not writable" : m_format.notReadable);
    // One the format offers, on a frame whose layout has no such blocks.
    if ((unit == Unit::Tile && !isTiled(nullptr, nullptr)) || (unit == Unit::Strip && !isStriped(nullptr)))
        throw std::logic_error(kIllegalCall);
}

void FrameDevice::refuse(const char* operation, const char* what) const
{
    // For a format named X this gives, for example, "X::readCurrentPlane: not implemented".
    throw std::logic_error(std::string(m_format.name) + "::" + operation + ": " + what);
}

// ---------------------------------------------------------------------------
// Failed blocks
// ---------------------------------------------------------------------------

void FrameDevice::zeroUndelivered(const BlockRows& rows, size_t delivered)
{
    // An empty block has nothing to clear, and a rowBytes of 0 would divide by zero below.
    if (rows.rowBytes == 0 || rows.rows == 0)
        return;
    // delivered counts pixel bytes only, without the gaps between lines. With rowBytes 100, 4 rows
    // and 250 delivered, row is 2 and offset is 50.
    size_t row = delivered / rows.rowBytes;
    // Everything was delivered; going on would make the unsigned subtraction below wrap.
    if (row >= rows.rows)
        return;
    const size_t offset = delivered % rows.rowBytes;
    if (rows.lineSize == rows.rowBytes) {
        // Rows back to back: one fill from the first byte not delivered.
        std::memset(rows.dst + delivered, 0, rows.rows * rows.rowBytes - delivered);
        return;
    }
    // Finishes the row that was cut short, then the loop clears the later ones whole. In the
    // example with lineSize 128, this clears 50 bytes from 2 * 128 + 50 = 306, and row 3 follows
    // at 384. The bytes between rowBytes and lineSize are left untouched.
    std::memset(rows.dst + row * rows.lineSize + offset, 0, rows.rowBytes - offset);
    for (++row; row < rows.rows; ++row)
        std::memset(rows.dst + row * rows.lineSize, 0, rows.rowBytes);
}

} // namespace Zov
