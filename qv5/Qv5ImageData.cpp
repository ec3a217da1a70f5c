#include "qv5/Qv5ImageData.h"

#include "io/CheckedArithmetic.h"
#include "io/Exception.h"
#include "io/FrameGeometry.h"
#include "io/Tuning_p.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5Format.h"
#include "qv5/Qv5FrameCompressed.h"
#include "qv5/Qv5FrameMapped.h"
#include "qv5/Qv5FrameNewChunk_p.h"
#include "qv5/Qv5FramePath.h"
#include "qv5/Qv5FrameThroughFile.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace Zov {

using Frame = Qv5FileDevice::ImageData;

namespace {

constexpr char kMsgAlreadyOpen[] = "Qv5FileDevice::ImageData::open: already open";
constexpr char kMsgWriteDenied[] = "Qv5FileDevice::ImageData::open: write access denied";
constexpr char kMsgReadDenied[] = "Qv5FileDevice::ImageData::open: read access denied";
constexpr char kMsgAlreadyClosed[] = "Qv5FileDevice::ImageData::close: already closed";
constexpr char kMsgNotMappedOpen[] = "Qv5FileDevice::ImageData::memoryMappedPlane: not open";
constexpr char kMsgPlaneNotReadible[] = "Qv5FileDevice::ImageData::readCurrentPlane: not readible";
constexpr char kMsgPlaneNotWritable[] = "Qv5FileDevice::ImageData::writeCurrentPlane: not writable";
constexpr char kMsgStripNotReadible[] = "Qv5FileDevice::ImageData::readCurrentStrip: not readible";
constexpr char kMsgStripNotWritable[] = "Qv5FileDevice::ImageData::writeCurrentStrip: not writable";
constexpr char kMsgIllegalCall[] = "Illegal call";
constexpr char kMsgNegativeLine[] = "Qv5FileDevice::ImageData: negative line size";
constexpr char kMsgColumnOutside[] = "Qv5FileDevice::ImageData: rectangle starts right of the frame";
constexpr char kMsgCallerTooLarge[] = "Qv5FileDevice::ImageData: caller's buffer size overflows";
constexpr char kMsgStripOutside[] = "Qv5FileDevice::ImageData: strip outside the frame";

} // namespace

Frame::ImageData(ChunkedDevice& container, std::string chunkName, long width, long height,
                 long bitsPerComponentUsed, long bitsPerComponentStored, long componentsPerPixel,
                 Interpretation interpretation, DataFormat dataFormat, Compression compression,
                 int compressionLevel, BufferPool* buffers)
    : m_container(container),
      m_chunkName(std::move(chunkName)),
      m_width(width),
      m_height(height),
      m_bitsPerComponentUsed(bitsPerComponentUsed),
      m_bitsPerComponentStored(bitsPerComponentStored),
      m_componentsPerPixel(componentsPerPixel),
      m_dataFormat(dataFormat),
      m_interpretation(interpretation),
      m_compression(compression),
      m_compressionLevel(compressionLevel),
      m_buffers(buffers)
{
    setPropertyInt(ThreadCount, -1);
}

