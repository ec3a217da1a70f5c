// The frame-device base: the order of a transfer's checks and each format's
// messages, the selection rules, and the rule for a block that does not
// decode.

#include "io/FrameDevice_p.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using Zov::FrameDevice;
using Zov::IoImageDataDevice;
using Zov::Rectangle;

namespace {

// Two formats of the test's own: one like a chunked frame (one plane, no
// tiles, rectangles), one like a decoded frame (planes, tiles, no rectangles).
const FrameDevice::Format kChunked = {"Chunked::Frame", "not readible", false, false, true};
// The reason text differs from kChunked's by one letter, so an expected message also shows whose
// text the base used: "not radible" can only come from this format.
const FrameDevice::Format kDecoded = {"Decoded::Frame", "not radible", true, true, false};

// A frame whose layout is set by the test and whose rows only record what
// reached them.
class TestFrame : public FrameDevice
{
public:
    // The two layouts are set independently: a tileWidth of 0 makes the frame not tiled, and a
    // rowsPerStrip of 0 makes it not striped. The tests pass zeros for the layout they don't want.
    TestFrame(const Format& format, long rowsPerStrip, long tileWidth, long tileHeight)
        : FrameDevice(format, Shape{300, 200, 8, 8, 1, 3, 1, Default, Unsigned}),
          m_rowsPerStrip(rowsPerStrip), m_tileWidth(tileWidth), m_tileHeight(tileHeight)
    {
    }
    // Either pointer may be null when the caller wants only part of the answer. A frame without
    // tiles returns false and leaves both targets untouched.
    bool isTiled(long* tileWidth, long* tileHeight) const override
    {
        // The width alone decides; a tile height given with a zero width is ignored.
        if (m_tileWidth == 0)
            return false;
        if (tileWidth)
            *tileWidth = m_tileWidth;
        if (tileHeight)
            *tileHeight = m_tileHeight;
        return true;
    }
    // Unlike isTiled, this stores its value even when the answer is false, so a tiled frame hands
    // out 0 rows per strip.
    bool isStriped(long* rowsPerStrip) const override
    {
        if (rowsPerStrip)
            *rowsPerStrip = m_rowsPerStrip;
        return m_rowsPerStrip != 0;
    }

    // Public so that outcome() can clear it before a call and read it afterwards. It stays empty
    // when a check stops the call before the rows.
    std::string reached; // the last transfer the rows saw

private:
    // Buffer, line size and rectangle are ignored, which lets the tests pass a four-byte array to
    // a 300 x 200 frame.
    void readRows(Unit unit, char*, long, const Rectangle*) override { reached = "read " + name(unit); }
    void writeRows(Unit unit, const char*, long, const Rectangle*) override { reached = "write " + name(unit); }
    static std::string name(Unit unit)
    {
        const char* names[] = {"plane", "strip", "tile", "rectangle"};
        // The unit's value is the index, so the names must keep the enumerators' order and a new
        // unit needs its name here.
        return names[int(unit)];
    }

    long m_rowsPerStrip;
    long m_tileWidth;
    long m_tileHeight;
};

// What a call did: the transfer its rows saw, or its error's message.
std::string outcome(TestFrame& frame, const std::function<void(TestFrame&)>& call)
{
    // Without this, a call that returned without reaching the rows would report the transfer of
    // the call before it.
    frame.reached.clear();
    try {
        call(frame);
    } catch (const std::logic_error& e) {
        // Only logic errors become an outcome. Anything else, such as a runtime_error, leaves this
        // function and fails the test.
        return e.what();
    }
    return frame.reached;
}

} // namespace

