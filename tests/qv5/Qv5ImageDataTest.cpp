// the Qv5 frame device, tested directly over containers built
// from frame chunks laid out byte by byte.

#include "qv5/Qv5ImageData.h"

#include "io/Exception.h"
#include "io/IoFileDevice.h"
#include "io/IoMemoryBuffer.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5Fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using namespace Qv5Test;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Zov::IoImageFileDevice;
using Zov::Rectangle;
using Container = Zov::Qv5FileDevice::ChunkedDevice;
using Frame = Zov::Qv5FileDevice::ImageData;

constexpr auto kBoth = IoImageFileDevice::OpenOptions(3);
// The name links the chunk that fileWithFrame writes with the frame that makeFrame looks up, so
// both take it as their default. The absent-chunk test passes a different name on purpose, to get
// a lookup that misses.
const std::string kFrameName = "ImageDataSeq|0!";

// Fields stand in the order in which makeFrame hands them to the Frame constructor, and tests fill
// them by position: Geo{7, 5, 16, 16, 3} is 7 by 5 pixels, 16 of 16 stored bits used, three
// components.
struct Geo
{
    long width;
    long height;
    long used;
    long stored;
    long components;

    // The stored bits are rounded up to a component of 1, 2, 4 or 8 bytes, so 12 stored bits take
    // 2 bytes. Offsets and row sizes are built on this value and not on the raw bit count.
    long bytesPerComponent() const { return stored <= 8 ? 1 : stored <= 16 ? 2 : stored <= 32 ? 4 : 8; }
    long pixelBytes() const { return bytesPerComponent() * components; }
    // Rows are padded up to a multiple of 4 bytes: 7 pixels of 6 bytes are 42 bytes, and (42 + 3)
    // / 4 * 4 gives 44. When the row is already a multiple of 4, nothing is added.
    long line() const { return (width * pixelBytes() + 3) / 4 * 4; }
    // Pad bytes count as part of the plane, so 5 rows of 44 bytes give 220. The payload builders
    // and the stored chunks use this same size.
    size_t planeBytes() const { return size_t(line() * height); }
};

// A deterministic pattern over the whole plane, pad bytes included, so a
// copy that takes a byte from the wrong place shows.
Bytes pattern(const Geo& g, unsigned seed = 1)
{
    Bytes b(g.planeBytes());
    // Unsigned arithmetic wraps, which keeps the sequence the same on each run. The multiplier
    // spreads neighbouring seeds apart, so that planes made with seeds 7 and 8 can be told from
    // each other.
    uint32_t s = seed * 2654435761u + 12345;
    for (auto& c : b) {
        s = s * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after a short period, so the byte is taken
        // from bits 16 to 23. A plain low byte would repeat every 256 steps and could hide a copy
        // from a wrong row.
        c = uint8_t(s >> 16);
    }
    return b;
}

// Puts 8 zero bytes before the raw plane. The device expects this prefix in each frame chunk, so
// the data length of an uncompressed frame is 8 plus planeBytes().
Bytes uncompressedPayload(const Bytes& plane)
{
    Bytes p(8, 0);
    p.insert(p.end(), plane.begin(), plane.end());
    return p;
}

// The same 8 byte prefix, followed by a zlib stream. Read tests may leave the level at 6 although
// makeFrame defaults to 0, because a zlib stream inflates without knowing its level. Tests that
// compare stored bytes must pass the frame's own level.
Bytes compressedPayload(const Bytes& plane, int level = 6)
{
    Bytes p(8, 0);
    const Bytes z = deflateBytes(plane, level);
    p.insert(p.end(), z.begin(), z.end());
    return p;
}

Bytes fileWithFrame(const Bytes& payload, const std::string& name = kFrameName)
{
    FileBuilder f;
    f.signature();
    // The chunk is written before the map because the map entry needs the position it landed on.
    // The length in the entry counts the payload, prefix included.
    const size_t at = f.chunk(name, payload);
    f.map({{name, int64_t(at), int64_t(payload.size())}});
    return f.bytes;
}

enum class Where { File, Memory };

// An open container over a file image, in a file or in memory.
struct Opened
{
    // Members are destroyed in reverse order, so the container declared below lets go of its file
    // before the directory holding that file is destroyed. Keep this member first.
    TempDir dir;
    // Borrowed pointer: the container owns the buffer, and the pointer stays null when the image
    // is kept in a file.
    Zov::IoMemoryBuffer* buffer = nullptr;
    std::unique_ptr<Container> container;

    // An empty image opened with a write mode gives a new container, which is how the write tests
    // start. Tests declare this object before the frame, so the frame is destroyed first while its
    // container still exists.
    Opened(const Bytes& image, Where where, IoDevice::OpenMode mode = IoDevice::Read)
    {
        if (where == Where::File) {
            const std::string path = dir.file("frame.qv5");
            writeFile(path, image);
            container = std::make_unique<Container>(std::make_unique<Container::Impl>(std::make_unique<Zov::IoFileDevice>(path)));
        } else {
            auto owned = std::make_unique<Zov::IoMemoryBuffer>(image.size(), image.data());
            // The raw pointer has to be taken before the move on the next line, which leaves the
            // local owner null.
            buffer = owned.get();
            container = std::make_unique<Container>(std::move(owned));
        }
        int code = 0;
        // A constructor cannot use the fatal ASSERT macros, since they return from the function
        // with an expression. The failure is therefore recorded with its code and the test goes
        // on.
        if (!container->open(mode, kBoth, &code))
            ADD_FAILURE() << "container did not open: " << code;
    }
};

// The frame works on the container passed by reference and may still store into it from its
// destructor, so the container must outlive the returned pointer. The frame comes back closed, and
// its level matters when a compressed plane is stored.
std::unique_ptr<Frame> makeFrame(Container& c, const Geo& g, Frame::Compression compression, int level = 0,
                                 const std::string& name = kFrameName)
{
    return std::make_unique<Frame>(c, name, g.width, g.height, g.used, g.stored, g.components,
                                   IoImageDataDevice::Default, IoImageDataDevice::Unsigned, compression, level);
}

// What a read of a rectangle must leave in a caller buffer pre-filled with
// 0xEE, computed from the format's rules rather than from the device.
Bytes expectedRect(const Geo& g, const Bytes& plane, const Rectangle& r, long line, size_t callerSize,
                   bool masked = false)
{
    Bytes out(callerSize, 0xEE);
    const long L = g.line();
    // These defaults describe the whole plane: all rows from offset 0 and at most one full row of
    // bytes, pad included. A caller line of 0 makes bytes 0, so nothing is copied.
    long first = 0, end = g.height, offset = 0, bytes = std::min(line, L);
    // An empty or negative area: a zero side, or sides of opposite signs.
    const bool whole = r.x < 0 || r.y < 0 || r.width == 0 || r.height == 0 || (r.width < 0) != (r.height < 0);
    if (!whole) {
        first = r.y;
        // The height is compared with the rows left instead of being added to y, so a height of
        // INT64_MAX cannot overflow. With 4 rows and y 1, INT64_MAX is at least 3 and end becomes
        // 4. A start at or below the bottom, or a negative height, gives end equal to first and no
        // rows.
        end = r.y >= g.height || r.height <= 0 ? r.y : r.height >= g.height - r.y ? g.height : r.y + r.height;
        offset = r.x * g.pixelBytes();
        // A rectangle that reaches the right edge also takes the pad bytes. With 5 pixels of 3
        // bytes, L is 16; x 2 starts at byte 6 and gives 16 - 6 = 10 bytes, not the 9 of its three
        // pixels. One that ends earlier gives just its pixels: width 1 is 3 bytes.
        bytes = r.width >= g.width - r.x ? std::min(line, L - offset) : std::min(line, r.width * g.pixelBytes());
    }
    // The first row read lands at the start of the caller's buffer whatever its y is, and rows
    // then follow at the caller's line. Bytes not reached keep 0xEE, so comparing whole buffers
    // also shows a write beyond the row.
    for (long y = first; y < end; ++y)
        for (long i = 0; i < bytes; ++i)
            out[size_t((y - first) * line + i)] = plane[size_t(y * L + offset + i)];
    // Clears the top four bits of each whole 16-bit word, whose high byte comes second. The test i
    // + 1 < bytes leaves a single byte at the end of an odd row as it is. This fits 12 used bits,
    // so callers ask for it with that depth.
    if (masked)
        for (long y = first; y < end; ++y)
            for (long i = 0; i + 1 < bytes; i += 2)
                out[size_t((y - first) * line + i + 1)] &= 0x0F;
    return out;
}

