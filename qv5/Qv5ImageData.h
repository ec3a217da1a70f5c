#pragma once

// Zov::Qv5FileDevice::ImageData: the frame device of a Qv5 file.

#include "io/ByteBuffer.h"
#include "io/IoImageDataDevice.h"
#include "qv5/Qv5FileDevice.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zov {

// Reads and writes the pixels of one frame chunk ("ImageDataSeq|<n>!")
// through the file's container, which it does not own: the file device must
// outlive the frame and stay open while it is open.
//
// Frame chunk payload: 8 zero bytes (the frame prefix), then either the rows
// (uncompressed: row r at data offset 8 + r * L) or one zlib stream that
// inflates to height * L bytes laid out the same way (compressed). L is
// align(width * B * componentsPerPixel, 4), B the bytes per component from
// the stored bits; column x of a row starts at byte x * B * componentsPerPixel.
//
// Three access paths, exactly one while open:
//   - uncompressed, mapped (Map requested and the chunk could be mapped):
//     rows are copied straight to and from the mapping;
//   - uncompressed through the file: rows are read and written in place at
//     file positions inside the chunk;
//   - compressed: the plane is inflated whole at open into a buffer, served
//     from memory and deflated into a new chunk at close when written.
//     One exception, for speed: a frame opened for reading only in a file
//     that cannot change, whose stream holds stored blocks only (what the
//     system's own level-0 writer produces). Its stream is checked whole at
//     open (structure and checksum: a damaged stream still fails there, and
//     nothing can fail later) and kept mapped; a whole-plane read with the
//     plane's own line size and no mask then inflates straight into the
//     caller's rows, and any other read first inflates into the buffer.
//     Likewise a frame that opens with a zero plane (nothing to inflate)
//     builds no buffer until the first transfer: a whole-plane write with
//     the plane's own line size and no mask deflates straight from the
//     caller's rows (the block is stored at close, with the bytes a deflate
//     of the buffer would give), any other write that reaches every byte
//     gets a buffer without zeros, and anything else a zero buffer.
// A frame chunk too short for its geometry is refused at open; no copy ever
// reaches outside the chunk's data, the mapping or the plane buffer.
class Qv5FileDevice::ImageData : public IoImageDataDevice
{
public:
    enum Compression : int32_t {
        None = 0,    // rows stored as they are
        Lossless = 1 // one zlib stream of the rows
    };

    // Touches neither the container nor the file.
    ImageData(ChunkedDevice& container, const std::string& chunkName, long width, long height,
              long bitsPerComponentUsed, long bitsPerComponentStored, long componentsPerPixel,
              Interpretation interpretation, DataFormat dataFormat, Compression compression,
              int compressionLevel);
    // Closes the frame when still open (storing a modified compressed plane);
    // never raises, so a caller that must see a failed store closes first.
    ~ImageData() override;

    // --- IoImageDataDevice, in slot order -------------------------------------
    bool open(OpenMode mode) override;
    bool close() override;
    const void* memoryMappedPlane() const override;
    bool isTiled(long* tileWidth, long* tileHeight) const override;
    bool isStriped(long* rowsPerStrip) const override;
    Interpretation interpretation() const override;
    DataFormat dataFormat() const override;
    long width() const override;
    long height() const override;
    long bitsPerComponentUsed() const override;
    long bitsPerComponentStored() const override;
    long componentsPerPixel() const override;
    long lineAlignment() const override;
    long planes() const override;
    long currentPlane() const override;
    void setCurrentPlane(long plane) override;
    long currentTileX() const override;
    long currentTileY() const override;
    void setCurrentTile(long x, long y) override;
    long currentStrip() const override;
    void setCurrentStrip(long row) override;
    void readCurrentPlane(void* dst, long dstLineSize) override;
    void readCurrentTile(void* dst, long dstLineSize) override;
    void readCurrentStrip(void* dst, long dstLineSize) override;
    void writeCurrentPlane(const void* src, long srcLineSize) override;
    void writeCurrentTile(const void* src, long srcLineSize) override;
    void writeCurrentStrip(const void* src, long srcLineSize) override;
    // Rows: the whole plane when x < 0, y < 0 or width * height < 1;
    // otherwise y to min(height, y + rect height) - 1. Bytes per row from the
    // column offset o = x * B * components: min(line, L - o) when the
    // rectangle reaches the frame's right edge, else min(line, rect width *
    // B * components). std::out_of_range for x >= width, std::invalid_argument
    // for a negative line size.
    void readCurrentPlaneRect(void* dst, long dstLineSize, const Rectangle& rect) override;
    void writeCurrentPlaneRect(const void* src, long srcLineSize, const Rectangle& rect) override;

    // The bytes of a caller's buffer that a rectangle read or write with this
    // line size reaches: (rows - 1) * lineSize + the bytes copied per row, 0
    // when no row is copied. Needs no open frame: it validates the geometry
    // itself, and raises what the transfer would (std::runtime_error for an
    // invalid geometry, std::invalid_argument for a negative line size,
    // std::out_of_range for a rectangle starting right of the frame). Writers
    // check a caller's buffer with it before anything reaches the file.
    size_t callerBytes(const Rectangle& rect, long lineSize) const;

