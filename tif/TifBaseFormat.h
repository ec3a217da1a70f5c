#pragma once

// Zov::TifFileDevice::BaseFormat: the plain TIFF format, and the sample
// conversion shared by every TIFF format.

#include "io/ByteBuffer.h"
#include "io/IoImageDataDevice.h"
#include "metadata/LoopIndexTable.h"
#include "tif/TifFileDevice.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct tiff TIFF; // libtiff's handle, as tiffio.h declares it

namespace Zov {

class TifDeflateDecoder;
class TifDirectoryIndex;
class TifRgbaConversion;

// The TIFF fields a format works from: read from one directory, or set by a
// writer's setAttributes and setMetadata. Values are those of the tags of the
// same names.
struct TifFileDevice::Fields
{
    bool fieldsPending = false;   // a writer's fields still have to reach libtiff
    bool isColor = false;         // read: PHOTOMETRIC above 1 (RGB, palette, RGBA-path kinds)
    bool rgbaPath = false;        // read: PHOTOMETRIC above 3, pixels come through libtiff's RGBA interface
    uint32_t width = 0;           // IMAGEWIDTH
    uint32_t length = 0;          // IMAGELENGTH
    uint32_t bitsPerSample = 0;   // BITSPERSAMPLE as delivered: 32 for every floating-point file
    uint32_t maxSampleValue = 0;  // MAXSAMPLEVALUE, 0 when not given
    uint32_t sampleFormat = 0;    // SAMPLEFORMAT: 1 unsigned integer, 3 IEEE float
    uint32_t samplesPerPixel = 0; // SAMPLESPERPIXEL
    uint32_t planarConfig = 0;    // PLANARCONFIG: 1 contiguous, 2 separate planes
    uint32_t photometric = 0;     // PHOTOMETRIC
    uint32_t tileWidth = 0;       // TILEWIDTH, 0 when striped
    uint32_t tileLength = 0;      // TILELENGTH, 0 when striped
    uint32_t rowsPerStrip = 0;    // ROWSPERSTRIP (at most length), 0 when tiled
    uint32_t compression = 0;     // COMPRESSION
    // BITSPERSAMPLE as stored. Differs from bitsPerSample only for 16- and
    // 64-bit floats, which reads widen to 32-bit floats.
    uint32_t storedBitsPerSample = 0;
};

// The format object of a TIFF file device: the fields of one directory, the
// sequential directory rule, strip, tile and plane reads (encoded, or through
// libtiff's RGBA interface) with their sample conversion, strip, tile and
// plane writes, and the metadata documents. A plain TIFF exposes one sequence
// with one empty loop-index tuple.
//
// All frame devices of one file share this object (its buffers, current
// directory and strict flag); it serves one call at a time. It does not own
// the libtiff handle.
class TifFileDevice::BaseFormat
{
public:
    // A writer (every field 0) when the handle's byte device is writable,
    // else a reader of the handle's current directory. std::runtime_error
    // "missing <TAG> tag" when a required field is absent, and for fields no
    // read could serve (zero size, float depths other than 16, 32 and 64).
    static std::unique_ptr<BaseFormat> create(TIFF* tiff);
    // The fields of the handle's current directory, as a reader takes them;
    // raises as create does.
    static Fields readFields(TIFF* tiff);

    // A reader or writer over the fields; directoryCount and currentDirectory
    // as the directory rule keeps them (kNoDirectory: none selected yet).
    BaseFormat(TIFF* tiff, const Fields& fields, uint32_t directoryCount, uint32_t currentDirectory,
               bool writer);
    BaseFormat(const BaseFormat&) = delete;
    BaseFormat& operator=(const BaseFormat&) = delete;

    static constexpr uint32_t kNoDirectory = 0xFFFFFFFFu;

