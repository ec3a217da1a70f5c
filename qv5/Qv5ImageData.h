#pragma once

// Zov::Qv5FileDevice::ImageData: the frame device of a Qv5 file.

#include "io/ByteBuffer.h"
#include "io/FrameDevice_p.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5FileDevice.h"
#include "qv5/Qv5Format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zov {

class BufferPool;
struct FrameGeometry;
class Qv5FramePath;
struct Qv5FrameRows;
struct Qv5FrameSetup;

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
// While open, the frame reaches its pixels through exactly one access path
// object, chosen at open (qv5/Qv5FramePath.h): through the file, a mapping
// the caller asked for, or the compressed plane; a new frame opened for
// writing alone is stored when its rows arrive. Every existing frame chunk
// is read through the container's one frame-chunk read, which checks its
// header. A frame chunk too short for its geometry is refused at open; no
// copy ever reaches outside the chunk's data, the mapping or the plane
// buffer.
class Qv5FileDevice::ImageData : public FrameDevice
{
public:
    enum Compression : int32_t {
        None = 0,    // rows stored as they are
        Lossless = 1 // one zlib stream of the rows
    };

    // Touches neither the container nor the file. buffers: where a
    // compressed frame borrows its stream and plane buffers, the file's pool
    // (its file device passes its own); null: the frame keeps no buffer
    // between opens. The pool must outlive the frame.
    ImageData(ChunkedDevice::Impl& chunks, std::string chunkName, long width, long height,
              long bitsPerComponentUsed, long bitsPerComponentStored, long componentsPerPixel,
              Interpretation interpretation, DataFormat dataFormat, Compression compression,
              int compressionLevel, BufferPool* buffers = nullptr);
    // The same over a container's public face (a frame made without a file
    // device).
    ImageData(ChunkedDevice& container, std::string chunkName, long width, long height,
              long bitsPerComponentUsed, long bitsPerComponentStored, long componentsPerPixel,
              Interpretation interpretation, DataFormat dataFormat, Compression compression,
              int compressionLevel, BufferPool* buffers = nullptr);
    // Closes the frame when still open (storing a modified compressed plane);
    // never raises, so a caller that must see a failed store closes first.
    ~ImageData() override;

    // --- IoImageDataDevice, in slot order -------------------------------------
    // The geometry is the constructor's, with 4-byte row alignment and one
    // plane; setCurrentPlane is ignored. Strips are single rows (a selected
    // row is stored without a check; transfers check it); there are no
    // tiles: every tile call raises "Illegal call". The FrameDevice base
    // answers all of these and checks the mode of every transfer.
    bool open(OpenMode mode) override;
    bool close() override;
    // The plane when the frame is Mapped, else null; std::logic_error
    // "...memoryMappedPlane: not open" while closed.
    const void* memoryMappedPlane() const override;
    // False, leaving the arguments alone.
    bool isTiled(long* tileWidth, long* tileHeight) const override;
    // True, one row a strip.
    bool isStriped(long* rowsPerStrip) const override;
    // A rectangle's rows: the whole plane when x < 0, y < 0 or width *
    // height < 1; otherwise y to min(height, y + rect height) - 1. Bytes per
    // row from the column offset o = x * B * components: min(line, L - o)
    // when the rectangle reaches the frame's right edge, else min(line, rect
    // width * B * components). std::out_of_range for x >= width,
    // std::invalid_argument for a negative line size. A plane is the
    // rectangle of the whole frame; a strip one row from column 0.

    // The bytes of a caller's buffer that a rectangle read or write with this
    // line size reaches: (rows - 1) * lineSize + the bytes copied per row, 0
    // when no row is copied. Needs no open frame: it validates the geometry
    // itself, and raises what the transfer would (std::runtime_error for an
    // invalid geometry, std::invalid_argument for a negative line size,
    // std::out_of_range for a rectangle starting right of the frame). Writers
    // check a caller's buffer with it before anything reaches the file.
    size_t callerBytes(const Rectangle& rect, long lineSize) const;

    // After the slots: open(Read) and the whole plane into dst. Where dst's
    // rows are the plane's own layout (lineSize the plane line size) the
    // rows come with the read that checks the chunk: an uncompressed
    // chunk's header and rows in one gather read (planes up to the block
    // size a read through the file moves between abort polls), a
    // compressed one read whole and inflated or its stored blocks copied
    // straight into dst. Anything else opens as open(Read) and reads the
    // plane as readCurrentPlane. The results and errors are open's,
    // checked at the same point, then the read's; a refused chunk, or a
    // failed or aborted inflate, may have left bytes in dst. Later reads of
    // a plane brought this way go through the file.
    bool openReadingPlane(void* dst, long lineSize) override;

    // Closes the frame without its close: nothing it holds reaches the file
    // (a modified compressed plane is dropped, a new uncompressed frame
    // gets no reservation). The file device's frame writers abandon a frame
    // whose transfer or close failed, so that its destructor does not try
    // the store again after the call raised. Nothing while closed.
    void abandon() noexcept;

    const std::string& chunkName() const { return m_chunkName; }
    Compression compression() const { return m_compression; }
    int compressionLevel() const { return m_compressionLevel; }

private:
    void readRows(Unit unit, char* dst, long lineSize, const Rectangle* rect) override;
    void writeRows(Unit unit, const char* src, long lineSize, const Rectangle* rect) override;
    // The rows and bytes a transfer covers.
    Qv5FrameRows span(Unit unit, long lineSize, const Rectangle* rect) const;
    // The rows and bytes a rectangle covers.
    Qv5FrameRows rectangleSpan(const Rectangle& rect, long lineSize) const;
    // rectangleSpan for a plane of the given line size and pixel size.
    Qv5FrameRows rectangleSpan(const Rectangle& rect, long lineSize, long planeLineSize, long pixelBytes) const;
    Qv5FrameRows stripSpan(long lineSize) const;
    // Where the rows of an opening frame may go in the read that checks its
    // chunk (openReadingPlane); dst null: nowhere.
    struct PlaneTarget
    {
        char* dst = nullptr;
        long lineSize = 0;
        bool* planeRead = nullptr;
    };
    // target.dst when the rows may go there: they are laid out as the plane
    // and no abort is pending; else null.
    char* planeTarget(const PlaneTarget& target) const;
    // open, with the rows read into target.dst where the path allows it.
    bool openFrame(OpenMode mode, const PlaneTarget& target);
    // The path of an opening frame, whose geometry is validated; the chunk's
    // map entry when it exists (data length negative: unknown). Adds Mapped to
    // *stored when the plane is a mapping; sets *target.planeRead when the
    // rows went to target.dst.
    std::unique_ptr<Qv5FramePath> choosePath(int mode, bool chunkExists, long chunkPosition, long chunkLength,
                                             const PlaneTarget& target, int* stored);
    // The geometry, validated (std::runtime_error for a bad one).
    FrameGeometry validGeometry() const;

    ChunkedDevice::Impl& m_chunks;       // the file's container; not owned, outlives the frame
    std::string m_chunkName;             // "ImageDataSeq|<n>!"
    Compression m_compression;           // None or Lossless
    int m_compressionLevel;              // level of the deflate call at close
    long m_lineSize = 0;                 // L, the plane line size, validated at open
    long m_pixelBytes = 0;               // B * componentsPerPixel, validated at open
    BufferPool* m_buffers;               // the file's reusable buffers, not owned; null: none kept
    std::unique_ptr<Qv5FramePath> m_path; // how the open frame reaches its pixels; null while closed
};

} // namespace Zov
