#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

namespace Zov {

class CallGate; // io/CallGate_p.h

// A rectangle of a frame in pixels; (x, y) is its top-left pixel.
struct Rectangle
{
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// Pixel access to one frame of an image file. Each format derives its own
// frame device, which answers the geometry and reads or writes whole planes,
// strips, tiles or rectangles of the current plane. The base keeps the open
// mode, the abort flag and the property map, and builds the shared packing
// and rectangle reads on the virtual slots alone, so every format gets them.
//
// Frame model: planes() planes of height() rows of width() pixels, each pixel
// componentsPerPixel() samples of bitsPerComponentStored() bits in memory
// (whole bytes: bytesPerComponent()), of which bitsPerComponentUsed() are
// significant. Plane rows are align(width * B * components, lineAlignment())
// bytes apart in every plane buffer.
//
// A device serves one call at a time, and so do all frame devices of one
// file with their file device (they share its container or format object).
// A call that overlaps another one on them (from another thread) is refused
// with std::logic_error "<device>: another call is running on ..." before it
// touches anything; nothing is corrupted and the device stays usable. To
// read one file from several threads, give each thread a file device of its
// own: any number of them may read one file at once. openMode() and the
// abort flag may be read from any thread at any time. No lock is taken: a
// call costs one atomic exchange. Worker threads a call starts are the
// call's own and call nothing that checks.
class IoImageDataDevice
{
public:
    enum OpenMode : int {
        Read = 0x1,
        Write = 0x2,
        // Asks the device to expose the stored plane in memory instead of
        // reading it into a buffer; honoured only while NoMap is clear.
        Map = 0x4,
        // Switches Map off: (mode & (Map | NoMap)) == Map is the test.
        NoMap = 0x8,
        // Set by a device in its own stored mode while its plane is a mapping.
        Mapped = 0x10
    };

    enum Property : int {
        Reserved = 1,    // read by no operation
        ThreadCount = 2, // workers of row-parallel copies: -1 one per hardware thread, 0 or 1 the caller's
        // Non-zero: a read raises at the first decoding error (a strip or
        // tile that does not decode, a decoder that reports damage).
        // 0, the default, is lenient: the read carries on, the rows of each
        // failed strip or tile come out as zeros, the same on every read,
        // and the rest of the frame as decoded. Lenient reads fit viewers
        // that would rather show most of a damaged file; the C interface
        // reads strictly, so its success always means the file's pixels.
        Strict = 3
    };

    // Where plane i lands when several one-component planes are packed.
    enum Interpretation : int { Default = 0, Rgb = 1, Rgba = 2 };

    enum DataFormat : int { Unsigned = 0, Float = 1 };

    struct Coordinates
    {
        int64_t x = 0;
        int64_t y = 0;
    };

    // Mode 0, no abort flag, properties {Reserved: 0, ThreadCount: -1, Strict: 0}.
    IoImageDataDevice();
    IoImageDataDevice(const IoImageDataDevice&) = delete;
    IoImageDataDevice& operator=(const IoImageDataDevice&) = delete;

