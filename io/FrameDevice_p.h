#pragma once

// Zov::FrameDevice: the base of every format's frame device. Private to the
// library.

#include "io/IoImageDataDevice.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace Zov {

// What every format's frame device shares above its rows: the geometry
// answers, the selected plane, strip and tile, the open-mode and layout
// checks in front of every transfer, the answers of the calls a format does
// not offer, and the rule for a block that does not decode. A format derives
// from it and supplies its rows (readRows, writeRows), its layout (isTiled,
// isStriped) and whatever else is its own (opening, a mapped plane).
//
// The messages name the format's own class: each format hands in its row
// (Format), so a format keeps the texts and order of checks its callers know.
class FrameDevice : public IoImageDataDevice
{
public:
    // The geometry answers, as the format reports them (unchecked: they come
    // from files; FrameGeometry::validate checks them before sizes are cut).
    struct Shape
    {
        long width = 0;                          // pixels per row
        long height = 0;                         // rows
        long bitsUsed = 0;                       // significant bits per component
        long bitsStored = 0;                     // bits per component in memory; fixes B
        long componentsPerPixel = 1;             // interleaved components of a pixel of one plane
        long planes = 1;                         // planes of the frame
        long lineAlignment = 1;                  // byte alignment of plane rows
        Interpretation interpretation = Default; // where planes land when packed
        DataFormat dataFormat = Unsigned;        // unsigned integer or float samples
    };

    // One format's row: the class its messages name and the transfers it
    // offers. Rows live as long as the program (static storage).
    struct Format
    {
        const char* name;        // "Qv5FileDevice::ImageData": begins the format's messages
        const char* notReadable; // its spelling of "not readable" ("not readible", "not radible")
        bool planesSelectable;   // setCurrentPlane selects; else ignored and the current plane is 0
        bool tiles;              // frames may be tiled; else every tile transfer is "Illegal call"
        bool rectangles;         // rectangle transfers; else "<name>::readCurrentPlane: not implemented"
    };

    // The caller's rows one block of a read fills.
    struct BlockRows
    {
        char* dst;       // the block's first row
        size_t lineSize; // bytes from one row to the next
        size_t rowBytes; // bytes of each row the block fills
        size_t rows;     // rows of the block
    };

    // What a format raises for a block of a read it could not decode: the
    // message its strict reads are known by, the reason nested (raise), and
    // how many bytes of the block, its rows taken in order, it delivered
    // before the failure (0: none of them).
    class FailedBlock : public std::runtime_error
    {
    public:
        explicit FailedBlock(const char* message, size_t delivered = 0)
            : std::runtime_error(message), m_delivered(delivered)
        {
        }
        size_t delivered() const { return m_delivered; }
        // Raises the failure, with the reason nested when there is one.
        [[noreturn]] static void raise(const char* message, const std::string& reason, size_t delivered = 0);

    private:
        size_t m_delivered; // bytes of the block delivered before the failure
    };

    // A closed frame at plane 0, strip 0 and tile (0, 0), with the format's
    // row and its geometry (a format whose geometry lives elsewhere passes
    // none and answers shape()).
    FrameDevice(const Format& format, const Shape& shape);
    explicit FrameDevice(const Format& format);

