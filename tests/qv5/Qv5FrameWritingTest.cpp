// frame writing through the Qv5 file device: the sample-wise sum, whole
// frames and rectangles set and added, the buffer-size rules, and the
// refusals.

#include "qv5/Qv5FileDevice.h"
#include "qv5/Qv5FileDeviceImpl.h"

#include "io/BufferPool_p.h"
#include "io/IoFileDevice.h"
#include "io/IoImageDataDevice.h"
#include "io/IoMemoryBuffer.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5FileWithBuffers_p.h"
#include "qv5/Qv5Fixtures.h"
#include "qv5/Qv5ImageData.h"
#include "qv5/Qv5RawFixtures.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace Qv5Test;
using Zov::ByteBuffer;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Zov::Qv5FileDevice;
using Zov::Rectangle;
using ZovTest::FileSizeLimit;

template <typename T>
ByteBuffer samples(std::initializer_list<T> values)
{
    ByteBuffer b(values.size() * sizeof(T));
    size_t i = 0;
    for (T v : values) {
        std::memcpy(b.data() + i, &v, sizeof(T));
        i += sizeof(T);
    }
    return b;
}

TEST(Qv5AddData, SumTable)
{
    struct Row
    {
        const char* what;
        long bits;
        ByteBuffer src;
        ByteBuffer dst;
        ByteBuffer expected;
    };
    const Row rows[] = {
        {"8-bit wraps", 8, samples<uint8_t>({200, 1}), samples<uint8_t>({100, 2}), samples<uint8_t>({44, 3})},
        {"0 bits are 8-bit", 0, samples<uint8_t>({255}), samples<uint8_t>({2}), samples<uint8_t>({1})},
        {"12 bits are 16-bit", 12, samples<uint16_t>({65535, 7}), samples<uint16_t>({2, 8}),
         samples<uint16_t>({1, 15})},
        {"16-bit wraps", 16, samples<uint16_t>({65535}), samples<uint16_t>({2}), samples<uint16_t>({1})},
        {"float", 32, samples<float>({1.5f, -1.0f}), samples<float>({2.25f, 0.5f}), samples<float>({3.75f, -0.5f})},
        // The exported sum follows the bits alone: 32-bit samples are floats.
        {"24 bits are floats", 24, samples<float>({0.25f}), samples<float>({0.5f}), samples<float>({0.75f})},
    };
    for (const Row& row : rows) {
        ByteBuffer dst = row.dst;
        Zov::addData(row.src.data(), dst.data(), row.bits, long(row.src.size()), 1);
        EXPECT_EQ(dst, row.expected) << row.what;
    }
    // Rows: two rows of 3 bytes, 16-bit: each row holds one sample, the
    // second starting at byte 3 cleared to even.
    ByteBuffer src = samples<uint16_t>({1, 2, 3}), dst = samples<uint16_t>({10, 20, 30});
    Zov::addData(src.data(), dst.data(), 16, 3, 2);
    EXPECT_EQ(dst, samples<uint16_t>({11, 22, 30}));
    // A line shorter than one sample adds nothing.
    dst = samples<uint16_t>({10});
    Zov::addData(src.data(), dst.data(), 16, 1, 1);
    EXPECT_EQ(dst, samples<uint16_t>({10}));
    EXPECT_EQ(errorOf([&] { Zov::addData(src.data(), dst.data(), 64, 8, 1); }),
              "copyComponentToplane: unsupported bitdepth for conversion");
}

// A file open for writing with one frame shape, frames written through it.
struct Writer
{
    TempDir dir;
    std::string path = dir.file("w.qv5");
    std::unique_ptr<Qv5FileDevice> device;

    explicit Writer(const FrameShape& shape)
    {
        device = newFile(path, rawOf(shape));
    }
    ByteBuffer frame(unsigned seq) { return readFrame(*device, seq); }
};

FrameShape shape8(unsigned width, unsigned height, Frames frames)
{
    FrameShape s;
    s.width = width;
    s.height = height;
    s.frames = frames;
    return s;
}

ByteBuffer counting(size_t n, int start = 1)
{
    ByteBuffer b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = char(start + int(i));
    return b;
}

const Frames kBothKinds[] = {Frames::Uncompressed, Frames::Compressed};

TEST(Qv5FrameWriting, AddImageDataSetsAnAbsentFrameThenAdds)
{
    for (Frames kind : kBothKinds) {
        Writer w(shape8(5, 2, kind)); // rows of 5 padded to 8
        const ByteBuffer data = counting(16, 100);
        EXPECT_TRUE(w.device->addImageData(data, 0));
        EXPECT_EQ(w.frame(0), data);
        EXPECT_TRUE(w.device->addImageData(data, 0));
        ByteBuffer doubled(16);
        for (size_t i = 0; i < 16; ++i)
            doubled[i] = char(uint8_t(2 * uint8_t(data[i]))); // 8-bit sums wrap
        EXPECT_EQ(w.frame(0), doubled);
        // One byte short or long: false, the frame unchanged.
        EXPECT_FALSE(w.device->addImageData(counting(15), 0));
        EXPECT_FALSE(w.device->addImageData(counting(17), 0));
        EXPECT_EQ(w.frame(0), doubled);
    }
}

