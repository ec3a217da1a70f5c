// The bytes the writers put in a file: pinned against files written by the
// writer before its writes were batched, and the level-0 stream against
// compress2 itself.

#include "bench/BenchQv5Files.h"
#include "io/IoFileDevice.h"
#include "qv5/Qv5Deflate.h"
#include "qv5/Qv5Fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace Qv5Test;

uint64_t fnv1a(const Bytes& bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

TEST(Qv5WrittenBytes, ClassInterfaceFilesKeepTheirBytes)
{
    // Metadata, then every frame through setImageData, then close: files
    // whose chunks fit in one page, span several or exceed 1 MiB, and
    // compressed frames of one and of several stored blocks. The checksums are those of the
    // files the writer produced before frames went out in one write each.
    struct Case
    {
        ZovBench::Qv5Kind kind;
        long width, height;
        int frames;
        size_t size;
        uint64_t checksum;
    };
    using ZovBench::Qv5Kind;
    const Case cases[] = {
        {Qv5Kind::Uncompressed, 130, 7, 9, 57344, 0xf1b4f5ec05fe6cc4ull},
        {Qv5Kind::Level0, 130, 7, 9, 57344, 0x042d3b218cae5ff4ull},
        {Qv5Kind::Uncompressed, 128, 128, 40, 1495040, 0x4cb3d92d6de0404eull},
        {Qv5Kind::Level0, 300, 300, 3, 561152, 0x227b768f1879358cull},
        {Qv5Kind::Uncompressed, 64, 8, 5, 40960, 0x8c94c1e79a3e9a14ull},
        {Qv5Kind::Uncompressed, 1024, 600, 2, 2486272, 0x0e1b48983e07e287ull}, // frames above 1 MiB
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.frames)
                     + (c.kind == Qv5Kind::Level0 ? " level 0" : " uncompressed"));
        ZovBench::Shape shape;
        shape.width = c.width;
        shape.height = c.height;
        shape.frames = c.frames;
        const std::string path = dir.file("f.qv5");
        std::remove(path.c_str());
        ZovBench::writeQv5(path, c.kind, shape, ZovBench::makeQv5FramePixels(shape));
        const Bytes bytes = readFile(path);
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(fnv1a(bytes), c.checksum);
    }
}

TEST(Qv5WrittenBytes, LevelZeroFramesAreCompress2sBytes)
{
    // Around the 65,535-byte block limit, empty, and a plane of many blocks.
    const size_t sizes[] = {0, 1, 2, 100, 65534, 65535, 65536, 131070, 131071, 3 * 65535 + 17, size_t(1) << 20};
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        Bytes plane(n);
        uint32_t x = uint32_t(n) + 7;
        for (uint8_t& b : plane) {
            x = x * 1103515245u + 12345u;
            b = uint8_t(x >> 16);
        }
        Zov::LargeBuffer block;
        ASSERT_TRUE(Zov::Qv5Deflate::deflateFrame(reinterpret_cast<const char*>(plane.data()), n, 0, block));
        Bytes expected(8, 0);
        const Bytes stream = deflateBytes(plane, 0);
        expected.insert(expected.end(), stream.begin(), stream.end());
        EXPECT_EQ(Bytes(block.begin(), block.end()), expected);
        EXPECT_EQ(Zov::Qv5Deflate::storedStreamSize(n), stream.size());
    }
}

