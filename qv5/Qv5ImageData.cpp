#include "qv5/Qv5ImageData.h"

#include "io/CallGate_p.h"
#include "io/CheckedArithmetic.h"
#include "io/Exception.h"
#include "io/FrameGeometry.h"
#include "io/Tuning_p.h"
#include "qv5/ChunkedDeviceImpl.h"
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
constexpr char kMsgNegativeLine[] = "Qv5FileDevice::ImageData: negative line size";
constexpr char kMsgColumnOutside[] = "Qv5FileDevice::ImageData: rectangle starts right of the frame";
constexpr char kMsgCallerTooLarge[] = "Qv5FileDevice::ImageData: caller's buffer size overflows";
constexpr char kMsgStripOutside[] = "Qv5FileDevice::ImageData: strip outside the frame";

// The frame's row of the frame-device base: its messages name this class,
// spell "not readible", ignore plane selection (one plane), offer no tiles
// and serve rectangles.
const FrameDevice::Format kFrameFormat = {"Qv5FileDevice::ImageData", "not readible", false, false, true};

} // namespace

Frame::ImageData(ChunkedDevice::Impl& chunks, std::string chunkName, long width, long height,
                 long bitsPerComponentUsed, long bitsPerComponentStored, long componentsPerPixel,
                 Interpretation interpretation, DataFormat dataFormat, Compression compression,
                 int compressionLevel, BufferPool* buffers)
    : FrameDevice(kFrameFormat,
                  Shape{width, height, bitsPerComponentUsed, bitsPerComponentStored, componentsPerPixel, 1,
                        Qv5Format::kRowAlignment, interpretation, dataFormat}),
      m_chunks(chunks),
      m_chunkName(std::move(chunkName)),
      m_compression(compression),
      m_compressionLevel(compressionLevel),
      m_buffers(buffers)
{
    // The frames of a file and its file device share the container: one
    // call at a time among them all.
    setCallGate(&chunks.calls);
    setPropertyInt(ThreadCount, -1);
}

Frame::ImageData(ChunkedDevice& container, std::string chunkName, long width, long height,
                 long bitsPerComponentUsed, long bitsPerComponentStored, long componentsPerPixel,
                 Interpretation interpretation, DataFormat dataFormat, Compression compression,
                 int compressionLevel, BufferPool* buffers)
    : ImageData(ChunkedDevice::Impl::of(container), std::move(chunkName), width, height, bitsPerComponentUsed,
                bitsPerComponentStored, componentsPerPixel, interpretation, dataFormat, compression,
                compressionLevel, buffers)
{
}

Frame::~ImageData()
{
    if (openMode() == 0)
        return;
    // Closing gives the container back what the frame holds (a mapping):
    // a call running on the file from another thread ends first.
    const CallGate::Entry turn(callGate(), CallGate::Entry::WaitTurn());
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
    const CallGate::Entry call(callGate());
    return openFrame(mode, PlaneTarget());
}

bool Frame::openReadingPlane(void* dst, long lineSize)
{
    const CallGate::Entry call(callGate());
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
    if (writing && !m_chunks.io.writable())
        throw std::logic_error(kMsgWriteDenied);
    if (reading && !m_chunks.io.readable())
        throw std::logic_error(kMsgReadDenied);
    // The one lookup of the frame's chunk, in the container's map: the path
    // reads it from where the map says it is, checking its header there.
    m_chunks.io.requireOpen();
    const ChunkMap::SLxChunkMapItem* entry = m_chunks.map.find(m_chunkName);
    const bool chunkExists = entry != nullptr;
    const long chunkPosition = entry ? long(entry->position) : -1;
    const long chunkLength = entry ? long(entry->dataLength) : -1;
    if (reading && !writing && !chunkExists)
        return false;

    // The geometry comes from the file's attributes: checked before any
    // size is computed from it.
    const FrameGeometry geometry = validGeometry();
    m_lineSize = geometry.planeLineSize;
    m_pixelBytes = geometry.pixelBytes;
    int stored = int(mode) & ~int(Mapped);
    m_path = choosePath(int(mode), chunkExists, chunkPosition, chunkLength, target, &stored);
    IoImageDataDevice::open(OpenMode(stored));
    return true;
}

