#pragma once

// Zov::TifStoredPlane: a whole plane read as the bytes the file stores.

#include "tif/TifFileDevice.h"

#include <cstddef>
#include <cstdint>

typedef struct tiff TIFF; // libtiff's handle, as tiffio.h declares it

namespace Zov {

class IoDevice;

// How a whole plane of one directory is read, chosen once per directory.
// When the plane's stored bytes are exactly the rows a frame delivers
// (uncompressed, strips back to back and each exactly its rows, no byte
// swap, bit reversal or sample conversion), the plane is read with one read
// of those bytes: libtiff's strip loop would copy the same bytes strip by
// strip, and chops one large strip into strips of a few KiB. Otherwise the
// plane is empty and the plane is decoded strip by strip or tile by tile.
//
// The bytes are read, not mapped: on a file read once, the page faults of a
// fresh mapping cost several times what read() takes to copy the same bytes.
class TifStoredPlane
{
public:
    // An empty plane: decode through libtiff.
    TifStoredPlane() = default;

    // The plane of sample plane `sample` of libtiff's current directory,
    // whose fields are `fields`; empty unless its bytes can be taken as
    // stored and lie inside the fileSize bytes of the file.
    static TifStoredPlane of(TIFF* tiff, const TifFileDevice::Fields& fields, uint16_t sample, uint64_t fileSize);

    bool empty() const { return m_length == 0; }
    // The plane's rows as stored, back to back.
    uint64_t offset() const { return m_offset; }
    uint64_t length() const { return m_length; }
    size_t lineSize() const { return m_lineSize; }

    // Reads the plane into dst when its rows are dstLineSize apart and match
    // the stored rows. False when the plane is empty, the rows do not match,
    // or the bytes are no longer all there (the file shrank): the caller then
    // takes the decoding route, which turns missing bytes into its errors.
    // dst may have been written when false is returned after a short read.
    bool read(IoDevice& device, void* dst, size_t dstLineSize) const;

    // Reads exactly n bytes at offset; false on a short read. The device's
    // position is moved only when it is not already there, since on a file
    // device a seek drops stdio's read buffer.
    static bool readAt(IoDevice& device, uint64_t offset, void* dst, size_t n);

private:
    uint64_t m_offset = 0;  // file offset of the plane's first row
    uint64_t m_length = 0;  // bytes of all rows; 0: decode through libtiff
    size_t m_lineSize = 0;  // bytes of one stored row
};

} // namespace Zov
