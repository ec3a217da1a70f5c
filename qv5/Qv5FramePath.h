#pragma once

// The access paths of a Qv5 frame device: how one open frame reaches its
// pixels. The frame chooses one path object when it opens and hands every
// row transfer to it until it closes. Not installed.
//
//   Qv5FrameThroughFile  uncompressed, rows read and written at file
//                        positions inside the chunk (positioned reads); at
//                        open its header is read and checked, with the
//                        caller's plane, where given, in the same read;
//   Qv5FrameMapped       uncompressed, the caller asked for a mapping and
//                        the chunk could be mapped;
//   Qv5FrameCompressed   compressed: the plane inflated into a buffer, or at
//                        open straight into a caller's rows (a later read
//                        then brings it from the file again); its stored
//                        blocks may be copied straight into a caller's
//                        rows; deflated into a new chunk at close when
//                        written;
//   Qv5FrameNewChunk     uncompressed, opened for writing alone with no
//                        chunk yet: stored when its rows arrive.
// The 16-bit mask is applied by copyRow alone.

#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5FileDevice.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zov {

class BufferPool;

// Every path's refusal of a frame chunk whose data is shorter than the
// frame prefix and what the path needs of the plane.
constexpr char kMsgFrameChunkTooShort[] = "Qv5FileDevice::ImageData::open: frame chunk is too short";

// The rows and bytes one transfer covers.
struct Qv5FrameRows
{
    long first = 0;     // first frame row
    long end = 0;       // one past the last frame row
    long offset = 0;    // byte offset of the first copied byte within a row
    size_t bytes = 0;   // bytes copied per row
    bool strip = false; // a strip: the caller's thread, no abort poll, the strip messages

    // Every byte of every row, from column 0.
    bool wholePlane(long height, long lineSize) const
    {
        return first == 0 && end == height && offset == 0 && long(bytes) == lineSize;
    }
};

// What every path needs of its frame, fixed at open.
struct Qv5FrameSetup
{
    const IoImageDataDevice& frame;       // abort flag and thread count
    Qv5FileDevice::ChunkedDevice::Impl& chunks; // the file's container, not owned
    BufferPool* buffers;                  // the file's reusable buffers; null: none kept
    const std::string& chunkName;         // the frame chunk's name
    long chunkPosition;                   // where its chunk starts, as the open found it in the map
    long chunkLength;                     // its data length as the map gives it; -1 unknown
    long lineSize;                        // L, the plane line size
    long height;                          // rows of the plane
    bool masked;                          // 9-15 bits used: 16-bit words are masked
    uint16_t mask;                        // (1 << bits used) - 1 when masked
    int compressionLevel;                 // level of the deflate at close

    size_t planeBytes() const { return size_t(lineSize) * size_t(height); }
    // The mask applied in place to n bytes the file gave unchanged (whole
    // 16-bit words; an odd last byte is left alone); nothing unless masked.
    void maskInPlace(char* bytes, size_t n) const;
};

class Qv5FramePath
{
public:
    virtual ~Qv5FramePath() = default;
    // Rows from the frame into the caller's buffer, lineSize bytes apart.
    virtual void readRows(const Qv5FrameRows& rows, char* dst, long lineSize) = 0;
    // Rows from the caller's buffer into the frame.
    virtual void writeRows(const Qv5FrameRows& rows, const char* src, long lineSize) = 0;
    // Stores what must be stored and releases what the path holds. On a
    // failure it raises and keeps everything, so close may be tried again.
    virtual void close() = 0;
    // The plane when it is a mapping of the file, else null.
    virtual const char* mappedPlane() const { return nullptr; }
};

// Appends the frame's chunk: the frame prefix and the whole plane from
// `plane` (rows of the plane's own line size) in one write, or, with plane
// null, a reservation of both, which reads as zeros until its rows are
// written in place. Returns the file position of its row 0. Raises when
// the chunk did not reach the file.
long appendFrameChunk(const Qv5FrameSetup& setup, const char* plane);

// Copies rows between a plane in memory and a caller's buffer: 16-bit words
// masked when the setup says so, rows spread over worker threads when the
// copy is large enough, the abort flag polled before every row (strips: one
// row on the caller's thread, no poll).
void copyPlaneRows(const Qv5FrameSetup& setup, char* plane, const Qv5FrameRows& rows, char* caller, long lineSize,
                   bool toPlane);

// Copies one row, ANDing every 16-bit word with the mask when masked. A
// masked copy moves whole words only: an odd last byte is left alone.
void copyRow(char* dst, const char* src, size_t n, bool masked, uint16_t mask);

} // namespace Zov