    // --- virtual operations, in slot order -------------------------------
    virtual ~BaseFormat();
    virtual bool isTiled(long* tileWidth, long* tileLength) const;
    virtual bool isStriped(long* rowsPerStrip) const;
    virtual IoImageDataDevice::DataFormat dataFormat() const;
    virtual IoImageDataDevice::Interpretation interpretation() const;
    virtual unsigned width() const;
    virtual unsigned height() const;
    virtual unsigned bitsPerComponentUsed() const;
    virtual unsigned bitsPerComponentStored() const;
    virtual unsigned componentsPerPixel() const;
    virtual unsigned planes() const;
    virtual void readPlane(unsigned seq, unsigned plane, void* dst, size_t dstLineSize);
    virtual void readTile(unsigned seq, unsigned plane, unsigned x, unsigned y, void* dst, size_t dstLineSize);
    virtual void readStrip(unsigned seq, unsigned plane, unsigned row, void* dst, size_t dstLineSize);
    virtual void writePlane(unsigned seq, unsigned plane, const void* src, size_t srcLineSize);
    virtual void writeTile(unsigned seq, unsigned plane, unsigned x, unsigned y, const void* src,
                           size_t srcLineSize);
    virtual void writeStrip(unsigned seq, unsigned plane, unsigned row, const void* src, size_t srcLineSize);
    virtual const LoopIndexTable& loopIndexTable();
    virtual nlohmann::json attributes();
    virtual void setAttributes(const nlohmann::json& attributes);
    virtual ByteBuffer customData(const std::string& name);
    virtual ByteBuffer customData(const std::string& name, unsigned seq);
    virtual nlohmann::json customMetadata(const std::string& name);
    virtual nlohmann::json customMetadata(const std::string& name, unsigned seq);
    virtual nlohmann::json experiment();
    virtual nlohmann::json frameMetadata(unsigned seq, const std::string& jsonPointer);
    virtual nlohmann::json metadata();
    virtual void setMetadata(const nlohmann::json& metadata);
    virtual nlohmann::json rawMetadata();
    virtual nlohmann::json textInfo();
    // Refuses a frame whose first strip or tile asks for more bytes than
    // its file could hold: std::runtime_error "TifFileDevice::ImageData::open:
    // the frame's first strip or tile is larger than its file can hold". The
    // block needs at least its samples' bytes divided by the greatest
    // expansion of its directory's compression (no bound for codecs without
    // one). Called as a frame device opens for reading, before anyone sizes
    // memory by the frame's geometry: a file of a few hundred bytes must not
    // cost gigabytes. The other blocks are left to their reads (a file cut
    // short still reads leniently up to its cut); so is a sequence without
    // directories.
    virtual void requireFrameInFile(unsigned seq);

    // --- directory rule ---------------------------------------------------
    // Selects directory d before a read or write. A reader serves directories
    // below max(directoryCount, 1); a writer moves on one directory at a time
    // (d == directoryCount starts the next one). Otherwise std::logic_error
    // "TifFileDevice::setCurrentDirectory: must be set sequentially when writing".
    void setCurrentDirectory(uint32_t d);

    // --- reading and writing at the current directory ----------------------
    void readCurrentStrip(void* dst, size_t dstLineSize, unsigned row, unsigned short plane);
    void readCurrentTile(void* dst, size_t dstLineSize, unsigned x, unsigned y, unsigned short plane);
    void readCurrentImage(void* dst, size_t dstLineSize, unsigned short plane);
    void writeCurrentStrip(const void* src, size_t srcLineSize, unsigned row, unsigned short plane);
    void writeCurrentTile(const void* src, size_t srcLineSize, unsigned x, unsigned y, unsigned short plane);
    void writeCurrentImage(const void* src, size_t srcLineSize, unsigned short plane);

    // Reads sample plane `sample` of a directory of the file as the bytes
    // it stores, when they are the rows a frame delivers, without
    // positioning libtiff (TifDirectoryIndex::readStoredPlane); false when
    // the plane must be positioned at and decoded.
    bool readStoredPlane(uint32_t directory, unsigned short sample, void* dst, size_t dstLineSize);
    // True when rows of width pixels decode to exactly the caller's rows:
    // no sample conversion, and decoded rows (srcLineSize bytes) at the
    // caller's line size. Such rows are decoded straight into the caller's
    // memory instead of through buffer.
    bool decodesInPlace(const void* dst, size_t dstLineSize, size_t srcLineSize, unsigned width) const;
    // True when stored rows of width pixels, lineSize bytes each, are
    // exactly the rows a frame of these fields delivers: grey (or one plane
    // of separate colour planes) at 8, 16 or 32 bits, copied unit for unit.
    static bool storedRowsDelivered(const Fields& fields, size_t lineSize, unsigned width);
    // The sample planes a directory of these fields delivers a frame in
    // (planes() of a plain TIFF).
    static unsigned planesOf(const Fields& fields);

