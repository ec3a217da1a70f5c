// Compressed frames whose stream holds stored blocks only (what the level-0
// writer produces), opened for reading in a file nobody can write: their
// inflate waits for the first read, which may go straight into the caller's
// rows. None of that may show: a stream is refused at open exactly when
// inflate refuses it, and every read gives what a plane inflated at open
// gives, with the tail a short stream leaves zeroed.

#include "qv5/Qv5ImageData.h"

#include "io/Exception.h"
#include "io/IoFileDevice.h"
#include "io/IoMemoryBuffer.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Qv5Test;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Zov::Rectangle;
using Container = Zov::Qv5FileDevice::ChunkedDevice;
using Frame = Zov::Qv5FileDevice::ImageData;

const std::string kName = "ImageDataSeq|0!";
constexpr auto kBoth = Zov::IoImageFileDevice::OpenOptions(3);
constexpr char kInflateFailed[] = "QV5 ImageData: zlib uncompress failed";

// --- Streams built byte by byte (RFC 1950 and 1951) ---------------------------

void appendU16(Bytes& b, unsigned v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// One stored block: the header byte (BFINAL in bit 0, BTYPE 00; the other
// bits are padding), LEN, NLEN, the bytes.
void storedBlock(Bytes& out, const uint8_t* data, size_t n, bool last, uint8_t padding = 0)
{
    out.push_back(uint8_t((last ? 1 : 0) | (padding & 0xF8)));
    appendU16(out, unsigned(n));
    appendU16(out, unsigned(~n & 0xFFFF));
    out.insert(out.end(), data, data + n);
}

void adlerTrailer(Bytes& out, const Bytes& data)
{
    const uint32_t a = uint32_t(adler32(1, data.data(), uInt(data.size())));
    for (int shift : {24, 16, 8, 0})
        out.push_back(uint8_t(a >> shift));
}

// The data in stored blocks of blockSize bytes (one empty final block for no data).
Bytes storedStream(const Bytes& data, size_t blockSize)
{
    Bytes s{0x78, 0x01};
    size_t at = 0;
    do {
        const size_t n = std::min(blockSize, data.size() - at);
        storedBlock(s, data.data() + at, n, at + n == data.size());
        at += n;
    } while (at < data.size());
    adlerTrailer(s, data);
    return s;
}

Bytes fileWithStream(const Bytes& stream)
{
    Bytes payload(8, 0);
    payload.insert(payload.end(), stream.begin(), stream.end());
    FileBuilder f;
    f.signature();
    const size_t at = f.chunk(kName, payload);
    f.map({{kName, int64_t(at), int64_t(payload.size())}});
    return f.bytes;
}

// Where the container lives and whether it can be written: only a container
// nobody can write defers the inflate, the writable one inflates at open.
enum class Where { MemoryReadOnly, FileReadOnly, MemoryWritable };
const struct
{
    Where where;
    const char* name;
} kWheres[] = {{Where::MemoryReadOnly, "read-only memory image"},
               {Where::FileReadOnly, "read-only file"},
               {Where::MemoryWritable, "writable memory image (inflated at open)"}};

struct Opened
{
    TempDir dir;
    std::unique_ptr<Container> container;

    Opened(const Bytes& image, Where where)
    {
        if (where == Where::FileReadOnly) {
            const std::string path = dir.file("frame.qv5");
            writeFile(path, image);
            container = std::make_unique<Container>(std::make_unique<Container::Impl>(std::make_unique<Zov::IoFileDevice>(path)));
        } else {
            container = std::make_unique<Container>(std::make_unique<Zov::IoMemoryBuffer>(image.size(), image.data()));
        }
        const auto mode = where == Where::MemoryWritable ? IoDevice::OpenMode(IoDevice::Read | IoDevice::Update)
                                                         : IoDevice::Read;
        int code = 0;
        if (!container->open(mode, kBoth, &code))
            ADD_FAILURE() << "container did not open: " << code;
    }
};

TEST(Qv5FrameStored, StreamsAreRefusedAtOpenExactlyWhenInflateRefusesThem)
{
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 3);
    const long width = 300; // one 8-bit row, L = 300

    const Bytes threeBlocks = storedStream(data, 100);
    Bytes emptyBlocks{0x78, 0x01};
    storedBlock(emptyBlocks, data.data(), 0, false);
    storedBlock(emptyBlocks, data.data(), 150, false);
    storedBlock(emptyBlocks, data.data(), 0, false);
    storedBlock(emptyBlocks, data.data() + 150, 150, false);
    storedBlock(emptyBlocks, data.data(), 0, true);
    adlerTrailer(emptyBlocks, data);
    Bytes padded{0x78, 0x01};
    storedBlock(padded, data.data(), 200, false, 0xF8);
    storedBlock(padded, data.data() + 200, 100, true, 0x50);
    adlerTrailer(padded, data);
    // Stored blocks, then a final empty block with fixed codes (BTYPE 01:
    // header bits 1, 10, then the 7-bit end-of-block code 0).
    Bytes thenFixed{0x78, 0x01};
    storedBlock(thenFixed, data.data(), 300, false);
    thenFixed.push_back(0x03);
    thenFixed.push_back(0x00);
    adlerTrailer(thenFixed, data);
    Bytes thenReserved{0x78, 0x01};
    storedBlock(thenReserved, data.data(), 300, false);
    thenReserved.push_back(0x07); // BTYPE 11
    adlerTrailer(thenReserved, data);
    Bytes noFinal{0x78, 0x01};
    storedBlock(noFinal, data.data(), 300, false);
    adlerTrailer(noFinal, data);
    Bytes badNlen = threeBlocks;
    badNlen[2 + 4] ^= 0x01; // NLEN of the first block
    Bytes badAdler = threeBlocks;
    badAdler.back() ^= 0x01;
    Bytes trailing = threeBlocks;
    trailing.insert(trailing.end(), {0xA5, 0x00, 0x5A});
    Bytes dictionary = threeBlocks;
    dictionary[1] = 0x20;
    dictionary[1] = uint8_t(dictionary[1] + (31 - (0x78 * 256 + dictionary[1]) % 31) % 31);
    Bytes bigWindow = threeBlocks;
    bigWindow[0] = 0x88; // CINFO 8
    bigWindow[1] = uint8_t((31 - (0x88 * 256) % 31) % 31);
    Bytes badCheck = threeBlocks;
    badCheck[1] ^= 0x01;
    Bytes badMethod = threeBlocks;
    badMethod[0] = 0x79;
    // One block of the whole plane: what a small level-0 frame is, and what
    // openReadingPlane reads straight into the caller's rows.
    const Bytes oneBlock = storedStream(data, 65535);
    Bytes oneBadAdler = oneBlock;
    oneBadAdler.back() ^= 0x01;
    Bytes oneBadNlen = oneBlock;
    oneBadNlen[2 + 4] ^= 0x01;
    Bytes onePadded{0x78, 0x01};
    storedBlock(onePadded, data.data(), 300, true, 0xA8);
    adlerTrailer(onePadded, data);
    Bytes oneTrailing = oneBlock;
    oneTrailing.push_back(0x00);

    const struct
    {
        const char* name;
        Bytes stream;
        bool accepted;
    } cases[] = {
        {"three blocks", threeBlocks, true},
        {"one block", oneBlock, true},
        {"zlib's own level 0", deflateBytes(data, 0), true},
        {"one block with padding bits", onePadded, true},
        {"one block, a byte after the checksum", oneTrailing, true},
        {"one block, bad checksum", oneBadAdler, false},
        {"one block, NLEN not the complement", oneBadNlen, false},
        {"empty blocks between and at the end", emptyBlocks, true},
        {"padding bits after the block header are ignored", padded, true},
        {"short stream: zero tail", storedStream(Bytes(data.begin(), data.begin() + 120), 50), true},
        {"no data at all", storedStream(Bytes(), 10), true},
        {"bytes after the checksum are ignored", trailing, true},
        {"stored, then a fixed-code block", thenFixed, true},
        {"stored, then a reserved block type", thenReserved, false},
        {"no final block", noFinal, false},
        {"one byte longer than the plane", storedStream(Bytes(301, 1), 100), false},
        {"NLEN not the complement", badNlen, false},
        {"bad checksum", badAdler, false},
        {"checksum cut", Bytes(threeBlocks.begin(), threeBlocks.end() - 1), false},
        {"no checksum", Bytes(threeBlocks.begin(), threeBlocks.end() - 4), false},
        {"cut inside the last block's bytes", Bytes(threeBlocks.begin(), threeBlocks.end() - 5), false},
        {"cut inside a block header", Bytes(threeBlocks.begin(), threeBlocks.begin() + 5), false},
        {"header only", Bytes(threeBlocks.begin(), threeBlocks.begin() + 2), false},
        {"preset dictionary", dictionary, false},
        {"window above 32 KiB", bigWindow, false},
        {"header check wrong", badCheck, false},
        {"unknown method", badMethod, false},
    };
    // Opened with open(Read), or with openReadingPlane, which takes the rows
    // of a single block with the read that checks the chunk and copies or
    // inflates any other stream straight into them: the same streams are
    // refused, with the same error, at open.
    for (const bool intoPlane : {false, true}) {
        for (const auto& w : kWheres) {
            for (const auto& c : cases) {
                const std::string what =
                    std::string(c.name) + ", " + w.name + (intoPlane ? ", openReadingPlane" : ", open");
                const auto expected = zlibReference(c.stream, size_t(width));
                ASSERT_EQ(expected.has_value(), c.accepted) << what << ": the case itself is wrong";
                Opened o(fileWithStream(c.stream), w.where);
                Frame frame(*o.container, kName, width, 1, 8, 8, 1, IoImageDataDevice::Default,
                            IoImageDataDevice::Unsigned, Frame::Lossless, 0);
                Bytes got(size_t(width), 0xEE);
                auto open = [&] {
                    return intoPlane ? frame.openReadingPlane(got.data(), width) : frame.open(IoImageDataDevice::Read);
                };
                if (!c.accepted) {
                    try {
                        open();
                        ADD_FAILURE() << what << ": opened";
                    } catch (const std::runtime_error& e) {
                        EXPECT_STREQ(e.what(), kInflateFailed) << what;
                    }
                    EXPECT_EQ(int(frame.openMode()), 0) << what;
                    continue;
                }
                ASSERT_TRUE(open()) << what;
                if (!intoPlane)
                    frame.readCurrentPlane(got.data(), width);
                EXPECT_EQ(got, *expected) << what;
                Bytes again(size_t(width), 0xEE);
                frame.readCurrentPlane(again.data(), width);
                EXPECT_EQ(again, *expected) << what << ": read again";
                EXPECT_TRUE(frame.close());
            }
        }
    }
}

