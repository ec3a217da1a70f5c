// Reaching the directories of a long own-flavour stack: the offsets recorded
// at open and the planes read as stored must give the frames and the errors
// that positioning libtiff by directory number gives, in any reading order,
// for indexes past the end, and for a file cut while it is open.

#include "io/IoMemoryBuffer.h"
#include "io/TempDir.h"
#include "tif/TifFileDevice.h"
#include "tif/TifFileDeviceImpl.h"

#include "support/SampleChecks.h"
#include "tif/ZovFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ZovTest;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Zov::TifFileDevice;

namespace {

const auto kOptions = Zov::IoImageFileDevice::OpenOptions(3);
const char kSequential[] = "TifFileDevice::setCurrentDirectory: must be set sequentially when writing";

// How the pages are stored: rows per strip (0: one strip) and compression.
// Uncompressed pages are read as stored; LZW pages make libtiff position at
// the directory and decode.
struct Layout
{
    const char* name;
    uint32_t rowsPerStrip;
    uint16_t compression;
};

const Layout kLayouts[] = {
    {"one strip", 0, COMPRESSION_NONE},
    {"strips of 3 rows", 3, COMPRESSION_NONE},
    {"LZW", 0, COMPRESSION_LZW},
};

// Page n's 16-bit samples: different in every page and every pixel.
Bytes pagePixels(size_t n, uint32_t width, uint32_t height)
{
    std::vector<uint16_t> units(size_t(width) * height);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = uint16_t(n * 977 + i * 3 + 1);
    const char* bytes = reinterpret_cast<const char*>(units.data());
    return Bytes(bytes, bytes + units.size() * 2);
}

std::vector<Image> pages(size_t count, const Layout& layout, uint32_t width, uint32_t height)
{
    std::vector<Image> out;
    for (size_t n = 0; n < count; ++n) {
        Image im;
        im.width = width;
        im.height = height;
        im.bitsPerSample = 16;
        im.rowsPerStrip = layout.rowsPerStrip;
        im.compression = layout.compression;
        im.data = pagePixels(n, width, height);
        out.push_back(im);
    }
    return out;
}

// One frame per directory; the file written to path.
Bytes writeStack(const std::string& path, size_t count, const Layout& layout, uint32_t width, uint32_t height)
{
    ZovTags tags;
    tags.compPlanes = 1.0;
    tags.variant = someVariantBlob();
    const Bytes bytes = makeZovTiff(pages(count, layout, width, height), tags);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

std::unique_ptr<TifFileDevice> openFile(const std::string& path)
{
    auto device = std::make_unique<TifFileDevice>(path);
    if (!device->open(IoDevice::Read, kOptions, nullptr))
        throw std::runtime_error("open failed");
    return device;
}

Bytes planeOf(TifFileDevice& device, unsigned seq)
{
    auto frame = device.imageData(seq);
    frame->open(IoImageDataDevice::Read);
    return readPlane(*frame);
}

// The last strip of frame seq, through libtiff's strip decode.
Bytes lastStripOf(TifFileDevice& device, unsigned seq)
{
    auto frame = device.imageData(seq);
    frame->open(IoImageDataDevice::Read);
    const size_t line = lineSizeOf(*frame);
    frame->setCurrentStrip(frame->height() - 1);
    const long first = frame->currentStrip();
    Bytes out(line * size_t(frame->height() - first), char(0xA5));
    frame->readCurrentStrip(out.data(), long(line));
    return out;
}

// Where libtiff finds directory d and the first strip of its plane.
struct DirectoryPlace
{
    uint64_t directory;
    uint64_t strip;
};

DirectoryPlace placeOf(const Bytes& bytes, unsigned d)
{
    MemoryFile file;
    file.bytes = bytes;
    TIFF* tiff = openMemoryTiff(file, "r");
    if (!tiff || !TIFFSetDirectory(tiff, tdir_t(d)))
        throw std::runtime_error("fixture: cannot reach the directory");
    const DirectoryPlace place{TIFFCurrentDirOffset(tiff), TIFFGetStrileOffset(tiff, 0)};
    TIFFClose(tiff);
    return place;
}

} // namespace

TEST(TifDirectories, FramesOfALongStackInAnyOrder)
{
    constexpr size_t kFrames = 300;
    constexpr uint32_t kWidth = 6, kHeight = 8;
    std::vector<unsigned> forwards(kFrames);
    std::iota(forwards.begin(), forwards.end(), 0u);
    std::vector<unsigned> backwards(forwards.rbegin(), forwards.rend());
    std::vector<unsigned> random = forwards;
    std::shuffle(random.begin(), random.end(), std::mt19937(21));
    const std::pair<const char*, const std::vector<unsigned>*> orders[] = {
        {"forwards", &forwards}, {"backwards", &backwards}, {"random", &random}};

    TempDir dir;
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const std::string path = dir.file("stack.tif");
        writeStack(path, kFrames, layout, kWidth, kHeight);
        const size_t line = kWidth * 2;
        for (const auto& [name, order] : orders) {
            SCOPED_TRACE(name);
            auto device = openFile(path);
            for (size_t k = 0; k < order->size(); ++k) {
                const unsigned seq = (*order)[k];
                const Bytes expected = pagePixels(seq, kWidth, kHeight);
                ASSERT_EQ(planeOf(*device, seq), expected) << "frame " << seq;
                // Strip reads position libtiff at the directory between
                // plane reads that may not have.
                if (k % 7 == 0) {
                    const size_t lastStripRow = layout.rowsPerStrip ? (kHeight - 1) / layout.rowsPerStrip
                            * layout.rowsPerStrip
                                                                    : 0;
                    ASSERT_EQ(lastStripOf(*device, seq), Bytes(expected.begin() + long(lastStripRow * line),
                                                               expected.end()))
                        << "frame " << seq;
                }
            }
        }
    }
}