TEST(Qv5FrameWriting, SetImageDataStoresCompressedFramesByteForByte)
{
    // The chunk of a compressed frame set whole is the 8 zero bytes of the
    // prefix and compress2 at level 0 over the plane, masked to the used
    // bits; the frame set first and the one set over it alike.
    struct Case
    {
        const char* what;
        unsigned width, height, bitsUsed;
    };
    const Case cases[] = {
        {"16 bits", 7, 5, 16},    // rows of 14 padded to 16
        {"12 bits used", 8, 4, 12},
        {"large enough for several stored blocks", 300, 130, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameShape shape = shape8(c.width, c.height, Frames::Compressed);
        shape.bitsStored = 16;
        shape.bitsUsed = c.bitsUsed;
        shape.sequences = 2;
        const size_t line = (c.width * 2 + 3) / 4 * 4;
        ByteBuffer data(line * c.height);
        uint32_t x = 12345;
        for (char& b : data) {
            x = x * 1103515245u + 12345u;
            b = char(x >> 16);
        }
        Bytes plane(data.begin(), data.end());
        if (c.bitsUsed < 16)
            for (size_t i = 1; i < plane.size(); i += 2)
                plane[i] &= uint8_t((1u << (c.bitsUsed - 8)) - 1);
        Bytes expected(8, 0);
        const Bytes stream = deflateBytes(plane, 0);
        expected.insert(expected.end(), stream.begin(), stream.end());

        Writer w(shape);
        ASSERT_TRUE(w.device->setImageData(counting(data.size()), 1));
        ASSERT_TRUE(w.device->setImageData(data, 1)); // over an existing frame
        ASSERT_TRUE(w.device->setImageData(data, 0));
        w.device->close();
        Qv5FileDevice::ChunkedDevice container(
            std::make_unique<Qv5FileDevice::ChunkedDevice::Impl>(std::make_unique<Zov::IoFileDevice>(w.path)));
        ASSERT_TRUE(container.open(IoDevice::Read, kBothOptions, nullptr));
        for (const char* name : {"ImageDataSeq|0!", "ImageDataSeq|1!"}) {
            const ByteBuffer chunk = container.loadChunk(name);
            EXPECT_EQ(Bytes(chunk.begin(), chunk.end()), expected) << name;
        }
    }
}

// As docs/writing.md says: 16 bits in memory and 14 significant, 0xd889
// written reads back as 0x1889 (reads clear the bits above the significant
// ones, as the format defines). A frame held in memory while it is written
// (compressed) has them cleared on the way in; an uncompressed one keeps in
// the file what was written.
TEST(Qv5FrameWriting, SamplesAboveTheSignificantBitsAreCleared)
{
    for (Frames kind : {Frames::Uncompressed, Frames::Compressed}) {
        SCOPED_TRACE(kind == Frames::Compressed ? "compressed" : "uncompressed");
        FrameShape shape = shape8(2, 2, kind);
        shape.bitsStored = 16;
        shape.bitsUsed = 14;
        ByteBuffer data(8);
        for (size_t i = 0; i < data.size(); i += 2) {
            data[i] = char(0x89);
            data[i + 1] = char(0xd8);
        }
        Bytes cleared(data.begin(), data.end());
        for (size_t i = 1; i < cleared.size(); i += 2)
            cleared[i] = 0x18;
        Writer w(shape);
        ASSERT_TRUE(w.device->setImageData(data, 0));
        const ByteBuffer read = readFrame(*w.device, 0);
        EXPECT_EQ(Bytes(read.begin(), read.end()), cleared);
        w.device->close();
        const ByteBuffer chunk = openForReading(w.path)->chunkedData("ImageDataSeq|0!");
        ASSERT_GT(chunk.size(), 8u);
        const Bytes payload(chunk.begin() + 8, chunk.end());
        if (kind == Frames::Compressed)
            EXPECT_EQ(inflateBytes(payload, cleared.size()), cleared);
        else
            EXPECT_EQ(payload, Bytes(data.begin(), data.end()));
        EXPECT_EQ(readFrame(*openForReading(w.path), 0), ByteBuffer(cleared.begin(), cleared.end()));
    }
}

namespace {

// A device on a new file, opened for writing with the attributes of a
// shape, whose frames borrow from a pool of the test's own, as the tiling
// opens its files: what the pool keeps shows which buffers the frames used.
struct PooledFile
{
    TempDir dir;
    std::shared_ptr<Zov::BufferPool> pool = std::make_shared<Zov::BufferPool>();
    std::unique_ptr<Qv5FileDevice> device;

    explicit PooledFile(const FrameShape& shape)
    {
        device = Zov::detail::qv5FileWithBuffers(dir.file("pooled.qv5"), pool);
        if (!device->open(kWriteUpdate, kBothOptions, nullptr)
            || !device->setRawMetadata(rawOf(shape)))
            throw std::runtime_error("the file does not take the shape's metadata");
    }

    // Where the buffers the pool keeps lie, in order.
    std::vector<const char*> kept() const
    {
        std::vector<Zov::BufferPool::Loan> loans;
        std::vector<const char*> blocks;
        for (size_t i = 0; i <= Zov::BufferPool::kDefaultKept; ++i) {
            loans.push_back(pool->lend(0));
            if (loans.back()->capacity() > 0)
                blocks.push_back(loans.back()->data());
        }
        std::sort(blocks.begin(), blocks.end());
        return blocks;
    }
};

} // namespace

TEST(Qv5FrameWriting, StoredFramesDeflateIntoTheFilesReusedBuffers)
{
    // A compressed frame stored from rows in the caller's memory deflates
    // into a buffer the file's pool lends: storing it again reuses the same
    // memory, the chunk is what setImageData stores, and rows of another
    // size are refused as setImageData refuses them. Where a plane buffer is
    // needed first (the 16-bit mask), it comes from the pool as well.
    for (const unsigned bitsUsed : {16u, 12u}) {
        SCOPED_TRACE(bitsUsed);
        FrameShape shape = shape8(300, 130, Frames::Compressed);
        shape.bitsStored = 16;
        shape.bitsUsed = bitsUsed;
        shape.sequences = 2;
        const ByteBuffer data = ZovTest::framePixels<ByteBuffer>(7, 600 * 130);
        auto stored = [&](Qv5FileDevice& device) {
            const ByteBuffer chunk = device.chunkedData("ImageDataSeq|0!");
            return Bytes(chunk.begin(), chunk.end());
        };
        Qv5FileDevice plain(size_t(0), nullptr);
        ASSERT_TRUE(plain.open(kWriteUpdate, kBothOptions, nullptr));
        ASSERT_TRUE(plain.setRawMetadata(rawOf(shape)));
        ASSERT_TRUE(plain.setImageData(data, 0));

        const PooledFile file(shape);
        Qv5FileDevice& device = *file.device;
        ASSERT_TRUE(device.setImageData(data.data(), data.size(), 0));
        const std::vector<const char*> kept = file.kept();
        EXPECT_EQ(kept.size(), bitsUsed == 16 ? 1u : 2u);
        ASSERT_TRUE(device.setImageData(data.data(), data.size(), 0));
        EXPECT_EQ(file.kept(), kept) << "the second store reuses the first one's buffers";
        EXPECT_EQ(stored(device), stored(plain));
        EXPECT_EQ(readFrame(device, 0), readFrame(plain, 0));
        EXPECT_THROW(device.setImageData(data.data(), data.size() - 2, 1), std::invalid_argument);
        EXPECT_THROW(device.setImageData(nullptr, data.size(), 1), std::invalid_argument);
    }
}

TEST(Qv5FrameWriting, CompressedFramesReadTheirStreamIntoTheFilesReusedBuffers)
{
    // A compressed frame reads its stream into a buffer the file's pool
    // lends, whether the rows come with the open or after it: reading the
    // frame again reuses the same memory, and the rows are the frame's.
    FrameShape shape = shape8(300, 130, Frames::Compressed);
    shape.bitsStored = shape.bitsUsed = 16;
    const ByteBuffer data = ZovTest::framePixels<ByteBuffer>(3, 600 * 130);
    const PooledFile file(shape);
    Qv5FileDevice& device = *file.device;
    ASSERT_TRUE(device.setImageData(data.data(), data.size(), 0));
    const std::vector<const char*> stream = file.kept();
    ASSERT_EQ(stream.size(), 1u);
    for (const bool withOpen : {true, false}) {
        SCOPED_TRACE(withOpen ? "rows with the open" : "rows after the open");
        std::vector<const char*> kept;
        for (int round = 0; round < 2; ++round) {
            std::unique_ptr<IoImageDataDevice> frame = device.imageData(0);
            ASSERT_TRUE(frame);
            ByteBuffer rows(data.size());
            if (withOpen) {
                ASSERT_TRUE(frame->openReadingPlane(rows.data(), 600));
            } else {
                ASSERT_TRUE(frame->open(IoImageDataDevice::Read));
                frame->setCurrentPlane(0);
                frame->readCurrentPlane(rows.data(), 600);
            }
            frame->close();
            EXPECT_EQ(rows, data);
            if (round == 0)
                kept = file.kept();
            else
                EXPECT_EQ(file.kept(), kept) << "read again into the same buffers";
        }
        // The stream went into the buffer the store deflated into; rows
        // after the open need a plane as well.
        EXPECT_TRUE(std::includes(kept.begin(), kept.end(), stream.begin(), stream.end()));
        EXPECT_EQ(kept.size(), withOpen ? 1u : 2u);
    }
}

// A memory image that counts the writes it is asked for.
class CountingBuffer : public Zov::IoMemoryBuffer
{
public:
    size_t writes = 0;
    size_t writeData(const void* src, size_t n) override
    {
        ++writes;
        return IoMemoryBuffer::writeData(src, n);
    }
    size_t writePiecesAt(long offset, const ::iovec* pieces, int count) override
    {
        ++writes;
        return IoMemoryBuffer::writePiecesAt(offset, pieces, count);
    }
};

TEST(Qv5FrameWriting, RowsAFrameWasNotGivenAreZeroWhateverItsBuffersHeldBefore)
{
    // A compressed frame's plane comes from the file's reused buffers, which
    // hold the pixels and streams of the frames before it: rows a write does
    // not reach must come out as zeros, and a write that reaches every byte
    // must leave none of those bytes. The file's first frame leaves a plane
    // and a stream in the pool (a sum inflates, adds and deflates).
    FrameShape shape = shape8(40, 6, Frames::Compressed);
    shape.bitsStored = 16;
    shape.bitsUsed = 12; // masked: the planes are copied word by word
    shape.sequences = 4;
    const size_t bytes = 80 * 6;
    const PooledFile file(shape);
    Qv5FileDevice& device = *file.device;
    const ByteBuffer first = ZovTest::framePixels<ByteBuffer>(1, bytes);
    ASSERT_TRUE(device.setImageData(first, 0));
    ASSERT_TRUE(device.addImageData(first, 0));
    ASSERT_FALSE(file.kept().empty());
    ByteBuffer rows = counting(96, 3);
    for (size_t i = 1; i < rows.size(); i += 2)
        rows[i] = char(i % 16); // 12-bit samples: the mask leaves them as they are
    // A 4 x 2 rectangle from column 2, row 1: rows of 8 bytes, padded to 8.
    ASSERT_TRUE(device.setImageDataRect(rows, 1, {2, 1, 4, 2}));
    ByteBuffer expected(bytes, 0);
    for (int r = 0; r < 2; ++r)
        std::memcpy(expected.data() + (1 + r) * 80 + 4, rows.data() + r * 8, 8);
    EXPECT_EQ(readFrame(device, 1), expected);
    {
        // One strip of a frame opened for writing alone.
        auto frame = device.imageData(2);
        ASSERT_TRUE(frame->open(IoImageDataDevice::Write));
        frame->setCurrentStrip(4);
        frame->writeCurrentStrip(rows.data(), 80);
        ASSERT_TRUE(frame->close());
        ByteBuffer strip(bytes, 0);
        std::memcpy(strip.data() + 4 * 80, rows.data(), 80);
        EXPECT_EQ(readFrame(device, 2), strip);
    }
    {
        // Every byte, from rows wider than the plane's: copied into a plane
        // buffer that is not zeroed first.
        ByteBuffer wide(96 * 6);
        for (size_t i = 0; i < wide.size(); ++i)
            wide[i] = char(i % 2 ? i % 16 : i % 251);
        auto frame = device.imageData(3);
        ASSERT_TRUE(frame->open(IoImageDataDevice::Write));
        frame->setCurrentPlane(0);
        frame->writeCurrentPlane(wide.data(), 96);
        ASSERT_TRUE(frame->close());
        ByteBuffer plane(bytes);
        for (int r = 0; r < 6; ++r)
            std::memcpy(plane.data() + r * 80, wide.data() + r * 96, 80);
        EXPECT_EQ(readFrame(device, 3), plane);
    }
}

TEST(Qv5FrameWriting, ANewFrameCostsOneWriteOfItsWholeChunk)
{
    // Header, name area, prefix and rows (or the deflated stream) reach the
    // byte device in one positioned write, and read back as written.
    for (const Frames frames : {Frames::Uncompressed, Frames::Compressed}) {
        SCOPED_TRACE(frames == Frames::Compressed ? "compressed" : "uncompressed");
        auto buffer = std::make_unique<CountingBuffer>();
        CountingBuffer& counted = *buffer;
        Qv5FileDevice device(std::make_unique<Qv5FileDevice::Impl>(std::move(buffer)));
        ASSERT_TRUE(device.open(kWriteUpdate, kBothOptions, nullptr));
        FrameShape shape;
        shape.width = 128;
        shape.height = 64;
        shape.bitsStored = shape.bitsUsed = 16;
        shape.sequences = 2;
        shape.frames = frames;
        ASSERT_TRUE(device.setRawMetadata(rawOf(shape)));
        for (unsigned seq = 0; seq < 2; ++seq) {
            const ByteBuffer pixels = ZovTest::framePixels<ByteBuffer>(seq, 128 * 64 * 2);
            const size_t before = counted.writes;
            ASSERT_TRUE(device.setImageData(pixels, seq));
            EXPECT_EQ(counted.writes - before, 1u) << "frame " << seq;
            EXPECT_EQ(readFrame(device, seq), pixels);
        }
    }
}

// A byte device whose writes stop reaching it after `writesLeft` more: a
// disk that fills while a frame is being written (a reservation's hole
// taking no more blocks). -1 lets every write through. With `recovers`,
// only that one write fails and the ones after it get through again: space
// freed by another program, a passing I/O error.
class FillingBuffer : public Zov::IoMemoryBuffer
{
public:
    long writesLeft = -1;
    bool recovers = false;
    size_t writeData(const void* src, size_t n) override
    {
        return take() ? IoMemoryBuffer::writeData(src, n) : 0;
    }
    size_t writePiecesAt(long offset, const ::iovec* pieces, int count) override
    {
        return take() ? IoMemoryBuffer::writePiecesAt(offset, pieces, count) : 0;
    }

private:
    bool take()
    {
        if (writesLeft == 0) {
            if (recovers)
                writesLeft = -1;
            return false;
        }
        if (writesLeft > 0)
            --writesLeft;
        return true;
    }
};

TEST(Qv5FrameWriting, ARectangleOnANewFrameThatFailsPartWayLeavesNoFrame)
{
    // A rectangle of a frame the file does not have yet reserves the frame's
    // chunk and then writes the rows into it. When the rows do not reach the
    // file the call raises, and the reservation must not stay in the chunk
    // map: the frame would read back as zeros where the rows were lost.
    for (const Frames kind : kBothKinds) {
        for (long writes : {0L, 1L, 2L, 3L}) {
            SCOPED_TRACE(std::string(kind == Frames::Compressed ? "compressed" : "uncompressed") + ", " +
                         std::to_string(writes) + " writes");
            auto buffer = std::make_unique<FillingBuffer>();
            FillingBuffer& filling = *buffer;
            Qv5FileDevice device(std::make_unique<Qv5FileDevice::Impl>(std::move(buffer)));
            ASSERT_TRUE(device.open(kWriteUpdate, kBothOptions, nullptr));
            ASSERT_TRUE(device.setRawMetadata(rawOf(shape8(8, 4, kind))));
            const std::function<bool()> calls[] = {
                [&] { return device.setImageDataRect(ByteBuffer(8, 7), 0, {2, 1, 4, 2}); },
                [&] { return device.addImageDataRect(ByteBuffer(8, 7), 0, {2, 1, 4, 2}); },
            };
            for (const auto& call : calls) {
                filling.writesLeft = writes;
                bool raised = false;
                try {
                    call();
                } catch (const std::exception&) {
                    raised = true;
                }
                filling.writesLeft = -1;
                if (!raised) {
                    // Written whole: the rectangle and zeros around it.
                    ByteBuffer expected(32, 0);
                    for (int r = 1; r < 3; ++r)
                        std::memset(expected.data() + r * 8 + 2, 7, 4);
                    EXPECT_EQ(readFrame(device, 0), expected);
                    break;
                }
                EXPECT_FALSE(device.chunkedDevice().hasChunk("ImageDataSeq|0!", nullptr));
            }
        }
    }
}

TEST(Qv5FrameWriting, ANewFrameWrittenRowByRowWhoseRowFailsIsLeftOutAtClose)
{
    // Through a frame device of its own a new uncompressed frame is
    // reserved (zeros) and its rows written in place. A row that does not
    // reach the file would leave zeros in a frame that looks whole: close
    // takes the frame out of the map and says so, once; the file has no
    // such frame, as before the open.
    auto buffer = std::make_unique<FillingBuffer>();
    FillingBuffer& filling = *buffer;
    Qv5FileDevice device(std::make_unique<Qv5FileDevice::Impl>(std::move(buffer)));
    ASSERT_TRUE(device.open(kWriteUpdate, kBothOptions, nullptr));
    ASSERT_TRUE(device.setRawMetadata(rawOf(shape8(8, 4, Frames::Uncompressed))));
    const ByteBuffer row(8, 5);
    auto frame = device.imageData(0);
    ASSERT_TRUE(frame->open(Zov::IoImageDataDevice::Write));
    frame->setCurrentStrip(0);
    frame->writeCurrentStrip(row.data(), 8);
    filling.writesLeft = 0;
    filling.recovers = true; // this write fails, the next ones get through
    frame->setCurrentStrip(1);
    EXPECT_THROW(frame->writeCurrentStrip(row.data(), 8), std::runtime_error);
    frame->setCurrentStrip(2);
    frame->writeCurrentStrip(row.data(), 8);
    EXPECT_NE(errorOf([&] { frame->close(); }).find("was not written whole"), std::string::npos);
    EXPECT_FALSE(device.chunkedDevice().hasChunk("ImageDataSeq|0!", nullptr));
    EXPECT_TRUE(frame->close());
    EXPECT_FALSE(device.chunkedDevice().hasChunk("ImageDataSeq|0!", nullptr));
}

TEST(Qv5FrameWriting, ACallWhoseWriteFailsOnceLeavesTheFrameAsItWas)
{
    // One write of the call does not reach the file and the next ones would:
    // the call raises, and nothing of it may reach the file afterwards (the
    // frame device's release must not store again what the call gave up, nor
    // reserve a frame of zeros for rows that never arrived). A new frame
    // stays absent; an existing compressed one keeps its pixels, since a new
    // chunk only replaces it once the map points at it.
    struct Case
    {
        const char* what;
        Frames kind;
        bool existing; // frame 0 holds `before` when the call starts
        std::function<bool(Qv5FileDevice&, const ByteBuffer&)> call;
    };
    auto set = [](Qv5FileDevice& d, const ByteBuffer& data) { return d.setImageData(data, 0); };
    auto setFromMemory = [](Qv5FileDevice& d, const ByteBuffer& data) {
        return d.setImageData(data.data(), data.size(), 0);
    };
    auto add = [](Qv5FileDevice& d, const ByteBuffer& data) { return d.addImageData(data, 0); };
    auto rect = [](Qv5FileDevice& d, const ByteBuffer& data) { return d.setImageDataRect(data, 0, {0, 0, 8, 4}); };
    auto part = [](Qv5FileDevice& d, const ByteBuffer& data) { return d.setImageDataRect(data, 0, {2, 1, 4, 2}); };
    auto addRect = [](Qv5FileDevice& d, const ByteBuffer& data) {
        return d.addImageDataRect(data, 0, {0, 0, 8, 4});
    };
    const Case cases[] = {
        {"setImageData, new uncompressed frame", Frames::Uncompressed, false, set},
        {"setImageData from memory, new uncompressed frame", Frames::Uncompressed, false, setFromMemory},
        {"setImageDataRect, new uncompressed frame", Frames::Uncompressed, false, rect},
        {"setImageDataRect of a part, new uncompressed frame", Frames::Uncompressed, false, part},
        {"setImageData, new compressed frame", Frames::Compressed, false, set},
        {"setImageData from memory, new compressed frame", Frames::Compressed, false, setFromMemory},
        {"setImageDataRect, new compressed frame", Frames::Compressed, false, rect},
        {"setImageData, existing compressed frame", Frames::Compressed, true, set},
        {"setImageDataRect, existing compressed frame", Frames::Compressed, true, rect},
        {"addImageData, existing compressed frame", Frames::Compressed, true, add},
        {"addImageDataRect, existing compressed frame", Frames::Compressed, true, addRect},
    };
    const ByteBuffer before = ZovTest::framePixels<ByteBuffer>(1, 32);
    const ByteBuffer data = ZovTest::framePixels<ByteBuffer>(2, 32);
    for (const Case& c : cases) {
        for (long writes : {0L, 1L, 2L}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(writes) + " writes before the failing one");
            auto buffer = std::make_unique<FillingBuffer>();
            FillingBuffer& filling = *buffer;
            Qv5FileDevice device(std::make_unique<Qv5FileDevice::Impl>(std::move(buffer)));
            ASSERT_TRUE(device.open(kWriteUpdate, kBothOptions, nullptr));
            ASSERT_TRUE(device.setRawMetadata(rawOf(shape8(8, 4, c.kind))));
            if (c.existing) {
                ASSERT_TRUE(device.setImageData(before, 0));
            }
            filling.writesLeft = writes;
            filling.recovers = true;
            bool raised = false;
            try {
                c.call(device, data);
            } catch (const std::exception&) {
                raised = true;
            }
            const bool failed = filling.writesLeft == -1;
            filling.writesLeft = -1;
            if (writes == 0) {
                EXPECT_TRUE(failed) << "the call's first write did not fail: the case tests nothing";
            }
            if (!failed) {
                // Every write of the call got through.
                EXPECT_FALSE(raised);
                continue;
            }
            EXPECT_TRUE(raised) << "a write failed and the call returned";
            if (c.existing) {
                EXPECT_EQ(readFrame(device, 0), before);
            } else {
                EXPECT_FALSE(device.chunkedDevice().hasChunk("ImageDataSeq|0!", nullptr));
            }
        }
    }
}