std::unique_ptr<Qv5FramePath> Frame::choosePath(int mode, bool chunkExists, long chunkPosition, long chunkLength,
                                                const PlaneTarget& target, int* stored)
{
    unsigned short mask = 0;
    const bool masked = shouldFix16bitDataOverflow(&mask);
    const Qv5FrameSetup setup{*this,         m_chunks,    m_buffers,          m_chunkName, chunkPosition,
                              chunkLength,   m_lineSize,  madeShape().height, masked,      mask,
                              m_compressionLevel};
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
        auto path = std::make_unique<Qv5FrameCompressed>(setup, reading && chunkExists, into);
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
        reservedData = appendFrameChunk(setup, nullptr);
    if (wantsMap(mode)) {
        if (auto mapped = Qv5FrameMapped::open(setup, reservedData)) {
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
    const CallGate::Entry call(callGate());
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

void Frame::abandon() noexcept
{
    if (openMode() == 0)
        return;
    const CallGate::Entry turn(callGate(), CallGate::Entry::WaitTurn());
    m_path.reset();
    try {
        IoImageDataDevice::close();
    } catch (...) {
        // Not reached: the frame is open.
    }
}

// ---------------------------------------------------------------------------
// Layout and the mapped plane
// ---------------------------------------------------------------------------

const void* Frame::memoryMappedPlane() const
{
    const CallGate::Entry call(callGate());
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

FrameGeometry Frame::validGeometry() const
{
    const Shape& s = madeShape();
    return FrameGeometry::validate(s.width, s.height, s.bitsUsed, s.bitsStored, s.componentsPerPixel, s.planes,
                                   s.lineAlignment);
}

// ---------------------------------------------------------------------------
// Planes, rectangles and strips
// ---------------------------------------------------------------------------

void Frame::readRows(Unit unit, char* dst, long lineSize, const Rectangle* rect)
{
    const Qv5FrameRows rows = span(unit, lineSize, rect);
    if (rows.end > rows.first && m_path)
        m_path->readRows(rows, dst, lineSize);
}

void Frame::writeRows(Unit unit, const char* src, long lineSize, const Rectangle* rect)
{
    const Qv5FrameRows rows = span(unit, lineSize, rect);
    if (rows.end > rows.first && m_path)
        m_path->writeRows(rows, src, lineSize);
}

Qv5FrameRows Frame::span(Unit unit, long lineSize, const Rectangle* rect) const
{
    if (unit == Unit::Strip)
        return stripSpan(lineSize);
    const Shape& shape = madeShape();
    return rectangleSpan(rect ? *rect : Rectangle{0, 0, shape.width, shape.height}, lineSize);
}

Qv5FrameRows Frame::rectangleSpan(const Rectangle& rect, long lineSize) const
{
    return rectangleSpan(rect, lineSize, m_lineSize, m_pixelBytes);
}

size_t Frame::callerBytes(const Rectangle& rect, long lineSize) const
{
    const FrameGeometry geometry = validGeometry();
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
    const long frameWidth = madeShape().width;
    const long frameHeight = madeShape().height;
    Qv5FrameRows span;
    // The sign of the area decides, however large its factors.
    if (rect.x < 0 || rect.y < 0 || saturatingMul(rect.width, rect.height) < 1) {
        // The whole plane, from column 0.
        span.first = 0;
        span.end = frameHeight;
        span.bytes = size_t(std::min(lineSize, planeLineSize));
        return span;
    }
    if (rect.x >= frameWidth)
        throw std::out_of_range(kMsgColumnOutside);
    span.first = long(rect.y);
    if (rect.y >= frameHeight || rect.height <= 0)
        span.end = span.first; // below the frame, or both sides negative: nothing
    else
        span.end = rect.height >= frameHeight - rect.y ? frameHeight : long(rect.y + rect.height);
    // Whole bytes per component: the stored bit count would land 12- and
    // 24-bit samples on the wrong byte.
    span.offset = long(rect.x) * pixelBytes;
    const bool reachesRightEdge = rect.width >= frameWidth - rect.x;
    const long wanted = reachesRightEdge ? planeLineSize - span.offset : long(rect.width) * pixelBytes;
    span.bytes = size_t(std::max(0L, std::min(lineSize, wanted)));
    return span;
}

Qv5FrameRows Frame::stripSpan(long lineSize) const
{
    if (lineSize < 0)
        throw std::invalid_argument(kMsgNegativeLine);
    const int64_t row = stripRow();
    if (row < 0 || row >= madeShape().height)
        throw std::out_of_range(kMsgStripOutside);
    Qv5FrameRows span;
    span.first = long(row);
    span.end = long(row) + 1;
    span.bytes = size_t(std::min(lineSize, m_lineSize));
    span.strip = true;
    return span;
}

} // namespace Zov
