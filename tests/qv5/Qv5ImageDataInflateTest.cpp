// Inflating compressed frames: whichever inflater serves a plane, the frame
// device must accept and refuse exactly the streams zlib's inflate accepts
// and refuses, with the tail a short stream leaves zeroed.

#include "qv5/Qv5ImageData.h"

#include "io/Exception.h"
#include "io/IoMemoryBuffer.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace Qv5Test;
using Container = Zov::Qv5FileDevice::ChunkedDevice;
using Frame = Zov::Qv5FileDevice::ImageData;
using Zov::IoImageDataDevice;

const std::string kName = "ImageDataSeq|0!";

// A memory image holding one frame chunk of the stream (behind the frame
// prefix), opened for reading.
std::unique_ptr<Container> frameFile(const Bytes& stream, const std::string& name = kName)
{
    Bytes payload(8, 0);
    payload.insert(payload.end(), stream.begin(), stream.end());
    FileBuilder f;
    f.signature();
    const size_t at = f.chunk(name, payload);
    f.map({{name, int64_t(at), int64_t(payload.size())}});
    auto c = std::make_unique<Container>(std::make_unique<Zov::IoMemoryBuffer>(f.bytes.size(), f.bytes.data()));
    EXPECT_TRUE(c->open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(3), nullptr));
    return c;
}

// The frame device's reading of the stream as a frame of width x 1 8-bit pixels.
std::optional<Bytes> deviceRead(const Bytes& stream, long width)
{
    const auto c = frameFile(stream);
    Frame frame(*c, kName, width, 1, 8, 8, 1, IoImageDataDevice::Default, IoImageDataDevice::Unsigned,
                Frame::Lossless, 0);
    const long line = (width + 3) / 4 * 4;
    try {
        frame.open(IoImageDataDevice::Read);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "QV5 ImageData: zlib uncompress failed");
        return std::nullopt;
    }
    Bytes got(size_t(std::max(line, 1L)), 0xEE);
    frame.readCurrentPlane(got.data(), line);
    got.resize(size_t(line));
    return got;
}

Bytes withHeaderFlags(Bytes stream, uint8_t flg)
{
    // FCHECK makes CMF * 256 + FLG a multiple of 31.
    flg = uint8_t(flg & 0xE0);
    flg = uint8_t(flg | (31 - (stream[0] * 256 + flg) % 31) % 31);
    stream[1] = flg;
    return stream;
}

TEST(Qv5FrameInflate, AcceptsAndRefusesWhatZlibDoes)
{
    Bytes plane(1000);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = uint8_t(i * 13 / 7);
    const Bytes level6 = deflateBytes(plane, 6);
    const Bytes stored = deflateBytes(plane, 0);
    const Bytes half = deflateBytes(Bytes(plane.begin(), plane.begin() + 500), 6);

    Bytes trailing = level6;
    trailing.insert(trailing.end(), 16, 0xA5);
    Bytes badAdler = level6;
    badAdler.back() ^= 1;
    Bytes twoStreams = half;
    twoStreams.insert(twoStreams.end(), level6.begin(), level6.end());
    Bytes badMethod = level6;
    badMethod[0] = 0x79; // CM 9
    Bytes hugeWindow = stored;
    hugeWindow[0] = 0x88; // CINFO 8: a 64 KiB window

    const struct
    {
        const char* name;
        Bytes stream;
        long width;
        bool accepted;
    } cases[] = {
        {"level 6", level6, 1000, true},
        {"level 0 (stored blocks)", stored, 1000, true},
        {"short stream: zero tail", half, 1000, true},
        {"bytes after the stream are ignored", trailing, 1000, true},
        {"the first of two streams", twoStreams, 1000, true},
        {"longer than the plane", level6, 996, false},
        {"bad checksum", badAdler, 1000, false},
        {"preset dictionary", withHeaderFlags(level6, 0x20), 1000, false},
        {"unknown method", badMethod, 1000, false},
        {"window above 32 KiB", withHeaderFlags(hugeWindow, 0), 1000, false},
        {"cut stream", Bytes(level6.begin(), level6.end() - 1), 1000, false},
        {"empty plane, one byte of room", deflateBytes(Bytes(1, 7), 6), 0, true},
        {"empty plane, two bytes", deflateBytes(Bytes(2, 7), 6), 0, false},
    };
    for (const auto& c : cases) {
        const long line = (c.width + 3) / 4 * 4;
        const auto expected = zlibReference(c.stream, size_t(line));
        ASSERT_EQ(expected.has_value(), c.accepted) << c.name << ": the case itself is wrong";
        const auto got = deviceRead(c.stream, c.width);
        EXPECT_EQ(got.has_value(), c.accepted) << c.name;
        if (got && expected) {
            EXPECT_EQ(*got, *expected) << c.name;
        }
    }
}