Frame::~ImageData()
{
    if (openMode() == 0)
        return;
    try {
        close();
    } catch (...) {
        // Destruction never raises; a mapping close could not release is
        // dropped with the frame (the byte device unmaps at its own end).
    }
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

bool Frame::open(OpenMode mode)
{
    return openFrame(mode, PlaneTarget());
}

bool Frame::openReadingPlane(void* dst, long lineSize)
{
    bool planeRead = false;
    if (!openFrame(Read, PlaneTarget{static_cast<char*>(dst), lineSize, &planeRead}))
        return false;
    if (!planeRead)
        readCurrentPlane(dst, lineSize);
    return true;
}

bool Frame::openFrame(OpenMode mode, const PlaneTarget& target)
{
    if (openMode() != 0)
        throw std::logic_error(kMsgAlreadyOpen);
    const bool reading = (mode & Read) != 0;
    const bool writing = (mode & Write) != 0;
    if (!reading && !writing)
        return false; // nothing to open for; the frame stays closed
    if (writing && !m_container.isWritable())
        throw std::logic_error(kMsgWriteDenied);
    if (reading && !m_container.isReadible())
        throw std::logic_error(kMsgReadDenied);
    long chunkLength = -1;
    const bool chunkExists = m_container.hasChunkInMap(m_chunkName, nullptr, &chunkLength);
    if (reading && !writing && !chunkExists)
        return false;

    // The geometry comes from the file's attributes: checked before any
    // size is computed from it.
    const FrameGeometry geometry = FrameGeometry::validate(m_width, m_height, m_bitsPerComponentUsed,
                                                           m_bitsPerComponentStored, m_componentsPerPixel, 1,
                                                           m_lineAlignment);
    m_lineSize = geometry.planeLineSize;
    m_pixelBytes = geometry.pixelBytes;
    int stored = int(mode) & ~int(Mapped);
    m_path = choosePath(int(mode), chunkExists, chunkLength, target, &stored);
    IoImageDataDevice::open(OpenMode(stored));
    return true;
}

std::unique_ptr<Qv5FramePath> Frame::choosePath(int mode, bool chunkExists, long chunkLength,
                                                const PlaneTarget& target, int* stored)
{
    unsigned short mask = 0;
    const bool masked = shouldFix16bitDataOverflow(&mask);
    const Qv5FrameSetup setup{*this,    m_container, m_buffers, m_chunkName,       m_lineSize,
                              m_height, masked,      mask,      m_compressionLevel};
    const bool reading = (mode & Read) != 0;
    const bool readOnly = (mode & Write) == 0;
    // Rows laid out as the plane in the caller's buffer come with the read
    // that checks the chunk of a frame opened for reading only.
    char* into = reading && readOnly && chunkExists ? planeTarget(target) : nullptr;
    if (m_compression == Lossless) {
        // A compressed frame is never Mapped, although its pixels are in
        // memory: its chunk is read, not mapped, since a mapping made and
        // dropped per frame costs more than the read. The caller's rows
        // take the plane straight away, with no buffer of the frame's own
        // and no copy: 1.09x (level 6) to 1.67x (level 0) as fast for
        // 2048 x 2048 frames, 1.05-1.12x for 128 x 128 ones.
        auto path = std::make_unique<Qv5FrameCompressed>(setup, reading && chunkExists, chunkLength, into);
        if (into)
            *target.planeRead = true;
        return path;
    }

    // A new frame written alone is stored when its rows arrive: a whole
    // plane then costs one write of its whole chunk.
    if (!reading && !chunkExists && !wantsMap(mode))
        return std::make_unique<Qv5FrameNewChunk>(setup);
    long reservedData = -1; // where row 0 of a chunk reserved here lies
    if (!readOnly && !chunkExists)
        // Reserve the chunk: it reads as zeros until written in place.
        reservedData = reserveFrameChunk(setup);
    if (wantsMap(mode)) {
        if (auto mapped = Qv5FrameMapped::open(setup)) {
            *stored |= int(Mapped);
            return mapped;
        }
    }
    if (reservedData >= 0)
        return std::make_unique<Qv5FrameThroughFile>(setup, reservedData);
    // Rows up to the block size a read through the file moves between
    // abort polls come with the header, in one gather read: 1.16x as fast
    // for 128 x 128 frames as a header read and a rows read.
    if (setup.planeBytes() > tuning::kThroughFileBlockBytes)
        into = nullptr;
    auto path = Qv5FrameThroughFile::open(setup, into);
    if (into)
        *target.planeRead = true;
    return path;
}

char* Frame::planeTarget(const PlaneTarget& target) const
{
    return target.dst && target.lineSize == m_lineSize && !isAborted() ? target.dst : nullptr;
}

bool Frame::close()
{
    if (openMode() == 0)
        throw std::logic_error(kMsgAlreadyClosed);
    // A failure here leaves the frame open with its path intact, so the
    // caller may close again.
    if (m_path)
        m_path->close();
    m_path.reset();
    IoImageDataDevice::close();
    return true;
}

// ---------------------------------------------------------------------------
// Geometry and the slots without work
// ---------------------------------------------------------------------------

const void* Frame::memoryMappedPlane() const
{
    if (openMode() == 0)
        throw std::logic_error(kMsgNotMappedOpen);
    return (openMode() & Mapped) != 0 && m_path ? m_path->mappedPlane() : nullptr;
}

bool Frame::isTiled(long*, long*) const
{
    return false;
}

bool Frame::isStriped(long* rowsPerStrip) const
{
    if (rowsPerStrip)
        *rowsPerStrip = 1;
    return true;
}

IoImageDataDevice::Interpretation Frame::interpretation() const
{
    return m_interpretation;
}

IoImageDataDevice::DataFormat Frame::dataFormat() const
{
    return m_dataFormat;
}

long Frame::width() const
{
    return m_width;
}

long Frame::height() const
{
    return m_height;
}

long Frame::bitsPerComponentUsed() const
{
    return m_bitsPerComponentUsed;
}

long Frame::bitsPerComponentStored() const
{
    return m_bitsPerComponentStored;
}

long Frame::componentsPerPixel() const
{
    return m_componentsPerPixel;
}

long Frame::lineAlignment() const
{
    return m_lineAlignment;
}

long Frame::planes() const
{
    return 1;
}

long Frame::currentPlane() const
{
    return 0;
}

void Frame::setCurrentPlane(long) {}

long Frame::currentTileX() const
{
    throw std::logic_error(kMsgIllegalCall);
}

long Frame::currentTileY() const
{
    throw std::logic_error(kMsgIllegalCall);
}

void Frame::setCurrentTile(long, long)
{
    throw std::logic_error(kMsgIllegalCall);
}

long Frame::currentStrip() const
{
    return m_currentStrip;
}

void Frame::setCurrentStrip(long row)
{
    m_currentStrip = row;
}

void Frame::readCurrentTile(void*, long)
{
    throw std::logic_error(kMsgIllegalCall);
}

void Frame::writeCurrentTile(const void*, long)
{
    throw std::logic_error(kMsgIllegalCall);
}

// ---------------------------------------------------------------------------
// Planes, rectangles and strips
// ---------------------------------------------------------------------------

void Frame::readCurrentPlane(void* dst, long dstLineSize)
{
    readCurrentPlaneRect(dst, dstLineSize, Rectangle{0, 0, width(), height()});
}

void Frame::writeCurrentPlane(const void* src, long srcLineSize)
{
    writeCurrentPlaneRect(src, srcLineSize, Rectangle{0, 0, width(), height()});
}

void Frame::readCurrentPlaneRect(void* dst, long dstLineSize, const Rectangle& rect)
{
    if ((openMode() & Read) == 0)
        throw std::logic_error(kMsgPlaneNotReadible);
    transfer(rectangleSpan(rect, dstLineSize), static_cast<char*>(dst), dstLineSize, false);
}

void Frame::writeCurrentPlaneRect(const void* src, long srcLineSize, const Rectangle& rect)
{
    if ((openMode() & Write) == 0)
        throw std::logic_error(kMsgPlaneNotWritable);
    // The buffer is only read on this path; transfer takes one pointer type.
    transfer(rectangleSpan(rect, srcLineSize), static_cast<char*>(const_cast<void*>(src)), srcLineSize, true);
}

void Frame::readCurrentStrip(void* dst, long dstLineSize)
{
    if ((openMode() & Read) == 0)
        throw std::logic_error(kMsgStripNotReadible);
    transfer(stripSpan(dstLineSize), static_cast<char*>(dst), dstLineSize, false);
}

void Frame::writeCurrentStrip(const void* src, long srcLineSize)
{
    if ((openMode() & Write) == 0)
        throw std::logic_error(kMsgStripNotWritable);
    transfer(stripSpan(srcLineSize), static_cast<char*>(const_cast<void*>(src)), srcLineSize, true);
}

Qv5FrameRows Frame::rectangleSpan(const Rectangle& rect, long lineSize) const
{
    return rectangleSpan(rect, lineSize, m_lineSize, m_pixelBytes);
}

size_t Frame::callerBytes(const Rectangle& rect, long lineSize) const
{
    const FrameGeometry geometry = FrameGeometry::validate(m_width, m_height, m_bitsPerComponentUsed,
                                                           m_bitsPerComponentStored, m_componentsPerPixel, 1,
                                                           m_lineAlignment);
    const Qv5FrameRows span = rectangleSpan(rect, lineSize, geometry.planeLineSize, geometry.pixelBytes);
    if (span.end <= span.first || span.bytes == 0)
        return 0;
    // Rows span at most height rows of at most lineSize bytes: checked all the same.
    size_t rows = 0, total = 0;
    if (mulOverflows(size_t(span.end - span.first - 1), size_t(lineSize), &rows)
        || addOverflows(rows, span.bytes, &total))
        throw std::invalid_argument(kMsgCallerTooLarge);
    return total;
}

Qv5FrameRows Frame::rectangleSpan(const Rectangle& rect, long lineSize, long planeLineSize, long pixelBytes) const
{
    if (lineSize < 0)
        throw std::invalid_argument(kMsgNegativeLine);
    Qv5FrameRows span;
    // The sign of the area decides, however large its factors.
    if (rect.x < 0 || rect.y < 0 || saturatingMul(rect.width, rect.height) < 1) {
        // The whole plane, from column 0.
        span.first = 0;
        span.end = m_height;
        span.bytes = size_t(std::min(lineSize, planeLineSize));
        return span;
    }
    if (rect.x >= m_width)
        throw std::out_of_range(kMsgColumnOutside);
    span.first = long(rect.y);
    if (rect.y >= m_height || rect.height <= 0)
        span.end = span.first; // below the frame, or both sides negative: nothing
    else
        span.end = rect.height >= m_height - rect.y ? m_height : long(rect.y + rect.height);
    // Whole bytes per component: the stored bit count would land 12- and
    // 24-bit samples on the wrong byte.
    span.offset = long(rect.x) * pixelBytes;
    const bool reachesRightEdge = rect.width >= m_width - rect.x;
    const long wanted = reachesRightEdge ? planeLineSize - span.offset : long(rect.width) * pixelBytes;
    span.bytes = size_t(std::max(0L, std::min(lineSize, wanted)));
    return span;
}

Qv5FrameRows Frame::stripSpan(long lineSize) const
{
    if (lineSize < 0)
        throw std::invalid_argument(kMsgNegativeLine);
    if (m_currentStrip < 0 || m_currentStrip >= m_height)
        throw std::out_of_range(kMsgStripOutside);
    Qv5FrameRows span;
    span.first = m_currentStrip;
    span.end = m_currentStrip + 1;
    span.bytes = size_t(std::min(lineSize, m_lineSize));
    span.strip = true;
    return span;
}

void Frame::transfer(const Qv5FrameRows& rows, char* caller, long lineSize, bool toFrame)
{
    if (rows.end <= rows.first || !m_path)
        return;
    if (toFrame)
        m_path->writeRows(rows, caller, lineSize);
    else
        m_path->readRows(rows, caller, lineSize);
}

} // namespace Zov