TEST(Qv5FrameWriting, AddsUnsigned32BitSamplesAsIntegers)
{
    // Mended: a 32-bit unsigned frame (24 significant bits) sums integers
    // with wrap-around; a float sum would round 16777217 and treat bit
    // patterns as floats.
    FrameShape shape;
    shape.width = 3;
    shape.height = 1;
    shape.bitsStored = 32;
    shape.bitsUsed = 24;
    Writer w(shape);
    const ByteBuffer first = samples<uint32_t>({0xFFFFFFFFu, 16777217u, 0x7F800001u});
    EXPECT_TRUE(w.device->addImageData(first, 0));
    EXPECT_TRUE(w.device->addImageData(samples<uint32_t>({2u, 16777217u, 1u}), 0));
    EXPECT_EQ(w.frame(0), samples<uint32_t>({1u, 33554434u, 0x7F800002u}));
}

TEST(Qv5FrameWriting, ThreeByTwoRectangleByteCounts)
{
    for (Frames kind : kBothKinds) {
        Writer w(shape8(8, 4, kind));
        const Rectangle rect{2, 1, 3, 2};
        // Set: rows of 3 padded to 4, so 8 bytes; the pad bytes stay out of the frame.
        EXPECT_TRUE(w.device->setImageDataRect(samples<uint8_t>({1, 2, 3, 99, 4, 5, 6, 99}), 0, rect));
        ByteBuffer expected(32, 0);
        const uint8_t inside[] = {1, 2, 3, 4, 5, 6};
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                expected[size_t((1 + r) * 8 + 2 + c)] = char(inside[r * 3 + c]);
        EXPECT_EQ(w.frame(0), expected);
        // Add (frame present): exactly 6 bytes; 8 are refused.
        EXPECT_FALSE(w.device->addImageDataRect(ByteBuffer(8, 1), 0, rect));
        EXPECT_TRUE(w.device->addImageDataRect(samples<uint8_t>({10, 10, 10, 20, 20, 20}), 0, rect));
        EXPECT_TRUE(w.device->addImageDataRect(samples<uint8_t>({1, 2, 3, 4, 5, 6}), 0, rect));
        const uint8_t sums[] = {12, 14, 16, 28, 30, 32};
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                expected[size_t((1 + r) * 8 + 2 + c)] = char(sums[r * 3 + c]);
        EXPECT_EQ(w.frame(0), expected);
    }
}