TEST(TifDirectories, IndexesPastTheEndAreRefusedAndLeaveTheStackReadable)
{
    constexpr size_t kFrames = 40;
    TempDir dir;
    const std::string path = dir.file("stack.tif");
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        writeStack(path, kFrames, layout, 5, 4);
        auto device = openFile(path);
        struct Row
        {
            const char* what;
            std::function<void()> read;
            std::string error;
        };
        const Row rows[] = {
            {"plane of the frame one past the last", [&] { planeOf(*device, kFrames); }, kSequential},
            {"plane far past the last", [&] { planeOf(*device, kFrames + 1000); }, kSequential},
            {"strip of the frame one past the last", [&] { lastStripOf(*device, kFrames); }, kSequential},
            {"second plane of a one-plane frame",
             [&] {
                 auto frame = device->imageData(3);
                 frame->open(IoImageDataDevice::Read);
                 readPlane(*frame, 1);
             },
             "TifFileDevice: plane out of range"},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            EXPECT_EQ(planeOf(*device, kFrames - 1), pagePixels(kFrames - 1, 5, 4));
            EXPECT_EQ(messageOf(row.read), row.error);
            EXPECT_EQ(planeOf(*device, kFrames - 1), pagePixels(kFrames - 1, 5, 4));
            EXPECT_EQ(planeOf(*device, 0), pagePixels(0, 5, 4));
        }
    }
}