// --- Reads of a deferred frame ------------------------------------------------

struct Geo
{
    long width;
    long height;
    long used;
    long stored;
    long components;

    long pixelBytes() const { return (stored <= 8 ? 1 : 2) * components; }
    long line() const { return (width * pixelBytes() + 3) / 4 * 4; }
    size_t planeBytes() const { return size_t(line() * height); }
};

Bytes pattern(const Geo& g, unsigned seed)
{
    Bytes b(g.planeBytes());
    uint32_t s = seed * 2654435761u + 12345;
    for (auto& c : b) {
        s = s * 1103515245u + 12345u;
        c = uint8_t(s >> 16);
    }
    return b;
}

enum class Op { Plane, Rect, Strip };

struct Read
{
    Op op;
    Rectangle rect; // Rect only; a strip reads row rect.y
    long extra;     // the caller's line size is L + extra
};

// What a read leaves in a caller buffer pre-filled with 0xEE, from the
// format's rules: min(line, L - o) bytes a row for whole planes, strips and
// rectangles reaching the right edge, else min(line, rect width in bytes);
// with 12 bits used, whole 16-bit words only, masked to 12 bits.
Bytes expectedRead(const Geo& g, const Bytes& plane, const Read& r, size_t callerSize)
{
    Bytes out(callerSize, 0xEE);
    const long L = g.line(), line = L + r.extra;
    long first = 0, end = g.height, offset = 0, wanted = L;
    if (r.op == Op::Rect) {
        first = r.rect.y;
        end = std::min(g.height, long(r.rect.y + r.rect.height));
        offset = long(r.rect.x) * g.pixelBytes();
        wanted = r.rect.width >= g.width - r.rect.x ? L - offset : long(r.rect.width) * g.pixelBytes();
    } else if (r.op == Op::Strip) {
        first = long(r.rect.y);
        end = first + 1;
    }
    const bool masked = g.used == 12;
    long bytes = std::min(line, wanted);
    if (masked)
        bytes -= bytes % 2;
    for (long y = first; y < end; ++y)
        for (long i = 0; i < bytes; ++i) {
            uint8_t v = plane[size_t(y * L + offset + i)];
            if (masked && i % 2 == 1)
                v &= 0x0F;
            out[size_t((y - first) * line + i)] = v;
        }
    return out;
}