TEST(Qv5FrameWriting, AddRectangleOnAnAbsentFrameTakesUnpaddedRows)
{
    // Mended: the absent-frame branch takes the same rows as the present one
    // (rect.width * B * C bytes, no pad), instead of handing them to a
    // writer that reads them at the padded stride.
    for (Frames kind : kBothKinds) {
        Writer w(shape8(8, 4, kind));
        const Rectangle rect{2, 1, 3, 2};
        EXPECT_FALSE(w.device->addImageDataRect(ByteBuffer(8, 1), 0, rect));
        EXPECT_FALSE(w.device->chunkedDevice().hasChunk("ImageDataSeq|0!", nullptr));
        EXPECT_TRUE(w.device->addImageDataRect(samples<uint8_t>({1, 2, 3, 4, 5, 6}), 0, rect));
        const ByteBuffer frame = w.frame(0);
        EXPECT_EQ(ByteBuffer(frame.begin() + 10, frame.begin() + 13), samples<uint8_t>({1, 2, 3}));
        EXPECT_EQ(ByteBuffer(frame.begin() + 18, frame.begin() + 21), samples<uint8_t>({4, 5, 6}));
        EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), 26);
    }
}

TEST(Qv5FrameWriting, RectangleWriteKeepsThePixelsAroundIt)
{
    // Mended: an existing compressed frame is opened for reading too, so the
    // pixels outside the rectangle survive; and each row writes only the
    // rectangle's bytes, never the caller's pad bytes (which would overwrite
    // the pixels to the right and, at the right edge, the next row).
    struct Row
    {
        const char* what;
        Rectangle rect;
    };
    const Row rows[] = {
        {"inside", {1, 1, 3, 2}},
        {"ending one pixel before the edge", {4, 0, 3, 3}},
        {"at the right edge", {6, 0, 2, 4}},
        {"bottom right corner", {5, 2, 3, 2}},
        {"rows below the frame are dropped", {0, 3, 1, 5}},
    };
    for (Frames kind : kBothKinds) {
        for (const Row& row : rows) {
            Writer w(shape8(8, 4, kind)); // line size 8: no pad in the frame
            const ByteBuffer before = counting(32, 1);
            ASSERT_TRUE(w.device->setImageData(before, 0));
            const long stride = (row.rect.width + 3) / 4 * 4;
            ByteBuffer data(size_t(stride * row.rect.height), char(0xEE)); // pad bytes included
            EXPECT_TRUE(w.device->setImageDataRect(data, 0, row.rect)) << row.what;
            ByteBuffer expected = before;
            for (long r = row.rect.y; r < std::min<long>(4, row.rect.y + row.rect.height); ++r)
                for (long c = row.rect.x; c < row.rect.x + row.rect.width; ++c)
                    expected[size_t(r * 8 + c)] = char(0xEE);
            EXPECT_EQ(w.frame(0), expected) << row.what;
        }
    }
}

