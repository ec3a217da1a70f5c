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

namespace Zov {

// Reads and writes the Qv5 file format over one byte device,
// which it owns: checks or writes the signature chunk at open, keeps the chunk
// map in memory (loaded from the end of the file at open, appended as a new
// map chunk at close), appends chunks at the 4096-aligned end of the file and
// gives three kinds of access to a chunk: whole, by absolute data offset, and
// by memory mapping. The format is append-only: nothing is ever moved,
// shortened or overwritten outside the chunk being written.
//
// Nothing stored is lost to an interruption. A writer takes the room the
// map will need before it writes a chunk (a chunk that cannot have it is
// refused before a byte is written), and the room's last 40 bytes name the
// newest stored map, so a file whose writer was killed opens at the map it
// stored last. A file whose last 40 bytes do not lead to a map (another
// writer, interrupted) opens at the newest map chunk it holds whole.
//
// Every length read from the file (chunk header fields, map entries) is
// bounded by the byte device's size before it is used, so a damaged file gives
// a failed read or open code, never an out-of-range access or a huge
// allocation. Every read of a chunk by name checks that the chunk's header
// gives that name: a map entry pointing at another chunk reads as an invalid
// header, never as the other chunk's bytes.
//
// Threads: the container is its file device's: one call at a time on it, the
// file device and their frame devices. The file and frame devices refuse an
// overlapping call; the container's own calls, for code that drives it
// directly (tiling), are not checked.
class Qv5FileDevice::ChunkedDevice
{
public:
    class Impl;

    // A container without a byte device: it only serves to be destroyed.
    ChunkedDevice();
    // Takes ownership of an unopened byte device (a Zov::IoBaseDevice).
    explicit ChunkedDevice(std::unique_ptr<IoDevice> device);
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
    // behind it (resolving an unknown length during a lookup is no change),
    // into the room held for it; what is left of the room is cut off. Then
    // closes the byte device, whatever happened. A failed store or final
    // flush raises afterwards (std::system_error with the errno, or the
    // failed write's std::runtime_error), the file cut back to its last
    // stored map: the container is closed either way.
    void close();

    // -- The chunk map ---------------------------------------------------------
    // The map the file's last 40 bytes name; when they name none that reads
    // whole, the newest map chunk stored whole, found by walking the chunks
    // from the first (one read per chunk; a map inside another chunk's data
    // is never taken). False when the file holds none.
    bool loadChunkMap();
    // Appends a map of every entry. From then on the file ends with 40 bytes
    // naming it: a writer interrupted later leaves a file that opens with
    // every chunk stored up to here.
    bool storeChunkMap();
    bool clearChunkMap();
    bool hasChunkInMap(const std::string& name, long* position, long* dataLength);
    bool hasChunk(const std::string& name, long* dataLength) const;
    bool removeChunkFromMap(const std::string& name);
    // std::invalid_argument "invalid chunk name" for a name the map cannot
    // hold: empty, not ending in "!", holding another "!" or a zero byte,
    // or the map's own name.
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
    // Appends a chunk (a reservation when data is null) and points the map
    // at it; the name as setChunkIntoMap takes it.
    size_t storeChunk(const std::string& name, const void* data, size_t size);
    // Empty also when the chunk at the entry's position is another one.
    ByteBuffer loadChunk(const std::string& name);

    // -- Data access in place -------------------------------------------------------
    long chunkDataOffset(const std::string& name);
    // A positioned read on a file device: the device position is not used.
    size_t readChunkData(long offset, void* buffer, size_t size);
    size_t writeChunkData(long offset, const void* data, size_t size);
    // Null when the name is not in the map, when the byte device cannot map
    // the range, and while the container can write, unless its file device
    // built it over a file (a file's mappings stay valid while it grows; a
    // memory buffer moves its bytes).
    char* mapChunkData(const std::string& name, size_t* size);
    void unmapChunkData(void* address);

private:
    std::unique_ptr<Impl> m_impl; // never null
};

} // namespace Zov