    // --- the slots answered here, in slot order --------------------------------
    // Null: the plane is not in memory. A format that maps it overrides this.
    const void* memoryMappedPlane() const override { return nullptr; }
    // The geometry, from shape().
    Interpretation interpretation() const override { return shape().interpretation; }
    DataFormat dataFormat() const override { return shape().dataFormat; }
    long width() const override { return shape().width; }
    long height() const override { return shape().height; }
    long bitsPerComponentUsed() const override { return shape().bitsUsed; }
    long bitsPerComponentStored() const override { return shape().bitsStored; }
    long componentsPerPixel() const override { return shape().componentsPerPixel; }
    long lineAlignment() const override { return shape().lineAlignment; }
    long planes() const override { return shape().planes; }
    // The selected plane; no range check (the format's transfers check it).
    long currentPlane() const override;
    void setCurrentPlane(long plane) override;
    // The tile and strip positions: "Illegal call" unless isTiled (isStriped)
    // says the frame has tiles (strips). A selection snaps to the grid, with
    // truncating division and no range check.
    long currentTileX() const override;
    long currentTileY() const override;
    void setCurrentTile(long x, long y) override;
    long currentStrip() const override;
    void setCurrentStrip(long row) override;
    // Each transfer checks, in this order, and raises std::logic_error: a
    // transfer the format does not offer (its row); the open mode
    // ("<name>::<operation>: not radible" / "...: not writable", a rectangle
    // named as its plane operation); for strips and tiles, that the frame has
    // them ("Illegal call"). Then the format's rows.
    void readCurrentPlane(void* dst, long dstLineSize) override;
    void readCurrentTile(void* dst, long dstLineSize) override;
    void readCurrentStrip(void* dst, long dstLineSize) override;
    void writeCurrentPlane(const void* src, long srcLineSize) override;
    void writeCurrentTile(const void* src, long srcLineSize) override;
    void writeCurrentStrip(const void* src, long srcLineSize) override;
    void readCurrentPlaneRect(void* dst, long dstLineSize, const Rectangle& rect) override;
    void writeCurrentPlaneRect(const void* src, long srcLineSize, const Rectangle& rect) override;

    // The geometry answers in one: the shape the frame was made with, unless
    // the format's geometry lives elsewhere (then it answers this).
    virtual Shape shape() const;

    // The rule for a block of a read, in one place: runs decode(), which
    // brings one block of rows into `rows`. A block the format reports
    // failed (FailedBlock) raises that failure when strict; otherwise the
    // bytes it did not deliver are zero-filled, the same on every read, and
    // the read goes on with the next block. Every other exception passes.
    // On success this costs nothing but the call.
    template <typename Decode>
    static void readBlock(bool strict, const BlockRows& rows, Decode&& decode)
    {
        try {
            decode();
        } catch (const FailedBlock& failure) {
            if (strict)
                throw;
            zeroUndelivered(rows, failure.delivered());
        }
    }

protected:
    // What a transfer moves: the current plane whole, the selected strip or
    // tile of it, or a rectangle of it.
    enum class Unit { Plane, Strip, Tile, Rectangle };
    // The format's rows, after the checks; rect is set for a Rectangle only.
    virtual void readRows(Unit unit, char* dst, long lineSize, const Rectangle* rect) = 0;
    virtual void writeRows(Unit unit, const char* src, long lineSize, const Rectangle* rect) = 0;

    // The geometry the frame was made with, for a format whose geometry is
    // fixed when the frame is made.
    const Shape& madeShape() const { return m_shape; }
    // The selection as stored, for the format's transfers.
    int64_t selectedPlane() const { return m_plane; }
    int64_t stripRow() const { return m_stripRow; }
    int64_t tileX() const { return m_tileX; }
    int64_t tileY() const { return m_tileY; }

private:
    // The checks of a transfer (see the slots); operation names it in messages.
    void checkTransfer(Unit unit, bool write, const char* operation) const;
    [[noreturn]] void refuse(const char* operation, const char* what) const;
    // Zero-fills the bytes of the block's rows after the first `delivered`.
    static void zeroUndelivered(const BlockRows& rows, size_t delivered);

    const Format& m_format; // the format's row; static storage
    Shape m_shape;          // the geometry the frame was made with
    int64_t m_plane = 0;    // plane selected by setCurrentPlane
    int64_t m_stripRow = 0; // first row of the selected strip
    int64_t m_tileX = 0;    // left column of the selected tile
    int64_t m_tileY = 0;    // top row of the selected tile
};

} // namespace Zov