TEST(Qv5FrameWriting, SetOperationsRefuseDataShorterThanTheirRows)
{
    // Mended: the set operations read every row the frame copies from the
    // caller's buffer; shorter data is refused before anything is written.
    for (Frames kind : kBothKinds) {
        Writer w(shape8(5, 3, kind)); // line size 8
        struct Row
        {
            const char* what;
            std::function<bool(const ByteBuffer&)> call;
            size_t needed; // the last row need not carry its pad bytes
        };
        const Row rows[] = {
            {"whole frame", [&](const ByteBuffer& d) { return w.device->setImageData(d, 0); }, 2 * 8 + 8},
            {"rectangle", [&](const ByteBuffer& d) { return w.device->setImageDataRect(d, 0, {1, 1, 3, 2}); },
             4 + 3},
            {"whole-frame rectangle",
             [&](const ByteBuffer& d) { return w.device->setImageDataRect(d, 0, {-1, 0, 5, 1}); },
             2 * 8 + 5},
        };
        for (const Row& row : rows) {
            EXPECT_THROW(row.call(ByteBuffer(row.needed - 1, 1)), std::invalid_argument) << row.what;
            EXPECT_FALSE(w.device->chunkedDevice().hasChunk("ImageDataSeq|0!", nullptr)) << row.what;
        }
        EXPECT_TRUE(rows[1].call(ByteBuffer(7, 1)));
        EXPECT_TRUE(rows[0].call(ByteBuffer(24, 2)));
        EXPECT_TRUE(rows[2].call(ByteBuffer(40, 3)));
    }
}

