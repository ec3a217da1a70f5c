#pragma once

// Zov::TifDirectoryChain: the chain of a TIFF's directories, hopped by the
// offsets it links them with. Private to the library.

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

typedef struct tiff TIFF; // libtiff's handle, as tiffio.h declares it

namespace Zov {

// Whether a file is of the own flavour depends on its last directory (where
// a stack keeps its private tags) and on every directory's image size; and
// every directory the chain points to must be there, or a cut stack would
// pass for a smaller healthy file. libtiff learns that only by reading each
// directory whole (all its entries parsed, its strip arrays fetched): a
// plain file of 100,000 pages took a second to open for its first page.
//
// The hop reads of each directory only its entry count, its entries and
// its link to the next, straight from the file in large blocks, and parses
// from the entries only the image size and whether a private metadata blob
// is there. Directories are then read whole by libtiff only where a format
// serves them.
class TifDirectoryChain
{
public:
    // One directory as the hop found it.
    struct Directory
    {
        uint64_t offset = 0; // where its entry count starts
        bool sized = false;  // ImageWidth and ImageLength are there, each one plain count
        uint32_t width = 0;  // ImageWidth when sized
        uint32_t length = 0; // ImageLength when sized
        bool blobs = false;  // one of the private blob tags (65330-65333) holds values
    };

    // Hops the chain of the handle's file from its first directory to its
    // end, or to a directory already met (a chain that loops back ends
    // there, every directory in it met once). TiffDamaged ("TIFFReadDirectory
    // failed", the reason nested) when a directory the chain points to, its
    // entries or its link lie past the end of the file, when a directory
    // holds more entries than libtiff reads one with (4096), and when the
    // chain holds more directories than libtiff reaches (2^20).
    explicit TifDirectoryChain(TIFF* tiff);

    // Directories met: at least 1.
    size_t size() const { return m_count; }
    // Whether every directory has directory 0's image size (all sized).
    bool sameSize() const { return m_sameSize; }
    const Directory& first() const { return m_first; }
    const Directory& last() const { return m_last; }

    // One past the link of the directory at offset, from headBytes bytes
    // of its head (the entry count); 0 when they hold no count, or a count
    // libtiff refuses. Classic TIFF: a 2-byte count, 12-byte entries, a
    // 4-byte link; BigTIFF: 8, 20 and 8.
    static uint64_t directoryEnd(const char* head, size_t headBytes, uint64_t offset, bool bigTiff,
                                 bool byteSwapped);

private:
    // Whether offset is one of the directories met so far.
    bool met(uint64_t offset);

    size_t m_count = 0;              // directories met
    bool m_sameSize = true;          // every directory met has directory 0's size
    Directory m_first;               // directory 0
    Directory m_last;                // the last directory met
    // Every directory met. A chain written front to back links each
    // directory to a later one: a link beyond all met needs no lookup, and
    // the set is made only once a link goes backwards.
    uint64_t m_furthest = 0;                // the largest offset met
    std::vector<uint64_t> m_offsets;        // every offset met, in chain order
    std::unordered_set<uint64_t> m_lookup;  // m_offsets, once a link went backwards
};

} // namespace Zov
