#pragma once

// Zov::TifDirectoryIndex: what the walk over a TIFF's directories at open
// learns about each one, and the one read of a plane as the bytes the file
// stores.

#include "io/ByteBuffer.h"
#include "tif/TifBaseFormat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct tiff TIFF; // libtiff's handle, as tiffio.h declares it

namespace Zov {

class IoDevice;

// libtiff reaches directory d by number only by walking the chain of
// directories from the first, reading each one's entry count and link: a
// stack of thousands of frames would cost a walk per frame, quadratic in
// the frame count. The walk that reads the directories at open records each
// one's offset, so a read positions libtiff at its directory directly
// (TIFFSetSubDirectory).
//
// It also records, per sample plane, where the plane's bytes lie when they
// are exactly the rows a frame delivers (uncompressed, strips back to back
// and each exactly its rows, no byte swap, bit reversal or sample
// conversion). Such a plane is read with one positioned read of those
// bytes, without positioning libtiff: libtiff's directory read costs as
// much as a small plane's bytes, and its strip loop copies the same bytes
// strip by strip. The bytes are read, not mapped: on a file read once, the
// page faults of a fresh mapping cost several times what a read takes to
// copy the same bytes.
class TifDirectoryIndex
{
public:
    // A sample plane stored as the rows it delivers: its rows back to back.
    struct StoredPlane
    {
        uint64_t offset = 0;   // file offset of the plane's first row
        uint64_t length = 0;   // bytes of all its rows
        size_t lineSize = 0;   // bytes of one row
    };

    // One directory as the walk found it.
    struct Entry
    {
        uint64_t offset = 0;     // where its entry count and entries start (TIFFCurrentDirOffset)
        uint64_t end = 0;        // one past its link to the next directory; 0 until a stored read learnt it
        bool sameLayout = false; // its fields were read and equal those the frames are decoded with
        uint32_t compression = 0; // its COMPRESSION; 0 when its fields could not be read
        uint32_t firstPlane = 0; // its stored planes are planes()[firstPlane, firstPlane + planeCount)
        uint32_t planeCount = 0; // sample planes stored as delivered: all of them, or none
    };

    // Records libtiff's current directory as the next entry. A directory
    // whose fields cannot be read is recorded as not of the same layout;
    // reading it raises the fields' error then, not at open.
    void record(TIFF* tiff);
    // Keeps the same-layout marks (and the stored planes) only when
    // directory 0's fields equal the format's (the fields the frames are
    // decoded with).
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

    // Reads sample plane `sample` of directory d as stored into dst, for a
    // format whose fields are `format` and rows dstLineSize apart, and
    // confirms that the directory's entries are still in the file: a
    // directory cut off the file must fail to read as it does when libtiff
    // positions at it. False when any of that does not hold (no such
    // directory or plane, a plane that must be decoded, other rows, a short
    // read); the caller then positions libtiff and decodes, which turns
    // missing bytes into its errors. dst may have been written when false
    // is returned after a short read.
    bool readStoredPlane(IoDevice& device, const TifFileDevice::Fields& format, uint32_t d, unsigned sample,
                         void* dst, size_t dstLineSize);

private:
    // Sample plane `sample` of libtiff's current directory, whose fields are
    // f, when its bytes can be taken as stored and lie inside the fileSize
    // bytes of the file; length 0 otherwise.
    static StoredPlane storedPlaneOf(TIFF* tiff, const TifFileDevice::Fields& f, uint16_t sample,
                                     uint64_t fileSize);
    // One past the link of the directory at offset, from the headBytes
    // bytes of it at head; 0 when they hold no count, or one libtiff refuses.
    uint64_t entriesEnd(const char* head, size_t headBytes, uint64_t offset) const;

    std::vector<Entry> m_entries;      // one per directory walked, in chain order
    std::vector<StoredPlane> m_planes; // the stored planes of every entry, in entry order
    TifFileDevice::Fields m_first;     // directory 0's fields
    bool m_firstValid = false;         // m_first was read
    bool m_bigTiff = false;            // the file is a BigTIFF (set with the first stored plane)
    uint64_t m_fileSize = 0;           // the file's size at open (set with the first stored plane)
    ByteBuffer m_scratch;              // a directory's entries, read to confirm they are there
};

} // namespace Zov