TEST(Qv5FrameWriting, AddRectangleOutsideTheFrameIsRefused)
{
    // The sum is read into a buffer of the rectangle's size: a rectangle
    // outside the frame is refused, present frame or not.
    Writer w(shape8(8, 4, Frames::Compressed));
    const Rectangle outside[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {0, 0, 0, 2}, {0, 0, 2, 0}, {7, 0, 2, 1},
                                 {0, 3, 1, 2}, {8, 0, 1, 1}, {0, 0, INT64_MAX, 1}};
    for (const Rectangle& rect : outside)
        EXPECT_FALSE(w.device->addImageDataRect(ByteBuffer(4, 1), 0, rect)) << rect.x << "," << rect.y;
    EXPECT_FALSE(w.device->chunkedDevice().hasChunk("ImageDataSeq|0!", nullptr));
    const ByteBuffer frame = counting(32);
    ASSERT_TRUE(w.device->setImageData(frame, 0));
    for (const Rectangle& rect : outside)
        EXPECT_FALSE(w.device->addImageDataRect(ByteBuffer(4, 1), 0, rect)) << rect.x << "," << rect.y;
    EXPECT_EQ(w.frame(0), frame);
}

// A write that keeps the frame's other pixels (an add, a rectangle) reads
// them first: a stream that inflates short holds no tail to keep, and the
// frame written over it would store, as complete, zeros the file never had.
// Mended: the frame was read leniently and the write reported success.
TEST(Qv5FrameWriting, WritesKeepingPixelsRefuseAFrameWhoseStreamInflatesShort)
{
    const std::function<bool(Qv5FileDevice&)> writes[] = {
        [](Qv5FileDevice& d) { return d.addImageData(ByteBuffer(32, 1), 0); },
        [](Qv5FileDevice& d) { return d.addImageDataRect(ByteBuffer(4, 1), 0, Rectangle{6, 2, 2, 2}); },
        [](Qv5FileDevice& d) { return d.setImageDataRect(ByteBuffer(8, 1), 0, Rectangle{6, 2, 2, 2}); },
    };
    for (const auto& write : writes) {
        Writer w(shape8(8, 4, Frames::Compressed));
        // The frame's first row only: 8 of its 32 bytes.
        Bytes chunk(8, 0);
        const Bytes stream = deflateBytes(Bytes(8, 0x44));
        chunk.insert(chunk.end(), stream.begin(), stream.end());
        auto& container = w.device->chunkedDevice();
        container.storeChunk("ImageDataSeq|0!", chunk.data(), chunk.size());
        const long stored = container.chunkDataOffset("ImageDataSeq|0!");
        const ByteBuffer before = w.frame(0); // lenient: the row, then zeros
        try {
            write(*w.device);
            ADD_FAILURE() << "a write over a short stream returned";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Qv5FileDevice::ImageData::open: frame stream is shorter than the plane");
        }
        EXPECT_EQ(container.chunkDataOffset("ImageDataSeq|0!"), stored) << "a frame chunk was stored";
        EXPECT_EQ(w.frame(0), before);
        auto frame = w.device->imageData(0);
        frame->setPropertyInt(IoImageDataDevice::Strict, 1);
        ByteBuffer rows(32);
        EXPECT_THROW(frame->openReadingPlane(rows.data(), 8), std::runtime_error) << "the frame reads whole";
    }
}