// A stream that inflates short, read into a caller's rows: the lenient read
// gives the stream's rows and a zero tail; a strict one (the C interface's)
// refuses the frame before writing any of the tail, so a tiny stream that
// declares a huge plane costs what the stream costs, not a fill of the plane.
TEST(Qv5FrameInflate, StrictReadsRefuseAShortStreamBeforeWritingItsTail)
{
    const long width = 4096, height = 16; // one row of the plane's 16 in the stream
    Bytes row(static_cast<size_t>(width));
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = uint8_t(i * 7 / 3 + 1);
    const size_t planeBytes = size_t(width * height);
    // Bytes a decoder may scribble past what it produced (libdeflate copies
    // in words); beyond them the tail must be as the caller left it.
    const size_t slack = 4096;
    for (const int level : {0, 6}) {
        for (const int strict : {0, 1}) {
            SCOPED_TRACE("level " + std::to_string(level) + (strict ? ", strict" : ", lenient"));
            const auto c = frameFile(deflateBytes(row, level));
            Frame frame(*c, kName, width, height, 8, 8, 1, IoImageDataDevice::Default, IoImageDataDevice::Unsigned,
                        Frame::Lossless, 0);
            frame.setPropertyInt(IoImageDataDevice::Strict, strict);
            Bytes got(planeBytes, 0xAB);
            if (strict) {
                try {
                    frame.openReadingPlane(got.data(), width);
                    ADD_FAILURE() << "a short stream read strictly";
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Qv5FileDevice::ImageData::open: frame stream is shorter than the plane");
                    // How short it is travels nested, as the reasons of other
                    // blocks that do not decode do.
                    try {
                        std::rethrow_if_nested(e);
                        ADD_FAILURE() << "no reason nested";
                    } catch (const std::runtime_error& reason) {
                        EXPECT_STREQ(reason.what(),
                                     "frame 0: the zlib stream inflates to 4096 of the 65536 bytes of the plane");
                    }
                }
                EXPECT_EQ(std::count(got.begin() + long(row.size() + slack), got.end(), 0xAB),
                          long(planeBytes - row.size() - slack))
                    << "the tail was written";
                continue;
            }
            ASSERT_TRUE(frame.openReadingPlane(got.data(), width));
            EXPECT_TRUE(std::equal(row.begin(), row.end(), got.begin()));
            EXPECT_EQ(std::count(got.begin() + long(row.size()), got.end(), 0), long(planeBytes - row.size()));
        }
    }
}

// The reason nested in an error, or "" when there is none.
std::string nestedReason(const std::exception& e)
{
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& reason) {
        return reason.what();
    }
    return "";
}