    // --- sample conversion (TifBaseFormatConversion.cpp) --------------------
    // Converts rows decoded rows of width pixels (src: srcSize bytes, rows
    // srcLineSize apart) into the component layout at dst: whole 8-, 16- or
    // 32-bit units, colour as B, G, R, palettes expanded, white-is-zero
    // inverted, 16- and 64-bit floats widened to 32 bits. std::invalid_argument
    // "TifFileDevice::BaseFormat::currentData got null dst argument" / "... null
    // src argument" for unusable arguments, and the refusal of
    // requireConvertible for a kind without a conversion, whatever strict says.
    void currentData(void* dst, size_t dstLineSize, void* src, size_t srcSize, size_t srcLineSize,
                     unsigned width, unsigned rows, unsigned short plane);
    // Rows of an RGBA raster (R, G, B, A bytes a pixel) to B, G, R.
    void currentDataRGB(void* dst, size_t dstLineSize, void* src, size_t srcLineSize, unsigned width,
                        unsigned rows);
    // Builds the palette from libtiff's colour map when the image needs one;
    // refuses an image without one, strict or not.
    void checkPaletteLoaded();
    // Refuses, before anything is decoded and whatever strict says, a
    // directory whose samples have no conversion: std::runtime_error with
    // the reason ("unexpected bits per sample", "unsupported bitdepth",
    // libtiff's reason for a kind its RGBA interface cannot read, ...). A
    // frame of such a kind fails as a whole; it never reads as zeros.
    void requireConvertible();

    // Copies rows of a caller into buffer for a write: the bytes of cols
    // pixels a row, the rest of each buffer row zero.
    void setCurrentData(void* dst, size_t dstLineSize, const void* src, size_t srcLineSize, unsigned cols,
                        unsigned rows);

    // A strip or tile that does not decode: raises
    // FrameDevice::FailedBlock(message), with the reason of the libtiff call
    // just made (or the library's own) nested. readBlock hands it to the
    // frame-device base, whose rule settles it by strict.
    [[noreturn]] void failBlock(const char* message);

    // The legacy attribute record of the fields, for sequenceCount frames.
    nlohmann::json makeAttributes(unsigned sequenceCount);

    // Applies a writer's pending fields to libtiff's current directory; the
    // mark stays when libtiff refuses one of them.
    void applyPendingFields();

    // A writer's strips or tiles of directory 0 that were never written (a
    // block written holds at least one byte); 0 for a reader. Every block
    // counts as missing when none was written.
    uint32_t blocksNotWritten() const;

    const Fields& fields() const { return m_fields; }
    uint32_t directoryCount() const { return m_directoryCount; }
    uint32_t currentDirectory() const { return m_currentDirectory; }
    bool isWriter() const { return m_writer; }

    // Set by the frame device before every read from its strict-decoding
    // property: the rule the frame-device base settles a block that does
    // not decode by (FrameDevice::readBlock): raised while true, its rows
    // zero-filled otherwise.
    bool strict = false;

protected:
    // Fields of the directory that frames are read from; the writer's fields.
    Fields m_fields;
    // The sequence's loop-index tuples: one empty tuple.
    LoopIndexTable m_loopIndexes{std::vector<unsigned>()};

    // Output bytes of one row of cols pixels in the component layout.
    size_t outputRowBytes(unsigned cols) const;
    // Raises the stored exception of a client procedure, if libtiff's last
    // call hit one: an I/O error never turns into a passed-over decode failure.
    void rethrowClientError();
    // Takes the directories found at open: from then on a directory is
    // selected by its recorded offset instead of by a walk from the first,
    // and a plane stored as delivered is read without positioning libtiff.
    void adoptDirectoryIndex(std::unique_ptr<TifDirectoryIndex> index);
    // The directories found at open; null for a writer and for a format
    // made without a file.
    const TifDirectoryIndex* directoryIndex() const { return m_directories.get(); }
    // The byte device behind the handle.
    IoDevice& byteDevice() const;
    // requireFrameInFile for a frame whose first directory has these fields
    // and this compression.
    void requireFirstBlockInFile(const Fields& fields, uint32_t compression);

private:
    struct Block;      // one strip or tile (TifBaseFormat.cpp)
    struct BlockCalls; // libtiff's calls for strips or for tiles
    static const BlockCalls kStripCalls;
    static const BlockCalls kTileCalls;

