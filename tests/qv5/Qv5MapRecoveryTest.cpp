// A Qv5 file whose last 40 bytes do not lead to a map (its writer was
// interrupted, or is still writing) opens at the newest map chunk it holds
// whole, found by walking the chunks from the first; files built byte by
// byte from the format description.

#include "qv5/ChunkedDevice.h"
#include "qv5/ChunkedDeviceImpl.h"

#include "io/IoFileDevice.h"
#include "io/IoMemoryBuffer.h"
#include "qv5/Qv5FileDevice.h"
#include "qv5/Qv5Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Qv5Test;
using Zov::IoDevice;
using Container = Zov::Qv5FileDevice::ChunkedDevice;

constexpr auto kBoth = Zov::IoImageFileDevice::OpenOptions(3);

Bytes filled(size_t n, uint8_t value)
{
    return Bytes(n, value);
}

// The chunks a map of the named chunks, at their positions in f, lists.
std::vector<std::tuple<std::string, int64_t, int64_t>> entries(
    const std::vector<std::tuple<std::string, size_t, size_t>>& chunks)
{
    std::vector<std::tuple<std::string, int64_t, int64_t>> list;
    for (const auto& c : chunks)
        list.emplace_back(std::get<0>(c), int64_t(std::get<1>(c)), int64_t(std::get<2>(c)));
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    return list;
}

// A writer's room: zeros to the next boundary and one block more.
void room(FileBuilder& f)
{
    f.bytes.resize(f.alignedEnd() + 4096, 0);
}

// The names a container opened for reading over the bytes lists, sorted;
// empty with *code set when the open is refused.
std::vector<std::string> namesOpened(const Bytes& image, int* code)
{
    Container container(std::make_unique<Zov::IoMemoryBuffer>(image.size(), image.data()));
    *code = 1;
    if (!container.open(IoDevice::Read, kBoth, code))
        return {};
    std::vector<std::string> names = container.chunkNames();
    std::sort(names.begin(), names.end());
    return names;
}

// Sig, chunk "a!" and a map listing it: the state the file last stored.
struct Stored
{
    FileBuilder f;
    size_t a = 0;
    size_t mapEnd = 0;

    Stored()
    {
        f.signature();
        a = f.chunk("a!", filled(100, 'a'));
        f.map(entries({{"a!", a, 100}}));
        mapEnd = f.bytes.size();
    }
};

// A map chunk of the given entries as it would lie at position: its header,
// name area and data, 4096 bytes for a short list.
Bytes mapChunkAt(size_t position, const std::vector<std::tuple<std::string, int64_t, int64_t>>& list)
{
    FileBuilder chunk;
    chunk.bytes.assign(position, 0); // so that the chunk lands at position
    chunk.map(list);
    return Bytes(chunk.bytes.begin() + long(position), chunk.bytes.end());
}

