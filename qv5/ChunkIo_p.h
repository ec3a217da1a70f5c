#pragma once

// Positioned chunk I/O of a Qv5 container. Private to the library.

#include "io/ByteBuffer.h"
#include "io/IoDevice.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/uio.h>

namespace Zov {

// Chunks at file positions over the container's byte device, which it does
// not own: headers read and checked, name areas, data areas read whole or
// into a caller's buffer with the header in the same read, chunks written
// with their header and padding. Every read is a positioned read (the device
// position is neither used nor moved); so is every write, except on an
// append stream, which writes at its end whatever the position. Knows no
// chunk map: callers pass positions.
//
// Every length read from the file is bounded by the byte device's size
// before it is used: a damaged file gives an invalid header or a failed
// read, never an out-of-range access or a huge allocation.
class ChunkIo
{
public:
    // The 16-byte chunk header, little-endian on disk.
    struct ChunkHeader
    {
        uint32_t magic = 0;
        uint32_t nameLength = 0;
        uint64_t dataLength = 0;
    };

    // Where a chunk's data lies: its file position and the length its own
    // header gives (a map's length may differ in a damaged file).
    struct Extent
    {
        long dataOffset = 0;
        uint64_t dataLength = 0;
    };

    // device may be null (a container without one). mappingsSurviveGrowth:
    // the device's mappings stay valid while it grows (a file's do; a
    // growable memory buffer moves its bytes).
    ChunkIo(IoDevice* device, bool mappingsSurviveGrowth);

    // The byte device's open mode, 0 without one.
    int mode() const { return m_device ? int(m_device->openMode()) : 0; }
    bool readable() const { return (mode() & (IoDevice::Read | IoDevice::Update)) != 0; }
    bool writable() const { return (mode() & (IoDevice::Write | IoDevice::Update | IoDevice::Append)) != 0; }
    void requireOpen() const;     // "device is not open"
    void requireReadable() const; // "device is not readible"
    void requireWritable() const; // "device is not writable"

    // Forgets what was learnt of the device (its size, its end) while it
    // was open before.
    void opened();
    // The byte device's size: asked once and kept while nothing can write
    // (nothing of ours changes it then; a file cut by someone else shows as
    // a short read), asked every time otherwise.
    long deviceSize();

    // Up to n bytes at position (or into the pieces in turn, at most 4).
    size_t readAt(long position, void* dst, size_t n);
    size_t readAt(long position, const ::iovec* pieces, int count);
    // Writes the pieces (at most 4) at position; the bytes written. A
    // positioned write raises when its bytes did not reach the device.
    size_t writeAt(long position, const ::iovec* pieces, int count);
    size_t writeAt(long position, const void* src, size_t n);

    // The header at position. Valid when all 16 bytes arrived, the magic
    // matches, nameLength is not 0 and the whole chunk (header, name area
    // and data) lies inside the byte device; a negative position holds no
    // header.
    bool readHeader(long position, ChunkHeader* header);
    // readHeader, with whether the chunk's name is `name`, in one read.
    bool readHeader(long position, const std::string& name, ChunkHeader* header, bool* named);
    // The name in the name area of a valid header's chunk: the area up to
    // its first zero byte (all of it when it holds none). False when fewer
    // bytes arrived.
    bool readName(long position, const ChunkHeader& header, std::string* name);
    // Where the data of the chunk `name` at position lies, its header and
    // name read in one read. std::runtime_error "error reading chunk
    // header" for an invalid header or one naming another chunk.
    Extent locate(long position, const std::string& name);
    // The whole data area of the chunk at position in a buffer of exactly
    // its length; empty (*name cleared) for an invalid header, and, with
    // `expected`, for one naming another chunk. std::runtime_error "error
    // reading chunk data" when the read comes short.
    ByteBuffer readChunk(long position, std::string* name, const std::string* expected);
    // At most size bytes of the data of the chunk at position into buffer,
    // its name into *name when non-null; the bytes the device delivered. 0
    // (and *name cleared) for an invalid header.
    size_t readChunk(long position, std::string* name, void* buffer, size_t size);
    // The chunk `name` at position (mapLength: its length in the map, -1
    // unknown): its header, its name area and its first `skip` data bytes
    // into a buffer of ours, the next n data bytes straight into dst, in
    // one read. The header is checked as locate checks it; its own name
    // length decides where the data starts: where the map's length and the
    // padding rule predicted another place, the chunk is read once more.
    // False when the data is shorter than skip + n (dst may then hold bytes
    // of the file). "device is not open" when closed; "error reading chunk
    // header" also for a chunk the file no longer holds whole up to the
    // bytes asked for: never zeros or stale bytes.
    bool readInto(long position, int64_t mapLength, const std::string& name, size_t skip, void* dst, size_t n,
                  Extent* extent);