    const std::string& chunkName() const { return m_chunkName; }
    Compression compression() const { return m_compression; }
    int compressionLevel() const { return m_compressionLevel; }

private:
    struct RowSpan;
    // One stored block of a checked deflate stream: where its bytes start
    // in the stream and how many there are.
    struct StoredBlock
    {
        size_t at;
        size_t length;
    };
    enum class Direction { FromFrame, ToFrame };

    // The rows and bytes a rectangle or the current strip covers.
    RowSpan rectangleSpan(const Rectangle& rect, long lineSize) const;
    // rectangleSpan for a plane of the given line size and pixel size.
    RowSpan rectangleSpan(const Rectangle& rect, long lineSize, long planeLineSize, long pixelBytes) const;
    RowSpan stripSpan(long lineSize) const;
    // Moves the span's rows between the frame and the caller's buffer by
    // whichever access path is open.
    void transferRows(const RowSpan& span, char* caller, long lineSize, Direction direction, bool isStrip);
    void transferInMemory(const RowSpan& span, char* caller, long lineSize, Direction direction, bool isStrip);
    void transferThroughFile(const RowSpan& span, char* caller, long lineSize, Direction direction, bool isStrip);
    // Open for each kind of frame; the frame's geometry is already validated.
    int openCompressed(int mode, bool chunkExists);
    int openUncompressed(int mode, bool chunkExists);
    // zUncompress: inflates a zlib stream into the plane buffer; the bytes
    // the stream does not reach are zeroed. Planes up to 64 MiB go through
    // libdeflate in one call (the abort flag polled before and after);
    // larger ones through zlib in slices of at most 64 KiB, polling the
    // abort flag before every inflate call.
    void inflatePlane(const char* stream, size_t length);
    // Sizes the plane buffer to planeBytes and inflates the stream into it;
    // on failure the buffer is released again.
    void inflateInto(const char* stream, size_t length, size_t planeBytes);
    // The blocks of a zlib stream made of stored blocks only that inflates
    // to at most capacity bytes, with header, block lengths and checksum
    // checked as inflate checks them. False for anything else, including
    // every stream with a compressed block: only a full inflate can check
    // those, so they are inflated at open.
    static bool scanStoredStream(const char* stream, size_t length, size_t capacity,
                                 std::vector<StoredBlock>& blocks);
    // Inflates the checked stored stream into out, planeBytes long: the
    // blocks one after another, then zeros up to the end.
    void inflateStored(char* out) const;
    // Leaves the deferred state: the plane buffer gets the inflated plane
    // and the chunk's mapping is released. Polls the abort flag first when
    // asked (strips poll none).
    void inflateDeferredPlane(bool pollAbort);
    // Deflates planeBytes of plane into block behind the 8 zero bytes of the
    // frame prefix, sized to what it holds; false (block emptied) when
    // compress2 fails.
    bool deflateBlock(const char* plane, size_t planeBytes, ByteBuffer& block) const;
    // Appends the frame's new chunk: the block deflated at the write when
    // there is one, else the plane buffer deflated now.
    void storeCompressedPlane();
    // Leaves the pending state: the plane buffer gets the plane, inflated
    // from the deflated block when there is one, else zero, or left
    // uninitialised when asked (the coming write reaches every byte).
    void buildPendingPlane(bool wholeOverwrite);
    // How many workers a copy of totalBytes deserves.
    int workerCount(long rows, size_t totalBytes) const;

    ChunkedDevice& m_container;          // the file's container; not owned, outlives the frame
    std::string m_chunkName;             // "ImageDataSeq|<n>!"
    long m_width;                        // frame width in pixels
    long m_height;                       // frame height in pixels
    long m_bitsPerComponentUsed;         // significant bits per component
    long m_bitsPerComponentStored;       // bits per component in memory and file; fixes B
    long m_componentsPerPixel;           // interleaved components of a pixel
    long m_currentStrip = 0;             // row selected for strip reads and writes
    long m_lineAlignment = 4;            // byte alignment of plane rows
    DataFormat m_dataFormat;             // Unsigned or Float
    Interpretation m_interpretation;     // Default or Rgb
    Compression m_compression;           // None or Lossless
    int m_compressionLevel;              // level of the deflate call at close
    long m_dataOffset = -1;              // file position of row 0 while read through the file, else -1
    char* m_mappedChunk = nullptr;       // the mapped chunk data while an uncompressed frame is mapped, or
                                         // while a compressed frame's inflate is deferred
    const char* m_storedStream = nullptr; // the checked stored stream while its inflate is deferred, else null
    std::vector<StoredBlock> m_storedBlocks; // that stream's non-empty blocks, in order
    char* m_plane = nullptr;             // pixels in memory: mapping + 8 or the plane buffer; null through the file
    ByteBuffer m_planeBuffer;            // the inflated plane of a compressed frame while open
    bool m_modified = false;             // a write reached the plane buffer since open
    bool m_planePending = false;         // the plane of a compressed frame is not in memory yet: all zero,
                                         // or the content of m_deflatedBlock when that is not empty
    ByteBuffer m_deflatedBlock;          // prefix and stream of a plane deflated straight from a
                                         // caller's rows, stored at close
    long m_lineSize = 0;                 // L, the plane line size, validated at open
    long m_pixelBytes = 0;               // B * componentsPerPixel, validated at open
};

} // namespace Zov
