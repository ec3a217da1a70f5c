#pragma once

// Zov::TifFileDevice::ImageData: the frame device of a TIFF file.

#include "io/FrameDevice_p.h"
#include "tif/TifFileDevice.h"

#include <cstdint>
#include <memory>

namespace Zov {

// One sequence index of an open TIFF file. Keeps no pixels and no geometry:
// every geometry question and every read or write goes to the file device's
// format object, which it does not own. Closing or destroying the file device
// deletes the format; from then on every such call raises std::logic_error
// "device is not open", whatever order the caller destroys things in.
//
// The FrameDevice base keeps the selected plane, strip and tile (snapped to
// the strip and tile grid) and checks every transfer; rectangles are not
// offered ("...: not implemented"). Before every read the format's strict
// flag is set from this device's Strict property, so the last read decides
// it for every frame device of the file.
class TifFileDevice::ImageData : public FrameDevice
{
public:
    // calls: the gate of the file device's calls, shared by its frames.
    ImageData(std::weak_ptr<BaseFormat> format, unsigned sequenceIndex, std::shared_ptr<CallGate> calls = nullptr);
    ~ImageData() override;

    // --- IoImageDataDevice, in slot order -------------------------------------
    // Opening for reading refuses (std::runtime_error) a frame whose geometry
    // asks for more than its file could hold (the format's
    // requireFrameInFile): callers size memory by the geometry once the
    // frame is open.
    bool open(OpenMode mode) override;
    // The format's, with the same arguments.
    bool isTiled(long* tileWidth, long* tileHeight) const override;
    bool isStriped(long* rowsPerStrip) const override;

    // The format's geometry; plane rows are not padded (alignment 1).
    Shape shape() const override;

private:
    void readRows(Unit unit, char* dst, long lineSize, const Rectangle* rect) override;
    void writeRows(Unit unit, const char* src, long lineSize, const Rectangle* rect) override;
    // The position as the format's unsigned 32-bit arguments; std::out_of_range
    // for a position no TIFF can have.
    static unsigned position(int64_t value);

    // The file device's format object, reached only while it lives.
    class FormatLink
    {
    public:
        explicit FormatLink(std::weak_ptr<BaseFormat> format) : m_format(std::move(format)) {}
        // std::logic_error "device is not open" once the file device closed.
        BaseFormat* operator->() const;

    private:
        std::weak_ptr<BaseFormat> m_format;
    };

    FormatLink m_format;               // the file device's format object; not owned
    int64_t m_sequenceIndex;           // the sequence this device reads and writes
    std::shared_ptr<CallGate> m_calls; // the file device's call gate, kept while this frame lives
};

} // namespace Zov