TEST(Qv5FrameWriting, RefusedOnReadOnlyAndClosedFiles)
{
    TempDir dir;
    const std::string path = dir.file("ro.qv5");
    newFile(path, rawOf(shape8(4, 2, Frames::Uncompressed)));
    const ByteBuffer data(8, 1);
    const std::function<void(Qv5FileDevice&)> calls[] = {
        [&](Qv5FileDevice& d) { d.setImageData(data, 0); },
        [&](Qv5FileDevice& d) { d.setImageData(data.data(), data.size(), 0); },
        [&](Qv5FileDevice& d) { d.addImageData(data, 0); },
        [&](Qv5FileDevice& d) { d.setImageDataRect(data, 0, {0, 0, 1, 1}); },
        [&](Qv5FileDevice& d) { d.addImageDataRect(data, 0, {0, 0, 1, 1}); },
    };
    auto reader = openForReading(path);
    Qv5FileDevice closed(path);
    for (const auto& call : calls) {
        EXPECT_EQ(errorOf([&] { call(*reader); }), "device is not writable");
        EXPECT_EQ(errorOf([&] { call(closed); }), "device is not open");
    }
    EXPECT_EQ(readFile(path).size(), 12288u); // signature, attributes, map: nothing written
}

// A frame device can outlive its file's close: its rows are then refused
// with the closed file's error on every path that reaches the file, and the
// caller's buffer is left alone.
TEST(Qv5FrameWriting, AFrameWhoseFileClosedRefusesItsRows)
{
    using Mode = IoImageDataDevice::OpenMode;
    const struct
    {
        const char* what;
        Frames kind;
        Mode mode;   // the frame's; Read alone: opened into the caller's rows
        bool writes; // rows written after the close are refused too
    } cases[] = {
        {"uncompressed, read", Frames::Uncompressed, IoImageDataDevice::Read, false},
        {"uncompressed, mapped", Frames::Uncompressed, Mode(IoImageDataDevice::Read | IoImageDataDevice::Map), false},
        {"uncompressed, update", Frames::Uncompressed, Mode(IoImageDataDevice::Read | IoImageDataDevice::Write), true},
        // Opened into the caller's rows, it reads its chunk again at the next read.
        {"compressed, read", Frames::Compressed, IoImageDataDevice::Read, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(std::string(c.what) + ".qv5");
        ASSERT_TRUE(newFile(path, rawOf(shape8(4, 2, c.kind)))
                        ->setImageData(ByteBuffer(8, 7), 0));
        Qv5FileDevice device(path);
        ASSERT_TRUE(device.open(c.writes ? IoDevice::Read | IoDevice::Update : IoDevice::Read, kBothOptions, nullptr));
        auto frame = device.imageData(0);
        ByteBuffer rows(8, 0);
        ASSERT_TRUE(c.mode == IoImageDataDevice::Read ? frame->openReadingPlane(rows.data(), 4) : frame->open(c.mode));
        // The mapped row is only worth its place while the frame is a mapping.
        EXPECT_EQ((frame->openMode() & IoImageDataDevice::Mapped) != 0,
                  (c.mode & IoImageDataDevice::Map) != 0);
        device.close();
        ByteBuffer after(8, 0);
        EXPECT_EQ(errorOf([&] { frame->readCurrentPlane(after.data(), 4); }), "device is not open");
        EXPECT_EQ(after, ByteBuffer(8, 0));
        if (c.writes) {
            EXPECT_EQ(errorOf([&] { frame->writeCurrentPlane(after.data(), 4); }), "device is not open");
        }
    }
}

TEST(Qv5FrameWriting, RectangleOnAFileThatCannotBeReadRaises)
{
    // Mended: with an existing compressed frame and a container open for
    // writing only, the rectangle cannot be merged into the frame: the
    // operation raises instead of storing a frame that is zero elsewhere.
    TempDir dir;
    const std::string path = dir.file("wo.qv5");
    const json raw = rawOf(shape8(4, 2, Frames::Compressed));
    Qv5FileDevice device(path);
    // The documents a frame is built from need reading: they are cached
    // first, and the caches outlive the reopening for writing alone.
    ASSERT_TRUE(device.open(kWriteUpdate, kBothOptions, nullptr));
    ASSERT_TRUE(device.setRawMetadata(raw));
    ASSERT_EQ(device.metadata()["contents"]["channelCount"], 1);
    device.close();
    ASSERT_TRUE(device.open(IoDevice::Write, kBothOptions, nullptr));
    ASSERT_TRUE(device.setRawMetadata(raw));
    ASSERT_TRUE(device.setImageData(ByteBuffer(8, 5), 0));
    EXPECT_EQ(errorOf([&] { device.setImageDataRect(ByteBuffer(4, 1), 0, {0, 0, 1, 1}); }),
              "Qv5FileDevice::ImageData::open: read access denied");
    const auto names = device.chunkedDevice().chunkNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "ImageDataSeq|0!"), 1);
}