    // Declares the samples the photometric interpretation leaves unused as
    // unspecified extra samples (part of applying a writer's fields).
    void setExtraSamples();
    // Sets a SHORT or LONG field of libtiff's current directory unless it
    // already holds the value; false when libtiff refuses it.
    bool setField(uint32_t tag, uint32_t value);
    // Refuses caller rows of fewer than the bytes a row of cols pixels
    // needs: reading would run rows into one another and past the caller's
    // buffer, writing would store rows padded with zeros. The bytes of such
    // a row otherwise.
    size_t requireDestinationRows(const void* dst, size_t dstLineSize, unsigned cols) const;
    void requireSourceRows(size_t srcLineSize, unsigned cols) const;
    // The sample plane of a frame plane; raises when the frame has no such plane.
    unsigned short planeIndex(unsigned plane) const;
    // The strip that begins at row, or the tile whose origin is (x, y), of
    // an output plane; std::out_of_range for a plane or position outside
    // the frame, or a layout without such blocks.
    Block stripAt(unsigned row, unsigned short plane) const;
    Block tileAt(unsigned x, unsigned y, unsigned short plane) const;
    // The same without the checks.
    Block stripBlock(unsigned row, unsigned short plane) const;
    Block tileBlock(unsigned x, unsigned y, unsigned short plane) const;
    // The block at (x, y) of the frame's layout: a strip when striped, else a tile.
    Block blockAt(unsigned x, unsigned y, unsigned short plane) const;
    // Calls f(x, y) with the origin of every block of a plane, row by row;
    // std::logic_error "Illegal call" for a layout of neither strips nor tiles.
    template <typename F>
    void forEachBlockOrigin(F&& f);
    // Decodes the block and converts it into the caller's rows at dst; a
    // block that does not decode is settled by the frame-device base's rule
    // (raised when strict, its rows zero otherwise).
    void readBlock(void* dst, size_t dstLineSize, const Block& b, unsigned short plane);
    // readBlock's decode and conversion; FrameDevice::FailedBlock for a
    // block that does not decode.
    void decodeInto(void* dst, size_t dstLineSize, const Block& b, unsigned short plane);
    // Copies the caller's rows of the block and encodes it.
    void writeBlock(const void* src, size_t srcLineSize, const Block& b);
    // Decodes the block into buffer; libtiff's byte count, or FailedBlock.
    long loadBlock(const Block& b);
    // Decodes the block into dst (capacity size bytes); libtiff's byte
    // count, or FailedBlock.
    long decodeBlock(const Block& b, void* dst, uint64_t size);
    // decodeBlock for a Deflate block: its stored bytes inflated here
    // (TifDeflateDecoder), libtiff's count being no proof of its rows.
    long inflateBlock(const Block& b, void* dst, uint64_t size);
    // Reads the block's stored (compressed) bytes into m_raw, bit order
    // put right; FailedBlock when they are not there.
    void readRawBlock(const Block& b);
    // The bytes a Deflate block must inflate to at most: its own rows, and
    // for a strip as many rows as ROWSPERSTRIP says (a last strip coded at
    // full height). rows and lineSize describe the block's own rows.
    uint64_t deflateLimit(const Block& b, uint32_t rows, uint64_t needed, uint64_t lineSize);
    // Whether the directory's blocks are Deflate streams.
    bool isDeflate() const;
    // Rows libtiff decodes for strip number strip of a plane.
    uint32_t rowsOfStrip(uint32_t strip) const;
    // Fills m_raster with the RGBA raster of the block's pixels inside the
    // frame (cols x rows, top row first): its sample planes decoded into
    // buffer as any block is, then converted by libtiff's routine for the
    // kind (TifRgbaConversion). FailedBlock when it does not decode.
    void loadRaster(const Block& b);
    // The current directory's colour conversion, set up at its first use.
    TifRgbaConversion& rgbaConversion();
    // Resizes buffer, refusing sizes no strip or tile of a sane file needs.
    void resizeBuffer(uint64_t size);
    // The same for m_raw.
    void resizeRaw(uint64_t size);
    // Refuses, as resizeBuffer does, a strip or tile no sane file needs.
    static void checkBufferSize(uint64_t size);
    // False for an uncompressed strip or tile of size bytes that the file
    // cannot hold (and for size 0): its fields lie.
    bool encodedSizePlausible(uint64_t size);
    // The byte device's size as libtiff's client keeps it: asked once for a
    // reader, rather than a system call on every strip.
    uint64_t deviceSize();
    // libtiff's count n of the decode just made; FailedBlock(message) when
    // the decode failed or libtiff reported an error during it.
    long decodedCount(int64_t n, const char* message);
    // Whether the codec can report a block whole while leaving some of its
    // rows unwritten; its decode buffer is zeroed first.
    bool mayLeaveRowsUnwritten() const;
    // Refuses a read on a writer.
    void requireReadable() const;
    // Refuses a write on a handle whose byte device is not writable, a
    // null source, and a writer whose fields have not reached libtiff.
    void requireWritable(const void* src);
    // The RGBA interface sizes its rasters from libtiff's current directory;
    // buffer is sized from the fields. They must agree before libtiff writes.
    void checkRasterGeometry();
    // Converts the 16- or 64-bit float rows of src into 32-bit float rows in
    // m_floatRows; returns the new row size.
    size_t widenFloatRows(const void* src, size_t srcLineSize, unsigned rows, uint64_t samplesPerRow);
    // One row of an RGB image with contiguous samples, to B, G, R.
    void convertRgbRow(char* dst, const char* src, unsigned width, unsigned bytesPerComponent);
    // One row of a palette image (contiguous: three components a pixel,
    // B, G, R; separate: the plane's component, red first).
    void convertPaletteRow(char* dst, const char* src, unsigned width, unsigned short plane);
    // requireConvertible for the kinds converted here (grey, RGB, palette),
    // from the fields; loads the palette.
    void requireConvertibleSamples();
    // requireConvertible for the kinds read through libtiff's RGBA interface.
    void requireRgbaReadable();
    // Raises the refusal of a kind: std::runtime_error(reason).
    [[noreturn]] void refuse(const char* reason);