// Mended: a damaged stream said only "QV5 ImageData: zlib uncompress failed",
// with neither the frame nor zlib's reason. A damaged (not short) stream
// cannot be read in part, so lenient reads refuse it as strict ones do; the
// reason names the frame and says what zlib found. Whole-plane reads into a
// caller's rows (the C interface's) and opens that inflate into the frame's
// own plane, for every inflater (level 0 goes through the stored-block scan
// first; planes above 64 MiB through zlib in slices, not tried here).
TEST(Qv5FrameInflate, ADamagedStreamNamesTheFrameAndZlibsReason)
{
    Bytes plane(4000);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = uint8_t(i * 13 / 7);
    Bytes flippedStored = deflateBytes(plane, 0);
    flippedStored[1000] ^= 0x10; // a pixel byte: only the checksum notices
    Bytes flippedHeader = deflateBytes(plane, 6);
    flippedHeader[0] ^= 0x01;
    const Bytes level6 = deflateBytes(plane, 6);
    const struct
    {
        const char* name;
        Bytes stream;
        long width; // of one row
        const char* reason;
    } cases[] = {
        {"a flipped pixel byte", flippedStored, 4000, "frame 5: zlib: incorrect data check"},
        {"a flipped header byte", flippedHeader, 4000, "frame 5: zlib: incorrect header check"},
        {"cut short", Bytes(level6.begin(), level6.end() - 10), 4000,
         "frame 5: the zlib stream is cut short: it ends before its last block"},
        {"longer than the plane", level6, 3996,
         "frame 5: the zlib stream inflates to more than the 3996 bytes of the plane"},
    };
    for (const auto& c : cases) {
        for (const int strict : {0, 1}) {
            for (const bool intoRows : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (strict ? ", strict" : ", lenient")
                             + (intoRows ? ", into the caller's rows" : ", opened"));
                const auto file = frameFile(c.stream, "ImageDataSeq|5!");
                Frame frame(*file, "ImageDataSeq|5!", c.width, 1, 8, 8, 1, IoImageDataDevice::Default,
                            IoImageDataDevice::Unsigned, Frame::Lossless, 0);
                frame.setPropertyInt(IoImageDataDevice::Strict, strict);
                Bytes got(size_t(c.width), 0);
                try {
                    if (intoRows)
                        frame.openReadingPlane(got.data(), c.width);
                    else
                        frame.open(IoImageDataDevice::Read);
                    ADD_FAILURE() << "a damaged stream read";
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "QV5 ImageData: zlib uncompress failed");
                    EXPECT_EQ(nestedReason(e), c.reason);
                }
                EXPECT_EQ(int(frame.openMode()), 0);
            }
        }
    }
}

// Mended: a compressed frame inflates its stream when it opens, so a frame
// opened leniently kept a zero tail that a strict read set after the open
// handed back as pixels. Strict set at any time refuses the short plane.
TEST(Qv5FrameInflate, StrictSetAfterOpenRefusesAShortStream)
{
    const long width = 64, height = 4; // one row of the plane's 4 in the stream
    const Bytes row(static_cast<size_t>(width), 0x5A);
    for (const int level : {0, 6}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const auto c = frameFile(deflateBytes(row, level));
        Frame frame(*c, kName, width, height, 8, 8, 1, IoImageDataDevice::Default, IoImageDataDevice::Unsigned,
                    Frame::Lossless, 0);
        ASSERT_TRUE(frame.open(IoImageDataDevice::Read)); // lenient: the tail is zero
        Bytes got(size_t(width * height), 0xAB);
        frame.readCurrentPlane(got.data(), width);
        EXPECT_EQ(std::count(got.begin() + width, got.end(), 0), 3 * width);
        frame.setPropertyInt(IoImageDataDevice::Strict, 1);
        std::fill(got.begin(), got.end(), 0xAB);
        EXPECT_THROW(frame.readCurrentPlane(got.data(), width), std::runtime_error);
        EXPECT_EQ(std::count(got.begin(), got.end(), 0xAB), long(got.size())) << "rows handed out";
    }
}

// Planes above 64 MiB keep zlib's inflate in slices (so that the abort flag
// is polled while they inflate); it must give what the one-call inflater
// gives for smaller planes.
TEST(Qv5FrameInflate, PlanesAbove64MiBInflateInSlices)
{
    const long width = 65536, height = 1025; // 64 MiB and one row
    Bytes head(200000);
    for (size_t i = 0; i < head.size(); ++i)
        head[i] = uint8_t(i * 31 / 17);
    const auto c = frameFile(deflateBytes(head, 1));
    Frame frame(*c, kName, width, height, 8, 8, 1, IoImageDataDevice::Default, IoImageDataDevice::Unsigned,
                Frame::Lossless, 0);
    ASSERT_TRUE(frame.open(IoImageDataDevice::Read));
    Bytes got(size_t(width * height), 0xEE);
    frame.readCurrentPlane(got.data(), width);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), got.begin()));
    const Bytes zeros(size_t(width), 0);
    for (size_t at = head.size(); at < got.size(); at += zeros.size()) {
        const size_t n = std::min(zeros.size(), got.size() - at);
        ASSERT_EQ(std::memcmp(got.data() + at, zeros.data(), n), 0) << "tail byte " << at;
    }
    frame.close();

    bool abort = true;
    frame.setAbortFlag(&abort);
    EXPECT_THROW(frame.open(IoImageDataDevice::Read), Zov::Exception::Aborted);
}

} // namespace
