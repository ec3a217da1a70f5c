#pragma once

// Zov::Qv5FileDevice::ChunkedDevice: the Qv5 chunked container.

#include "io/ByteBuffer.h"
#include "io/IoDevice.h"
#include "io/IoImageFileDevice.h"
#include "qv5/Qv5FileDevice.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <sys/uio.h>

namespace Zov {

class IoFileDevice;

// Reads and writes the Qv5 file format over one byte device,
// which it owns: checks or writes the signature chunk at open, keeps the chunk
// map in memory (loaded from the end of the file at open, appended as a new
// map chunk at close), appends chunks at the 4096-aligned end of the file and
// gives three kinds of access to a chunk: whole, by absolute data offset, and
// by memory mapping. The format is append-only: nothing is ever moved,
// shortened or overwritten outside the chunk being written.
//
// Every length read from the file (chunk header fields, map entries) is
// bounded by the byte device's size before it is used, so a damaged file gives
// a failed read or open code, never an out-of-range access or a huge
// allocation. Every read of a chunk by name checks that the chunk's header
// gives that name: a map entry pointing at another chunk reads as an invalid
// header, never as the other chunk's bytes.
class Qv5FileDevice::ChunkedDevice
{
public:
    class Impl;

    // A container without a byte device: it only serves to be destroyed.
    ChunkedDevice();
    // Takes ownership of an unopened byte device (a Zov::IoBaseDevice).
    explicit ChunkedDevice(std::unique_ptr<IoDevice> device);
    // The same over a file, whose mappings stay valid while it grows: chunk
    // data may be mapped while the container writes.
    explicit ChunkedDevice(std::unique_ptr<IoFileDevice> file);
    explicit ChunkedDevice(std::unique_ptr<Impl> impl);
    // Closes (storing a map when close would), then deletes the byte device.
    // Never raises: a failed store is dropped, and isChunkMapOk reports it.
    virtual ~ChunkedDevice();

    ChunkedDevice(const ChunkedDevice&) = delete;
    ChunkedDevice& operator=(const ChunkedDevice&) = delete;

    // -- Queries (never raise; false without a byte device) -----------------
    bool isOpen() const;
    bool isReadible() const;   // mode has Read or Update
    bool isWritable() const;   // mode has Write, Update or Append
    bool isTruncated() const;  // mode has Write
    bool isSequential() const; // always false
    bool isChunkMapOk() const;
    IoDevice* device();
    const IoDevice* device() const;
    // {major, minor}: the file's after an open for reading; before a
    // truncating open, the version that open writes (3.0 by default).
    std::array<int, 2> version() const;
    void setVersion(const std::array<int, 2>& version);

    // -- Opening and closing --------------------------------------------------
    // Codes stored through error are those of Qv5FileDevice::OpenError. A mode
    // the byte device refuses (and Append | Update, which would send every
    // write to the end of the file) returns false with *error untouched.
    bool open(IoDevice::OpenMode mode, IoImageFileDevice::OpenOptions options, int* error);
    // When writable with StoreChunkMap, appends the map, but only when it
    // changed since it was loaded or last stored, or when chunks were appended
    // behind it (resolving an unknown length during a lookup is no change).
    // Then closes the byte device, whatever happened. A failed store or final
    // flush raises afterwards (std::system_error with the errno, or the
    // failed write's std::runtime_error): the container is closed either way.
    void close();

    // -- The chunk map ---------------------------------------------------------
    bool loadChunkMap();
    bool storeChunkMap();
    bool clearChunkMap();
    bool hasChunkInMap(const std::string& name, long* position, long* dataLength);
    bool hasChunk(const std::string& name, long* dataLength) const;
    bool removeChunkFromMap(const std::string& name);
    // std::invalid_argument "invalid chunk name" unless isValidChunkName(name).
    bool setChunkIntoMap(const std::string& name, long position, long dataLength);
    // Names ordered by ascending position (file order).
    std::vector<std::string> chunkNames() const;
    int chunkType(const std::string& name) const;

    // -- Chunks by position -----------------------------------------------------
    long newChunk();
    bool nextChunk(long position, long* next);
    size_t readChunk(long position, std::string* name, void* buffer, size_t size);
    // The whole data area; empty (and *name cleared) for an invalid header;
    // std::runtime_error "error reading chunk data" when the read comes short.
    ByteBuffer readChunk(long position, std::string* name);
    size_t writeChunk(long position, const std::string& name, const void* data, size_t size);

    // -- Chunks by name -----------------------------------------------------------
    // Appends a chunk (a reservation when data is null) and points the map at it.
    size_t storeChunk(const std::string& name, const void* data, size_t size);
    // Beside the documented operations: the same, *position getting where
    // the chunk starts (what its map entry now says).
    size_t storeChunk(const std::string& name, const void* data, size_t size, long* position);
    // The same with the data in parts (at most 2), written with the zeros
    // before the chunk and its header in one write: a frame's prefix and
    // rows go out with no copy. count 0 reserves `size` bytes; otherwise
    // size is ignored and the parts' total stored. Raises when the bytes did
    // not reach the byte device.
    size_t storeChunk(const std::string& name, const ::iovec* parts, int count, size_t size, long* position);
    // Empty also when the chunk at the entry's position is another one.
    ByteBuffer loadChunk(const std::string& name);

    // -- Data access in place -------------------------------------------------------
    long chunkDataOffset(const std::string& name);
    // Beside the documented operations: the data offset and the data length that the chunk's
    // own header gives (the map's length may differ in a damaged file); the
    // range lies inside the byte device. Same errors as chunkDataOffset.
    void chunkDataExtent(const std::string& name, long* offset, long* length);
    // A positioned read on a file device: the device position is not used.
    size_t readChunkData(long offset, void* buffer, size_t size);
    // Beside the documented operations: the one read of a frame's chunk.
    // The chunk of `name` at its map entry's position, read with one
    // positioned read: its header, its name area and its first `skip` data
    // bytes into a buffer of the container's, the next n data bytes straight
    // into dst, and the `trail` bytes after those into the container's
    // buffer behind the first skip. The header is checked as every chunk
    // read checks it (its name included), and its own name length decides
    // where the data starts: where the map's data length and the padding
    // rule predicted another place, the chunk is read once more. *dataOffset gets the
    // data's file position, *dataLength the header's data length (either
    // pointer may be null). Returns the skip leading data bytes, the trail
    // ones right after them, valid until the next such read; null when the
    // data is shorter than skip + n + trail (dst may then hold bytes of the
    // file). "no such chunk" when absent; "error reading chunk header" for
    // an invalid header or a chunk the file no longer holds whole up to the
    // bytes asked for (the read came short): never zeros or stale bytes.
    const char* readChunkInto(const std::string& name, size_t skip, void* dst, size_t n, size_t trail,
                              long* dataOffset, size_t* dataLength);
    size_t writeChunkData(long offset, const void* data, size_t size);
    // Null when the name is not in the map, when the byte device cannot map
    // the range, and for a writable memory buffer (whose bytes move as it grows).
    char* mapChunkData(const std::string& name, size_t* size);
    void unmapChunkData(void* address);

    // The naming rule that the map depends on: non-empty, ends
    // in "!", holds no other "!" and no zero byte, and is not the map's own name.
    static bool isValidChunkName(const std::string& name);

private:
    std::unique_ptr<Impl> m_impl; // never null
};

} // namespace Zov