// A row that breaks two rules at once shows which check comes first. Reading a tile from a closed
// kChunked frame breaks both the offer and the mode, and "Illegal call" proves the offer is tested
// first; kDecoded offers tiles, so the same call gets the mode's message instead.
TEST(FrameDevice, TransfersCheckWhatTheFormatOffersThenTheModeThenTheLayout)
{
    char bytes[4] = {};
    const Rectangle rect{0, 0, 1, 1};
    const auto readTile = [&](TestFrame& f) { f.readCurrentTile(bytes, 1); };
    const auto readStrip = [&](TestFrame& f) { f.readCurrentStrip(bytes, 1); };
    const auto writeStrip = [&](TestFrame& f) { f.writeCurrentStrip(bytes, 1); };
    const auto writeTile = [&](TestFrame& f) { f.writeCurrentTile(bytes, 1); };
    const auto readPlane = [&](TestFrame& f) { f.readCurrentPlane(bytes, 1); };
    const auto readRect = [&](TestFrame& f) { f.readCurrentPlaneRect(bytes, 1, rect); };
    const auto writeRect = [&](TestFrame& f) { f.writeCurrentPlaneRect(bytes, 1, rect); };
    const struct
    {
        const char* name;
        const FrameDevice::Format& format;
        bool tiled; // 64 x 32 tiles, else strips of 16 rows
        // 0 leaves the frame closed; other values go to open().
        int mode;
        std::function<void(TestFrame&)> call;
        // Either what the rows recorded, such as "read strip", or the text of the error raised;
        // outcome() returns both in the same form.
        std::string expected;
    } rows[] = {
        {"tiles not offered: before the mode", kChunked, false, 0, readTile, "Illegal call"},
        {"strip of a closed frame", kChunked, false, 0, readStrip, "Chunked::Frame::readCurrentStrip: not readible"},
        {"rectangle write on a reader", kChunked, false, IoImageDataDevice::Read, writeRect,
         "Chunked::Frame::writeCurrentPlane: not writable"},
        {"rectangle read", kChunked, false, IoImageDataDevice::Read, readRect, "read rectangle"},
        {"plane read on a writer", kChunked, false, IoImageDataDevice::Write, readPlane,
         "Chunked::Frame::readCurrentPlane: not readible"},
        {"tiles offered: the mode first", kDecoded, false, 0, readTile, "Decoded::Frame::readCurrentTile: not radible"},
        {"tile of a striped frame", kDecoded, false, IoImageDataDevice::Read, readTile, "Illegal call"},
        {"strip of a tiled frame", kDecoded, true, IoImageDataDevice::Write, writeStrip, "Illegal call"},
        {"tile write", kDecoded, true, IoImageDataDevice::Write, writeTile, "write tile"},
        {"strip read", kDecoded, false, IoImageDataDevice::Read, readStrip, "read strip"},
        {"rectangles not offered: before the mode", kDecoded, false, 0, readRect,
         "Decoded::Frame::readCurrentPlane: not implemented"},
        {"rectangle write not offered", kDecoded, false, IoImageDataDevice::Write, writeRect,
         "Decoded::Frame::writeCurrentPlane: not implemented"},
    };
    for (const auto& row : rows) {
        // Exactly one layout is non-zero: a tiled row gives (0, 64, 32), a striped one (16, 0, 0).
        // The frame is new for each row, so no mode carries over.
        TestFrame frame(row.format, row.tiled ? 0 : 16, row.tiled ? 64 : 0, row.tiled ? 32 : 0);
        if (row.mode != 0)
            frame.open(IoImageDataDevice::OpenMode(row.mode));
        EXPECT_EQ(outcome(frame, row.call), row.expected) << row.name;
    }
}

// Row 37 in strips of 16 selects 32, the start of its strip, and the point (300, 130) in 256 x 128
// tiles selects (256, 128). One-row strips return -5 as given, so no clamp to the image takes
// place. Where the format has no planes, selecting plane 3 is ignored without an error and the
// current plane stays 0.
TEST(FrameDevice, SelectionSnapsToTheGridAndPlanesFollowTheFormat)
{
    const struct
    {
        const char* name;
        const FrameDevice::Format& format;
        long rowsPerStrip, tileWidth, tileHeight;
        // Selecting and reading are separate calls so that a row can test the getter alone: "strip
        // of a tiled frame" selects nothing, and its error comes from currentStrip().
        std::function<void(TestFrame&)> select;
        std::function<long(TestFrame&)> read;
        std::string expected;
    } rows[] = {
        {"strip of 16 rows", kDecoded, 16, 0, 0, [](TestFrame& f) { f.setCurrentStrip(37); },
         [](TestFrame& f) { return f.currentStrip(); }, "32"},
        {"one-row strips keep any row", kChunked, 1, 0, 0, [](TestFrame& f) { f.setCurrentStrip(-5); },
         [](TestFrame& f) { return f.currentStrip(); }, "-5"},
        {"tile column", kDecoded, 0, 256, 128, [](TestFrame& f) { f.setCurrentTile(300, 130); },
         [](TestFrame& f) { return f.currentTileX(); }, "256"},
        {"tile row", kDecoded, 0, 256, 128, [](TestFrame& f) { f.setCurrentTile(300, 130); },
         [](TestFrame& f) { return f.currentTileY(); }, "128"},
        {"tile of a striped frame", kDecoded, 16, 0, 0, [](TestFrame& f) { f.setCurrentTile(0, 0); },
         [](TestFrame& f) { return f.currentTileX(); }, "Illegal call"},
        {"strip of a tiled frame", kDecoded, 0, 64, 32, [](TestFrame&) {},
         [](TestFrame& f) { return f.currentStrip(); }, "Illegal call"},
        {"planes selected", kDecoded, 16, 0, 0, [](TestFrame& f) { f.setCurrentPlane(3); },
         [](TestFrame& f) { return f.currentPlane(); }, "3"},
        {"planes not selectable", kChunked, 1, 0, 0, [](TestFrame& f) { f.setCurrentPlane(3); },
         [](TestFrame& f) { return f.currentPlane(); }, "0"},
    };
    for (const auto& row : rows) {
        // The frame is never opened, so these rows also show that selection works without an open
        // mode.
        TestFrame frame(row.format, row.rowsPerStrip, row.tileWidth, row.tileHeight);
        std::string got;
        try {
            row.select(frame);
            // The number becomes text so that a position and an error message can share the one
            // expected column.
            got = std::to_string(row.read(frame));
        } catch (const std::logic_error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, row.expected) << row.name;
    }
}