// A file cut while it is open: frames wholly before the cut read as before;
// a frame whose pixels or whose directory entries are cut off fails the
// way positioning libtiff at its directory fails, even when its pixels are
// all still there.
TEST(TifDirectories, FileCutBetweenTwoReads)
{
    constexpr size_t kFrames = 12;
    constexpr unsigned kCutFrame = 7;
    // Pages larger than stdio's buffer, so no read is served from bytes
    // buffered before the cut.
    constexpr uint32_t kWidth = 64, kHeight = 64;
    TempDir dir;
    for (const Layout& layout : kLayouts) {
        const std::string path = dir.file("stack.tif");
        const Bytes bytes = writeStack(path, kFrames, layout, kWidth, kHeight);
        const DirectoryPlace place = placeOf(bytes, kCutFrame);
        ASSERT_GT(place.directory, place.strip) << "libtiff writes a directory behind its pixels";
        struct Cut
        {
            const char* what;
            uint64_t at;
        };
        const Cut cuts[] = {
            {"inside the pixels", place.strip + 5},
            {"inside the directory entries", place.directory + 3},
        };
        // Read before the cut: two frames, or every frame (each directory's
        // entries then measured at its first read, before the cut).
        for (const Cut& cut : cuts) {
            for (const bool everyFrameFirst : {false, true}) {
                SCOPED_TRACE(std::string(layout.name) + ", cut " + cut.what + (everyFrameFirst ? ", all read first" : ""));
                std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
                auto device = openFile(path);
                EXPECT_EQ(planeOf(*device, kFrames - 1), pagePixels(kFrames - 1, kWidth, kHeight));
                EXPECT_EQ(planeOf(*device, 0), pagePixels(0, kWidth, kHeight));
                for (unsigned seq = 0; everyFrameFirst && seq < kFrames; ++seq)
                    EXPECT_EQ(planeOf(*device, seq), pagePixels(seq, kWidth, kHeight));
                std::filesystem::resize_file(path, cut.at);
                for (unsigned seq = 0; seq < kFrames; ++seq) {
                    SCOPED_TRACE(seq);
                    if (seq < kCutFrame)
                        EXPECT_EQ(planeOf(*device, seq), pagePixels(seq, kWidth, kHeight));
                    else
                        EXPECT_EQ(messageOf([&] { planeOf(*device, seq); }), "TIFFSetDirectory failed");
                }
            }
        }
    }
}