    // Where the data ends: the end of the last chunk written or found, which
    // a writer's room (zeros it holds for what comes next) may lie behind.
    // The device's size when nothing told otherwise since the open.
    long dataEnd();
    void setDataEnd(long end) { m_writeEnd = end; }
    // Where the next chunk goes (the data's end rounded up to a boundary),
    // *end the data's end now; nothing is written.
    long chunkPlace(long* end);
    // chunkPlace, with the zeros up to the boundary written.
    long newChunk();
    // Writes a chunk at position (a multiple of 4096): the `gap` zero bytes
    // before it, its header and name area, then the parts (at most 2) as
    // its data, in one write; with no part, a reservation of size bytes
    // (only its last byte written, the rest reads as zero). Returns where
    // its data starts. "size is zero", "device is not writable",
    // "chunkStart is not properly aligned", "chunk is too large", "Could not
    // write all data".
    long writeChunk(long position, const std::string& name, const ::iovec* parts, int count, size_t gap, size_t size);
    // The device's mapping of the data, or null where a later write could
    // move it (a growable memory buffer open for writing).
    char* map(long offset, size_t length);
    // Cuts the device back to size bytes after a failed store, or to drop
    // the room held behind the data (cutting needs no space, so it works on
    // a full disk); the data ends there at the latest. False when the
    // device cannot be cut (memory).
    bool cutTo(long size) noexcept;

private:
    // Whether writes go to positions of their own; false for an append stream.
    bool positioned() const { return (mode() & IoDevice::Append) == 0; }
    // The header test of readHeader over 16 bytes already read from position.
    bool checkHeader(long position, const unsigned char* raw, ChunkHeader* header);
    // Whether a valid header's name area, of which `available` bytes from
    // `area` on were read, names the chunk `name`: a map entry pointing at
    // another chunk (a damaged map, or one stored over another writer's
    // chunk) must never hand that chunk's bytes out as the one asked for.
    // Reading up to name.size() + 1 bytes of the area always decides.
    static bool namesChunk(const ChunkHeader& header, const char* area, size_t available, const std::string& name);
    // The header of the chunk `name` from the `got` bytes read at position
    // (the header, then its name area or part of it): checkHeader and
    // namesChunk together. "error reading chunk header" when either fails.
    ChunkHeader checkNamedHeader(long position, const unsigned char* raw, size_t got, const std::string& name);

    IoDevice* const m_device;          // the container's byte device, not owned; null for none
    const bool m_mappingsSurviveGrowth; // see the constructor
    long m_readOnlySize = -1;          // the device's size, kept while nothing can write; -1 unknown
    // Where the data ends as our own positioned writes left it (dataEnd):
    // set by the container at open, or measured once, then moved by each
    // write, so appending a chunk asks the device nothing. -1 when not
    // known (after open, or a stream write).
    long m_writeEnd = -1;
    ByteBuffer m_head;                 // what readInto reads ahead of the caller's bytes
};

} // namespace Zov
