#pragma once

// Private state of the Qv5 chunked container. Not installed.

#include "io/CallGate_p.h"
#include "qv5/ChunkIo_p.h"
#include "qv5/ChunkMap_p.h"
#include "qv5/ChunkSignature_p.h"
#include "qv5/ChunkedDevice.h"

#include <memory>
#include <string>

#include <sys/uio.h>

namespace Zov {

class IoFileDevice;

// The container's state and the jobs it hands out: the signature chunk
// (ChunkSignature), the chunk map in memory (ChunkMap) and chunks at file
// positions (ChunkIo). What it does itself is open, close, loading and
// storing the map, and the operations by name that tie a map entry to a
// chunk. The library's frame devices are handed this state when they are
// made (the file device holds it beside its container): they find their
// chunk in `map`, read and write it through `io` and append it with
// appendChunk.
class Qv5FileDevice::ChunkedDevice::Impl
{
public:
    using ChunkHeader = ChunkIo::ChunkHeader;
    using SLxChunkMapItem = ChunkMap::SLxChunkMapItem;

    Impl();
    explicit Impl(std::unique_ptr<IoDevice> device);
    // Over a file, whose mappings stay valid while it grows: chunk data may
    // be mapped while the container writes.
    explicit Impl(std::unique_ptr<IoFileDevice> file);
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Closes quietly (a failure to store the map is dropped), then frees the
    // map and the byte device.
    virtual ~Impl();

    // The Impl of a container.
    static Impl& of(ChunkedDevice& container) { return *container.m_impl; }

    // -- the container's operations (ChunkedDevice forwards to these) ----------
    bool open(IoDevice::OpenMode mode, int openOptions, int* error);
    // Stores the map when it needs it, then closes the byte device whatever
    // happened; then raises what failed (the store, or the byte device's
    // final flush as std::system_error with its errno).
    void close();
    // close for destructors: a failure is dropped (isChunkMapOk reports it).
    void closeQuietly() noexcept;
    bool loadChunkMap();
    bool storeChunkMap();
    bool clearChunkMap();
    bool hasChunkInMap(const std::string& name, long* position, long* dataLength);
    bool removeChunkFromMap(const std::string& name);
    // std::invalid_argument "invalid chunk name" unless the name keeps the
    // naming rule (Qv5Format::isValidChunkName).
    bool setChunkIntoMap(const std::string& name, long position, long dataLength);
    ByteBuffer loadChunk(const std::string& name);
    long chunkDataOffset(const std::string& name);
    char* mapChunkData(const std::string& name, size_t* size);

    // -- beside the documented operations -------------------------------------
    // storeChunk with the data in parts (at most 2), written with the zeros
    // before the chunk and its header in one write: a frame's prefix and
    // rows go out with no copy. count 0 reserves `size` bytes; otherwise
    // size is the parts' total. Returns where the chunk's data starts.
    // Raises when the bytes did not reach the byte device.
    long appendChunk(const std::string& name, const ::iovec* parts, int count, size_t size);
    // Where the data of a mapped chunk lies and the length its own header
    // gives; the errors of chunkDataOffset.
    ChunkIo::Extent chunkDataExtent(const std::string& name);

    std::unique_ptr<IoDevice> device; // the byte device; null for a container without one
    int options = 0;                  // OpenOptions given to the last open
    ChunkMap map;                     // chunk name -> entry
    bool chunkMapOk = true;           // reported by isChunkMapOk
    ChunkSignature signature;         // the version: the file's, or the one a truncating open writes
    ChunkIo io;                       // chunks at positions over the byte device
    bool mapChanged = false;          // the map differs from the one the file ends with
    long mapStoredAtEnd = -1;         // file size when it last ended with a map; -1: not yet
    // One call at a time on the file: its file device and every frame
    // device over this container enter here (io/CallGate_p.h).
    CallGate calls{"Qv5FileDevice: another call is running on this device or one of its frame devices; "
                   "use one device per thread"};

private:
    Impl(std::unique_ptr<IoDevice> device, bool mappingsSurviveGrowth);

    // The entry of a mapped name: "device is not open" when closed; null
    // when absent.
    SLxChunkMapItem* findOpen(const std::string& name);
    // The data of the mapped chunk `name`; false (no error) when absent and
    // !raiseWhenAbsent, "no such chunk" otherwise.
    bool locate(const std::string& name, bool raiseWhenAbsent, ChunkIo::Extent* extent);
    // Notes an edit of the map, to be stored at close.
    void markMapChanged() { mapChanged = true; }
    // Whether close has to append a map: the map changed since it was loaded
    // or stored, or something was appended behind the map the file ends with
    // (a reader looks for the map at the end of the file).
    bool mapNeedsStore();
    // After a failed store: cuts a file back to where it ended with its last
    // stored map, so a file opened for update still opens as it was (what
    // was appended since was listed in no stored map). Nothing without one.
    void rollBackToStoredMap() noexcept;
    // Closes the byte device without storing a map (refused opens).
    void closeDevice() noexcept;
    // Reads the map chunk the file's last 40 bytes point at into the map;
    // false when it cannot be located or read whole.
    bool readMapChunk();
};

} // namespace Zov
