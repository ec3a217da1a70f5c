#pragma once

// Private state of the Qv5 chunked container. Not installed.

#include "qv5/ChunkedDevice.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/uio.h>

namespace Zov {

class Qv5FileDevice::ChunkedDevice::Impl
{
public:
    // The 16-byte chunk header, little-endian on disk.
    struct ChunkHeader
    {
        uint32_t magic = 0;
        uint32_t nameLength = 0;
        uint64_t dataLength = 0;
    };

    // One chunk map entry in memory; dataLength -1 means unknown (a stored
    // entry whose length equals its position), resolved from the header.
    struct SLxChunkMapItem
    {
        int64_t position = 0;
        int64_t dataLength = -1;
    };

    Impl() = default;
    // mappingsFollowGrowth: the byte device's mappings stay valid while it
    // grows (a file's do; a growable memory buffer moves its bytes).
    explicit Impl(std::unique_ptr<IoDevice> dev, bool mappingsFollowGrowth = false);
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Closes quietly (a failure to store the map is dropped), then frees the
    // map and the byte device.
    virtual ~Impl();

    std::unique_ptr<IoDevice> device;           // the byte device; null for a container without one
    const bool mappingsSurviveGrowth = false;   // see the constructor: a file device
    int options = 0;                            // OpenOptions given to the last open
    std::map<std::string, SLxChunkMapItem> map; // chunk name -> entry, ordered byte-wise
    // Frame chunks ("ImageDataSeq|<n>!", n in plain decimal) of a map loaded
    // by a container that cannot write, by n, instead of in the tree: 24
    // bytes each rather than a node and a name of their own (the map of a
    // file of 4,000 frames took 160 fresh pages, at about 11 us a page on
    // these virtual machines), found in one step. Moved into the tree before
    // anything changes or lists the map, so the tree alone serves those.
    struct FrameSlot
    {
        SLxChunkMapItem item;
        bool present = false;
    };
    std::vector<FrameSlot> frameSlots;
    bool chunkMapOk = true;                     // reported by isChunkMapOk
    bool mapChanged = false;                    // the map differs from the one the file ends with
    long mapStoredAtEnd = -1;                   // file size when it last ended with a map; -1: not yet
    std::array<int, 2> version{{3, 0}};         // {major, minor}
    long readOnlySize = -1;                     // the byte device's size, kept while nothing can write; -1 unknown
    ByteBuffer chunkEnds;                       // what readChunkInto reads around the caller's bytes
    // Where the byte device ends as this container's own positioned writes
    // left it: measured once, then moved by each write, so appending a chunk
    // asks the device nothing. -1 when not known (after open, a stream
    // write or a roll-back).
    long writeEnd = -1;

    int mode() const { return device ? int(device->openMode()) : 0; }
    bool readable() const { return (mode() & 0x101) != 0; }
    bool writable() const { return (mode() & 0x106) != 0; }
    // The byte device's size: asked once and kept while the container
    // cannot write (nothing of ours changes it then; a file cut by someone
    // else shows as a short read), asked every time otherwise.
    long deviceSize();