    // --- virtual slots, in this order ---------------------------------
    virtual ~IoImageDataDevice();
    // Stores the mode and returns true, also when already open. Overrides
    // prepare their own state and call it.
    virtual bool open(OpenMode mode);
    // std::logic_error "IoImageDataDevice::close: already closed" when the
    // stored mode is 0; else the mode becomes 0 and the result is true.
    virtual bool close();
    // True exactly when 9 <= bitsPerComponentUsed() <= 15; then a non-null
    // mask receives (1 << used) - 1. A false result leaves *mask alone.
    virtual bool shouldFix16bitDataOverflow(unsigned short* mask) const;
    // The whole current plane in memory, rows a plane line size apart, or null.
    virtual const void* memoryMappedPlane() const = 0;
    virtual bool isTiled(long* tileWidth, long* tileHeight) const = 0;
    virtual bool isStriped(long* rowsPerStrip) const = 0;
    virtual Interpretation interpretation() const = 0;
    virtual DataFormat dataFormat() const = 0;
    virtual long width() const = 0;
    virtual long height() const = 0;
    virtual long bitsPerComponentUsed() const = 0;
    virtual long bitsPerComponentStored() const = 0;
    virtual long componentsPerPixel() const = 0;
    virtual long lineAlignment() const = 0;
    virtual long planes() const = 0;
    virtual long currentPlane() const = 0;
    virtual void setCurrentPlane(long plane) = 0;
    virtual long currentTileX() const = 0;
    virtual long currentTileY() const = 0;
    virtual void setCurrentTile(long x, long y) = 0;
    virtual long currentStrip() const = 0;
    virtual void setCurrentStrip(long row) = 0;
    // Row r of the current plane at dst + r * dstLineSize, width * B *
    // componentsPerPixel bytes a row.
    virtual void readCurrentPlane(void* dst, long dstLineSize) = 0;
    virtual void readCurrentTile(void* dst, long dstLineSize) = 0;
    virtual void readCurrentStrip(void* dst, long dstLineSize) = 0;
    virtual void writeCurrentPlane(const void* src, long srcLineSize) = 0;
    virtual void writeCurrentTile(const void* src, long srcLineSize) = 0;
    virtual void writeCurrentStrip(const void* src, long srcLineSize) = 0;
    virtual void readCurrentPlaneRect(void* dst, long dstLineSize, const Rectangle& rect) = 0;
    virtual void writeCurrentPlaneRect(const void* src, long srcLineSize, const Rectangle& rect) = 0;
    // Appended after the slots above, whose order is fixed:
    // Opens the frame for reading and brings its whole current plane into
    // dst, row r at dst + r * dstLineSize: what open(Read) followed by
    // readCurrentPlane(dst, dstLineSize) does, which is the default. False,
    // with nothing read, when open returns false; the frame stays open once
    // it opened, also when the read raises. The caller sizes dst from the
    // geometry the device answers before the call (a device that cannot
    // answer before it opens raises there; open it and read it instead). A
    // format that knows where its rows lie overrides this to bring them
    // with the read that opens the frame.
    virtual bool openReadingPlane(void* dst, long dstLineSize);

    // --- state ------------------------------------------------------------
    // The stored open mode, 0 while closed.
    OpenMode openMode() const { return OpenMode(m_mode.load(std::memory_order_relaxed)); }
    // Whether a requested mode asks for a mapping: Map set and NoMap clear.
    static bool wantsMap(int mode) { return (mode & (Map | NoMap)) == Map; }

    // The abort flag: while it points to true, the shared reads and the
    // devices' row loops stop with Zov::Exception::Aborted. The flag is
    // owned by the caller and must outlive the reads; it may be set from
    // another thread while a read runs. Null (the default) never aborts.
    void setAbortFlag(const bool* flag);
    const bool* abortFlag() const { return m_abortFlag.load(std::memory_order_relaxed); }
    // Whether the flag is given and set.
    bool isAborted() const;
    // Zov::Exception::Aborted when isAborted().
    void throwIfAborted() const;

    // std::logic_error "IoImageDataDevice::propertyInt: no such property"
    // for a key never set (the three named keys always are).
    int propertyInt(Property key) const;
    void setPropertyInt(Property key, int value);

    // --- geometry rules -----------------------------------------------------
    // componentsPerPixel() * planes().
    long channels() const;
    // From bitsPerComponentStored().
    long bytesPerComponent() const;
    // 1 for bits <= 8, 2 for <= 16, 4 for <= 32, 8 for <= 64, 0 above.
    static long bytesPerComponent(long bits);
    // align(width * B * channels, alignment): the row size of a packed frame.
    // The geometry is validated first (std::runtime_error for a bad frame).
    long packedLineSize(long alignment) const;
    // value rounded up to a multiple of alignment; see Zov::align.
    static long align(long value, long alignment);

    // --- shared operations ----------------------------------------------------
    // Sample width is B from the stored bits throughout. Several planes of
    // one component each with Rgb (exactly 3 planes) or Rgba (exactly 4)
    // land in reverse order, so R, G, B planes pack as B, G, R; every other
    // layout packs component k of plane i into slot i * componentsPerPixel()
    // + k of each pixel of channels() samples.

    // The whole frame, pixels interleaved, rows dstLineSize bytes apart.
    // One plane is read straight into dst.
    void packedImage(void* dst, long dstLineSize);
    // The inverse, for a device open for writing.
    void setPackedImage(const void* src, long srcLineSize);
    // One block of height() rows per channel, block k at dst + k * height()
    // * dstLineSize, each row width() samples.
    void planarImage(void* dst, long dstLineSize);
    // As packedImage, each sample a 32-bit float (dstLineSize in bytes). A
    // Float frame of 32-bit samples is copied unchanged; unsigned samples
    // of 8, 16 or 32 bits are converted to the nearest float.
    void packedImageToFloat(float* dst, long dstLineSize);
    // The rectangle of a one-plane frame, rows dstLineSize bytes apart,
    // samples as stored. The rectangle must be non-empty and inside the
    // frame (std::invalid_argument otherwise).
    void packedImageRect(void* dst, long dstLineSize, const Rectangle& rect);
    // The same as 32-bit floats.
    void packedImageRectToFloat(float* dst, long dstLineSize, const Rectangle& rect);

