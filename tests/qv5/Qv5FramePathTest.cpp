// The access path a frame opens with: frames of a file read once each, in
// any order, on every path (a small chunk loaded whole or read straight
// into the caller's plane, rows through the file, a compressed plane); a
// file cut between two reads; chunk headers that disagree with the map and
// the padding rule.

#include "qv5/Qv5ImageData.h"

#include "io/BufferPool_p.h"
#include "io/IoFileDevice.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Qv5Test;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Container = Zov::Qv5FileDevice::ChunkedDevice;
using Frame = Zov::Qv5FileDevice::ImageData;

constexpr auto kBoth = Zov::IoImageFileDevice::OpenOptions(3);
constexpr char kHeaderError[] = "error reading chunk header";

// 16-bit frames of one component: 8 x 6 (a 4 KiB chunk, loaded whole) and
// 300 x 250 (150,000 bytes, read through the file or inflated).
struct Kind
{
    const char* name;
    long width;
    long height;
    Frame::Compression compression;
    int level; // of the stored stream, when compressed
};
const Kind kKinds[] = {
    {"small uncompressed", 8, 6, Frame::None, 0},
    {"large uncompressed", 300, 250, Frame::None, 0},
    {"small level 0", 8, 6, Frame::Lossless, 0},
    {"large level 0", 300, 250, Frame::Lossless, 0},
    {"small level 6", 8, 6, Frame::Lossless, 6},
    {"large level 6", 300, 250, Frame::Lossless, 6},
};

std::string frameName(int n)
{
    return "ImageDataSeq|" + std::to_string(n) + "!";
}

Bytes pixels(const Kind& k, int n)
{
    Bytes b(size_t(k.width * 2 * k.height));
    uint32_t s = uint32_t(n) * 2654435761u + 7;
    for (auto& c : b) {
        s = s * 1103515245u + 12345u;
        c = uint8_t(s >> 16);
    }
    return b;
}