namespace {

// A memory copy of a file that counts the reads made of it.
class CountingBuffer : public Zov::IoMemoryBuffer
{
public:
    CountingBuffer(const Bytes& bytes) : IoMemoryBuffer(bytes.size(), bytes.data()) {}
    size_t readData(void* dst, size_t n) override
    {
        ++reads;
        const size_t got = IoMemoryBuffer::readData(dst, n);
        bytes += got;
        return got;
    }
    size_t readPiecesAt(long offset, const ::iovec* pieces, int count) override
    {
        ++reads;
        const size_t got = IoMemoryBuffer::readPiecesAt(offset, pieces, count);
        bytes += got;
        return got;
    }
    size_t reads = 0; // read calls of either kind
    size_t bytes = 0; // bytes they brought
};

struct CountedOpen
{
    CountingBuffer* counter = nullptr;
    std::unique_ptr<TifFileDevice> device;
    int code = 0;
    bool opened = false;
};

CountedOpen openCounted(const Bytes& bytes)
{
    auto buffer = std::make_unique<CountingBuffer>(bytes);
    CountedOpen o;
    o.counter = buffer.get();
    o.device = std::make_unique<TifFileDevice>(std::make_unique<TifFileDevice::Impl>(std::move(buffer)));
    o.opened = o.device->open(IoDevice::Read, kOptions, &o.code);
    return o;
}

// A classic little-endian TIFF of count pages of 8 x 8 grey pixels (page n
// all n % 251), each page's pixels followed by its directory, as libtiff
// lays pages out; laid out by hand, since libtiff takes seconds to write
// thousands of directories.
Bytes smallPages(size_t count)
{
    Bytes out{'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&](uint32_t v) {
        out.push_back(char(v & 0xFF));
        out.push_back(char((v >> 8) & 0xFF));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    size_t link = 4;
    for (size_t n = 0; n < count; ++n) {
        const uint32_t pixels = uint32_t(out.size());
        out.insert(out.end(), 64, char(n % 251));
        const uint32_t ifd = uint32_t(out.size());
        std::memcpy(out.data() + link, &ifd, 4);
        const Entry entries[] = {{256, 3, 1, 8}, {257, 3, 1, 8},      {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                                 {273, 4, 1, pixels}, {277, 3, 1, 1}, {278, 3, 1, 8}, {279, 4, 1, 64}};
        put16(9);
        for (const Entry& e : entries) {
            put16(e.tag);
            put16(e.type);
            put32(e.count);
            put32(e.value);
        }
        link = out.size();
        put32(0);
    }
    return out;
}

// Where directory d of a classic little-endian TIFF starts, and where its
// link to the next one lies.
std::pair<uint32_t, size_t> directoryAndLink(const Bytes& bytes, size_t d)
{
    uint32_t ifd = 0;
    std::memcpy(&ifd, bytes.data() + 4, 4);
    for (size_t k = 0;; ++k) {
        uint16_t entries = 0;
        std::memcpy(&entries, bytes.data() + ifd, 2);
        const size_t link = ifd + 2 + 12 * size_t(entries);
        if (k == d)
            return {ifd, link};
        std::memcpy(&ifd, bytes.data() + link, 4);
    }
}

// The file with the link of directory d pointed at offset.
Bytes withLink(Bytes bytes, size_t d, uint32_t offset)
{
    std::memcpy(bytes.data() + directoryAndLink(bytes, d).second, &offset, 4);
    return bytes;
}

} // namespace

// Mended: opening a plain TIFF read every directory whole through libtiff
// (the probe for the own flavour, whose tags sit on the last directory):
// a file of 100,000 small pages took a second to give its first page. The
// chain is now hopped by its links, in large reads, and only the
// directories served are read whole; a chain that points past the end of
// the file still fails the open, wherever the break.
TEST(TifDirectories, ManyPagesOpenWithoutReadingEveryDirectory)
{
    constexpr size_t kPages = 5000;
    const Bytes bytes = smallPages(kPages);
    {
        CountedOpen o = openCounted(bytes);
        ASSERT_TRUE(o.opened);
        EXPECT_EQ(o.device->sequenceCount(), 1u);
        EXPECT_EQ(planeOf(*o.device, 0), Bytes(64, 0));
        // Each directory read whole costs libtiff several reads; the hop a
        // few for the whole file.
        EXPECT_LT(o.counter->reads, 100u);
        EXPECT_LT(o.counter->bytes, 2 * bytes.size());
    }
    struct Row
    {
        const char* what;
        Bytes bytes;
        int code;
    };
    const uint32_t pastTheEnd = uint32_t(bytes.size() + 100);
    const uint32_t inTheLastLink = uint32_t(bytes.size() - 2);
    const Row rows[] = {
        {"first link past the end", withLink(bytes, 0, pastTheEnd), Zov::IoImageFileDevice::Damaged},
        {"a middle link past the end", withLink(bytes, kPages / 2, pastTheEnd), Zov::IoImageFileDevice::Damaged},
        {"last link past the end", withLink(bytes, kPages - 1, pastTheEnd), Zov::IoImageFileDevice::Damaged},
        {"a link to a directory cut off", withLink(bytes, kPages - 1, inTheLastLink),
         Zov::IoImageFileDevice::Damaged},
        {"last directory cut", Bytes(bytes.begin(), bytes.end() - 3), Zov::IoImageFileDevice::Damaged},
        {"last link back to the first", withLink(bytes, kPages - 1, directoryAndLink(bytes, 0).first), 0},
        {"a middle link back to its own directory",
         withLink(bytes, kPages / 2, directoryAndLink(bytes, kPages / 2).first), 0},
        {"a middle link back to an earlier directory",
         withLink(bytes, kPages / 2, directoryAndLink(bytes, kPages / 3).first), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CountedOpen o = openCounted(row.bytes);
        EXPECT_EQ(o.code, row.code);
        if (row.code == 0) {
            ASSERT_TRUE(o.opened);
            EXPECT_EQ(planeOf(*o.device, 0), Bytes(64, 0));
        }
    }
}