    // Downsampled reads: the frame seen at dstWidth x dstHeight pixels
    // (nearest neighbour, no averaging), of which the rectangle [x, x + w) x
    // [y, y + h) is read. Output pixel (j, i) is source pixel
    //   (width() * (x + j) / dstWidth + (width() / dstWidth) / 2,
    //    height() * (y + i) / dstHeight + (height() / dstHeight) / 2)
    // and lands at dst + i * dstLineSize + j * P, P the bytes of one pixel
    // of one plane. std::invalid_argument "...: wrong dst size" unless
    // 1 <= dstWidth <= width(), 1 <= dstHeight <= height(), x, y, w, h >= 0,
    // x + w <= dstWidth and y + h <= dstHeight; "...: line size too small"
    // when a row does not fit. Rows are taken from the plane in memory (on
    // worker threads when the read is large; 9..15 used bits in 16 masked to
    // their significant bits), else strip by strip, tile by tile, or from the
    // whole plane read once. The abort flag is tested before each row.

    // The current plane only.
    void readCurrentDownsampledRect(long dstWidth, long dstHeight, long x, long y, long w, long h,
                                    void* dst, long dstLineSize);
    // Every plane, interleaved as packedImage does.
    void packedDownsampledRect(long dstWidth, long dstHeight, long x, long y, long w, long h,
                               void* dst, long dstLineSize);
    // One block per channel, block k at dst + k * height() * dstLineSize:
    // blocks are a whole frame's rows apart, whatever h is.
    void planarDownsampledRect(long dstWidth, long dstHeight, long x, long y, long w, long h,
                               void* dst, long dstLineSize);

    // Pixel lists: the samples at a caller's points, in the caller's order
    // (duplicates allowed). Points are visited sorted by row, then column, so
    // that a striped or tiled device reads each strip or tile once. A point
    // outside the frame raises std::invalid_argument before anything is read;
    // so does a dstSize too small for every sample asked for ("...: size too
    // small"). The abort flag is tested at every point.

    // The current plane: point k's P bytes at dst + k * P.
    void readCurrentPixels(const std::vector<Coordinates>& points, void* dst, long dstSize);
    // Every plane: point k's channels() samples at dst + k * channels() * B,
    // in the slots packedImage uses.
    void packedPixels(const std::vector<Coordinates>& points, void* dst, long dstSize);
    // One block of points.size() samples per channel, without gaps.
    void planarPixels(const std::vector<Coordinates>& points, void* dst, long dstSize);

protected:
    // The gate that every call of this device enters (see the class
    // comment): the one its file's devices share, or one of its own; null
    // (the default) checks nothing. Set by the constructor of a subclass.
    void setCallGate(CallGate* gate) { m_calls = gate; }
    CallGate* callGate() const { return m_calls; }

private:
    // The mode, the abort flag and the three named properties are read and
    // written without entering the gate (the abort flag by worker threads,
    // the rest on every frame read, where a gate would cost more than they
    // do): atomic, relaxed, so using them beside a call is defined.
    std::atomic<int> m_mode{0};                    // OpenMode bits, 0 while closed
    std::atomic<const bool*> m_abortFlag{nullptr}; // caller's abort flag, null when none
    CallGate* m_calls = nullptr;                   // the gate of this device's calls; not owned
    // The three properties every device has, at key - 1 (set up per frame
    // device, so without a node allocation each); keys a caller invents are
    // kept in m_otherProperties, behind the gate.
    std::atomic<int> m_properties[3] = {{0}, {-1}, {0}};
    std::map<Property, int> m_otherProperties; // integer properties of other keys
};

constexpr IoImageDataDevice::OpenMode operator|(IoImageDataDevice::OpenMode a,
                                                IoImageDataDevice::OpenMode b) noexcept
{
    return IoImageDataDevice::OpenMode(int(a) | int(b));
}
constexpr IoImageDataDevice::OpenMode operator&(IoImageDataDevice::OpenMode a,
                                                IoImageDataDevice::OpenMode b) noexcept
{
    return IoImageDataDevice::OpenMode(int(a) & int(b));
}

} // namespace Zov