TEST(Qv5MapRecovery, AFileNotEndingWithAMapPointerOpensAtItsNewestCompleteMap)
{
    struct Row
    {
        const char* what;
        Bytes image;
        std::vector<std::string> names; // empty: refused with -200
    };
    std::vector<Row> rows;
    {
        // Mended: an update interrupted after its first append never opened again.
        Stored s;
        s.f.chunk("ImageDataSeq|0!", filled(5000, 1));
        rows.push_back({"a chunk appended behind the map", s.f.bytes, {"a!"}});
    }
    {
        Stored s;
        s.f.chunk("ImageDataSeq|0!", filled(5000, 1));
        room(s.f);
        rows.push_back({"a chunk and a writer's room of zeros", s.f.bytes, {"a!"}});
    }
    {
        Stored s;
        const size_t b = s.f.chunk("b!", filled(9000, 'b'));
        s.f.map(entries({{"a!", s.a, 100}, {"b!", b, 9000}}));
        s.f.rawHeader(0x0ABECEDA, 20, 100000, "c!" + std::string(18, '\0'));
        rows.push_back({"two maps, then a chunk cut short", s.f.bytes, {"a!", "b!"}});
    }
    {
        // Only the walk through the chunks can tell that this map lies in a
        // frame's pixels: a search for the newest trailer on a boundary
        // would take it.
        Stored s;
        const size_t frame = s.f.alignedEnd();
        const size_t dataStart = frame + 16 + 15 + padding(15, 3 * 4096);
        const size_t forgedAt = frame + 4096;
        Bytes pixels = filled(3 * 4096, 7);
        const Bytes forged = mapChunkAt(forgedAt, entries({{"forged!", int64_t(forgedAt), 4096}}));
        std::copy(forged.begin(), forged.end(), pixels.begin() + long(forgedAt - dataStart));
        ASSERT_EQ(s.f.chunk("ImageDataSeq|0!", pixels), frame);
        // A complete map chunk on a boundary, ending with its trailer.
        ASSERT_EQ(getU32(s.f.bytes, forgedAt), 0x0ABECEDAu);
        ASSERT_EQ(std::string(s.f.bytes.begin() + long(forgedAt + 4096 - 40), s.f.bytes.begin() + long(forgedAt + 4096 - 8)),
                  kMapSig);
        ASSERT_EQ(getU64(s.f.bytes, forgedAt + 4096 - 8), forgedAt);
        room(s.f);
        rows.push_back({"a map forged inside a frame's pixels", s.f.bytes, {"a!"}});
    }
    {
        Stored s;
        room(s.f); // a hole, as a power cut can leave
        const size_t b = s.f.chunk("b!", filled(100, 'b'));
        s.f.map(entries({{"a!", s.a, 100}, {"b!", b, 100}}));
        room(s.f);
        rows.push_back({"a map behind a hole", s.f.bytes, {"a!"}});
    }
    {
        // A trailer read while a writer rewrote it can name another chunk.
        Stored s;
        const size_t b = s.f.chunk("b!", filled(100, 'b'));
        s.f.bytes.resize(s.f.alignedEnd() + 4096 - 40, 0);
        s.f.trailer(int64_t(b));
        rows.push_back({"a trailer naming no map, the file going on behind it", s.f.bytes, {"a!"}});
    }
    {
        // The room of this library's writers ends with such a trailer.
        Stored s;
        s.f.chunk("b!", filled(100, 'b'));
        s.f.bytes.resize(s.f.alignedEnd() + 4096 - 40, 0);
        s.f.trailer(4096 * 2);
        rows.push_back({"a trailer naming the stored map, the file going on behind it", s.f.bytes, {"a!"}});
    }
    {
        FileBuilder f;
        f.signature();
        f.chunk("a!", filled(100, 'a'));
        f.chunk("b!", filled(100, 'b'));
        room(f);
        rows.push_back({"chunks and never a map", f.bytes, {}});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int code = 1;
        EXPECT_EQ(namesOpened(row.image, &code), row.names);
        EXPECT_EQ(code, row.names.empty() ? Zov::Qv5FileDevice::ChunkMapUnreadable : 0);
    }
}

TEST(Qv5MapRecovery, AnUpdateOfSuchAFileAppendsBehindItsNewestMap)
{
    // What was appended behind the newest map is listed in no map: an update
    // that appends drops it and appends behind the map; one that appends
    // nothing leaves the file as it was (the bytes behind a damaged newest
    // map are not destroyed by an open).
    Stored s;
    s.f.chunk("b!", filled(5000, 'b'));
    room(s.f);
    TempDir dir;
    const std::string path = dir.file("interrupted.qv5");
    writeFile(path, s.f.bytes);
    auto open = [&](IoDevice::OpenMode mode) {
        auto c = std::make_unique<Container>(
            std::make_unique<Container::Impl>(std::make_unique<Zov::IoFileDevice>(path)));
        int code = 1;
        EXPECT_TRUE(c->open(mode, kBoth, &code)) << "code " << code;
        return c;
    };
    open(IoDevice::Read | IoDevice::Update)->close();
    EXPECT_EQ(readFile(path), s.f.bytes);

    writeFile(path, s.f.bytes);
    {
        auto c = open(IoDevice::Read | IoDevice::Update);
        const Bytes data = filled(300, 'c');
        c->storeChunk("c!", data.data(), data.size());
        c->close();
    }
    auto c = open(IoDevice::Read);
    EXPECT_EQ(c->chunkNames(), (std::vector<std::string>{"a!", "c!"}));
    long position = 0;
    ASSERT_TRUE(c->hasChunkInMap("c!", &position, nullptr));
    EXPECT_EQ(size_t(position), s.mapEnd);
    const Zov::ByteBuffer c2 = c->loadChunk("c!");
    EXPECT_EQ(Bytes(c2.begin(), c2.end()), filled(300, 'c'));
}

// In memory the bytes behind the newest map cannot be cut off: new chunks
// go behind them, never over them, so a reservation reads as zeros.
TEST(Qv5MapRecovery, AnUpdateInMemoryAppendsBehindWhatItCannotCut)
{
    Stored s;
    s.f.chunk("b!", filled(5000, 'b'));
    room(s.f);
    Container c(std::make_unique<Zov::IoMemoryBuffer>(s.f.bytes.size(), s.f.bytes.data()));
    int code = 1;
    ASSERT_TRUE(c.open(IoDevice::Read | IoDevice::Update, kBoth, &code)) << "code " << code;
    ASSERT_EQ(c.storeChunk("r!", nullptr, 3000), 3000u);
    long position = 0;
    ASSERT_TRUE(c.hasChunkInMap("r!", &position, nullptr));
    EXPECT_GE(size_t(position), s.f.bytes.size());
    const Zov::ByteBuffer reserved = c.loadChunk("r!");
    EXPECT_EQ(reserved, Zov::ByteBuffer(3000, 0));
}

} // namespace
