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
    // The writer means to append about `bytes` more after its next chunk:
    // that append takes the room for them too, in one allocation, so a
    // writer appending what it said leaves no room over to give back at
    // close. Forgotten after that append.
    void expectAppends(long bytes) { expectedAppends = bytes; }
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
    // The newest map the file holds, loaded or stored: where its chunk
    // starts and ends; -1 when there is none (storedMapEnd: the file's size
    // at an update open that loaded no map).
    long storedMap = -1;
    long storedMapEnd = -1;
    // A writer's room: behind the data's end the byte device holds zeros
    // whose space is taken up to here, enough for the map that close stores
    // (and a trailer naming the newest stored map at its very end, so a
    // reader, or a writer interrupted, finds that map the usual way). The
    // data's end when none is held.
    long roomEnd = -1;
    bool roomUnsupported = false; // the byte device holds no room (memory): nothing is taken ahead
    bool roomMarked = false;      // the room ends with a trailer (markRoomEnd)
    bool aheadRefused = false;    // room ahead was refused once (a disk nearly full): no more tries
    // What the writer expects to append after the next chunk (the frames
    // it declared and has not written): the next append takes room for it
    // too, up to a bound (expectAppends). 0: only what that chunk needs.
    long expectedAppends = 0;
    // An update opened a file that goes on behind its newest map (a writer
    // interrupted after it stored that map): the bytes behind it are no
    // room and are dropped before anything is appended.
    bool staleTail = false;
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
    // or stored, or something was appended behind the newest stored map (a
    // reader looks for the map at the end of the file).
    bool mapNeedsStore();
    // After a failed store: cuts a file back to where it ended with its last
    // stored map, so a file opened for update still opens as it was (what
    // was appended since was listed in no stored map); a file without one
    // loses only the room held.
    void rollBackToStoredMap() noexcept;
    // Closes the byte device without storing a map (refused opens).
    void closeDevice() noexcept;
    // Where the data ends at a writable open that did not truncate, and the
    // room and stale tail behind it.
    void openedForUpdate(bool mapLoaded);

    // -- the room held for the map ----------------------------------------------
    // The end of the room a map listing every entry and `name` needs when
    // it is stored behind data ending at dataEnd.
    long roomFor(long dataEnd, const std::string& name);
    // Takes room up to `end` at least, and for what the writer expects to
    // append (expectAppends). Raises when even `end` cannot be had, nothing
    // written.
    void holdRoom(long end);
    // Ends the room with the 40 bytes a reader takes for the file's end,
    // naming the newest stored map; nothing while there is none. The room
    // holds zeros besides, which a reserved chunk's unwritten bytes read as.
    void markRoomEnd();
    // After a write from the data's end `end` to `reached` that raised:
    // gives its bytes back (zeros again inside the room, the byte device cut
    // to `size`, the room as it was) and sets the data's end back to `end`.
    void giveBack(long size, long end, long reached) noexcept;
    // Writes zeros over [from, to) of the room; false when they did not
    // reach the file.
    bool clearRoom(long from, long to) noexcept;
    // Cuts the room (and any stale tail) off: the file ends with its data.
    // Before a chunk or map is appended: gives up what an interrupted
    // writer left behind the newest map (staleTail).
    void dropStaleTail();
    void dropRoom() noexcept;

    // -- finding the map -----------------------------------------------------------
    // Reads the map chunk the file's last 40 bytes point at into the map;
    // when those do not lead to a map that reads whole, the newest complete
    // map chunk of the file (findNewestMap). False when there is none.
    bool readMapChunk();
    // Parses the map chunk at position into the map; false when it is no
    // valid chunk or its data does not read whole, or, when it does not end
    // at fileEnd (-1: no such test), is not named as a map.
    bool parseMapAt(long position, long fileEnd);
    // Whether the chunk at position, whose data ends at end, ends as a map
    // stored whole does: with the map signature and its own position.
    bool endsAsStoredMap(long position, long end);
    // The newest map chunk the file holds, found by walking the chunks from
    // the first one: a chunk of the map's name whose data ends with the map
    // signature and its own position. -1 when there is none.
    long findNewestMap();
};

} // namespace Zov