TEST(Qv5FrameStored, EveryReadOrderGivesThePlaneInflatedAtOpen)
{
    const Geo geos[] = {
        {7, 5, 16, 16, 3},   // L = 44, 2 pad bytes a row
        {6, 4, 12, 16, 1},   // masked
        {300, 200, 16, 16, 1}, // 120000 bytes: several 64 KiB blocks from zlib itself
    };
    const Rectangle whole{0, 0, 0, 0};
    const struct
    {
        const char* name;
        std::vector<Read> reads;
    } orders[] = {
        {"whole plane twice, then a rectangle, a strip and the plane again",
         {{Op::Plane, whole, 0}, {Op::Plane, whole, 0}, {Op::Rect, {2, 1, 3, 2}, 0}, {Op::Strip, {0, 3, 0, 0}, 0},
          {Op::Plane, whole, 0}}},
        {"rectangle first", {{Op::Rect, {1, 2, 100, 100}, 0}, {Op::Plane, whole, 0}}},
        {"strip first", {{Op::Strip, {0, 1, 0, 0}, 0}, {Op::Plane, whole, 0}}},
        {"wider caller line first", {{Op::Plane, whole, 6}, {Op::Plane, whole, 0}}},
        {"narrower caller line first", {{Op::Plane, whole, -3}, {Op::Plane, whole, 0}}},
    };
    for (const Geo& g : geos) {
        const Bytes plane = pattern(g, unsigned(g.width));
        // A full stream and one that stops halfway (the rest reads as zero).
        for (const bool shortStream : {false, true}) {
            Bytes expectedPlane = plane;
            Bytes streamed = plane;
            if (shortStream) {
                streamed.resize(plane.size() / 2);
                std::fill(expectedPlane.begin() + long(streamed.size()), expectedPlane.end(), 0);
            }
            const Bytes image = fileWithStream(g.width == 300 ? deflateBytes(streamed, 0) : storedStream(streamed, 50));
            for (const auto& w : kWheres) {
                Opened o(image, w.where);
                Frame frame(*o.container, kName, g.width, g.height, g.used, g.stored, g.components,
                            IoImageDataDevice::Default, IoImageDataDevice::Unsigned, Frame::Lossless, 0);
                for (const auto& order : orders) for (const bool intoPlane : {false, true}) {
                    const std::string what = std::string(order.name) + ", " + w.name + ", width "
                                             + std::to_string(g.width) + (shortStream ? ", short stream" : "")
                                             + (intoPlane ? ", openReadingPlane" : "");
                    // The same frame object opens again for every order.
                    if (intoPlane) {
                        // The plane lands in the caller's rows at open (masked
                        // as a read masks it); later reads bring it again.
                        const size_t size = size_t(g.line() * g.height);
                        Bytes got(size, 0xEE);
                        ASSERT_TRUE(frame.openReadingPlane(got.data(), g.line())) << what;
                        EXPECT_EQ(got, expectedRead(g, expectedPlane, Read{Op::Plane, whole, 0}, size)) << what;
                    } else {
                        ASSERT_TRUE(frame.open(IoImageDataDevice::Read)) << what;
                    }
                    EXPECT_EQ(frame.memoryMappedPlane(), nullptr) << what;
                    EXPECT_EQ(int(frame.openMode()), int(IoImageDataDevice::Read)) << what;
                    for (const Read& r : order.reads) {
                        const long line = g.line() + r.extra;
                        const size_t size = size_t(line * g.height);
                        Bytes got(size, 0xEE);
                        if (r.op == Op::Plane) {
                            frame.readCurrentPlane(got.data(), line);
                        } else if (r.op == Op::Rect) {
                            frame.readCurrentPlaneRect(got.data(), line, r.rect);
                        } else {
                            frame.setCurrentStrip(long(r.rect.y));
                            frame.readCurrentStrip(got.data(), line);
                        }
                        ASSERT_EQ(got, expectedRead(g, expectedPlane, r, size)) << what;
                    }
                    EXPECT_TRUE(frame.close()) << what;
                }
            }
        }
    }
}