TEST(Qv5WrittenBytes, PositionedWritesReachEveryReaderOfTheFile)
{
    // Positioned writes are in the file when they return, nothing held
    // back: whatever looks at the file next finds them written. Each case: header-like bytes at 4096, one byte at
    // the end of the "chunk", then one other operation.
    TempDir dir;
    const std::string path = dir.file("held.bin");
    const std::string head = "HEAD";
    const long chunkEnd = 4096 + 10000;
    struct Case
    {
        const char* what;
        std::function<Bytes(Zov::IoFileDevice&)> look; // what the operation sees of [4096, chunkEnd)
    };
    auto readAtAll = [&](Zov::IoFileDevice& f) {
        Bytes b(size_t(chunkEnd - 4096));
        EXPECT_EQ(f.readAt(4096, b.data(), b.size()), b.size());
        return b;
    };
    const Case cases[] = {
        {"positioned read", readAtAll},
        {"stream read", [&](Zov::IoFileDevice& f) {
             f.seek(4096, Zov::IoDevice::Begin);
             Bytes b(size_t(chunkEnd - 4096));
             EXPECT_EQ(f.readData(b.data(), b.size()), b.size());
             return b;
         }},
        {"descriptor", [&](Zov::IoFileDevice& f) {
             Bytes b(size_t(chunkEnd - 4096));
             EXPECT_EQ(::pread(f.handle(), b.data(), b.size(), 4096), ssize_t(b.size()));
             return b;
         }},
        {"mapping", [&](Zov::IoFileDevice& f) {
             char* m = f.map(4096, size_t(chunkEnd - 4096));
             EXPECT_NE(m, nullptr);
             Bytes b(m, m + (chunkEnd - 4096));
             f.unmap(m);
             return b;
         }},
        {"a write elsewhere, then a positioned read", [&](Zov::IoFileDevice& f) {
             const char c = 'x';
             EXPECT_EQ(f.writeAt(0, &c, 1), 1u);
             return readAtAll(f);
         }},
        {"close", [&](Zov::IoFileDevice& f) {
             f.close();
             const Bytes all = readFile(path);
             return Bytes(all.begin() + 4096, all.end());
         }},
    };
    // The chunk's header and last byte alone, or joined by its data.
    for (const bool joined : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (joined ? ", data joined" : ", held alone"));
            std::remove(path.c_str());
            Zov::IoFileDevice f(path);
            ASSERT_TRUE(f.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update)));
            const char zero = 0;
            EXPECT_EQ(f.writeAt(0, std::string(4096, 'a').data(), 4096), 4096u);
            EXPECT_EQ(f.size(), 4096);
            EXPECT_EQ(f.writeAt(4096, head.data(), head.size()), head.size());
            EXPECT_EQ(f.writeAt(chunkEnd - 1, &zero, 1), 1u);
            Bytes expected(size_t(chunkEnd - 4096), 0);
            std::copy(head.begin(), head.end(), expected.begin());
            if (joined) {
                const std::string data(size_t(chunkEnd - 4096 - 100), 'd');
                EXPECT_EQ(f.writeAt(4196, data.data(), data.size()), data.size());
                std::copy(data.begin(), data.end(), expected.begin() + 100);
            }
            EXPECT_EQ(readFile(path).size(), size_t(chunkEnd)) << "no write waits";
            EXPECT_EQ(f.size(), chunkEnd);
            EXPECT_EQ(c.look(f), expected);
            EXPECT_EQ(readFile(path).size(), size_t(chunkEnd));
        }
    }
}

TEST(Qv5WrittenBytes, ChunksWrittenTogetherKeepTheirBytesAndOrder)
{
    // Chunks written one after another at the end of the file, over earlier
    // ones, small and large: the file holds what was written last, in place,
    // each write in the file when it returns.
    TempDir dir;
    const std::string path = dir.file("run.bin");
    Zov::IoFileDevice f(path);
    ASSERT_TRUE(f.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update)));
    EXPECT_EQ(f.size(), 0);
    Bytes expected;
    auto write = [&](long offset, size_t n, char c) {
        const std::string bytes(n, c);
        EXPECT_EQ(f.writeAt(offset, bytes.data(), bytes.size()), n);
        if (expected.size() < offset + n)
            expected.resize(offset + n, 0);
        std::fill(expected.begin() + offset, expected.begin() + long(offset + n), uint8_t(c));
    };
    const struct
    {
        long offset;
        size_t n;
        char c;
    } writes[] = {
        {0, 40000, 'a'},      // at the end
        {40000, 40000, 'b'},  // continues it
        {30000, 20000, 'c'},  // over both
        {80000, 50000, 'd'},
        {130000, 90000, 'e'},
        {220000, 300000, 'f'}, // large
        {520000, 8000, 'g'},
        {528000, 8000, 'h'},
    };
    for (const auto& w : writes) {
        write(w.offset, w.n, w.c);
        EXPECT_EQ(readFile(path), expected);
    }
    f.close();
    EXPECT_FALSE(f.closeFailed());
    EXPECT_EQ(readFile(path), expected);
}

TEST(Qv5WrittenBytes, DataJoiningHeldWritesLandsWithThem)
{
    // The data reaches the held last byte: header, zeros and data come out
    // as if written one after another; data stopping short of it keeps the
    // last byte where it was.
    TempDir dir;
    const std::string path = dir.file("joined.bin");
    for (const long dataEnd : {5000L, 4999L}) {
        SCOPED_TRACE(dataEnd);
        std::remove(path.c_str());
        Zov::IoFileDevice f(path);
        ASSERT_TRUE(f.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update)));
        EXPECT_EQ(f.size(), 0);
        const std::string head = "HEADER";
        const char one = 1;
        const std::string data(size_t(dataEnd - 100), 'd');
        EXPECT_EQ(f.writeAt(0, head.data(), head.size()), head.size());
        EXPECT_EQ(f.writeAt(4999, &one, 1), 1u);
        EXPECT_EQ(f.writeAt(100, data.data(), data.size()), data.size());
        f.close();
        Bytes expected(5000, 0);
        std::copy(head.begin(), head.end(), expected.begin());
        std::copy(data.begin(), data.end(), expected.begin() + 100);
        if (dataEnd < 5000)
            expected[4999] = 1;
        EXPECT_EQ(readFile(path), expected);
    }
}

} // namespace
