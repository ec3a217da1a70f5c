#pragma once

// The chunk map of a Qv5 container in memory. Private to the library.

#include "io/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zov {

// Chunk name -> where the chunk lies and how long its data is, and the data
// area of a map chunk as bytes: parsed part by part from a file, built
// whole for storing. No I/O: the container reads and writes the bytes.
//
// Frame chunks ("ImageDataSeq|<n>!", n in plain decimal) of a map parsed
// for a container that cannot write are held by n in a vector instead of in
// the tree: 24 bytes each rather than a node and a name of their own (the
// map of a file of 4,000 frames took 160 fresh pages, at about 11 us a page
// on these virtual machines), found in one step. They join the tree before
// anything changes or lists the map, so the tree alone serves those.
class ChunkMap
{
public:
    // One entry; dataLength -1 means unknown (a stored entry whose length
    // equals its position), resolved from the chunk's header when asked for.
    struct SLxChunkMapItem
    {
        int64_t position = 0;
        int64_t dataLength = -1;
    };

    // The entry of a name; null when absent.
    SLxChunkMapItem* find(const std::string& name);
    // Inserts or overwrites the entry; true when that changed the map.
    bool set(const std::string& name, int64_t position, int64_t dataLength);
    // False when the name is absent.
    bool erase(const std::string& name);
    void clear();
    bool empty() const { return m_tree.empty() && m_frameSlots.empty(); }
    // The names ordered by ascending position (file order).
    std::vector<std::string> namesInFileOrder();
    // The bytes the entries take in a stored map (each name and its two
    // i64): counted once when first asked for, then kept as entries change,
    // so a writer learns the room its map needs at no cost per frame.
    uint64_t entryBytes();
    // Whether an entry's chunk starts at position or behind it.
    bool reaches(int64_t position) const;

    // Starts parsing the data area of a map chunk, mapSize bytes in all, into
    // the emptied map; with frameSlots, frame entries go to the slots.
    void beginParse(size_t mapSize, bool frameSlots);
    // Parses the next part of the data area; returns the bytes parsed. Unless
    // `last`, an entry that runs past the part is left for the next part.
    // Entries: the name through its "!", an i64 position, an i64 length.
    // Parsing ends at the map signature, when fewer than 16 bytes follow a
    // name, or at the end of the data (a name cut off there is dropped). A
    // name seen twice keeps its first entry.
    size_t parse(const char* data, size_t size, bool last);
    // Whether the entries ended (no more parts are needed).
    bool parseEnded() const { return m_parse.ended; }

    // The data area of a map chunk at mapPosition: the entries in descending
    // name order (an unknown length as -1), the map signature and the
    // position, zeros up to the length that makes the chunk end on a
    // boundary, the signature and the position again.
    ByteBuffer encode(int64_t mapPosition);

private:
    using Tree = std::map<std::string, SLxChunkMapItem>;
    struct FrameSlot
    {
        SLxChunkMapItem item;
        bool present = false;
    };
    // Where parsing stands: the tree's insertion hint (entries stand in
    // descending order, so the last inserted one is the right hint for the
    // next), whether the entries ended, and the frame slots' bounds.
    struct Parse
    {
        Tree::iterator hint;
        bool ended = false;
        bool frameSlots = false;
        size_t mapSize = 0;
    };

    // Moves the frame slots into the tree.
    void mergeFrameSlots();
    // Keeps the entry of frame n in its slot, unless n is beyond what the
    // map's size can justify; false then.
    bool putInSlot(long n, const SLxChunkMapItem& item);

    Tree m_tree;                         // chunk name -> entry, ordered byte-wise
    int64_t m_entryBytes = 0;            // what entryBytes() answers; -1 until counted after a parse
    std::vector<FrameSlot> m_frameSlots; // frame entries of a parsed read-only map, by frame number
    Parse m_parse;                       // the parse under way
};

} // namespace Zov