TEST(Qv5FrameWriting, AFrameReservedInAWritersRoomReadsZerosWhereItIsNotWritten)
{
    // A writer holds room for its map behind its frames and ends it with a
    // trailer naming the file's stored map. Where the room grows, that
    // trailer comes to lie inside the next frame, here in the pixels of a
    // frame reserved and written in part: they read as zeros, not as the
    // trailer's bytes. Rows of 4036 bytes make a frame one 4096-byte chunk.
    FrameShape shape = shape8(4036, 1, Frames::Uncompressed);
    shape.sequences = 3;
    Writer w(shape);
    ASSERT_TRUE(w.device->setImageData(counting(4036), 0));
    w.device->close();
    ASSERT_TRUE(w.device->open(kReadUpdate, kBothOptions, nullptr));
    // The last frame first: room for it and the map alone, then frame 1
    // behind it, over where that room ended.
    ASSERT_TRUE(w.device->setImageData(counting(4036, 7), 2));
    ASSERT_TRUE(w.device->setImageDataRect(ByteBuffer(4, 9), 1, {0, 0, 4, 1}));
    w.device->close();
    auto reader = openForReading(w.path);
    ByteBuffer expected(4036, 0);
    std::fill(expected.begin(), expected.begin() + 4, char(9));
    EXPECT_EQ(readFrame(*reader, 1), expected);
    EXPECT_EQ(readFrame(*reader, 2), counting(4036, 7));
}

TEST(Qv5FrameWriting, AFailedStoreOfACompressedFrameRaises)
{
    // Mended: the frame is closed explicitly, so a store that fails when the
    // compressed frame is deflated and appended reaches the caller instead
    // of being swallowed by the frame's destructor with "true" returned.
    FrameShape shape = shape8(512, 512, Frames::Compressed);
    shape.sequences = 4;
    Writer w(shape);
    const ByteBuffer data = counting(512 * 512);
    // Frames 2 and 3 exist, so the add operations take their present-frame branch.
    ASSERT_TRUE(w.device->setImageData(data, 2));
    ASSERT_TRUE(w.device->setImageData(data, 3));
    const std::function<bool()> writers[] = {
        [&] { return w.device->setImageData(data, 0); },
        [&] { return w.device->setImageDataRect(ByteBuffer(256 * 512, 1), 1, {0, 0, 256, 512}); },
        [&] { return w.device->addImageData(data, 2); },
        [&] { return w.device->addImageDataRect(ByteBuffer(512 * 512, 1), 3, {0, 0, 512, 512}); },
    };
    for (const auto& write : writers) {
        // Opened again: a writer takes room for its map as it appends, and
        // holds none yet.
        w.device->close();
        ASSERT_TRUE(w.device->open(kReadUpdate, kBothOptions, nullptr));
        const size_t size = readFile(w.path).size();
        FileSizeLimit limit(size + 65536); // far less than one frame
        EXPECT_THROW(write(), std::exception);
    }
}

} // namespace