    TIFF* m_tiff;                  // the TIFF device's handle; not owned
    uint32_t m_directoryCount;     // directories that may be selected (a writer: written so far)
    uint32_t m_currentDirectory;   // directory last selected; kNoDirectory when none
    bool m_writer;                 // made for a writable byte device
    uint32_t m_compression;        // COMPRESSION of the directory libtiff is on: what its blocks are decoded with
    ByteBuffer m_buffer;           // the strip, tile or raster of the last load or write
    ByteBuffer m_palette;          // current directory's colour map as B, G, R entries (bytes or 16-bit units)
    ByteBuffer m_scratch;          // an unpacked RGB row
    ByteBuffer m_floatRows;        // floats widened to 32 bits
    ByteBuffer m_raw;              // a Deflate block's stored bytes
    ByteBuffer m_raster;           // the RGBA pixels of the last block read through the colour conversion
    std::unique_ptr<TifRgbaConversion> m_rgba; // the current directory's colour conversion; made at first use
    std::unique_ptr<TifDeflateDecoder> m_deflate; // made at the first Deflate block
    std::unique_ptr<TifDirectoryIndex> m_directories; // the directories found at open; null for a writer
};

// Converts row number row of count packed samples of bits bits each (the
// first at the most significant end) into one output unit per sample: a byte
// up to 8 bits, a 16-bit unit for 9 to 16 bits, a 32-bit unit for 17 to 32,
// in the machine's byte order. Source row at src + srcLineSize * row,
// destination row at dst + dstLineSize * row. With expand, samples below 8
// bits are scaled to 8 bits, 10 to 14 bits shifted to the top of 16 with the
// bits below set, and a 24-bit sample s0 s1 s2 becomes s0 s1 s2 FF; without,
// they stay right-aligned and 24 bits become 00 s0 s1 s2. Only the row's own
// ceil(count * bits / 8) bytes are read. error (when set) receives
// "unexpected bits per sample" for a depth up to 32 bits it cannot convert;
// deeper samples are left alone.
void unpackLine(void* dst, size_t dstLineSize, void* src, size_t srcLineSize, size_t row, unsigned bits,
                unsigned count, bool expand, std::function<void(const char*)> error);

} // namespace Zov