Bytes payload(const Kind& k, const Bytes& plane)
{
    Bytes p(8, 0);
    const Bytes body = k.compression == Frame::None ? plane : deflateBytes(plane, k.level);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// A file of `frames` frames; *positions gets each frame chunk's position.
Bytes fileOf(const Kind& k, int frames, std::vector<size_t>* positions = nullptr)
{
    FileBuilder f;
    f.signature();
    std::vector<std::tuple<std::string, int64_t, int64_t>> entries;
    for (int n = 0; n < frames; ++n) {
        const Bytes data = payload(k, pixels(k, n));
        const size_t at = f.chunk(frameName(n), data);
        if (positions)
            positions->push_back(at);
        entries.emplace_back(frameName(n), int64_t(at), int64_t(data.size()));
    }
    std::sort(entries.rbegin(), entries.rend());
    f.map(entries);
    return f.bytes;
}

struct OpenFile
{
    TempDir dir;
    std::string path = dir.file("frames.qv5");
    std::unique_ptr<Container> container;

    explicit OpenFile(const Bytes& image)
    {
        writeFile(path, image);
        container = std::make_unique<Container>(std::make_unique<Container::Impl>(std::make_unique<Zov::IoFileDevice>(path)));
        int code = 0;
        if (!container->open(IoDevice::Read, kBoth, &code))
            ADD_FAILURE() << "container did not open: " << code;
    }
};

// Frame n of the file; with a pool, its buffers are borrowed from there, as
// a file device's frames borrow from the file's.
std::unique_ptr<Frame> frameOf(Container& c, const Kind& k, int n, Zov::BufferPool* buffers = nullptr)
{
    return std::make_unique<Frame>(c, frameName(n), k.width, k.height, 16, 16, 1, IoImageDataDevice::Default,
                                   IoImageDataDevice::Unsigned, k.compression, 0, buffers);
}

Bytes readFrame(Frame& frame, const Kind& k)
{
    Bytes got(size_t(k.width * 2 * k.height), 0xEE);
    frame.readCurrentPlane(got.data(), k.width * 2);
    return got;
}

// How a frame opens for reading: open(Read), or openReadingPlane, which
// brings the rows, where it can with the read that checks the chunk. Both
// must give the same pixels and raise the same errors at open.
enum class Opening { Plain, IntoPlane };
const std::pair<Opening, const char*> kOpenings[] = {{Opening::Plain, "open"},
                                                     {Opening::IntoPlane, "openReadingPlane"}};

// Opens `frame` for reading the given way and returns open's answer; *rows
// gets the plane.
bool openAndRead(Frame& frame, const Kind& k, Opening how, Bytes* rows)
{
    rows->assign(size_t(k.width * 2 * k.height), 0xEE);
    if (how == Opening::IntoPlane)
        return frame.openReadingPlane(rows->data(), k.width * 2);
    const bool opened = frame.open(IoImageDataDevice::Read);
    if (opened)
        *rows = readFrame(frame, k);
    return opened;
}

template <typename F>
std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(Qv5FramePaths, FramesReadOnceInAnyOrderGiveTheirOwnPixels)
{
    constexpr int kFrames = 9;
    const std::vector<std::pair<const char*, std::vector<int>>> orders = {
        {"forwards", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"backwards", {8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {"scattered, some twice", {4, 0, 8, 4, 2, 7, 1, 1, 5, 3, 6}},
    };
    for (const Kind& k : kKinds) {
        OpenFile file(fileOf(k, kFrames));
        for (const auto& order : orders) {
            for (const auto& opening : kOpenings) {
                for (int n : order.second) {
                    const std::string what = std::string(k.name) + ", " + opening.second + ", " + order.first
                                             + ", frame " + std::to_string(n);
                    auto frame = frameOf(*file.container, k, n);
                    Bytes got;
                    ASSERT_TRUE(openAndRead(*frame, k, opening.first, &got)) << what;
                    EXPECT_EQ(frame->memoryMappedPlane(), nullptr) << what;
                    EXPECT_EQ(got, pixels(k, n)) << what;
                    EXPECT_EQ(readFrame(*frame, k), pixels(k, n)) << what << ": read again";
                    EXPECT_TRUE(frame->close());
                }
            }
        }
    }
}

// Frames of one file reuse the buffers of the frames before them: a short
// stream read after a full one still gets a zero tail, never the bytes the
// earlier frame left in a reused buffer.
TEST(Qv5FramePaths, AShortStreamAfterAFullOneHasAZeroTail)
{
    for (const Kind& k : kKinds) {
        if (k.compression == Frame::None)
            continue;
        const Bytes full = pixels(k, 0);
        Bytes half = pixels(k, 1);
        half.resize(half.size() / 2);
        Bytes expected = half;
        expected.resize(full.size(), 0);
        FileBuilder f;
        f.signature();
        const Bytes first = payload(k, full), second = payload(k, half);
        const size_t at0 = f.chunk(frameName(0), first);
        const size_t at1 = f.chunk(frameName(1), second);
        f.map({{frameName(1), int64_t(at1), int64_t(second.size())}, {frameName(0), int64_t(at0), int64_t(first.size())}});
        OpenFile file(f.bytes);
        // With the file's pool, frame 1's plane is the buffer frame 0's
        // plane went back to, still holding frame 0's pixels.
        Zov::BufferPool pool;
        for (Zov::BufferPool* buffers : {static_cast<Zov::BufferPool*>(nullptr), &pool}) {
            SCOPED_TRACE(buffers ? "pooled buffers" : "buffers of its own");
            for (bool viaStrips : {false, true}) {
                for (int n : {0, 1}) {
                    auto frame = frameOf(*file.container, k, n, buffers);
                    ASSERT_TRUE(frame->open(IoImageDataDevice::Read)) << k.name;
                    Bytes got(full.size(), 0xEE);
                    if (viaStrips) { // reads that need the plane buffer
                        for (long row = 0; row < k.height; ++row) {
                            frame->setCurrentStrip(row);
                            frame->readCurrentStrip(got.data() + row * k.width * 2, k.width * 2);
                        }
                    } else {
                        got = readFrame(*frame, k);
                    }
                    EXPECT_EQ(got, n == 0 ? full : expected) << k.name << ", frame " << n;
                    EXPECT_TRUE(frame->close());
                }
            }
        }
    }
}

TEST(Qv5FramePaths, AFileCutBetweenTwoReadsFailsTheFramesItCut)
{
    for (const Kind& k : kKinds) {
        std::vector<size_t> at;
        OpenFile file(fileOf(k, 3, &at));
        auto first = frameOf(*file.container, k, 0);
        ASSERT_TRUE(first->open(IoImageDataDevice::Read));
        EXPECT_EQ(readFrame(*first, k), pixels(k, 0)) << k.name;
        // Frame 1 is open before the cut, frame 2 after it; the cut falls
        // inside frame 1's chunk, so frame 2 lies wholly past the end.
        auto second = frameOf(*file.container, k, 1);
        ASSERT_TRUE(second->open(IoImageDataDevice::Read));
        // Frame 1 once more, its rows brought with the open.
        auto intoRows = frameOf(*file.container, k, 1);
        Bytes rows;
        ASSERT_TRUE(openAndRead(*intoRows, k, Opening::IntoPlane, &rows)) << k.name;
        std::filesystem::resize_file(file.path, at[1] + (at[2] - at[1]) / 2);
        EXPECT_EQ(rows, pixels(k, 1)) << k.name;
        // A later read of it goes to the file, and fails as any read of
        // the cut chunk does; the frame still closes.
        EXPECT_EQ(messageOf([&] { readFrame(*intoRows, k); }),
                  k.compression == Frame::None ? "Qv5FileDevice::ImageData::readCurrentPlane: could not read all data"
                                               : kHeaderError)
            << k.name;
        EXPECT_TRUE(intoRows->close()) << k.name;

        EXPECT_EQ(readFrame(*first, k), pixels(k, 0)) << k.name << ": frame 0 lies before the cut";
        if (k.compression == Frame::None) {
            // Its rows are read now, through the file, and they are gone.
            EXPECT_EQ(messageOf([&] { readFrame(*second, k); }),
                      "Qv5FileDevice::ImageData::readCurrentPlane: could not read all data")
                << k.name;
        } else {
            // Its plane was inflated at open.
            EXPECT_EQ(readFrame(*second, k), pixels(k, 1)) << k.name;
        }
        for (const auto& opening : kOpenings) {
            auto third = frameOf(*file.container, k, 2);
            Bytes got;
            EXPECT_EQ(messageOf([&] { openAndRead(*third, k, opening.first, &got); }), kHeaderError)
                << k.name << ", " << opening.second;
            EXPECT_EQ(int(third->openMode()), 0) << k.name << ", " << opening.second;
        }
        // Reopening frame 1 after the cut fails at the read that comes
        // short: the one that checks the chunk, which brings the rows too
        // where the caller gives them, or else just the header of a large
        // uncompressed chunk, whose rows are read later.
        EXPECT_TRUE(second->close());
        for (const auto& opening : kOpenings) {
            const bool headerOnly = opening.first == Opening::Plain && k.compression == Frame::None && k.width > 8;
            auto reopened = frameOf(*file.container, k, 1);
            Bytes got;
            EXPECT_EQ(messageOf([&] { openAndRead(*reopened, k, opening.first, &got); }),
                      headerOnly ? "Qv5FileDevice::ImageData::readCurrentPlane: could not read all data" : kHeaderError)
                << k.name << ", " << opening.second;
            EXPECT_EQ(int(reopened->openMode()), headerOnly ? int(IoImageDataDevice::Read) : 0)
                << k.name << ", " << opening.second;
        }
    }
}

TEST(Qv5FramePaths, ChunkHeadersAreCheckedWhateverTheMapPredicts)
{
    // Frame 0's header rewritten after the file is built; the map still
    // holds the position and length the padding rule was applied to.
    const struct
    {
        const char* name;
        uint32_t magic;
        long nameLengthChange; // added to the header's name length
        long dataLengthChange; // added to the header's data length
        bool moveData;         // the data area follows the changed name length
        long mapLengthChange;  // added to the map's data length
        const char* expected;  // "" for the frame's own pixels
    } cases[] = {
        {"wrong magic", 0x0ABECEDB, 0, 0, false, 0, kHeaderError},
        {"name length 0", 0x0ABECEDA, -1, 0, false, 0, kHeaderError},
        {"data past the end of the file", 0x0ABECEDA, 0, 1L << 40, false, 0, kHeaderError},
        {"a longer name area than the rule gives", 0x0ABECEDA, 4096, 0, true, 0, ""},
        {"a shorter name area than the rule gives", 0x0ABECEDA, -4, 0, true, 0, ""},
        // The map's length sizes the read and predicts the name area; the
        // header's decides.
        {"a map length shorter than the header's", 0x0ABECEDA, 0, 0, false, -5000, ""},
        {"a map length longer than the header's", 0x0ABECEDA, 0, 0, false, 3, ""},
    };
    for (const Kind& k : kKinds) {
        for (const auto& c : cases) {
            const std::string what = std::string(k.name) + ", " + c.name;
            const Bytes data = payload(k, pixels(k, 0));
            const uint64_t rulePadding = padding(frameName(0).size(), data.size());
            FileBuilder f;
            f.signature();
            const long nameLength = c.nameLengthChange == -1 ? 0 : long(frameName(0).size() + rulePadding) + c.nameLengthChange;
            const size_t at = f.rawHeader(c.magic, uint32_t(nameLength), data.size() + uint64_t(c.dataLengthChange),
                                          frameName(0));
            const size_t dataAt = at + 16 + size_t(c.moveData ? nameLength : long(frameName(0).size() + rulePadding));
            f.bytes.resize(dataAt, 0);
            f.bytes.insert(f.bytes.end(), data.begin(), data.end());
            f.map({{frameName(0), int64_t(at), std::max<int64_t>(1, int64_t(data.size()) + c.mapLengthChange)}});
            OpenFile file(f.bytes);
            for (const auto& opening : kOpenings) {
                const std::string how = what + ", " + opening.second;
                auto frame = frameOf(*file.container, k, 0);
                Bytes got;
                if (*c.expected) {
                    EXPECT_EQ(messageOf([&] { openAndRead(*frame, k, opening.first, &got); }), c.expected)
                        << how;
                    EXPECT_EQ(int(frame->openMode()), 0) << how;
                    continue;
                }
                // Uncompressed rows of a chunk not laid out as the rule
                // gives are read from where its own header puts them.
                ASSERT_TRUE(openAndRead(*frame, k, opening.first, &got)) << how;
                EXPECT_EQ(got, pixels(k, 0)) << how;
            }
        }
    }
}

} // namespace