TEST(Qv5FrameStored, AbortFlagIsPolledAroundTheDeferredInflate)
{
    const Geo g{8, 4, 16, 16, 1}; // L = 16
    const Bytes plane = pattern(g, 3);
    // Opened plainly (the stored stream checked, its copy deferred), or
    // into the caller's rows (the plane brought again by the first later
    // read): the same reads poll, and a strip does not.
    for (const bool intoPlane : {false, true})
    for (const Where where : {Where::MemoryReadOnly, Where::FileReadOnly}) {
        SCOPED_TRACE(intoPlane ? "openReadingPlane" : "open");
        Opened o(fileWithStream(storedStream(plane, 20)), where);
        Frame frame(*o.container, kName, g.width, g.height, g.used, g.stored, g.components,
                    IoImageDataDevice::Default, IoImageDataDevice::Unsigned, Frame::Lossless, 0);
        Bytes rows(plane.size(), 0xEE);
        const auto open = [&] {
            return intoPlane ? frame.openReadingPlane(rows.data(), g.line()) : frame.open(IoImageDataDevice::Read);
        };
        bool abort = true;
        frame.setAbortFlag(&abort);
        EXPECT_THROW(open(), Zov::Exception::Aborted);
        EXPECT_EQ(int(frame.openMode()), 0);
        abort = false;
        ASSERT_TRUE(open());
        if (intoPlane) {
            EXPECT_EQ(rows, plane);
        }
        abort = true;
        Bytes got(plane.size(), 0xEE);
        EXPECT_THROW(frame.readCurrentPlane(got.data(), g.line()), Zov::Exception::Aborted);
        EXPECT_THROW(frame.readCurrentPlaneRect(got.data(), g.line(), {1, 1, 2, 2}), Zov::Exception::Aborted);
        EXPECT_EQ(got, Bytes(plane.size(), 0xEE));
        // Strips poll no flag, also when their read inflates the plane.
        frame.setCurrentStrip(2);
        frame.readCurrentStrip(got.data(), g.line());
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + g.line(), plane.begin() + 2 * g.line()));
        abort = false;
        frame.readCurrentPlane(got.data(), g.line());
        EXPECT_EQ(got, plane);
        EXPECT_TRUE(frame.close());
    }
}

} // namespace
