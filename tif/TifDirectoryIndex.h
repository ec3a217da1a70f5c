#pragma once

// Zov::TifDirectoryIndex: where each directory of a TIFF read for its frames
// lies, gathered once while the directories are walked at open.

#include "io/ByteBuffer.h"
#include "tif/TifBaseFormat.h"
#include "tif/TifStoredPlane.h"

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct tiff TIFF; // libtiff's handle, as tiffio.h declares it

namespace Zov {

class IoDevice;

// libtiff reaches directory d by number only by walking the chain of
// directories from the first, reading each one's entry count and link: a
// stack of thousands of frames would cost a walk per frame, quadratic in
// the frame count. The walk that counts the directories at open records
// each one's offset, so a read positions libtiff at its directory directly
// (TIFFSetSubDirectory), and, for planes stored as the rows a frame
// delivers, where their bytes lie, so that such a plane is read without
// parsing its directory again.
class TifDirectoryIndex
{
public:
    // One directory as the walk found it.
    struct Entry
    {
        uint64_t offset = 0;        // where its entry count and entries start (TIFFCurrentDirOffset)
        bool sameLayout = false;    // its fields were read and equal those of directory 0
        TifStoredPlane plane;       // its sample plane 0 as stored; empty when it must be decoded
    };

    // Records libtiff's current directory as the next entry; fileSize
    // bounds the stored planes. A directory whose fields cannot be read is
    // recorded as not of the same layout; reading it raises the fields'
    // error then, not at open.
    void record(TIFF* tiff, uint64_t fileSize);
    // Keeps the same-layout marks only when directory 0's fields equal the
    // format's (the fields the frames are decoded with).
    void keepLayoutOf(const TifFileDevice::Fields& format);

    // The fields that size the strip buffers and choose the conversions: a
    // directory that differs in one of them cannot be decoded with the
    // format's.
    static bool sameLayout(const TifFileDevice::Fields& a, const TifFileDevice::Fields& b);

    size_t size() const { return m_entries.size(); }
    const Entry& operator[](size_t d) const { return m_entries[d]; }

    // Positions libtiff at directory d (d < size()); libtiff's result. The
    // directory is read from the file anew, exactly as a walk to it would.
    int select(TIFF* tiff, uint32_t d) const;

    // Reads sample plane 0 of directory d as stored into dst when its rows
    // are dstLineSize apart, and confirms that the directory's entries are
    // still in the file: a directory cut off the file must fail to read as
    // it does when libtiff positions at it. False when any of that does not
    // hold; the caller then positions libtiff and decodes.
    bool readStoredPlane(IoDevice& device, bool bigTiff, uint32_t d, void* dst, size_t dstLineSize);

private:
    // True when the entries of the directory at offset can still be read.
    bool entriesPresent(IoDevice& device, bool bigTiff, uint64_t offset);

    std::vector<Entry> m_entries;      // one per directory walked, in chain order
    TifFileDevice::Fields m_first;     // directory 0's fields
    bool m_firstValid = false;         // m_first was read
    ByteBuffer m_scratch;              // a directory's entries, read to confirm they are there
};

} // namespace Zov