namespace {

// The fill, the pixel and zero must stay three different values, or the picture in BlockOutcome
// could not tell untouched, decoded and zeroed bytes apart.
constexpr char kFill = char(0xA5);   // the caller's bytes before the read
constexpr char kPixel = char(0x11);  // what the decode writes

struct BlockOutcome
{
    std::string error;  // the message raised, "" when none
    std::string reason; // the reason nested in it
    std::string bytes;  // the caller's buffer afterwards, '.' for kFill, '1' for kPixel, '0' for zero
};

// Three rows of 4 bytes, 6 bytes apart (or 4: back to back), read through
// the base's rule by a decode that writes every row and then does `ending`.
BlockOutcome readBlockOf(bool strict, size_t lineSize, const std::function<void()>& ending)
{
    // The buffer includes the gap after the last row: 18 bytes for a line size of 6, 12 for 4. A
    // write into any gap therefore shows up as a changed '.'.
    std::string buffer(lineSize * 3, kFill);
    const FrameDevice::BlockRows rows{&buffer[0], lineSize, 4, 3};
    BlockOutcome out;
    try {
        FrameDevice::readBlock(strict, rows, [&] {
            // All rows are written before the ending runs, so a zero found afterwards was put
            // there by readBlock and not left by an incomplete decode.
            for (size_t r = 0; r < rows.rows; ++r)
                std::fill_n(rows.dst + r * lineSize, rows.rowBytes, kPixel);
            ending();
        });
    } catch (const std::runtime_error& e) {
        // Reached by a strict block failure and by errors of another kind; a lenient block failure
        // never arrives here, which leaves error empty.
        out.error = e.what();
        try {
            // This does nothing when the error carries no nested one, so reason stays empty for a
            // plain runtime_error.
            std::rethrow_if_nested(e);
        } catch (const std::exception& nested) {
            out.reason = nested.what();
        }
    }
    // Any byte that is none of the three known values prints as '?' and so matches no expected
    // picture.
    for (char c : buffer)
        out.bytes += c == kFill ? '.' : c == kPixel ? '1' : c == 0 ? '0' : '?';
    return out;
}

} // namespace

// The delivered count covers the block's own bytes and skips the gaps. With rows of 4 bytes, 5
// delivered means the whole first row and one byte of the second: "1111..1000..0000..". The same 5
// with rows back to back gives "111110000000".
TEST(FrameDevice, AFailedBlockRaisesWhenStrictAndZeroesWhatItDidNotDeliverOtherwise)
{
    const auto fails = [](size_t delivered) {
        // The count is captured by value because the ending runs after the outer lambda has
        // returned and its parameter is gone.
        return [delivered] { FrameDevice::FailedBlock::raise("decode failed", "the reason", delivered); };
    };
    const auto decodes = [] {};
    // The same base type that the helper catches, but not raised as a FailedBlock: even a lenient
    // read must let it through and zero nothing.
    const auto breaksOtherwise = [] { throw std::runtime_error("not a block failure"); };
    const struct
    {
        const char* name;
        bool strict;
        size_t lineSize;
        std::function<void()> ending;
        BlockOutcome expected;
    } rows[] = {
        {"decoded", false, 6, decodes, {"", "", "1111..1111..1111.."}},
        {"lenient: the block's rows zero, the gaps left", false, 6, fails(0), {"", "", "0000..0000..0000.."}},
        {"lenient: what was delivered stays", false, 6, fails(5), {"", "", "1111..1000..0000.."}},
        {"lenient, rows back to back", false, 4, fails(5), {"", "", "111110000000"}},
        {"lenient, all delivered", false, 4, fails(12), {"", "", "111111111111"}},
        {"strict: raised with its reason, nothing zeroed", true, 6, fails(0),
         {"decode failed", "the reason", "1111..1111..1111.."}},
        {"another error passes a lenient read", false, 6, breaksOtherwise,
         {"not a block failure", "", "1111..1111..1111.."}},
    };
    for (const auto& row : rows) {
        const BlockOutcome got = readBlockOf(row.strict, row.lineSize, row.ending);
        EXPECT_EQ(got.error, row.expected.error) << row.name;
        EXPECT_EQ(got.reason, row.expected.reason) << row.name;
        EXPECT_EQ(got.bytes, row.expected.bytes) << row.name;
    }
}