// The access paths, with their names for messages.
struct Path
{
    const char* name;
    Frame::Compression compression;
    Where where;
    bool map;
};

// The large-frame test picks entries 1 and 4 by index, so new paths belong at the end or those
// indices have to move with them.
const Path kPaths[] = {
    {"uncompressed, file", Frame::None, Where::File, false},
    {"uncompressed, file mapped", Frame::None, Where::File, true},
    {"uncompressed, memory image", Frame::None, Where::Memory, false},
    {"uncompressed, memory image mapped", Frame::None, Where::Memory, true},
    {"compressed, file", Frame::Lossless, Where::File, false},
    {"compressed, file mapped", Frame::Lossless, Where::File, true},
    {"compressed, memory image", Frame::Lossless, Where::Memory, false},
    {"compressed, memory image mapped", Frame::Lossless, Where::Memory, true},
};

Bytes payloadFor(const Path& path, const Bytes& plane)
{
    return path.compression == Frame::None ? uncompressedPayload(plane) : compressedPayload(plane);
}

// Map is a request and not a promise: a compressed frame opened with it succeeds but does not
// report Mapped afterwards, since its plane is inflated into memory of its own.
IoImageDataDevice::OpenMode readMode(const Path& path)
{
    return path.map ? IoImageDataDevice::Read | IoImageDataDevice::Map : IoImageDataDevice::Read;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

TEST(Qv5FrameRead, EveryPathReadsTheSamePlane)
{
    const Geo g{7, 5, 16, 16, 3}; // L = 44 with 2 pad bytes a row
    const Bytes plane = pattern(g);
    for (const Path& path : kPaths) {
        Opened o(fileWithFrame(payloadFor(path, plane)), path.where);
        auto frame = makeFrame(*o.container, g, path.compression);
        ASSERT_TRUE(frame->open(readMode(path))) << path.name;
        const long L = g.line();
        // The four line sizes cover an exact row, a row with a gap of 5 untouched bytes after it,
        // a row cut to 3 bytes, and no copy at all.
        for (long line : {L, L + 5, 3L, 0L}) {
            const size_t size = size_t(std::max(line, 1L) * g.height);
            Bytes got(size, 0xEE);
            frame->readCurrentPlane(got.data(), line);
            EXPECT_EQ(got, expectedRect(g, plane, {0, 0, g.width, g.height}, line, size))
                << path.name << " line " << line;
        }
        // The plane pointer and the Mapped bit have to agree: both are set when an uncompressed
        // frame was asked to map, for a file and for a read-only memory image alike. In the other
        // cases the pointer is null although the frame is open.
        const bool mapped = path.compression == Frame::None && path.map;
        EXPECT_EQ(frame->memoryMappedPlane() != nullptr, mapped) << path.name;
        EXPECT_EQ((frame->openMode() & IoImageDataDevice::Mapped) != 0, mapped) << path.name;
        if (mapped) {
            EXPECT_EQ(std::memcmp(frame->memoryMappedPlane(), plane.data(), plane.size()), 0);
        }
        EXPECT_TRUE(frame->close());
    }
}

TEST(Qv5FrameRead, TwelveBitsUsedAreMaskedOnEveryPath)
{
    // A small frame and a larger one, each opened plainly (rows read
    // through the file) and into the caller's rows (rows read with the
    // chunk's header).
    const Geo geos[] = {{5, 3, 12, 16, 1}, {300, 250, 12, 16, 1}};
    for (const Geo& g : geos)
    for (const Path& path : kPaths)
    for (const bool intoPlane : {false, true}) {
        const std::string what = std::string(path.name) + ", width " + std::to_string(g.width)
                                 + (intoPlane ? ", openReadingPlane" : "");
        // With all bits set, an unmasked sample would come back as FF FF. A sample masked to 12
        // bits is 0x0FFF, which lies in memory as FF 0F, and the loops below look for that pair.
        const Bytes plane(g.planeBytes(), 0xFF);
        Opened o(fileWithFrame(payloadFor(path, plane)), path.where);
        auto frame = makeFrame(*o.container, g, path.compression);
        Bytes got(plane.size(), 0xEE);
        if (intoPlane) {
            // This call opens the frame and fills the caller's rows in one step. The frame stays
            // open for reading after it, as the strip and plane reads further down rely on.
            ASSERT_TRUE(frame->openReadingPlane(got.data(), g.line())) << what;
        } else {
            ASSERT_TRUE(frame->open(readMode(path))) << what;
            frame->readCurrentPlane(got.data(), g.line());
        }
        for (size_t i = 0; i < got.size(); i += 2) {
            ASSERT_EQ(got[i], 0xFF) << what << " " << i;
            ASSERT_EQ(got[i + 1], 0x0F) << what << " " << i;
        }
        // Row 2 exists in both geometries, being the last row of the 3-row frame. Strip reads are
        // checked apart from plane reads because they must apply the same mask.
        frame->setCurrentStrip(2);
        Bytes strip(size_t(g.line()), 0xEE);
        frame->readCurrentStrip(strip.data(), g.line());
        for (size_t i = 0; i < strip.size(); i += 2)
            ASSERT_EQ(strip[i + 1], 0x0F) << what;
        // An odd caller line: 11 bytes a row, of which 5 whole words are
        // masked. A plane in memory (compressed or mapped) leaves the last
        // byte alone; a read through the file brings it as stored, whichever
        // way the frame holds its chunk.
        const bool inMemory = path.compression != Frame::None || (frame->openMode() & IoImageDataDevice::Mapped);
        Bytes odd(size_t(11 * g.height), 0xEE);
        frame->readCurrentPlane(odd.data(), 11);
        for (long r = 0; r < g.height; ++r) {
            for (long i = 0; i < 10; ++i)
                ASSERT_EQ(odd[size_t(r * 11 + i)], i % 2 ? 0x0F : 0xFF) << what << " row " << r;
            // Byte 10 is a pad byte in the frame 5 pixels wide and the low byte of the sixth
            // sample in the one 300 wide. The plane is all 0xFF, so the same expected value serves
            // both.
            ASSERT_EQ(odd[size_t(r * 11 + 10)], inMemory ? 0xEE : 0xFF) << what << " row " << r;
        }
        frame->setCurrentStrip(1);
        Bytes oddStrip(11, 0xEE);
        frame->readCurrentStrip(oddStrip.data(), 11);
        EXPECT_EQ(oddStrip[10], inMemory ? 0xEE : 0xFF) << what;
    }
    // 16 and 8 significant bits are copied unchanged.
    for (long used : {16L, 8L}) {
        // Used and stored bits are equal here, so one loop covers 2-byte samples with L = 12 and
        // 1-byte samples with L = 8. An 0xFF that changes in either would mean a mask was applied
        // where none belongs.
        const Geo h{5, 3, used, used, 1};
        Bytes full(h.planeBytes(), 0xFF);
        Opened o(fileWithFrame(uncompressedPayload(full)), Where::Memory);
        auto frame = makeFrame(*o.container, h, Frame::None);
        ASSERT_TRUE(frame->open(IoImageDataDevice::Read));
        Bytes got(full.size(), 0);
        frame->readCurrentPlane(got.data(), h.line());
        EXPECT_EQ(got, full) << used;
    }
}

struct RectCase
{
    const char* what;
    Rectangle rect;
    long line;
};

TEST(Qv5FrameRead, RectanglesFollowTheRowAndColumnRules)
{
    const Geo g{5, 4, 8, 8, 3}; // 15 bytes a row, L = 16
    ASSERT_EQ(g.line(), 16);
    const Bytes plane = pattern(g, 7);
    // The names give the outcome of each rule. Two negative sides have a positive area, so they do
    // not fall back to the whole plane but select no rows. In the huge width case x 4 starts at
    // byte 12 and the row gives its last 4 bytes, pad included. A line of 4 cuts a row short even
    // where the rectangle holds more.
    const RectCase cases[] = {
        {"x 2 to the right edge: starts at byte 6, 10 bytes", {2, 0, 3, 4}, 16},
        {"x 2 to the edge, larger line: still L - o", {2, 0, 3, 4}, 40},
        {"x 2 to the edge, small line", {2, 1, 3, 2}, 4},
        {"one pixel inside: its 3 bytes only", {2, 1, 1, 2}, 16},
        {"x -1: the whole plane", {-1, 0, 2, 2}, 16},
        {"width 0: the whole plane", {1, 1, 0, 2}, 16},
        {"y + height past the bottom", {0, 2, 5, 10}, 16},
        {"y at the bottom: nothing", {0, 4, 5, 1}, 16},
        {"both sides negative: nothing", {1, 1, -2, -2}, 16},
        {"huge height", {0, 1, 5, INT64_MAX}, 16},
        {"huge width reaches the edge", {4, 0, INT64_MAX, 1}, 16},
        {"line 0", {1, 1, 2, 2}, 0},
    };
    for (const Path& path : kPaths) {
        Opened o(fileWithFrame(payloadFor(path, plane)), path.where);
        auto frame = makeFrame(*o.container, g, path.compression);
        ASSERT_TRUE(frame->open(readMode(path)));
        for (const RectCase& c : cases) {
            // The buffer has room for all rows of the frame and not just the rectangle's, since
            // some cases fall back to reading the whole plane.
            const size_t size = size_t(std::max(1L, c.line) * g.height);
            Bytes got(size, 0xEE);
            frame->readCurrentPlaneRect(got.data(), c.line, c.rect);
            EXPECT_EQ(got, expectedRect(g, plane, c.rect, c.line, size)) << path.name << ": " << c.what;
        }
        Bytes sink(64 * 4, 0);
        // Columns and rows differ at the limit: x equal to the width is refused, while y equal to
        // the height, in the cases above, reads nothing and raises nothing.
        EXPECT_THROW(frame->readCurrentPlaneRect(sink.data(), 16, {5, 0, 1, 1}), std::out_of_range) << path.name;
        EXPECT_THROW(frame->readCurrentPlaneRect(sink.data(), 16, {100, 0, 1, 1}), std::out_of_range);
        // A negative line is refused even with a valid rectangle, and with a different exception
        // type than a column out of range.
        EXPECT_THROW(frame->readCurrentPlaneRect(sink.data(), -1, {0, 0, 1, 1}), std::invalid_argument);
        EXPECT_THROW(frame->readCurrentPlane(sink.data(), -16), std::invalid_argument);
    }
}

TEST(Qv5FrameRead, ColumnOffsetUsesWholeBytesPerComponent)
{
    // Mended: 12 bits stored occupy 2 bytes; column 3 starts at byte 6, not
    // at (12 * 3 + 7) / 8 = 5.
    const Geo g{6, 2, 12, 12, 1}; // L = 12
    const Bytes plane = pattern(g, 3);
    for (const Path& path : kPaths) {
        Opened o(fileWithFrame(payloadFor(path, plane)), path.where);
        auto frame = makeFrame(*o.container, g, path.compression);
        ASSERT_TRUE(frame->open(readMode(path)));
        Bytes got(8, 0xEE);
        frame->readCurrentPlaneRect(got.data(), 4, {3, 0, 2, 2});
        // Column 3 starts at 3 * 2 = 6, and the second row at L + 6 = 18. Two columns of 2 bytes
        // give 4 bytes a row, which the caller's line of 4 packs without a gap.
        const Bytes expected = {plane[6], plane[7], plane[8], plane[9], plane[18], plane[19], plane[20], plane[21]};
        // 12 bits used: the high nibble of every word is cleared.
        Bytes masked = expected;
        // The mask depends on the 12 bits used. It applies here although the stored size is also
        // given as 12 and not 16.
        for (size_t i = 1; i < masked.size(); i += 2)
            masked[i] &= 0x0F;
        EXPECT_EQ(got, masked) << path.name;
    }
}

// A strip is one row of the plane, so currentStrip runs from 0 to height - 1. Setting it does not
// check the value; the read does.
TEST(Qv5FrameRead, StripsReadOneRowAndCheckTheirRow)
{
    const Geo g{3, 4, 8, 8, 1}; // L = 4
    const Bytes plane = pattern(g, 9);
    for (const Path& path : kPaths) {
        Opened o(fileWithFrame(payloadFor(path, plane)), path.where);
        auto frame = makeFrame(*o.container, g, path.compression);
        ASSERT_TRUE(frame->open(readMode(path)));
        for (long row = 0; row < g.height; ++row) {
            frame->setCurrentStrip(row);
            EXPECT_EQ(frame->currentStrip(), row);
            // The caller's line of 10 is longer than the row, so the 4 bytes of the row arrive,
            // pad byte included, and the other 6 must stay 0xEE.
            Bytes got(10, 0xEE);
            frame->readCurrentStrip(got.data(), 10);
            Bytes expected(10, 0xEE);
            std::copy(plane.begin() + row * 4, plane.begin() + row * 4 + 4, expected.begin());
            EXPECT_EQ(got, expected) << path.name << " row " << row;
            frame->readCurrentStrip(got.data(), 2);
            EXPECT_EQ(got[0], plane[size_t(row * 4)]);
        }
        Bytes sink(16);
        // The values lie just below the first row, just past the last one, and far outside.
        for (long bad : {-1L, 4L, 1000L}) {
            frame->setCurrentStrip(bad);
            EXPECT_THROW(frame->readCurrentStrip(sink.data(), 4), std::out_of_range) << path.name << bad;
        }
        // The row is set back to a valid one first, so that the exception can come from the
        // negative line alone.
        frame->setCurrentStrip(0);
        EXPECT_THROW(frame->readCurrentStrip(sink.data(), -1), std::invalid_argument);
    }
}

// Row order and row offsets are what can go wrong when the copy is split between threads. The
// result is compared with a plane worked out here on one thread, so a block put in the wrong place
// shows.
TEST(Qv5FrameRead, LargeFramesSpreadOverWorkersAndStayExact)
{
    const Geo g{1024, 700, 12, 16, 3}; // 4.3 MB: copied on workers
    const Bytes plane = pattern(g, 11);
    Bytes masked = plane;
    for (size_t i = 1; i < masked.size(); i += 2)
        masked[i] &= 0x0F;
    // Entry 1 is an uncompressed mapped file and entry 4 a compressed file. In both the plane is
    // in memory when it is read, one through the mapping and one after inflation.
    for (const Path& path : {kPaths[1], kPaths[4]}) {
        Opened o(fileWithFrame(payloadFor(path, plane)), path.where);
        auto frame = makeFrame(*o.container, g, path.compression);
        ASSERT_TRUE(frame->open(readMode(path)));
        Bytes got(plane.size(), 0);
        frame->readCurrentPlane(got.data(), g.line());
        EXPECT_EQ(got, masked) << path.name;
        // Column 100 starts at byte 600, and 300 pixels of 6 bytes make 1800 bytes, which is also
        // the caller's line, so the rows are packed. Rows 50 to 449 are read; the rectangle
        // touches neither the right edge nor the bottom.
        const Rectangle r{100, 50, 300, 400};
        const long line = 300 * 6;
        Bytes rect(size_t(line * 400), 0xEE);
        frame->readCurrentPlaneRect(rect.data(), line, r);
        EXPECT_EQ(rect, expectedRect(g, plane, r, line, rect.size(), true)) << path.name;
    }
}

// ---------------------------------------------------------------------------
// Damaged frame chunks
// ---------------------------------------------------------------------------

template <typename E, typename F>
void expectMessage(F&& f, const std::string& message, const std::string& what)
{
    // The handler for E must come first, because std::exception would catch it too. A type derived
    // from E also passes. The text is compared by content, since message is a std::string.
    try {
        f();
        ADD_FAILURE() << what << ": no exception";
    } catch (const E& e) {
        EXPECT_EQ(e.what(), message) << what;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": other exception " << e.what();
    }
}

TEST(Qv5FrameDamage, ShortAndLyingChunksAreRefusedAtOpen)
{
    // Mended: a chunk shorter than its geometry would make reads run into
    // the next chunk or past the mapping.
    const Geo g{8, 8, 8, 8, 1}; // L = 8, 64 bytes
    const Bytes plane = pattern(g);
    // The payload is 8 + 64 = 72 bytes, and dropping one leaves 71. Header and map both state 71,
    // so the refusal must come from comparing the chunk with the geometry.
    Bytes shortPayload = uncompressedPayload(plane);
    shortPayload.pop_back();
    const std::string tooShort = "Qv5FileDevice::ImageData::open: frame chunk is too short";
    for (Where where : {Where::File, Where::Memory}) {
        for (bool map : {false, true}) {
            const auto mode = map ? IoImageDataDevice::Read | IoImageDataDevice::Map : IoImageDataDevice::Read;
            {
                Opened o(fileWithFrame(shortPayload), where);
                auto frame = makeFrame(*o.container, g, Frame::None);
                expectMessage<std::runtime_error>([&] { frame->open(mode); }, tooShort, "uncompressed short");
                // A failed open has to leave the frame closed, with mode 0. The same check follows
                // the other refused opens in this test.
                EXPECT_EQ(int(frame->openMode()), 0);
            }
            {
                // Five bytes do not even hold the 8 byte prefix, so there is no stream to inflate,
                // and the error is the one for a short chunk and not the zlib one.
                Opened o(fileWithFrame(Bytes(5, 0)), where);
                auto frame = makeFrame(*o.container, g, Frame::Lossless);
                expectMessage<std::runtime_error>([&] { frame->open(mode); }, tooShort, "compressed under 8");
                EXPECT_EQ(int(frame->openMode()), 0);
            }
            {
                // A header whose data length passes the end of the file.
                FileBuilder f;
                f.signature();
                const size_t at =
                    f.rawHeader(0x0ABECEDA, uint32_t(kFrameName.size() + 20), 1u << 30, kFrameName + std::string(20, '\0'));
                // The file ends 8192 bytes after the start of the chunk header, while header and
                // map both claim 1 << 30 bytes of data. The two agree with each other, so the size
                // of the file is what shows the claim to be false.
                f.bytes.resize(at + 8192, 0);
                f.map({{kFrameName, int64_t(at), 1 << 30}});
                for (auto compression : {Frame::None, Frame::Lossless}) {
                    Opened o(f.bytes, where);
                    auto frame = makeFrame(*o.container, g, compression);
                    EXPECT_THROW(frame->open(mode), std::runtime_error);
                    EXPECT_EQ(int(frame->openMode()), 0);
                }
            }
            {
                // A map entry before the file's start, with a known and an
                // unknown (equal to its position) length: no chunk is there.
                for (int64_t length : {int64_t(72), int64_t(-4096)}) {
                    // A length of 72 is just what this geometry needs uncompressed, so a check of
                    // the length alone would accept the entry. The negative position has to be
                    // noticed as well.
                    FileBuilder f;
                    f.signature();
                    f.map({{kFrameName, -4096, length}});
                    for (auto compression : {Frame::None, Frame::Lossless}) {
                        Opened o(f.bytes, where);
                        auto frame = makeFrame(*o.container, g, compression);
                        EXPECT_THROW(frame->open(mode), std::runtime_error) << length;
                        EXPECT_EQ(int(frame->openMode()), 0);
                    }
                }
            }
        }
    }
}

TEST(Qv5FrameDamage, InflateShortLongAndBroken)
{
    const Geo g{16, 16, 8, 8, 1}; // 256 bytes
    const Bytes plane = pattern(g);
    const std::string failed = "QV5 ImageData: zlib uncompress failed";
    // 100 of the 256 bytes form a complete and valid stream that ends early. That is accepted,
    // unlike a stream that is cut off.
    Bytes half(plane.begin(), plane.begin() + 100);
    Bytes longer = plane;
    longer.push_back(1);
    Bytes broken = compressedPayload(plane);
    // A zlib stream ends with a 4 byte checksum. Cutting 6 bytes removes it and the last 2 bytes
    // of compressed data, so inflation runs out of input.
    broken.resize(broken.size() - 6); // stream cut
    // The low four bits of the first zlib byte name the method, which must be 8. With 0x55 they
    // are 5, so the header itself is refused.
    Bytes garbage(40, 0x55);
    for (Where where : {Where::File, Where::Memory}) {
        for (bool map : {false, true}) {
            const auto mode = map ? IoImageDataDevice::Read | IoImageDataDevice::Map : IoImageDataDevice::Read;
            {
                Opened o(fileWithFrame(compressedPayload(half)), where);
                auto frame = makeFrame(*o.container, g, Frame::Lossless);
                ASSERT_TRUE(frame->open(mode));
                Bytes got(plane.size(), 0xEE);
                frame->readCurrentPlane(got.data(), g.line());
                // The frame has to clear whatever the stream did not fill, otherwise the last 156
                // bytes would show old memory.
                Bytes expected(plane.size(), 0);
                std::copy(half.begin(), half.end(), expected.begin());
                EXPECT_EQ(got, expected) << "short stream: zero tail";
            }
            // In order: a stream that inflates to 257 bytes, one too many for the plane; the cut
            // stream; bytes that are no stream; and a bare prefix with nothing after it. They fail
            // in open, where the plane is inflated, and not at the first read.
            for (const Bytes& payload : {compressedPayload(longer), broken, uncompressedPayload(garbage), Bytes(8, 0)}) {
                Opened o(fileWithFrame(payload), where);
                auto frame = makeFrame(*o.container, g, Frame::Lossless);
                expectMessage<std::runtime_error>([&] { frame->open(mode); }, failed, "bad stream");
                EXPECT_EQ(int(frame->openMode()), 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Open, close and the fixed answers
// ---------------------------------------------------------------------------

TEST(Qv5FrameOpen, MessagesAndStates)
{
    const Geo g{4, 2, 8, 8, 1};
    // The container is opened for reading, so a frame asking to write on it is refused with the
    // access message before its own state changes.
    Opened reader(fileWithFrame(uncompressedPayload(pattern(g))), Where::Memory);
    auto frame = makeFrame(*reader.container, g, Frame::None);
    ASSERT_TRUE(frame->open(IoImageDataDevice::Read));
    // The refused second open must not disturb the first: the close that follows succeeds, and
    // only the close after that one raises.
    expectMessage<std::logic_error>([&] { frame->open(IoImageDataDevice::Read); },
                                    "Qv5FileDevice::ImageData::open: already open", "twice");
    EXPECT_TRUE(frame->close());
    expectMessage<std::logic_error>([&] { frame->close(); }, "Qv5FileDevice::ImageData::close: already closed",
                                    "close twice");
    expectMessage<std::logic_error>([&] { frame->open(IoImageDataDevice::Write); },
                                    "Qv5FileDevice::ImageData::open: write access denied", "write on read");
    EXPECT_EQ(int(frame->openMode()), 0);
    expectMessage<std::logic_error>([&] { frame->memoryMappedPlane(); },
                                    "Qv5FileDevice::ImageData::memoryMappedPlane: not open", "mapped plane");

    // A read-only open of an absent chunk: false, closed, may be retried.
    auto absent = makeFrame(*reader.container, g, Frame::None, 0, "ImageDataSeq|1!");
    // A missing chunk is an ordinary answer and returns false, while wrong use of the object
    // raises logic_error. Callers have to handle both.
    EXPECT_FALSE(absent->open(IoImageDataDevice::Read));
    EXPECT_EQ(int(absent->openMode()), 0);
    EXPECT_FALSE(absent->open(IoImageDataDevice::Read));

    // An empty image opened with Write alone gives a container that cannot be read from, the
    // counterpart of the read-only one above.
    Opened writer(Bytes(), Where::Memory, IoDevice::Write);
    auto w = makeFrame(*writer.container, g, Frame::None);
    expectMessage<std::logic_error>([&] { w->open(IoImageDataDevice::Read); },
                                    "Qv5FileDevice::ImageData::open: read access denied", "read on write-only");

    // Reads and writes against the stored mode.
    ASSERT_TRUE(frame->open(IoImageDataDevice::Read));
    Bytes sink(64);
    expectMessage<std::logic_error>([&] { frame->writeCurrentPlane(sink.data(), 4); },
                                    "Qv5FileDevice::ImageData::writeCurrentPlane: not writable", "write");
    expectMessage<std::logic_error>([&] { frame->writeCurrentStrip(sink.data(), 4); },
                                    "Qv5FileDevice::ImageData::writeCurrentStrip: not writable", "strip write");
    frame->close();
    // The spelling in the expected text is that of the device's message. The comparison is exact,
    // so the two have to change together.
    expectMessage<std::logic_error>([&] { frame->readCurrentPlane(sink.data(), 4); },
                                    "Qv5FileDevice::ImageData::readCurrentPlane: not readible", "read closed");
    expectMessage<std::logic_error>([&] { frame->readCurrentStrip(sink.data(), 4); },
                                    "Qv5FileDevice::ImageData::readCurrentStrip: not readible", "strip closed");
}

TEST(Qv5FrameOpen, FixedAnswers)
{
    // This container is not opened. Geometry, format and the other answers below come from the
    // constructor's arguments or are constants, so they must work on a closed frame.
    Container c;
    Frame frame(c, kFrameName, 5, 4, 12, 16, 3, IoImageDataDevice::Rgb, IoImageDataDevice::Float, Frame::Lossless, 7);
    EXPECT_EQ(frame.width(), 5);
    EXPECT_EQ(frame.height(), 4);
    EXPECT_EQ(frame.bitsPerComponentUsed(), 12);
    EXPECT_EQ(frame.bitsPerComponentStored(), 16);
    EXPECT_EQ(frame.componentsPerPixel(), 3);
    EXPECT_EQ(frame.interpretation(), IoImageDataDevice::Rgb);
    EXPECT_EQ(frame.dataFormat(), IoImageDataDevice::Float);
    EXPECT_EQ(frame.compression(), Frame::Lossless);
    EXPECT_EQ(frame.compressionLevel(), 7);
    EXPECT_EQ(frame.lineAlignment(), 4);
    EXPECT_EQ(frame.planes(), 1);
    EXPECT_EQ(frame.currentPlane(), 0);
    // A frame has a single plane, so the setter accepts a number but the current plane remains 0.
    frame.setCurrentPlane(3);
    EXPECT_EQ(frame.currentPlane(), 0);
    EXPECT_EQ(frame.propertyInt(IoImageDataDevice::ThreadCount), -1);
    EXPECT_EQ(frame.propertyInt(IoImageDataDevice::Strict), 0);
    // The values 77 and 88 are markers: isTiled must return false without writing to its outputs,
    // whereas isStriped does write the strip height, one row, and also accepts a null pointer.
    long a = 77, b = 88;
    EXPECT_FALSE(frame.isTiled(&a, &b));
    EXPECT_EQ(a, 77);
    EXPECT_EQ(b, 88);
    EXPECT_TRUE(frame.isStriped(&a));
    EXPECT_EQ(a, 1);
    EXPECT_TRUE(frame.isStriped(nullptr));
    unsigned short mask = 0;
    EXPECT_TRUE(frame.shouldFix16bitDataOverflow(&mask));
    // The mask keeps the 12 used bits of a 16-bit sample: (1 << 12) - 1 = 0x0FFF.
    EXPECT_EQ(mask, 0x0FFF);
    char buf[4];
    const std::string illegal = "Illegal call";
    expectMessage<std::logic_error>([&] { frame.currentTileX(); }, illegal, "tileX");
    expectMessage<std::logic_error>([&] { frame.currentTileY(); }, illegal, "tileY");
    expectMessage<std::logic_error>([&] { frame.setCurrentTile(0, 0); }, illegal, "setTile");
    expectMessage<std::logic_error>([&] { frame.readCurrentTile(buf, 4); }, illegal, "readTile");
    expectMessage<std::logic_error>([&] { frame.writeCurrentTile(buf, 4); }, illegal, "writeTile");
    frame.setCurrentStrip(-5); // stored without a check; reads check it
    EXPECT_EQ(frame.currentStrip(), -5);
}

TEST(Qv5FrameOpen, AbortFlagStopsReadsAndInflation)
{
    const Geo g{64, 64, 16, 16, 1};
    const Bytes plane = pattern(g);
    // The frame keeps the address and reads the flag later, so changing this variable affects the
    // next call without setting it again. It has to outlive the frames that point to it.
    bool abort = true;
    for (const Path& path : kPaths) {
        Opened o(fileWithFrame(payloadFor(path, plane)), path.where);
        auto frame = makeFrame(*o.container, g, path.compression);
        frame->setAbortFlag(&abort);
        // A compressed frame inflates in open and polls the flag there; an uncompressed one has
        // nothing to inflate, so its open succeeds with the flag raised. After the abort the same
        // frame can be opened again once the flag is down.
        if (path.compression == Frame::Lossless) {
            EXPECT_THROW(frame->open(readMode(path)), Zov::Exception::Aborted) << path.name;
            EXPECT_EQ(int(frame->openMode()), 0);
            abort = false;
            ASSERT_TRUE(frame->open(readMode(path)));
            abort = true;
        } else {
            ASSERT_TRUE(frame->open(readMode(path)));
        }
        Bytes got(plane.size(), 0xEE);
        EXPECT_THROW(frame->readCurrentPlane(got.data(), g.line()), Zov::Exception::Aborted) << path.name;
        // The flag is polled before the first row is copied, so an abort that was already raised
        // leaves the caller's buffer as it was.
        EXPECT_EQ(got, Bytes(plane.size(), 0xEE)) << path.name;
        // Strips do not poll the flag.
        frame->setCurrentStrip(1);
        frame->readCurrentStrip(got.data(), g.line());
        EXPECT_EQ(got[0], plane[size_t(g.line())]);
    }
    // On workers: the abort reaches the caller after every worker is joined.
    const Geo big{2048, 1024, 16, 16, 1};
    Opened o(fileWithFrame(uncompressedPayload(pattern(big))), Where::Memory);
    auto frame = makeFrame(*o.container, big, Frame::None);
    ASSERT_TRUE(frame->open(IoImageDataDevice::Read | IoImageDataDevice::Map));
    frame->setAbortFlag(&abort);
    Bytes got(big.planeBytes());
    EXPECT_THROW(frame->readCurrentPlane(got.data(), big.line()), Zov::Exception::Aborted);
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

TEST(Qv5FrameWrite, CompressedFramesAreStoredAtCloseAsNewChunks)
{
    const Geo g{6, 3, 8, 8, 1}; // L = 8
    const Bytes plane = pattern(g, 5);
    for (Where where : {Where::File, Where::Memory}) {
        Opened o(Bytes(), where, IoDevice::Write | IoDevice::Update);
        Container& c = *o.container;

        // Opened for writing and closed without writes: nothing appended.
        auto idle = makeFrame(c, g, Frame::Lossless);
        // Opening a missing compressed frame for writing succeeds, unlike a read-only open, and
        // starts from a zero plane that can be read back.
        ASSERT_TRUE(idle->open(IoImageDataDevice::Read | IoImageDataDevice::Write));
        Bytes zeros(plane.size(), 0xEE);
        idle->readCurrentPlane(zeros.data(), g.line());
        EXPECT_EQ(zeros, Bytes(plane.size(), 0));
        EXPECT_TRUE(idle->close());
        EXPECT_FALSE(c.hasChunk(kFrameName, nullptr));
        // Asks where the next chunk would go without taking the place: the frame stored below
        // lands at the same 4096.
        EXPECT_EQ(c.newChunk(), 4096);

        auto frame = makeFrame(c, g, Frame::Lossless);
        ASSERT_TRUE(frame->open(IoImageDataDevice::Write));
        frame->writeCurrentPlane(plane.data(), g.line());
        EXPECT_FALSE(c.hasChunk(kFrameName, nullptr)); // nothing until close
        EXPECT_TRUE(frame->close());
        long firstPos = 0, firstLen = 0;
        ASSERT_TRUE(c.hasChunkInMap(kFrameName, &firstPos, &firstLen));
        EXPECT_EQ(firstPos, 4096);
        const Zov::ByteBuffer chunk = c.loadChunk(kFrameName);
        ASSERT_GT(chunk.size(), 10u);
        const Bytes b(chunk.begin(), chunk.end());
        // After the 8 prefix bytes, 78 01 is the zlib header for the lowest levels, which matches
        // the default level 0 of makeFrame.
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 10), Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x01}));
        EXPECT_EQ(inflateBytes(Bytes(b.begin() + 8, b.end()), plane.size()), plane);

        // Rewriting appends a new chunk and moves the map entry; the first
        // copy stays in the file.
        auto again = makeFrame(c, g, Frame::Lossless);
        // The stored plane has to be inflated on this open. Only row 1 is rewritten, and the other
        // rows must survive into the new chunk.
        ASSERT_TRUE(again->open(IoImageDataDevice::Read | IoImageDataDevice::Write));
        Bytes row(size_t(g.line()), 0x42);
        again->setCurrentStrip(1);
        again->writeCurrentStrip(row.data(), g.line());
        EXPECT_TRUE(again->close());
        long secondPos = 0;
        ASSERT_TRUE(c.hasChunkInMap(kFrameName, &secondPos, nullptr));
        // The first chunk starts at 4096 and is far shorter than 4096 bytes, so the next one
        // starts at 8192.
        EXPECT_EQ(secondPos, 8192);
        std::string name;
        // The map no longer leads to the old chunk, so it is read by its position. It must be
        // unchanged in both content and name.
        EXPECT_EQ(c.readChunk(firstPos, &name), chunk);
        EXPECT_EQ(name, kFrameName);
        Bytes expected = plane;
        std::fill(expected.begin() + g.line(), expected.begin() + 2 * g.line(), 0x42);
        auto reader = makeFrame(c, g, Frame::Lossless);
        ASSERT_TRUE(reader->open(IoImageDataDevice::Read));
        Bytes got(plane.size());
        reader->readCurrentPlane(got.data(), g.line());
        EXPECT_EQ(got, expected);
        reader->close();
    }
}

// What a compressed frame opened for writing stores: the 8 zero bytes of
// the prefix, then compress2 at the frame's level over the whole plane.
Bytes storedFramePayload(const Bytes& plane, int level)
{
    return compressedPayload(plane, level);
}

// One write into a compressed frame that opens with a zero plane.
struct PendingWrite
{
    const char* name;
    Geo geo;
    long line;       // the caller's line size
    Rectangle rect;  // {0, 0, width, height} for the whole plane
    bool strip;      // a strip write of row rect.y instead
};

// The plane a write must leave, built from the format's rules: zero where
// the write does not reach, the caller's bytes where it does, masked when
// 9 to 15 bits are used.
Bytes planeAfter(const PendingWrite& w, const Bytes& src)
{
    const Geo& g = w.geo;
    Bytes plane(g.planeBytes(), 0);
    const long L = g.line();
    // A write with a line longer than the row takes L bytes, so pad bytes are copied from the
    // caller when the line reaches them. A shorter line leaves the rest of the row zero.
    long first = 0, end = g.height, offset = 0, bytes = std::min(w.line, L);
    if (w.strip) {
        first = w.rect.y;
        end = first + 1;
    } else if (!(w.rect.x == 0 && w.rect.y == 0 && w.rect.width == g.width && w.rect.height == g.height)) {
        first = w.rect.y;
        end = std::min<long>(g.height, w.rect.y + w.rect.height);
        offset = w.rect.x * g.pixelBytes();
        // The same edge rule as for reads. Column 1 of 6 with width 5 reaches the edge: offset 2,
        // L 12, so min(10, 12 - 2) = 10 bytes. Column 2 with width 2 does not, and gives 4 bytes
        // at offset 4.
        bytes = w.rect.width >= g.width - w.rect.x ? std::min(w.line, L - offset)
                                                   : std::min<long>(w.line, w.rect.width * g.pixelBytes());
    }
    const bool masked = g.used >= 9 && g.used <= 15;
    for (long y = first; y < end; ++y)
        for (long i = 0; i < bytes; ++i) {
            uint8_t v = src[size_t((y - first) * w.line + i)];
            // With 12 bits used the mask is (1 << 4) - 1 = 0x0F on the second byte of each sample.
            // Counting i from the start of the rectangle works because a column offset is a
            // multiple of 2 for 2-byte components.
            if (masked && i % 2 == 1)
                v &= uint8_t((1u << (g.used - 8)) - 1);
            plane[size_t(y * L + offset + i)] = v;
        }
    return plane;
}

TEST(Qv5FrameWrite, EveryWriteIntoAFreshCompressedFrameStoresTheDeflatedPlane)
{
    // Whole-plane writes in the plane's own layout deflate straight from the
    // caller's rows, other writes that reach every byte go through a plane
    // buffer left unzeroed, and the rest through a zero plane: every one
    // must store exactly what compress2 gives for the plane they leave.
    const Geo g16{6, 5, 16, 16, 1};  // L = 12
    const Geo g12{6, 5, 12, 16, 1};  // masked
    const Geo g8{5, 3, 8, 8, 3};     // L = 16, pad bytes
    const PendingWrite writes[] = {
        {"whole plane, own line", g16, 12, {0, 0, 6, 5}, false},
        {"whole plane, own line, pad bytes", g8, 16, {0, 0, 5, 3}, false},
        {"whole plane, wider line", g16, 20, {0, 0, 6, 5}, false},
        {"whole plane, 12 bits used", g12, 12, {0, 0, 6, 5}, false},
        {"whole plane, line 0", g16, 0, {0, 0, 6, 5}, false},
        {"whole plane, shorter line", g16, 8, {0, 0, 6, 5}, false},
        {"rectangle inside", g16, 4, {2, 1, 2, 3}, false},
        {"rectangle of every row from column 1", g16, 10, {1, 0, 5, 5}, false},
        {"rectangle, 12 bits used", g12, 8, {1, 1, 4, 4}, false},
        {"one strip", g16, 12, {0, 2, 6, 1}, true},
    };
    for (const PendingWrite& w : writes) {
        for (int level : {0, 6}) {
            SCOPED_TRACE(std::string(w.name) + ", level " + std::to_string(level));
            const Bytes src = pattern(Geo{w.line > 0 ? w.line : 1, w.geo.height, 8, 8, 1}, 3);
            Opened o(Bytes(), Where::Memory, IoDevice::Write | IoDevice::Update);
            auto frame = makeFrame(*o.container, w.geo, Frame::Lossless, level);
            ASSERT_TRUE(frame->open(IoImageDataDevice::Write));
            if (w.strip) {
                frame->setCurrentStrip(w.rect.y);
                frame->writeCurrentStrip(src.data(), w.line);
            } else {
                frame->writeCurrentPlaneRect(src.data(), w.line, w.rect);
            }
            EXPECT_TRUE(frame->close());
            const Zov::ByteBuffer chunk = o.container->loadChunk(kFrameName);
            // The compressed bytes themselves are compared, so the level, the pad bytes and the
            // prefix all have to match, not just the pixels after inflation.
            EXPECT_EQ(Bytes(chunk.begin(), chunk.end()), storedFramePayload(planeAfter(w, src), level));
        }
    }
}

TEST(Qv5FrameWrite, AWholePlaneDeflatedAtTheWriteStaysReadableAndWritable)
{
    // After a write that deflated straight from the caller's rows, the plane
    // is still the frame's: reads see it, later writes land on it, and a
    // second whole-plane write replaces it.
    const Geo g{6, 5, 16, 16, 1}; // L = 12
    const Bytes first = pattern(g, 7), second = pattern(g, 8);
    const Bytes row(12, 0x5A);
    struct Then
    {
        const char* name;
        std::function<void(Frame&)> act;
        Bytes expected;
    };
    Bytes withRow = first;
    // Row 2 starts at byte 2 * 12 = 24 and the new row fills all of its 12 bytes.
    std::copy(row.begin(), row.end(), withRow.begin() + 2 * 12);
    // A stream made at the first write is out of date once another write changes the plane. The
    // strip and second-plane cases would store the first plane if it were kept, while the read
    // case must leave the result alone.
    const Then cases[] = {
        {"nothing", [](Frame&) {}, first},
        {"a strip write", [&](Frame& f) { f.setCurrentStrip(2); f.writeCurrentStrip(row.data(), 12); }, withRow},
        {"a second whole plane", [&](Frame& f) { f.writeCurrentPlane(second.data(), 12); }, second},
        {"a read",
         [&](Frame& f) {
             Bytes got(first.size(), 0xEE);
             f.readCurrentPlane(got.data(), 12);
             EXPECT_EQ(got, first);
         },
         first},
    };
    for (const Then& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(Bytes(), Where::Memory, IoDevice::Write | IoDevice::Update);
        auto frame = makeFrame(*o.container, g, Frame::Lossless);
        ASSERT_TRUE(frame->open(IoImageDataDevice::Read | IoImageDataDevice::Write));
        frame->writeCurrentPlane(first.data(), 12);
        c.act(*frame);
        EXPECT_TRUE(frame->close());
        const Zov::ByteBuffer chunk = o.container->loadChunk(kFrameName);
        EXPECT_EQ(Bytes(chunk.begin(), chunk.end()), storedFramePayload(c.expected, 0));
    }
}

TEST(Qv5FrameWrite, AFailedDeflateStillRaisesAtClose)
{
    // compress2 refuses level 42: whether the plane was to be deflated at
    // the write or at close, close raises and the frame stays open.
    const Geo g{6, 5, 16, 16, 1};
    const Bytes plane = pattern(Geo{8, 5, 16, 16, 1}, 9); // rows of 16 bytes
    for (long line : {12L, 16L}) {
        Opened o(Bytes(), Where::Memory, IoDevice::Write | IoDevice::Update);
        auto frame = makeFrame(*o.container, g, Frame::Lossless, 42);
        ASSERT_TRUE(frame->open(IoImageDataDevice::Write));
        frame->writeCurrentPlane(plane.data(), line);
        try {
            frame->close();
            ADD_FAILURE() << "close did not raise, line " << line;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "zlib compress2 failed");
        }
        // The frame is still open with its plane not stored when it goes out of scope, so its
        // destructor, which also tries to store, must not let an exception out.
        EXPECT_NE(int(frame->openMode()), 0);
        EXPECT_FALSE(o.container->hasChunk(kFrameName, nullptr));
    }
}

TEST(Qv5FrameWrite, AnAbortedWholePlaneWriteLeavesAZeroPlane)
{
    // The write stops before its first row; what close stores is the zero
    // plane the frame opened with, never bytes of an unfilled buffer.
    const Geo g16{64, 32, 16, 16, 1}, g12{64, 32, 12, 16, 1};
    // The two depths take different ways: 16 used bits can deflate straight from the caller's
    // rows, while 12 need masking and so go through a buffer.
    for (const Geo& g : {g16, g12}) {
        // Garbage left in freed memory of the plane's size, which an
        // unzeroed buffer would likely reuse.
        { Bytes junk(g.planeBytes(), 0xA5); (void)junk; }
        Opened o(Bytes(), Where::Memory, IoDevice::Write | IoDevice::Update);
        auto frame = makeFrame(*o.container, g, Frame::Lossless);
        const bool abort = true;
        frame->setAbortFlag(&abort);
        ASSERT_TRUE(frame->open(IoImageDataDevice::Write));
        const Bytes plane = pattern(g, 4);
        EXPECT_THROW(frame->writeCurrentPlane(plane.data(), g.line()), Zov::Exception::Aborted);
        // The flag is lowered before close, so that storing is not tested under an abort. The
        // interrupted write still counts as a change, since a chunk is expected afterwards.
        frame->setAbortFlag(nullptr);
        EXPECT_TRUE(frame->close());
        const Zov::ByteBuffer chunk = o.container->loadChunk(kFrameName);
        EXPECT_EQ(Bytes(chunk.begin(), chunk.end()), storedFramePayload(Bytes(g.planeBytes(), 0), 0));
    }
}

TEST(Qv5FrameWrite, DestructionStoresAModifiedCompressedFrame)
{
    const Geo g{4, 4, 8, 8, 1};
    Opened o(Bytes(), Where::Memory, IoDevice::Write | IoDevice::Update);
    {
        // The inner block ends without a close, so the destructor is what has to store the plane.
        // The container is declared outside and is still open then.
        auto frame = makeFrame(*o.container, g, Frame::Lossless);
        ASSERT_TRUE(frame->open(IoImageDataDevice::Write));
        const Bytes plane(g.planeBytes(), 9);
        frame->writeCurrentPlane(plane.data(), g.line());
    }
    EXPECT_TRUE(o.container->hasChunk(kFrameName, nullptr));
}

TEST(Qv5FrameWrite, UncompressedFramesAreReservedAndWrittenInPlace)
{
    const Geo g{5, 4, 12, 16, 1}; // L = 12
    const Bytes plane = pattern(g, 21);
    for (Where where : {Where::File, Where::Memory}) {
        for (bool map : {false, true}) {
            Opened o(Bytes(), where, IoDevice::Write | IoDevice::Update);
            Container& c = *o.container;
            auto frame = makeFrame(c, g, Frame::None);
            const auto mode = map ? IoImageDataDevice::Read | IoImageDataDevice::Write | IoImageDataDevice::Map
                                  : IoImageDataDevice::Read | IoImageDataDevice::Write;
            ASSERT_TRUE(frame->open(mode));
            long length = 0;
            ASSERT_TRUE(c.hasChunk(kFrameName, &length)); // reserved at once
            // Here 8 + 12 * 4 = 56 bytes. The size of an uncompressed frame is known from its
            // geometry, so its chunk can be reserved when it is opened, while a compressed one has
            // to wait for close.
            EXPECT_EQ(length, long(8 + g.planeBytes()));
            EXPECT_EQ(c.loadChunk(kFrameName), Zov::ByteBuffer(8 + g.planeBytes(), 0));

            frame->writeCurrentPlane(plane.data(), g.line());
            Bytes got(plane.size(), 0xEE);
            frame->readCurrentPlane(got.data(), g.line());
            // The mask runs over the whole plane, so the second pad byte of each 12-byte row is
            // masked like the high byte of a sample.
            Bytes masked = plane;
            for (size_t i = 1; i < masked.size(); i += 2)
                masked[i] &= 0x0F;
            // Written into a plane in memory, the high bits are cleared; through
            // the file they are written unchanged (and masked when read).
            EXPECT_EQ(got, masked) << map;
            frame->close();
            const Zov::ByteBuffer chunk = c.loadChunk(kFrameName);
            const Bytes stored(chunk.begin() + 8, chunk.end());
            // A writable memory image is never mapped (its bytes move as it
            // grows), so only the file's mapping writes masked samples.
            const bool mapped = map && where == Where::File;
            EXPECT_EQ(stored, mapped ? masked : plane) << (where == Where::File ? "file " : "memory ") << map;
            EXPECT_EQ(Bytes(chunk.begin(), chunk.begin() + 8), Bytes(8, 0));

            // A rectangle write touches only its bytes, within the row.
            ASSERT_TRUE(frame->open(mode));
            // The odd-indexed bytes 2, 4, 6 and 8 are below 0x10, so masking does not change them.
            // The same expected plane therefore holds whether the frame writes through a mapping
            // or through the file.
            const Bytes patch = {1, 2, 3, 4, 5, 6, 7, 8};
            frame->writeCurrentPlaneRect(patch.data(), 4, {3, 1, 2, 2});
            frame->close();
            const Zov::ByteBuffer after = c.loadChunk(kFrameName);
            // Column 3 starts at byte 6, so the patch lands at bytes 18 to 21 and 30 to 33. The
            // rectangle reaches the edge, but the caller's line of 4 stops it before the 2 pad
            // bytes.
            Bytes expected = stored;
            for (int r = 0; r < 2; ++r)
                for (int i = 0; i < 4; ++i)
                    expected[size_t((1 + r) * 12 + 6 + i)] = patch[size_t(r * 4 + i)];
            EXPECT_EQ(Bytes(after.begin() + 8, after.end()), expected);
        }
    }
}

TEST(Qv5FrameWrite, AWriteNeverReachesPastTheRow)
{
    // Mended: with x > 0 and a line as wide as the frame, the copy used to
    // run past the row into the next one (and past the plane on the last).
    const Geo g{4, 2, 8, 8, 1}; // L = 4, no pad
    for (auto compression : {Frame::None, Frame::Lossless}) {
        Opened o(Bytes(), Where::Memory, IoDevice::Write | IoDevice::Update);
        auto frame = makeFrame(*o.container, g, compression);
        ASSERT_TRUE(frame->open(IoImageDataDevice::Read | IoImageDataDevice::Write));
        // Each row may take min(4, 4 - 2) = 2 bytes at offset 2, although the line offers 4. The
        // second row is read from the source at byte 4, so the line still sets the step between
        // source rows.
        const Bytes src(8, 0x77);
        frame->writeCurrentPlaneRect(src.data(), 4, {2, 0, 2, 2});
        Bytes got(8, 0xEE);
        frame->readCurrentPlane(got.data(), 4);
        EXPECT_EQ(got, Bytes({0, 0, 0x77, 0x77, 0, 0, 0x77, 0x77}));
        // Column 4 equals the width and row 2 equals the height, so both are the first value out
        // of range. Writes are checked like reads.
        EXPECT_THROW(frame->writeCurrentPlaneRect(src.data(), 4, {4, 0, 1, 1}), std::out_of_range);
        frame->setCurrentStrip(2);
        EXPECT_THROW(frame->writeCurrentStrip(src.data(), 4), std::out_of_range);
        frame->close();
    }
}

TEST(Qv5FrameWrite, ClosingAfterAFailedStoreKeepsThePlane)
{
    // The container is closed under the frame: storing the compressed plane
    // fails, the frame stays open and may be closed again.
    const Geo g{4, 4, 8, 8, 1};
    Opened o(Bytes(), Where::Memory, IoDevice::Write | IoDevice::Update);
    auto frame = makeFrame(*o.container, g, Frame::Lossless);
    ASSERT_TRUE(frame->open(IoImageDataDevice::Write));
    const Bytes plane(g.planeBytes(), 3);
    frame->writeCurrentPlane(plane.data(), g.line());
    // The frame is not told that its container has closed. It finds out when its own close tries
    // to add the chunk, and must then keep the plane and its open mode.
    o.container->close();
    EXPECT_THROW(frame->close(), std::logic_error);
    EXPECT_NE(int(frame->openMode()), 0);
    // The container reopens over the same memory buffer, after which the second close stores the
    // plane written before the failure.
    ASSERT_TRUE(o.container->open(IoDevice::Read | IoDevice::Update, kBoth, nullptr));
    EXPECT_TRUE(frame->close());
    EXPECT_TRUE(o.container->hasChunk(kFrameName, nullptr));
}

} // namespace