    // -- helpers named after what they do --------------------------------------
    // The map entry of a name (a frame slot or a tree entry); null when absent.
    SLxChunkMapItem* findItem(const std::string& name);
    // Moves the frame slots into the tree.
    void mergeFrameSlots();
    // Empties the tree and the frame slots.
    void clearMap();
    void requireOpen() const;     // "device is not open"
    void requireReadable() const; // "device is not readible"
    void requireWritable() const; // "device is not writable"
    // Seeks to position unless the device is already there; in Update mode
    // always, since stdio needs a seek between reading and writing.
    void seekTo(long position);
    // Reads the header at position. Valid when all 16 bytes arrived, the
    // magic matches, nameLength is not 0 and the whole chunk (header, name
    // area and data) lies inside the byte device; a negative position holds
    // no header. Leaves the device right behind the header.
    bool readChunkHeader(long position, ChunkHeader* header);
    // The same test over 16 header bytes already read from position.
    bool checkChunkHeader(long position, const unsigned char* raw, ChunkHeader* header);
    // Whether a valid header's name area, of which `available` bytes from
    // `area` on were read, names the chunk `name`: a map entry pointing at
    // another chunk (a damaged map, or one stored over another writer's
    // chunk) must never hand that chunk's bytes out as the one asked for.
    // Reading up to name.size() + 1 bytes of the area always decides.
    static bool namesChunk(const ChunkHeader& header, const char* area, size_t available, const std::string& name);
    // Up to n bytes at position without using the device position.
    size_t readAt(long position, void* dst, size_t n);
    // The bytes from position on into the pieces in turn (at most 4), in
    // one positioned read.
    size_t readAt(long position, const ::iovec* pieces, int count);
    // Whether writes go to positions of their own (positioned writes, which
    // raise when they fail); false for an append stream, which writes at
    // its end.
    bool positioned() const;
    // Writes the pieces (at most 4) at position: one positioned write, or a
    // seek and stream writes on an append stream. Returns the bytes written.
    size_t writeAt(long position, const ::iovec* pieces, int count);
    size_t writeAt(long position, const void* src, size_t n);
    // Reads nameLength bytes at the current position; the name runs up to the
    // first zero byte. False when fewer bytes arrived.
    bool readChunkName(uint32_t nameLength, std::string* name);
    // The data offset and header length of a mapped name; "no such chunk" /
    // "error reading chunk header" (also for a header naming another
    // chunk). False (no error) when absent and !raiseWhenAbsent.
    // The header and the name are read with one positioned read; the device
    // position is left where it was.
    bool locateChunkData(const std::string& name, bool raiseWhenAbsent, long* offset, uint64_t* length);
    // The version text "Ver<major>.<minor>".
    std::string versionText() const;
    int writeVersion(); // Impl::writeVersion: code 0, -1 or 103
    int readVersion();  // Impl::readVersion: code 0, 100 or 102
    // Parses the version text as the format describes (stream-like, white
    // space skipped, numbers read as decimal integers).
    void parseVersionText(const std::string& text);
    // Where parsing a map read in parts stands: the tree's insertion hint,
    // and whether the entries ended (signature, a cut entry, the last part).
    struct MapParse
    {
        std::map<std::string, SLxChunkMapItem>::iterator hint;
        bool ended = false;
    };
    // Parses one part of the data area of a map chunk (mapSize bytes in all)
    // into the map, emptied before the first part; returns the bytes parsed.
    // Unless `last`, an entry that runs past the part is left for the next.
    size_t parseChunkMap(const char* data, size_t size, bool last, size_t mapSize, MapParse& state);
    // Writes n zero bytes at the current position; false when fewer were written.
    bool writeZeros(size_t n);
    // Closes the byte device without storing a map (refused opens).
    void closeDevice() noexcept;
    // Whether close has to append a map: the map changed since it was loaded
    // or stored, or something was appended behind the map the file ends with
    // (a reader looks for the map at the end of the file).
    bool mapNeedsStore();
    // After a failed store: cuts a file back to where it ended with its last
    // stored map, so a file opened for update still opens as it was (what
    // was appended since was listed in no stored map). Nothing without one.
    void rollBackToStoredMap() noexcept;
    // Notes an edit of the map, to be stored at close.
    void markMapChanged() { mapChanged = true; }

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
    long newChunk();
    // Where the next chunk goes (the end rounded up to the boundary), with
    // *end the device's end now; nothing is written.
    long chunkPlace(long* end);
    size_t writeChunk(long position, const std::string& name, const void* data, size_t size);
    // writeChunk with the data in parts (a reservation of `size` bytes when
    // count is 0; otherwise size is the parts' total), preceded in the same
    // write by `gap` zero bytes that end at position: a chunk appended at an
    // unaligned end costs one write. At most 4 pieces in all: the gap, the
    // header with the name area, and the parts.
    size_t writeChunk(long position, const std::string& name, const ::iovec* parts, int count, size_t gap,
                      size_t size);
    // The chunk at position; with `expected`, one whose header names
    // another chunk reads as an invalid header (an empty buffer).
    ByteBuffer readChunk(long position, std::string* name, const std::string* expected = nullptr);
    bool hasChunkInMap(const std::string& name, long* position, long* dataLength);
    bool setChunkIntoMap(const std::string& name, long position, long dataLength);
};

} // namespace Zov
