// the Qv5 file format and the chunked container.

#include "qv5/ChunkedDevice.h"
#include "qv5/ChunkedDeviceImpl.h"

#include "io/IoFileDevice.h"
#include "io/IoMemoryBuffer.h"
#include "io/Pieces_p.h"
#include "qv5/Qv5FileDevice.h"
#include "qv5/Qv5Format.h"
#include "qv5/Qv5Fixtures.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace Qv5Test;
using Zov::IoDevice;
using Zov::IoFileDevice;
using Zov::IoImageFileDevice;
using Zov::IoMemoryBuffer;
using Container = Zov::Qv5FileDevice::ChunkedDevice;

// The tests combine these modes: Read alone leaves the file as it was, Read | Update edits an
// existing file, Write | Update starts from an empty file that can also be read back, and Write
// alone can store chunks but not read them.
constexpr auto kRead = IoDevice::Read;
constexpr auto kWrite = IoDevice::Write;
constexpr auto kAppend = IoDevice::Append;
constexpr auto kUpdate = IoDevice::Update;
// Behaves as loading and storing together: opening an existing file without a map fails with -200,
// and closing a new file appends a map. An option value of 0 does neither.
constexpr auto kBoth = IoImageFileDevice::OpenOptions(3);
constexpr auto kStoreOnly = IoImageFileDevice::StoreChunkMap;
constexpr auto kLoadOnly = IoImageFileDevice::LoadChunkMap;

// A container over a memory image; the buffer stays reachable for inspection.
struct MemoryContainer
{
    // Not owned: the container holds the device, so this pointer is valid for as long as the
    // container is. It still works after close(), which is when most tests look at the bytes.
    IoMemoryBuffer* buffer = nullptr;
    std::unique_ptr<Container> container;

    explicit MemoryContainer(const Bytes& image = Bytes())
    {
        // The raw pointer has to be taken before the move, because the unique_ptr is empty once
        // the container has been built from it.
        auto owned = std::make_unique<IoMemoryBuffer>(image.size(), image.data());
        buffer = owned.get();
        container = std::make_unique<Container>(std::move(owned));
    }
    // Returns a copy, so a test can keep the image and compare it with a later state of the same
    // buffer. Call it after close() if the map is to be part of the result, since the map is
    // written then.
    Bytes bytes() const
    {
        const char* p = buffer->data();
        return Bytes(p, p + buffer->size());
    }
    Container* operator->() { return container.get(); }
};

// Building the container does not fail for a path that does not exist; the tests for missing files
// expect the refusal to come from open().
std::unique_ptr<Container> fileContainer(const std::string& path)
{
    return std::make_unique<Container>(std::make_unique<Container::Impl>(std::make_unique<IoFileDevice>(path)));
}

// The empty file, every byte spelled out.
Bytes expectedEmptyFileWithMap()
{
    // Two blocks of 4096 bytes. The signature chunk takes 16 + 32 + 64 = 112 bytes of the first
    // and zeros fill the rest, because the next chunk starts at a multiple of 4096. The map chunk
    // takes all of the second.
    Bytes b(8192, 0);
    const uint8_t head[16] = {0xDA, 0xCE, 0xBE, 0x0A, 0x20, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(b.data(), head, 16);
    std::memcpy(b.data() + 16, "QV5 FILE SIGNATURE CHUNK NAME01!", 32);
    // The characters "Ver3.0", at 16 + 32 = 48, the start of the signature's 64 data bytes. The
    // rest of those bytes stay zero.
    const uint8_t version[6] = {0x56, 0x65, 0x72, 0x33, 0x2E, 0x30};
    std::memcpy(b.data() + 48, version, 6);
    // The name length 0x34 is 52: the 32-byte map signature and 20 bytes of padding. The data
    // length 0x0FBC is 4028, which is 4096 - 16 - 52, so the chunk ends exactly on the block
    // boundary.
    const uint8_t mapHead[16] = {0xDA, 0xCE, 0xBE, 0x0A, 0x34, 0, 0, 0, 0xBC, 0x0F, 0, 0, 0, 0, 0, 0};
    std::memcpy(b.data() + 4096, mapHead, 16);
    std::memcpy(b.data() + 4096 + 16, "QV5 CHUNK MAP SIGNATURE 0000001!", 32); // then 20 zero bytes
    const size_t data = 4096 + 16 + 52;
    // With no entries, the signature that ends the entry list is the first thing in the data. The
    // map's own position follows it.
    std::memcpy(b.data() + data, "QV5 CHUNK MAP SIGNATURE 0000001!", 32);
    const uint8_t pos4096[8] = {0x00, 0x10, 0, 0, 0, 0, 0, 0};
    std::memcpy(b.data() + data + 32, pos4096, 8); // then 3948 zero bytes
    // The last 40 bytes of the file are the signature and the map's position again. A reader looks
    // for the map from the end of the file, so these bytes must come last.
    std::memcpy(b.data() + 8192 - 40, "QV5 CHUNK MAP SIGNATURE 0000001!", 32);
    std::memcpy(b.data() + 8192 - 8, pos4096, 8);
    return b;
}

// ---------------------------------------------------------------------------
// Layout: the worked byte examples
// ---------------------------------------------------------------------------

TEST(Qv5Layout, EmptyFileWithMapIsExactly8192Bytes)
{
    // The same image is expected from a file whose container is destroyed and from a memory buffer
    // closed explicitly. The inner scope matters: the map is stored when the container goes away,
    // so reading the file any earlier would miss it.
    TempDir dir;
    const std::string path = dir.file("empty.qv5");
    {
        auto c = fileContainer(path);
        ASSERT_TRUE(c->open(kWrite | kUpdate, kBoth, nullptr));
    } // destruction stores the map
    EXPECT_EQ(readFile(path), expectedEmptyFileWithMap());

    MemoryContainer m;
    ASSERT_TRUE(m->open(kWrite | kUpdate, kBoth, nullptr));
    m->close();
    EXPECT_TRUE(m->isChunkMapOk());
    EXPECT_EQ(m.bytes(), expectedEmptyFileWithMap());
}

TEST(Qv5Layout, FileClosedWithoutMapIsTheSignatureOnly)
{
    // Without the map the file stops after 16 + 32 + 64 = 112 bytes. The signature is not filled
    // up to 4096 at this point; the gap appears once a chunk is written at 4096.
    MemoryContainer m;
    ASSERT_TRUE(m->open(kWrite | kUpdate, IoImageFileDevice::OpenOptions(0), nullptr));
    m->close();
    const Bytes expected = expectedEmptyFileWithMap();
    EXPECT_EQ(m.bytes(), Bytes(expected.begin(), expected.begin() + 112));
}

TEST(Qv5Layout, NamePaddingMakesEveryChunkEndOnABoundary)
{
    struct Row
    {
        size_t nameLength;
        size_t dataLength;
        // The zero bytes between name and data: at least 20, and as many more as it takes for
        // header, name, padding and data to add up to a multiple of 4096. The name length field of
        // the header counts them too.
        uint32_t padding;
        size_t chunkSize;
        long dataOffset; // of the chunk stored at 4096: 4096 + 16 + name + padding
    };
    // With a 20-byte name, 4040 data bytes give 16 + 20 + 20 + 4040 = 4096, an exact fit with the
    // least padding. One byte more makes 4097, so the chunk grows to 8192 and the padding to 8192
    // - 16 - 20 - 4041 = 4115. The first row is the other extreme: a single data byte is pushed to
    // the chunk's last position, 8191.
    const Row rows[] = {
        {15, 1, 4064, 4096, 8191},
        {20, 4040, 20, 4096, 4152},
        {20, 4041, 4115, 8192, 8247},
        {32, 4028, 20, 4096, 4164}, // the empty map chunk
    };
    for (const Row& row : rows) {
        MemoryContainer m;
        ASSERT_TRUE(m->open(kWrite | kUpdate, IoImageFileDevice::OpenOptions(0), nullptr));
        // A valid name has its one "!" at the end, so the filler is one character shorter than the
        // wanted length.
        std::string name(row.nameLength - 1, 'n');
        name += '!';
        const Bytes data(row.dataLength, 0x5A);
        EXPECT_EQ(m->storeChunk(name, data.data(), data.size()), row.dataLength);
        // The data-start rule of the format description is where the
        // container put the data, and where it finds it again.
        EXPECT_EQ(Zov::Qv5Format::chunkDataStart(4096, row.nameLength + row.padding), row.dataOffset);
        EXPECT_EQ(m->chunkDataOffset(name), row.dataOffset);
        m->close();
        const Bytes b = m.bytes();
        // An ASSERT, because the checks below index into the image and would run past its end if
        // the chunk were shorter.
        ASSERT_EQ(b.size(), 4096 + row.chunkSize) << row.nameLength << "/" << row.dataLength;
        EXPECT_EQ(getU32(b, 4096), 0x0ABECEDAu);
        EXPECT_EQ(getU32(b, 4096 + 4), uint32_t(row.nameLength + row.padding));
        EXPECT_EQ(getU64(b, 4096 + 8), row.dataLength);
        EXPECT_EQ(std::string(b.begin() + 4096 + 16, b.begin() + 4096 + 16 + long(row.nameLength)), name);
        for (size_t i = 0; i < row.padding; ++i)
            ASSERT_EQ(b[4096 + 16 + row.nameLength + i], 0) << i;
        // The padding comes before the data, never after it, so the data must end with the file.
        EXPECT_EQ(Bytes(b.end() - long(row.dataLength), b.end()), data);
    }
}

TEST(Qv5Layout, MapEntriesStandInDescendingByteOrder)
{
    MemoryContainer m;
    ASSERT_TRUE(m->open(kWrite | kUpdate, kStoreOnly, nullptr));
    // Stored in an order that is neither ascending nor descending; "\xC3\xA9!"
    // sorts after "z!" because names compare as unsigned bytes.
    const char* names[] = {"b!", "ImageDataSeq|10!", "\xC3\xA9!", "a!", "ImageDataSeq|2!", "B!", "z!"};
    const uint8_t one = 1;
    for (const char* n : names)
        m->storeChunk(n, &one, 1);
    m->close();
    const Bytes b = m.bytes();
    // The last 8 bytes of a file with a map hold the position of the map chunk.
    const int64_t mapPos = int64_t(getU64(b, b.size() - 8));
    // The signature takes block 0 and the seven one-byte chunks take blocks 1 to 7, one each, so
    // the map lands in block 8.
    EXPECT_EQ(mapPos, 4096 * 8);

    // Entries as the format fixes them: positions in storing order from 4096.
    const std::vector<std::tuple<std::string, int64_t, int64_t>> expected = {
        {"\xC3\xA9!", 4096 * 3, 1}, {"z!", 4096 * 7, 1}, {"b!", 4096 * 1, 1}, {"a!", 4096 * 4, 1},
        {"ImageDataSeq|2!", 4096 * 5, 1}, {"ImageDataSeq|10!", 4096 * 2, 1}, {"B!", 4096 * 6, 1},
    };
    FileBuilder ref;
    const Bytes data = FileBuilder::mapData(expected, mapPos);
    // Header, map signature and the least padding of 20 bytes come before the map's data. The
    // padding does not grow here because the data itself is filled up to the block's end.
    const size_t dataStart = size_t(mapPos) + 16 + 32 + 20;
    ASSERT_EQ(b.size(), dataStart + data.size());
    EXPECT_EQ(Bytes(b.begin() + long(dataStart), b.end()), data);
}

TEST(Qv5Layout, ReservationWritesOnlyTheChunksLastByte)
{
    // Passing no data reserves room: header and name are written, the map gets its entry, and the
    // file is extended by writing the last byte. The call still returns the reserved length.
    MemoryContainer m;
    ASSERT_TRUE(m->open(kWrite | kUpdate, IoImageFileDevice::OpenOptions(0), nullptr));
    const std::string name = "ImageDataSeq|0!";
    EXPECT_EQ(m->storeChunk(name, nullptr, 1000), 1000u);
    // For this 15-byte name the padding is 4096 - 16 - 15 - 1000 = 3065, which puts the data at
    // 4096 + 16 + 15 + 3065 = 7192, exactly 1000 bytes before the chunk's end at 8192.
    const uint64_t p = padding(name.size(), 1000);
    EXPECT_EQ(m->chunkDataOffset(name), long(4096 + 16 + name.size() + p));
    long position = 0, length = 0;
    ASSERT_TRUE(m->hasChunkInMap(name, &position, &length));
    EXPECT_EQ(position, 4096);
    EXPECT_EQ(length, 1000);
    m->close();
    const Bytes b = m.bytes();
    ASSERT_EQ(b.size(), 8192u);
    EXPECT_EQ(getU32(b, 4096 + 4), uint32_t(name.size() + p));
    EXPECT_EQ(getU64(b, 4096 + 8), 1000u);
    for (size_t i = 4096 + 16 + name.size(); i < b.size(); ++i)
        ASSERT_EQ(b[i], 0) << i;

    // In a file the same reservation leaves the data area unwritten (sparse).
    TempDir dir;
    const std::string path = dir.file("reserve.qv5");
    {
        auto c = fileContainer(path);
        ASSERT_TRUE(c->open(kWrite | kUpdate, IoImageFileDevice::OpenOptions(0), nullptr));
        c->storeChunk(name, nullptr, 1000);
    }
    // Parts of a file that were never written read back as zeros, so the sparse file has to
    // compare equal to the memory image.
    EXPECT_EQ(readFile(path), b);
}

// ---------------------------------------------------------------------------
// Opening: codes, versions, maps
// ---------------------------------------------------------------------------

struct OpenCase
{
    const char* what;
    Bytes image;
    IoImageFileDevice::OpenOptions options;
    bool opens;
    // 0 for success, 100 for a JPEG 2000 start, 102 for a signature chunk that is not accepted,
    // and -200 when the signature is good but the map cannot be loaded.
    int code;
    int major;
    int minor;
};

// Builds a signature chunk with the given version text and, if asked, an empty map behind it. The
// text need not be a sensible version; the table uses that to test the parser.
Bytes validFile(const std::string& version, bool withMap)
{
    FileBuilder f;
    f.signature(version);
    if (withMap)
        f.map({});
    return f.bytes;
}

std::vector<OpenCase> openCases()
{
    Bytes jp2(200, 0);
    const uint8_t jp2Start[8] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
    std::memcpy(jp2.data(), jp2Start, 8);
    // Cut to 12 bytes, fewer than the 16 of a chunk header. The JPEG 2000 check must therefore
    // work before a whole header is available, or this would come out as 102.
    Bytes shortJp2(jp2.begin(), jp2.begin() + 12);
    Bytes wrongNameLength = validFile("Ver3.0", true);
    // The header's name length is at offset 4 and its data length at offset 8. The signature chunk
    // must have exactly 32 and 64 there, so values off by one are refused.
    putU32(wrongNameLength, 4, 31);
    Bytes wrongDataLength = validFile("Ver3.0", true);
    putU64(wrongDataLength, 8, 65);
    Bytes wrongName = validFile("Ver3.0", true);
    // Byte 20 is inside the signature name, which occupies bytes 16 to 47.
    wrongName[20] = 'X';
    Bytes wrongMagic = validFile("Ver3.0", true);
    wrongMagic[0] = 0xDB;
    Bytes truncatedSignature = validFile("Ver3.0", false);
    // One byte less than the 112 of a complete signature chunk.
    truncatedSignature.resize(111);

    // Files refused before their version is parsed report the 3.0 a new container starts with.
    // After that, parsing skips white space, takes the major number, any one separator and the
    // minor number, so " V e r 2 ,\t5" gives 2.5. A missing part keeps its earlier value, while a
    // part without digits becomes 0. A major number below 1 is refused. The row with 64 characters
    // fills the data area completely, so the parser must stop at the length and not count on a
    // closing zero.
    return {
        {"empty file", Bytes(), kBoth, false, 102, 3, 0},
        {"JPEG 2000 start", jp2, kBoth, false, 100, 3, 0},
        {"JPEG 2000 start, 12 bytes", shortJp2, kBoth, false, 100, 3, 0},
        {"111 bytes", truncatedSignature, kBoth, false, 102, 3, 0},
        {"wrong magic", wrongMagic, kBoth, false, 102, 3, 0},
        {"name length 31", wrongNameLength, kBoth, false, 102, 3, 0},
        {"data length 65", wrongDataLength, kBoth, false, 102, 3, 0},
        {"wrong name", wrongName, kBoth, false, 102, 3, 0},
        {"version 3.0", validFile("Ver3.0", true), kBoth, true, 0, 3, 0},
        {"version 2.7", validFile("Ver2.7", true), kBoth, true, 0, 2, 7},
        {"version 1.0", validFile("Ver1.0", true), kBoth, true, 0, 1, 0}, // the container accepts it
        {"version 4.0", validFile("Ver4.0", true), kBoth, true, 0, 4, 0},
        {"version 0.0", validFile("Ver0.0", true), kBoth, false, 102, 0, 0},
        {"version -1.0", validFile("Ver-1.0", true), kBoth, false, 102, -1, 0},
        {"\"Ver\" alone keeps the previous version", validFile("Ver", true), kBoth, true, 0, 3, 0},
        {"\"Ver2\" keeps the previous minor", validFile("Ver2", true), kBoth, true, 0, 2, 0},
        {"white space is skipped", validFile(" V e r 2 ,\t5", true), kBoth, true, 0, 2, 5},
        {"any separator", validFile("Ver2x7", true), kBoth, true, 0, 2, 7},
        {"major without digits is 0", validFile("Verx.1", true), kBoth, false, 102, 0, 0},
        {"minor without digits is 0", validFile("Ver2.x", true), kBoth, true, 0, 2, 0},
        {"huge major saturates", validFile("Ver99999999999.0", true), kBoth, true, 0, INT_MAX, 0},
        {"64 characters without a zero", validFile("Ver2.1" + std::string(58, ' '), true), kBoth, true, 0, 2, 1},
        {"valid file without a map", validFile("Ver3.0", false), kBoth, false, -200, 3, 0},
        {"without a map, map not asked for", validFile("Ver3.0", false), kStoreOnly, true, 0, 3, 0},
    };
}

TEST(Qv5ContainerOpen, CodesAndVersionsFollowTheSignature)
{
    // Each row runs over a file and over a memory buffer, because both devices must give the same
    // codes and versions.
    for (const OpenCase& row : openCases()) {
        for (bool inFile : {false, true}) {
            // Declared before the container, so the container is destroyed first and has let go of
            // its file by the time the directory is cleaned up.
            TempDir dir;
            const std::string path = dir.file("f.qv5");
            std::unique_ptr<Container> c;
            if (inFile) {
                writeFile(path, row.image);
                c = fileContainer(path);
            } else {
                c = std::make_unique<Container>(std::make_unique<IoMemoryBuffer>(row.image.size(), row.image.data()));
            }
            // A value no row expects, so a code that open() leaves unset shows up, on success as
            // well, where 0 must be written.
            int code = 12345;
            EXPECT_EQ(c->open(kRead, row.options, &code), row.opens) << row.what << (inFile ? " (file)" : " (memory)");
            EXPECT_EQ(code, row.code) << row.what;
            EXPECT_EQ(c->isOpen(), row.opens) << row.what;
            EXPECT_EQ(c->version()[0], row.major) << row.what;
            EXPECT_EQ(c->version()[1], row.minor) << row.what;
            // Also reached for containers whose open was refused, where closing must do nothing.
            c->close();
            if (inFile) { // nothing is ever written by a reading open
                EXPECT_EQ(readFile(path), row.image) << row.what;
            }
        }
    }
}

TEST(Qv5ContainerOpen, MissingFileIsRefusedWithItsCode)
{
    // Mended: the code was left as it was, so a caller's 0 read as success.
    TempDir dir;
    auto c = fileContainer(dir.file("missing.qv5"));
    // Neither 0 nor a code open() should leave here, so an untouched variable cannot pass for a
    // result.
    int code = 777;
    EXPECT_FALSE(c->open(kRead, kBoth, &code));
    EXPECT_EQ(code, Zov::IoImageFileDevice::FileNotOpened);
}

TEST(Qv5ContainerOpen, AppendAloneCannotReadTheSignature)
{
    TempDir dir;
    const std::string path = dir.file("a.qv5");
    const Bytes image = validFile("Ver3.0", true);
    writeFile(path, image);
    // Append without Update gives a write-only device, so reading the signature raises a logic
    // error from the device itself instead of returning false with a code.
    auto c = fileContainer(path);
    try {
        c->open(kAppend, kBoth, nullptr);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "device is not open for read");
    }
    EXPECT_FALSE(c->isOpen());
    // The container is destroyed before the file is compared, so a map written by the destructor
    // after the failed open would be noticed.
    c.reset();
    EXPECT_EQ(readFile(path), image);
}

TEST(Qv5ContainerOpen, AppendWithUpdateIsRefused)
{
    // Mended: "a+" would send a reservation's last byte and in-place frame
    // writes to the end of the file.
    TempDir dir;
    const std::string path = dir.file("a.qv5");
    const Bytes image = validFile("Ver3.0", true);
    writeFile(path, image);
    auto c = fileContainer(path);
    // Starts with an unrelated value to prove that the refusal writes the code.
    int code = 5;
    EXPECT_FALSE(c->open(kAppend | kUpdate, kBoth, &code));
    EXPECT_EQ(code, Zov::IoImageFileDevice::FileNotOpened); // a refusal always sets the code
    EXPECT_FALSE(c->isOpen());
    c.reset();
    EXPECT_EQ(readFile(path), image);
}

TEST(Qv5ContainerOpen, ANegativeMapPositionMakesTheSeekRaise)
{
    FileBuilder f;
    f.signature();
    // The signature in the trailer is good, so the container believes the position and seeks to
    // it. The device rejects the negative offset, and that exception passes through open() instead
    // of becoming -200. Its type depends on the device: a system_error from a file, an
    // invalid_argument from a memory buffer.
    f.trailer(-4096);
    for (bool inFile : {false, true}) {
        TempDir dir;
        std::unique_ptr<Container> c;
        if (inFile) {
            writeFile(dir.file("n.qv5"), f.bytes);
            c = fileContainer(dir.file("n.qv5"));
            EXPECT_THROW(c->open(kRead, kBoth, nullptr), std::system_error);
        } else {
            c = std::make_unique<Container>(std::make_unique<IoMemoryBuffer>(f.bytes.size(), f.bytes.data()));
            EXPECT_THROW(c->open(kRead, kBoth, nullptr), std::invalid_argument);
        }
        // The exception must still leave the container closed; otherwise its destructor would
        // treat it as an open file.
        EXPECT_FALSE(c->isOpen());
    }
}

// Damaged maps built byte by byte: each gives -200 (or opens with the
// entries that can be read), never a crash or a huge allocation.
TEST(Qv5ContainerOpen, DamagedMapsFailCleanly)
{
    struct Row
    {
        const char* what;
        Bytes image;
    };
    std::vector<Row> rows;
    {
        FileBuilder f;
        f.signature();
        f.map({{"a!", 4096, 1}});
        // With the last byte gone, the final 40 bytes are shifted by one against the trailer, so
        // the signature no longer matches.
        f.bytes.resize(f.bytes.size() - 1);
        rows.push_back({"truncated by one byte", f.bytes});
    }
    {
        FileBuilder f;
        f.signature();
        // Position 409600, far behind the end of this small file; the trailer itself is intact.
        f.trailer(4096 * 100);
        rows.push_back({"map position past the end", f.bytes});
    }
    {
        FileBuilder f;
        f.signature();
        f.trailer(8); // inside the signature: no chunk header there
        rows.push_back({"map position at no header", f.bytes});
    }
    {
        FileBuilder f;
        f.signature();
        // A header whose name is right but whose data length is 2^62. The length must be checked
        // against the file before memory is reserved for it.
        const size_t at = f.rawHeader(0x0ABECEDA, 52, uint64_t(1) << 62, kMapSig + std::string(20, '\0'));
        // Fills the block up to 40 bytes before its end, so the trailer closes it exactly. The
        // trailer is then valid and the header is the one thing wrong, which the next cases rely
        // on as well.
        f.bytes.resize(at + 4096 - 40, 0);
        f.trailer(int64_t(at));
        rows.push_back({"huge data length", f.bytes});
    }
    {
        FileBuilder f;
        f.signature();
        // A name length of 2^32 - 1, which must be refused before anything of that size is
        // allocated or read, and must not wrap around when the header size or the padding is added
        // to it.
        const size_t at = f.rawHeader(0x0ABECEDA, 0xFFFFFFFFu, 100, kMapSig);
        f.bytes.resize(at + 4096 - 40, 0);
        f.trailer(int64_t(at));
        rows.push_back({"huge name length", f.bytes});
    }
    {
        FileBuilder f;
        f.signature();
        const size_t at = f.rawHeader(0x0ABECEDA, 0, 100, "");
        f.bytes.resize(at + 4096 - 40, 0);
        f.trailer(int64_t(at));
        rows.push_back({"name length 0", f.bytes});
    }
    {
        FileBuilder f;
        f.signature();
        // The name area has the proper 52 bytes, but all are zero, and the data length is 0, so
        // there is neither a map signature nor an entry list.
        const size_t at = f.rawHeader(0x0ABECEDA, 52, 0, std::string(52, '\0'));
        f.bytes.resize(at + 4096 - 40, 0);
        f.trailer(int64_t(at));
        rows.push_back({"empty name and no data", f.bytes});
    }
    {
        FileBuilder f;
        f.signature();
        f.map({});
        // The map follows the signature chunk directly, so its header starts at 4096.
        f.bytes[4096] = 0; // the map chunk's magic
        rows.push_back({"map chunk magic damaged", f.bytes});
    }
    {
        FileBuilder f;
        f.signature();
        f.map({});
        // The trailer's signature lies between 40 and 9 bytes from the end, so this flips one bit
        // within it while the position behind it stays good.
        f.bytes[f.bytes.size() - 20] ^= 1; // inside the trailing signature
        rows.push_back({"trailer signature damaged", f.bytes});
    }
    // An undamaged file that was closed without a map: its last 40 bytes belong to the signature
    // chunk.
    rows.push_back({"signature only", validFile("Ver3.0", false)});
    for (const Row& row : rows) {
        for (bool inFile : {false, true}) {
            TempDir dir;
            std::unique_ptr<Container> c;
            if (inFile) {
                writeFile(dir.file("d.qv5"), row.image);
                c = fileContainer(dir.file("d.qv5"));
            } else {
                c = std::make_unique<Container>(std::make_unique<IoMemoryBuffer>(row.image.size(), row.image.data()));
            }
            // Starts as success, so the expected -200 must have come from open().
            int code = 0;
            EXPECT_FALSE(c->open(kRead, kBoth, &code)) << row.what;
            EXPECT_EQ(code, -200) << row.what;
            EXPECT_FALSE(c->isOpen()) << row.what;
            EXPECT_FALSE(c->isChunkMapOk()) << row.what;
        }
    }
}

// The entry list has no count. The loader reads a name up to its "!", then 16 bytes of position
// and length, and repeats until the map signature or until the data runs out. Whatever was
// complete by then is kept, and the open succeeds.
TEST(Qv5ContainerMap, DamagedEntryListsKeepWhatCanBeRead)
{
    struct Row
    {
        const char* what;
        Bytes entries; // raw entry bytes before the map signature
        std::vector<std::string> names;
    };
    // One entry as it stands in the file: the name with its "!" and no terminator or length, then
    // position and length as 8 bytes each. "b!" with its numbers takes 18 bytes.
    auto entry = [](const std::string& name, int64_t pos, int64_t len) {
        Bytes b;
        append(b, name);
        appendU64(b, uint64_t(pos));
        appendU64(b, uint64_t(len));
        return b;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    // The signature row works because the map signature ends in "!" and so is read like a name;
    // the loader has to recognise it and stop, or "a!" behind it would be taken in. In the row
    // with 15 bytes, "a!" is a complete name but lacks one byte of its numbers, so it is dropped.
    const std::vector<Row> rows = {
        {"two entries", cat({entry("b!", 4096, 5), entry("a!", 8192, 6)}), {"a!", "b!"}},
        {"duplicate keeps the first", cat({entry("b!", 4096, 5), entry("b!", 8192, 6)}), {"b!"}},
        {"a name cut off by the end of the data is dropped", cat({entry("b!", 4096, 5), bytesOf("abc")}), {"b!"}},
        {"fewer than 16 bytes after a name end the list",
         cat({entry("b!", 4096, 5), bytesOf("a!"), Bytes(15, 1)}), {"b!"}},
        {"the map signature ends the list", cat({entry("b!", 4096, 5), bytesOf(kMapSig), entry("a!", 8192, 6)}),
         {"b!"}},
        {"no entries at all", bytesOf("no bang here"), {}},
    };
    for (const Row& row : rows) {
        FileBuilder f;
        f.signature();
        f.rawMap(row.entries);
        MemoryContainer m(f.bytes);
        int code = 1;
        ASSERT_TRUE(m->open(kRead, kBoth, &code)) << row.what;
        EXPECT_EQ(code, 0);
        std::vector<std::string> names;
        for (const auto& n : {"a!", "b!"})
            if (m->hasChunkInMap(n, nullptr, nullptr))
                names.push_back(n);
        EXPECT_EQ(names, row.names) << row.what;
        // Compares the number of entries too, since the loop above asks for two names and would
        // not see a third one made out of damaged bytes.
        EXPECT_EQ(m->chunkNames().size(), row.names.size()) << row.what;
    }
    // The first entry wins for a duplicate name.
    FileBuilder f;
    // The table above checks names alone, so the numbers of the surviving entry are checked here:
    // 4096 and 5 from the first entry, not 8192 and 6 from the second.
    f.signature();
    f.rawMap(cat({entry("b!", 4096, 5), entry("b!", 8192, 6)}));
    MemoryContainer m(f.bytes);
    ASSERT_TRUE(m->open(kRead, kBoth, nullptr));
    long pos = 0, len = 0;
    ASSERT_TRUE(m->hasChunkInMap("b!", &pos, &len));
    EXPECT_EQ(pos, 4096);
    EXPECT_EQ(len, 5);
}

// A map of thousands of entries, far larger than what is read of it at a
// time: entries cut by every boundary, a name longer than such a part, frame
// entries and others, and each way the list can end.
TEST(Qv5ContainerMap, LargeMapsAreReadWhole)
{
    // The entries are kept beside the raw bytes, so that each can be looked up and compared with
    // what went into the list.
    struct Entry
    {
        std::string name;
        int64_t position;
        int64_t length;
    };
    std::vector<Entry> entries;
    // Every third entry is named like a frame and the others are not, so both kinds cross the
    // boundaries of the parts being read. The growing run of "x" varies the entry size, which
    // moves the cuts through names, positions and lengths. No entry has its length equal to its
    // position, since that would mark the length as unknown.
    for (int n = 0; n < 5000; ++n) // names of 15 to 34 bytes
        entries.push_back({n % 3 == 0 ? "ImageDataSeq|" + std::to_string(n) + "!"
                                      : "CustomData|" + std::string(size_t(n % 20), 'x') + std::to_string(n) + "!",
                           4096 * int64_t(n + 1), n});
    // Placed in the middle, so the loader has to join this name over several parts and then find
    // its way back to the ordinary entries behind it.
    entries.insert(entries.begin() + 2500, {std::string(100000, 'L') + "!", 4096, 12345});
    // The entries stay in building order, not the descending order a stored map has. Loading must
    // not depend on the order.
    Bytes list;
    for (const Entry& e : entries) {
        append(list, e.name);
        appendU64(list, uint64_t(e.position));
        appendU64(list, uint64_t(e.length));
    }
    // The three ways a list can end: by its signature, in the middle of a name, or with a full
    // name and too few bytes after it. The last two must drop the unfinished entry and keep all
    // those before it.
    const struct
    {
        const char* what;
        Bytes tail;
    } tails[] = {
        {"the signature", bytesOf(kMapSig)},
        {"a name cut off", bytesOf("ImageDataSeq|77777")},
        {"fewer than 16 bytes after a name", [] { Bytes b = bytesOf("late!"); b.resize(b.size() + 15, 1); return b; }()},
    };
    for (const auto& t : tails) {
        Bytes raw = list;
        raw.insert(raw.end(), t.tail.begin(), t.tail.end());
        FileBuilder f;
        f.signature();
        f.rawMap(raw);
        // A container that cannot write keeps frame entries apart from the others, so both ways of
        // holding the map need to be tested with the same list.
        for (const int mode : {int(kRead), int(kRead | kUpdate)}) {
            const std::string what = std::string(t.what) + (mode == int(kRead) ? ", read" : ", update");
            MemoryContainer m(f.bytes);
            ASSERT_TRUE(m->open(IoDevice::OpenMode(mode), kBoth, nullptr)) << what;
            for (const Entry& e : entries) {
                long pos = 0, len = 0;
                // The name is shortened in the message because one of them has more than 100000
                // characters.
                ASSERT_TRUE(m->hasChunkInMap(e.name, &pos, &len)) << what << ": " << e.name.substr(0, 40);
                EXPECT_EQ(pos, e.position) << what << ": " << e.name.substr(0, 40);
                EXPECT_EQ(len, e.length) << what << ": " << e.name.substr(0, 40);
            }
            EXPECT_FALSE(m->hasChunkInMap("late!", nullptr, nullptr)) << what;
            EXPECT_EQ(m->chunkNames().size(), entries.size()) << what;
        }
    }
}

TEST(Qv5ContainerMap, AReadErrorInsideTheMapLeavesNoPartOfIt)
{
    // The map is read in windows; a disk error on the second leaves an
    // empty map, not the entries of the first.
    struct FailingSecondWindow : IoMemoryBuffer
    {
        using IoMemoryBuffer::IoMemoryBuffer;
        // Counts the reads of 4096 bytes or more. Smaller ones, such as those for headers and the
        // trailer, are not counted and pass through.
        int largeReads = 0;
        size_t readPiecesAt(long offset, const ::iovec* pieces, int count) override
        {
            // The order of the conditions matters: the counter moves for large reads alone, and
            // the second of them fails. The test therefore depends on the map's data being read in
            // parts of at least 4096 bytes.
            if (Zov::pieces::totalLength(pieces, count) >= 4096 && ++largeReads == 2)
                throw std::system_error(EIO, std::generic_category(), "read");
            return IoMemoryBuffer::readPiecesAt(offset, pieces, count);
        }
    };
    // 4000 entries come to 134890 bytes, so the list does not fit into one part and a second read
    // is certain as long as parts are smaller than that.
    Bytes list;
    for (int n = 0; n < 4000; ++n) {
        append(list, "ImageDataSeq|" + std::to_string(n) + "!");
        appendU64(list, uint64_t(4096) * uint64_t(n + 1));
        appendU64(list, uint64_t(n));
    }
    const Bytes sig = bytesOf(kMapSig);
    list.insert(list.end(), sig.begin(), sig.end());
    FileBuilder f;
    f.signature();
    f.rawMap(list);
    Container c(std::make_unique<FailingSecondWindow>(f.bytes.size(), f.bytes.data()));
    // Opened without loading the map, so the failing reads happen in the explicit loadChunkMap()
    // call below and not inside open().
    ASSERT_TRUE(c.open(kRead, kStoreOnly, nullptr));
    EXPECT_THROW(c.loadChunkMap(), std::system_error);
    EXPECT_TRUE(c.chunkNames().empty());
    // This entry is at the very start of the list and had arrived with the first part, so finding
    // it would mean a half-loaded map had been kept.
    EXPECT_FALSE(c.hasChunkInMap("ImageDataSeq|0!", nullptr, nullptr));
}

TEST(Qv5ContainerMap, ALengthEqualToItsPositionIsUnknownUntilAsked)
{
    FileBuilder f;
    f.signature();
    const size_t at = f.chunk("x!", Bytes(300, 7));
    // The length is deliberately set to the position, which is how a map says that the length is
    // not known. The first lookup that asks for a length then reads it from the chunk's header.
    f.map({{"x!", int64_t(at), int64_t(at)}});
    MemoryContainer m(f.bytes);
    ASSERT_TRUE(m->open(kRead | kUpdate, kBoth, nullptr));
    long pos = 0, len = 0;
    ASSERT_TRUE(m->hasChunkInMap("x!", &pos, &len));
    EXPECT_EQ(pos, long(at));
    EXPECT_EQ(len, 300); // read from the chunk header
    EXPECT_EQ(m->loadChunk("x!"), Zov::ByteBuffer(300, 7));

    // An entry that stays unknown (its header is unreadable) goes out as -1.
    m->setChunkIntoMap("y!", 4096 * 50, -1);
    EXPECT_TRUE(m->hasChunkInMap("y!", nullptr, &len));
    EXPECT_EQ(len, -1);
    m->close();
    const Bytes b = m.bytes();
    const size_t mapPos = size_t(getU64(b, b.size() - 8));
    // The data of the map chunk starts after 16 bytes of header and 52 of name and padding.
    const size_t data = mapPos + 16 + 52;
    // Descending: "y!" first, then "x!" with its resolved length.
    EXPECT_EQ(std::string(b.begin() + long(data), b.begin() + long(data) + 2), "y!");
    // "y!" takes 2 bytes, its position the next 8 and its length 8 more, so the entry is 18 bytes
    // long and "x!" starts at data + 18, with its position at data + 20 and its length at data +
    // 28.
    EXPECT_EQ(int64_t(getU64(b, data + 2)), 4096 * 50);
    EXPECT_EQ(int64_t(getU64(b, data + 10)), -1);
    EXPECT_EQ(std::string(b.begin() + long(data) + 18, b.begin() + long(data) + 20), "x!");
    EXPECT_EQ(int64_t(getU64(b, data + 28)), 300);
}

TEST(Qv5ContainerMap, FrameEntriesOfAReadOnlyMapBehaveAsTreeEntries)
{
    // A container that cannot write keeps frame entries ("ImageDataSeq|<n>!")
    // apart from the others; lookups, unknown lengths, a name listed twice,
    // the listing and later edits must all come out as with one tree.
    FileBuilder f;
    f.signature();
    // The one frame with a real chunk behind it, because its length has to be read from the
    // header. The other entries point at positions nobody reads.
    const long c2 = long(f.chunk("ImageDataSeq|2!", Bytes(300, 2)));
    // These are the names where a split by frame number could go wrong: 4294967296 does not fit
    // into 32 bits, 4294967295 does but must not lead to a table of that size, and "01" must not
    // be confused with frame 1.
    f.map({
        {"a!", 8192 * 3, 5},
        {"ImageDataSeq|4294967296!", 8192 * 9, 5}, // 2^32: no frame number
        {"ImageDataSeq|4294967295!", 8192 * 8, 5}, // a number no map of this size holds
        {"ImageDataSeq|2!", c2, c2},               // length unknown until asked
        {"ImageDataSeq|1!", 8192 * 4, 5},
        {"ImageDataSeq|1!", 8192 * 7, 6},          // listed twice: the first counts
        {"ImageDataSeq|01!", 8192 * 5, 5},         // a name of its own
        {"ImageDataSeq|0!", 8192 * 6, 5},
    });
    const struct
    {
        const char* name;
        long position; // -1: absent
        long length;
    } expected[] = {
        {"a!", 8192 * 3, 5},
        {"ImageDataSeq|4294967296!", 8192 * 9, 5},
        {"ImageDataSeq|4294967295!", 8192 * 8, 5},
        {"ImageDataSeq|2!", c2, 300},
        {"ImageDataSeq|1!", 8192 * 4, 5},
        {"ImageDataSeq|01!", 8192 * 5, 5},
        {"ImageDataSeq|0!", 8192 * 6, 5},
        {"ImageDataSeq|3!", -1, -1},
        {"ImageDataSeq|00!", -1, -1},
    };
    MemoryContainer m(f.bytes);
    ASSERT_TRUE(m->open(kRead, kBoth, nullptr));
    for (const auto& e : expected) {
        // Both start at -1, the value the table uses for absent names, so the test also shows that
        // a failed lookup leaves its outputs untouched.
        long position = -1, length = -1;
        EXPECT_EQ(m->hasChunkInMap(e.name, &position, &length), e.position >= 0) << e.name;
        EXPECT_EQ(position, e.position) << e.name;
        EXPECT_EQ(length, e.length) << e.name;
    }
    EXPECT_EQ(m->loadChunk("ImageDataSeq|2!"), Zov::ByteBuffer(300, 2));
    // Listed by position, lowest first, with frames and other names mixed: frame 2 comes first
    // because its chunk is at the front of the file, and frame 1 appears once, at its first
    // position.
    EXPECT_EQ(m->chunkNames(),
              std::vector<std::string>({"ImageDataSeq|2!", "a!", "ImageDataSeq|1!", "ImageDataSeq|01!",
                                        "ImageDataSeq|0!", "ImageDataSeq|4294967295!", "ImageDataSeq|4294967296!"}));
    // The list named this frame twice. Removing it must remove it for good and not bring up the
    // second entry at 8192 * 7.
    EXPECT_TRUE(m->removeChunkFromMap("ImageDataSeq|1!"));
    EXPECT_FALSE(m->hasChunkInMap("ImageDataSeq|1!", nullptr, nullptr));

    // Edits before anything is listed.
    MemoryContainer r(f.bytes);
    ASSERT_TRUE(r->open(kRead, kBoth, nullptr));
    EXPECT_TRUE(r->removeChunkFromMap("ImageDataSeq|0!"));
    EXPECT_FALSE(r->removeChunkFromMap("ImageDataSeq|0!"));
    long position = -1;
    EXPECT_FALSE(r->hasChunkInMap("ImageDataSeq|0!", &position, nullptr));
    EXPECT_TRUE(r->hasChunkInMap("ImageDataSeq|1!", &position, nullptr));
    EXPECT_EQ(position, 8192 * 4);
    // Map edits work on a container opened for reading, because they change the map in memory and
    // not the file.
    EXPECT_TRUE(r->setChunkIntoMap("ImageDataSeq|0!", 8192 * 10, 5));
    EXPECT_TRUE(r->hasChunkInMap("ImageDataSeq|0!", &position, nullptr));
    EXPECT_EQ(position, 8192 * 10);
    EXPECT_TRUE(r->clearChunkMap());
    EXPECT_FALSE(r->hasChunkInMap("ImageDataSeq|1!", nullptr, nullptr));
    EXPECT_TRUE(r->chunkNames().empty());
}

TEST(Qv5ContainerMap, LyingEntriesAndHeadersGiveFailedReads)
{
    FileBuilder f;
    f.signature();
    const size_t good = f.chunk("good!", Bytes(10, 1));
    const size_t huge = f.chunk("huge!", Bytes(10, 2));
    // A chunk whose header claims more data than the file holds.
    const size_t liar = f.rawHeader(0x0ABECEDA, 25, uint64_t(1) << 40, "liar!" + std::string(20, '\0'));
    f.bytes.resize(liar + 4096, 0);
    // Positions before the file's start, one with an unknown length.
    f.map({{"past!", 4096 * 1000, 10},
           {"neg!", -4096, 10},
           {"negu!", -8192, -8192},
           {"liar!", int64_t(liar), 1 << 20},
           {"huge!", int64_t(huge), int64_t(1) << 60},
           {"good!", int64_t(good), 10}});
    MemoryContainer m(f.bytes);
    ASSERT_TRUE(m->open(kRead, kBoth, nullptr));
    // loadChunk() answers every unreadable chunk with an empty buffer and does not raise. The
    // functions that return an offset or a pointer have no such value and raise instead, as the
    // loop further down checks.
    for (const char* name : {"past!", "neg!", "negu!", "liar!"})
        EXPECT_TRUE(m->loadChunk(name).empty()) << name;
    long length = 0;
    EXPECT_TRUE(m->hasChunk("negu!", &length));
    EXPECT_EQ(length, -1); // stays unknown: there is no header to read
    EXPECT_EQ(m->loadChunk("huge!"), Zov::ByteBuffer(10, 2)); // the header's length counts
    EXPECT_EQ(m->loadChunk("good!"), Zov::ByteBuffer(10, 1));
    // Covers a position behind the end, one before the start, one with an unknown length and a
    // header that claims too much. All four must end in the same message.
    for (const char* name : {"past!", "neg!", "negu!", "liar!"}) {
        try {
            m->chunkDataOffset(name);
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "error reading chunk header");
        }
        EXPECT_THROW(m->mapChunkData(name, nullptr), std::runtime_error);
    }
    long next = 0;
    // The next chunk would begin 2^40 bytes on, outside the file, so a walk has to stop here.
    EXPECT_FALSE(m->nextChunk(long(liar), &next));
    std::string name = "keep";
    char buf[4];
    // A failed read returns 0 and also empties the name, so a caller cannot take the old content
    // "keep" for the chunk's name.
    EXPECT_EQ(m->readChunk(long(liar), &name, buf, sizeof buf), 0u);
    EXPECT_EQ(name, "");
}

// A map entry that points at another chunk's header (a damaged map, or one
// a second writer stored over the first one's chunks) must not hand out
// that chunk's bytes under the name asked for: every read by name checks the
// name the header gives, as part of the header check.
TEST(Qv5ContainerMap, EveryReadByNameChecksTheNameInTheChunksHeader)
{
    FileBuilder f;
    f.signature();
    const size_t second = f.chunk("ImageDataSeq|2!", Bytes(40, 2));
    // A name area that is the name alone, with no zero byte after it.
    const size_t bare = f.rawHeader(0x0ABECEDA, 15, 40, "ImageDataSeq|3!");
    // Skips 16 bytes of header and 15 of name, then adds 40 data bytes of value 3. The byte right
    // after the name is therefore a 3.
    f.bytes.resize(bare + 16 + 15 + 40, 3);
    // A name area whose name runs on past the one asked for.
    const size_t longer = f.rawHeader(0x0ABECEDA, 40, 40, "ImageDataSeq|4!x" + std::string(24, '\0'));
    f.bytes.resize(longer + 16 + 40 + 40, 4);
    // Frame 1 and "CustomData|x!" both point at the chunk of frame 2, whose header gives a
    // different name. The position and length are good, so the name is the one thing that can give
    // them away.
    f.map({{"ImageDataSeq|4!", int64_t(longer), 40},
           {"ImageDataSeq|3!", int64_t(bare), 40},
           {"ImageDataSeq|2!", int64_t(second), 40},
           {"ImageDataSeq|1!", int64_t(second), 40},
           {"CustomData|x!", int64_t(second), 40}});
    const struct
    {
        const char* name;
        char data; // the chunk's bytes; 0: refused
    } cases[] = {
        {"ImageDataSeq|2!", 2},
        {"ImageDataSeq|3!", 3},
        {"ImageDataSeq|1!", 0},
        {"CustomData|x!", 0},
        {"ImageDataSeq|4!", 0},
    };
    MemoryContainer m(f.bytes);
    ASSERT_TRUE(m->open(kRead, kBoth, nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool accepted = c.data != 0;
        // A mismatch makes loadChunk() return an empty buffer, while the other three reads raise
        // an error.
        EXPECT_EQ(m->loadChunk(c.name), accepted ? Zov::ByteBuffer(40, c.data) : Zov::ByteBuffer());
        char into[40] = {};
        // Goes through the implementation to reach the read into a caller's buffer, which takes
        // position, length and name separately and so has to make the name check itself.
        const auto intoRead = [&] {
            // As a frame reads its chunk: the map entry, then the chunk at it.
            long position = -1, length = -1;
            EXPECT_TRUE(m->hasChunkInMap(c.name, &position, &length));
            Zov::ChunkIo::Extent extent;
            return Container::Impl::of(*m.container).io.readInto(position, length, c.name, 0, into, sizeof into,
                                                                  &extent);
        };
        const auto offset = [&] { return m->chunkDataOffset(c.name); };
        const auto mapped = [&] { return m->mapChunkData(c.name, nullptr); };
        if (accepted) {
            EXPECT_TRUE(intoRead());
            EXPECT_EQ(std::string(into, sizeof into), std::string(40, c.data));
            char* p = mapped();
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p[0], c.data);
            m->unmapChunkData(p);
            // The offset counts from the start of the file, so it can index the image the test
            // built: the byte there must be the first one of the chunk's data.
            EXPECT_EQ(f.bytes[size_t(offset())], uint8_t(c.data));
            continue;
        }
        for (const std::function<void()>& read : std::vector<std::function<void()>>{
                 [&] { intoRead(); }, [&] { offset(); }, [&] { mapped(); }}) {
            try {
                read();
                ADD_FAILURE() << "read";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "error reading chunk header");
            }
        }
    }
}

TEST(Qv5ContainerMap, ReopeningWithUpdateAppendsOneMoreChunkAndANewMap)
{
    TempDir dir;
    const std::string path = dir.file("u.qv5");
    {
        auto c = fileContainer(path);
        ASSERT_TRUE(c->open(kWrite | kUpdate, kBoth, nullptr));
        c->storeChunk("one!", "1111", 4);
    }
    const Bytes first = readFile(path);
    // Signature, "one!" and the map take one block of 4096 bytes each.
    ASSERT_EQ(first.size(), 3u * 4096);
    {
        auto c = fileContainer(path);
        int code = 1;
        ASSERT_TRUE(c->open(kRead | kUpdate, kBoth, &code));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(c->chunkNames(), std::vector<std::string>({"one!"}));
        c->storeChunk("two!", "22", 2);
        c->close();
        // Asked after close() on purpose: the result of storing the map remains available once the
        // file is closed.
        EXPECT_TRUE(c->isChunkMapOk());
    }
    const Bytes second = readFile(path);
    // Two blocks are added, "two!" and a complete new map. The old map stays where it was as a
    // chunk no trailer at the end of the file refers to any more.
    ASSERT_EQ(second.size(), 5u * 4096);
    // The old file is a prefix: nothing was moved or overwritten.
    EXPECT_EQ(Bytes(second.begin(), second.begin() + long(first.size())), first);
    EXPECT_EQ(getU64(second, second.size() - 8), 4u * 4096);

    auto c = fileContainer(path);
    ASSERT_TRUE(c->open(kRead, kBoth, nullptr));
    EXPECT_EQ(c->chunkNames(), std::vector<std::string>({"one!", "two!"}));
    EXPECT_EQ(c->loadChunk("one!"), Zov::ByteBuffer({'1', '1', '1', '1'}));
    EXPECT_EQ(c->loadChunk("two!"), Zov::ByteBuffer({'2', '2'}));
    // A walk sees every chunk: signature, one, old map, two, new map.
    std::vector<std::string> walk;
    long pos = 0, next = 0;
    // nextChunk() checks the chunk at pos and gives the start of the one behind it. It returns
    // false at the end of the file, so the loop handles the last chunk and then stops.
    while (c->nextChunk(pos, &next)) {
        std::string name;
        // With no buffer and a size of 0, this reads the name alone.
        c->readChunk(pos, &name, nullptr, 0);
        walk.push_back(name);
        pos = next;
    }
    EXPECT_EQ(walk, std::vector<std::string>({kSig, "one!", kMapSig, "two!", kMapSig}));
}

TEST(Qv5ContainerMap, StoringTwiceKeepsBothChunksAndTheMapSeesTheSecond)
{
    MemoryContainer m;
    ASSERT_TRUE(m->open(kWrite | kUpdate, kBoth, nullptr));
    m->storeChunk("x!", "old", 3);
    m->storeChunk("x!", "newer", 5);
    long pos = 0;
    ASSERT_TRUE(m->hasChunkInMap("x!", &pos, nullptr));
    // The first "x!" is at 4096 and the second at 8192. The entry moved on to the newer chunk;
    // nothing was overwritten.
    EXPECT_EQ(pos, 8192);
    m->close();
    MemoryContainer r(m.bytes());
    ASSERT_TRUE(r->open(kRead, kBoth, nullptr));
    EXPECT_EQ(r->loadChunk("x!"), Zov::ByteBuffer({'n', 'e', 'w', 'e', 'r'}));
    std::string name;
    // The older chunk can no longer be found by name but can still be read by its position.
    EXPECT_EQ(r->readChunk(4096, &name), Zov::ByteBuffer({'o', 'l', 'd'}));
    EXPECT_EQ(name, "x!");
}

TEST(Qv5ContainerMap, ChunkNamesComeInFileOrder)
{
    MemoryContainer m;
    ASSERT_TRUE(m->open(kWrite | kUpdate, kBoth, nullptr));
    for (const char* n : {"c!", "a!", "b!"})
        m->storeChunk(n, "x", 1);
    EXPECT_EQ(m->chunkNames(), std::vector<std::string>({"c!", "a!", "b!"}));
    EXPECT_TRUE(m->removeChunkFromMap("a!"));
    EXPECT_FALSE(m->removeChunkFromMap("a!"));
    EXPECT_EQ(m->chunkNames(), std::vector<std::string>({"c!", "b!"}));
    // Position 0 comes before every stored chunk, so "a!" moves to the front. The listing follows
    // the positions in the map, not the order in which entries were added.
    EXPECT_TRUE(m->setChunkIntoMap("a!", 0, 1));
    EXPECT_EQ(m->chunkNames(), std::vector<std::string>({"a!", "c!", "b!"}));
    EXPECT_TRUE(m->clearChunkMap());
    EXPECT_TRUE(m->chunkNames().empty());
}

TEST(Qv5ContainerMap, ChunkTypesByName)
{
    // No device is needed, since the type depends on the name alone: 0 for an empty one, 2 and 3
    // for two reserved names, and 1 for the others tried here, the map signature included.
    Container c;
    EXPECT_EQ(c.chunkType(""), 0);
    EXPECT_EQ(c.chunkType("QV5 FILE SIGNATURE CHUNK NAME01!"), 2);
    EXPECT_EQ(c.chunkType("QV5 FILEMAP SIGNATURE NAME 0001!"), 3);
    EXPECT_EQ(c.chunkType("QV5 CHUNK MAP SIGNATURE 0000001!"), 1);
    EXPECT_EQ(c.chunkType("ImageDataSeq|0!"), 1);
}

TEST(Qv5ContainerMap, InvalidNamesAreRefusedBeforeTheyCorruptTheMap)
{
    // Mended: a name breaking the "!" rule would end the map early at its
    // next load and lose every later chunk.
    const std::string names[] = {"", "abc", "a!b!", std::string("a\0b!", 4), "QV5 CHUNK MAP SIGNATURE 0000001!",
                                 "!x"};
    MemoryContainer m;
    ASSERT_TRUE(m->open(kWrite | kUpdate, kBoth, nullptr));
    // The names fail in different ways: empty, no "!", a "!" before the end, an embedded zero
    // byte, the signature that ends the entry list, and text after the "!". Both ways into the
    // map, storing a chunk and setting an entry, must refuse them.
    for (const std::string& name : names) {
        EXPECT_FALSE(Zov::Qv5Format::isValidChunkName(name)) << name;
        try {
            m->storeChunk(name, "x", 1);
            ADD_FAILURE() << name;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid chunk name");
        }
        EXPECT_THROW(m->setChunkIntoMap(name, 4096, 1), std::invalid_argument) << name;
    }
    EXPECT_TRUE(m->chunkNames().empty());
    m->close();
    EXPECT_EQ(m.bytes(), expectedEmptyFileWithMap()); // nothing was appended
    // The shortest valid name: the closing "!" with nothing in front of it.
    EXPECT_TRUE(Zov::Qv5Format::isValidChunkName("!"));
    EXPECT_TRUE(Zov::Qv5Format::isValidChunkName("ImageDataSeq|12!"));
}

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

template <typename E, typename F>
void expectMessage(F&& f, const char* message, const char* what)
{
    // Runs f and passes if it throws an E with exactly this text. The handler for E must stand
    // before the one for std::exception, its base, which turns any other standard exception into a
    // readable failure.
    try {
        f();
        ADD_FAILURE() << what << ": no exception";
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), message) << what;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": other exception " << e.what();
    }
}

TEST(Qv5ContainerMessages, ClosedAndWithoutDevice)
{
    // A container without a device and one with a device that was not opened must behave alike,
    // down to the messages, so callers need not tell them apart.
    for (bool withDevice : {false, true}) {
        std::unique_ptr<Container> c = withDevice ? std::make_unique<Container>(std::make_unique<IoMemoryBuffer>())
                                                  : std::make_unique<Container>();
        const char* notOpen = "device is not open";
        expectMessage<std::logic_error>([&] { c->clearChunkMap(); }, notOpen, "clearChunkMap");
        expectMessage<std::logic_error>([&] { c->hasChunkInMap("a!", nullptr, nullptr); }, notOpen, "hasChunkInMap");
        expectMessage<std::logic_error>([&] { c->hasChunk("a!", nullptr); }, notOpen, "hasChunk");
        expectMessage<std::logic_error>([&] { c->removeChunkFromMap("a!"); }, notOpen, "removeChunkFromMap");
        expectMessage<std::logic_error>([&] { c->setChunkIntoMap("a!", 0, 0); }, notOpen, "setChunkIntoMap");
        expectMessage<std::logic_error>([&] { c->chunkNames(); }, notOpen, "chunkNames");
        expectMessage<std::logic_error>([&] { c->chunkDataOffset("a!"); }, notOpen, "chunkDataOffset");
        expectMessage<std::logic_error>([&] { c->mapChunkData("a!", nullptr); }, notOpen, "mapChunkData");
        expectMessage<std::logic_error>([&] { c->loadChunk("a!"); }, notOpen, "loadChunk");
        // Writing calls complain about "not writable" and walking or reading calls about "not
        // readible", although the device is closed in every case. The texts are compared letter by
        // letter, spelling included.
        expectMessage<std::logic_error>([&] { c->newChunk(); }, "device is not writable", "newChunk");
        expectMessage<std::logic_error>([&] { c->storeChunk("a!", "x", 1); }, "device is not writable", "storeChunk");
        expectMessage<std::logic_error>([&] { c->storeChunkMap(); }, "device is not writable", "storeChunkMap");
        expectMessage<std::logic_error>([&] { c->writeChunk(0, "a!", "x", 1); }, "device is not writable", "writeChunk");
        expectMessage<std::logic_error>([&] { c->nextChunk(0, nullptr); }, "device is not readible", "nextChunk");
        expectMessage<std::logic_error>([&] { c->readChunk(0, nullptr); }, "device is not readible", "readChunk");
        expectMessage<std::logic_error>([&] { c->loadChunkMap(); }, "device is not readible", "loadChunkMap");
        // "size is zero" is checked before anything else.
        expectMessage<std::invalid_argument>([&] { c->writeChunk(100, "a!", "x", 0); }, "size is zero", "writeChunk 0");
        expectMessage<std::invalid_argument>([&] { c->storeChunk("a!", "x", 0); }, "size is zero", "storeChunk 0");
        EXPECT_FALSE(c->isOpen());
        EXPECT_FALSE(c->isReadible());
        EXPECT_FALSE(c->isWritable());
        EXPECT_FALSE(c->isTruncated());
        EXPECT_FALSE(c->isSequential());
        EXPECT_EQ(c->chunkType("a!"), 1);
        c->close(); // harmless
    }
}

TEST(Qv5ContainerMessages, WhileOpen)
{
    MemoryContainer m;
    ASSERT_TRUE(m->open(kWrite | kUpdate, kBoth, nullptr));
    // Chunks start at multiples of 4096, and 100 is not one. The size is good and the device is
    // writable, so the alignment check is the one that answers.
    expectMessage<std::logic_error>([&] { m->writeChunk(100, "a!", "x", 1); }, "chunkStart is not properly aligned",
                                    "writeChunk at 100");
    // A missing name is reported in a different way by each call: an empty buffer, an exception, a
    // null pointer or false.
    EXPECT_TRUE(m->loadChunk("absent!").empty());
    expectMessage<std::runtime_error>([&] { m->chunkDataOffset("absent!"); }, "no such chunk", "chunkDataOffset");
    EXPECT_EQ(m->mapChunkData("absent!", nullptr), nullptr);
    EXPECT_FALSE(m->hasChunk("absent!", nullptr));
    EXPECT_TRUE(m->isTruncated());
    EXPECT_TRUE(m->isReadible());
    EXPECT_TRUE(m->isWritable());
}

TEST(Qv5ContainerMessages, WriteAloneStoresButCannotLocateOrLoad)
{
    MemoryContainer m;
    // Storing needs no reading, because the new position is known from the container's own state.
    // Finding the data offset does, since it reads the chunk's header, and so it fails here even
    // for a chunk just stored.
    ASSERT_TRUE(m->open(kWrite, kBoth, nullptr));
    EXPECT_FALSE(m->isReadible());
    EXPECT_EQ(m->storeChunk("a!", "abc", 3), 3u);
    expectMessage<std::logic_error>([&] { m->chunkDataOffset("a!"); }, "device is not open for read", "offset");
    expectMessage<std::logic_error>([&] { m->loadChunk("a!"); }, "device is not readible", "loadChunk");
    // The map is stored in this mode as well, which is why the second container can open the
    // result and find the chunk.
    m->close();
    MemoryContainer r(m.bytes());
    ASSERT_TRUE(r->open(kRead, kBoth, nullptr));
    EXPECT_EQ(r->loadChunk("a!"), Zov::ByteBuffer({'a', 'b', 'c'}));
}

TEST(Qv5ContainerOpen, RefusedOpenStoresNoMap)
{
    // A file the container accepts but that fails to load its map: refused,
    // closed, and no map appended although the mode is writable.
    const Bytes image = validFile("Ver3.0", false);
    TempDir dir;
    writeFile(dir.file("r.qv5"), image);
    auto c = fileContainer(dir.file("r.qv5"));
    int code = 0;
    EXPECT_FALSE(c->open(kRead | kUpdate, kBoth, &code));
    EXPECT_EQ(code, -200);
    // Destroyed before the comparison, so a map appended by the destructor would be seen.
    c.reset();
    EXPECT_EQ(readFile(dir.file("r.qv5")), image);
}

TEST(Qv5ContainerOpen, TruncatingOpenEmptiesAnEarlierMap)
{
    MemoryContainer m(validFile("Ver3.0", false));
    // The image has no map, so loading one has to be left out for this open to succeed.
    ASSERT_TRUE(m->open(kRead, kStoreOnly, nullptr));
    m->setChunkIntoMap("stale!", 4096, 1);
    m->close();
    // The same container object is opened again, now truncating. The entry from the first round
    // points into content that is gone, so the map must start empty. Loading is asked for here,
    // yet the missing map is no error for a file that starts out empty.
    ASSERT_TRUE(m->open(kWrite | kUpdate, kBoth, nullptr));
    EXPECT_TRUE(m->chunkNames().empty());
}

// Runs in a child process: every write past 4096 bytes fails.
[[noreturn]] void storeMapUnderFileSizeLimit(const std::string& path)
{
    // Writing past the limit sends this signal, which would end the process. With the signal
    // ignored, the write fails with an error the container can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes leave room for the signature at the start, while the map, written at 4096, is
    // entirely over the limit.
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    Container c(std::make_unique<Container::Impl>(std::make_unique<IoFileDevice>(path)));
    if (!c.open(kWrite | kUpdate, kBoth, nullptr))
        std::_Exit(2);
    try {
        c.close();
    } catch (const std::system_error&) {
        std::_Exit(c.isChunkMapOk() ? 1 : 0);
    }
    std::_Exit(3);
}

TEST(Qv5ContainerMap, FailedMapStoreIsReportedByIsChunkMapOk)
{
    // Mended: the map sits in stdio's buffer until it is flushed; a write
    // failure there must show in isChunkMapOk rather than vanish in fclose.
    // The file-size limit makes every write past 4096 bytes fail.
    TempDir dir;
    const std::string path = dir.file("full.qv5");
    // Run in a child process because the lowered limit applies to the whole process and would
    // affect the tests that follow.
    EXPECT_EXIT(storeMapUnderFileSizeLimit(path),
        ::testing::ExitedWithCode(0), "");
}

// The close of a container and of the file device around it, explicitly or
// by destruction, over a file opened for writing.
struct CloseCase
{
    const char* name;
    bool fileDevice; // through Zov::Qv5FileDevice rather than the bare container
    bool explicitClose;
};

// All four combinations of the two flags. The names are used for tracing a failure to its row.
const CloseCase kCloseCases[] = {
    {"container close()", false, true},
    {"file device close()", true, true},
    {"container destroyed", false, false},
    {"file device destroyed", true, false},
};

TEST(Qv5ContainerClose, AFailedMapStoreRaisesFromAnExplicitCloseOnly)
{
    // Mended: a disk that fills up just before close left a file without its
    // map (it no longer opens) while close returned normally. An explicit
    // close now raises the write's error after releasing the file; the
    // destructor stays silent, and neither appends a second map.
    for (const CloseCase& row : kCloseCases) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir.file("full.qv5");
        std::unique_ptr<Zov::Qv5FileDevice> device;
        std::unique_ptr<Container> bare;
        // Points into whichever owner is in use, so it must not be used once device or bare has
        // been reset.
        Container* c = nullptr;
        if (row.fileDevice) {
            device = std::make_unique<Zov::Qv5FileDevice>(path);
            ASSERT_TRUE(device->open(kWrite | kUpdate, kBoth, nullptr));
            c = &device->chunkedDevice();
        } else {
            bare = fileContainer(path);
            ASSERT_TRUE(bare->open(kWrite | kUpdate, kBoth, nullptr));
            c = bare.get();
        }
        c->storeChunk("a!", "abc", 3);
        // Without this the first 8192 bytes could still be waiting in the buffer, and the limit
        // set below would hit them as well as the map.
        c->device()->seek(0, IoDevice::Begin); // flushes stdio: the file holds 8192 bytes
        {
            // The signature and "a!" fill exactly 8192 bytes, so the map that close appends at
            // 8192 is the first write to fail. The limit ends with this block, before the file is
            // read back.
            ZovTest::FileSizeLimit full(8192);
            if (row.explicitClose) {
                // Stays 0 if close returns normally, which then fails the comparison with EFBIG.
                int error = 0;
                try {
                    if (device)
                        device->close();
                    else
                        c->close();
                } catch (const std::system_error& e) {
                    error = e.code().value();
                }
                EXPECT_EQ(error, EFBIG);
                // close must release the file before it raises, so the container is closed
                // although the call failed.
                EXPECT_FALSE(c->isOpen());
                EXPECT_FALSE(c->isChunkMapOk());
            }
            // Still inside the limit. In the rows without an explicit close this is where the map
            // store fails, and an exception leaving the destructor would end the test program.
            device.reset();
            bare.reset();
        }
        EXPECT_EQ(readFile(path).size(), 8192u); // no map, and no second attempt
    }
}

// Writes a file whose map holds "a!" with an unknown length (stored equal to
// its position) and "b!", both with data.
Bytes fileWithAnUnknownLength()
{
    MemoryContainer m;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(m->open(kWrite | kUpdate, kBoth, nullptr));
    m->storeChunk("a!", "abc", 3);
    m->storeChunk("b!", "defg", 4);
    // "a!" is the first chunk and so lies at 4096; giving it that number as its length marks the
    // length as unknown.
    m->setChunkIntoMap("a!", 4096, 4096);
    m->close();
    return m.bytes();
}

TEST(Qv5ContainerClose, AnUpdateStoresAMapOnlyWhenSomethingChanged)
{
    // Mended: every Read | Update open appended a 4096-byte map at close,
    // even when nothing changed, so reading a file through an update handle
    // made it grow by a map each time.
    struct Row
    {
        const char* name;
        std::function<void(Container&)> use;
        bool mapAppended;
        std::vector<std::string> chunksAfter;
    };
    // A map is appended when its entries change or when it no longer ends the file. The last row
    // shows the second reason: "loose!" is not entered in the map, but it now stands behind the
    // old trailer, and a reader that looks at the end of the file would find no map. Resolving an
    // unknown length, overwriting data in place and setting an entry to the 8192 and 4 it already
    // holds do not count as changes.
    const Row rows[] = {
        {"nothing", [](Container&) {}, false, {"a!", "b!"}},
        {"lookups resolving an unknown length",
         [](Container& c) {
             long length = 0;
             EXPECT_TRUE(c.hasChunk("a!", &length));
             EXPECT_EQ(length, 3);
             EXPECT_EQ(c.loadChunk("a!"), Zov::ByteBuffer({'a', 'b', 'c'}));
         },
         false, {"a!", "b!"}},
        {"an in-place write", [](Container& c) { c.writeChunkData(c.chunkDataOffset("b!"), "D", 1); }, false,
         {"a!", "b!"}},
        {"an entry set to what it holds", [](Container& c) { c.setChunkIntoMap("b!", 8192, 4); }, false,
         {"a!", "b!"}},
        {"a stored chunk", [](Container& c) { c.storeChunk("c!", "x", 1); }, true, {"a!", "b!", "c!"}},
        {"a removed entry", [](Container& c) { c.removeChunkFromMap("a!"); }, true, {"b!"}},
        {"a cleared map", [](Container& c) { c.clearChunkMap(); }, true, {}},
        {"a chunk written behind the map, not entered",
         [](Container& c) { c.writeChunk(c.newChunk(), "loose!", "x", 1); }, true, {"a!", "b!"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes before = fileWithAnUnknownLength();
        MemoryContainer m(before);
        // The first round makes the change and the two after it just open and close. They must
        // leave the bytes exactly as they were, or the file would grow with every use.
        for (int round = 0; round < 3; ++round) {
            const Bytes start = m.bytes();
            ASSERT_TRUE(m->open(kRead | kUpdate, kBoth, nullptr));
            if (round == 0)
                row.use(*m.container);
            m->close();
            if (round > 0)
                EXPECT_EQ(m.bytes(), start) << "round " << round;
            else if (row.mapAppended)
                EXPECT_GT(m.bytes().size(), start.size());
            else
                EXPECT_EQ(m.bytes().size(), start.size());
        }
        MemoryContainer r(m.bytes());
        ASSERT_TRUE(r->open(kRead, kBoth, nullptr));
        // Shows that each result still opens with a good map. "loose!" is missing from the list,
        // since it was written but never entered.
        EXPECT_EQ(r->chunkNames(), row.chunksAfter);
    }
}

TEST(Qv5ContainerData, ReadAndWriteInPlaceAndMap)
{
    for (bool inFile : {false, true}) {
        TempDir dir;
        std::unique_ptr<Container> c;
        MemoryContainer m;
        Container* cp = nullptr;
        if (inFile) {
            c = fileContainer(dir.file("p.qv5"));
            cp = c.get();
        } else {
            cp = m.container.get();
        }
        ASSERT_TRUE(cp->open(kWrite | kUpdate, kBoth, nullptr));
        // Reserves 100 zero bytes. The data ends with the chunk at 8192, so it starts at 8092.
        cp->storeChunk("r!", nullptr, 100);
        const long offset = cp->chunkDataOffset("r!");
        // The internal lookup gives offset and length together and has to agree with the public
        // call.
        const Zov::ChunkIo::Extent extent = Container::Impl::of(*cp).chunkDataExtent("r!");
        EXPECT_EQ(extent.dataOffset, offset);
        EXPECT_EQ(extent.dataLength, 100u);
        // The position is an offset in the file, not in the chunk, so the caller adds the data
        // offset and has to stay within the 100 bytes.
        EXPECT_EQ(cp->writeChunkData(offset + 10, "hello", 5), 5u);
        char buf[5] = {};
        EXPECT_EQ(cp->readChunkData(offset + 10, buf, 5), 5u);
        EXPECT_EQ(std::string(buf, 5), "hello");
        size_t size = 0;
        char* mapped = cp->mapChunkData("r!", &size);
        // The size is reported even where no mapping is possible, as the memory case below shows
        // by returning null.
        EXPECT_EQ(size, 100u);
        if (inFile) {
            ASSERT_NE(mapped, nullptr);
            // The mapping must show what writeChunkData() wrote a moment ago, although the file
            // has not been closed in between.
            EXPECT_EQ(std::string(mapped + 10, 5), "hello");
            EXPECT_EQ(mapped[0], 0);
            cp->unmapChunkData(mapped);
        } else {
            // A writable memory buffer moves its bytes as it grows: no mapping.
            EXPECT_EQ(mapped, nullptr);
        }
        Zov::ByteBuffer whole = cp->loadChunk("r!");
        ASSERT_EQ(whole.size(), 100u);
        EXPECT_EQ(std::string(whole.data() + 10, 5), "hello");
        cp->close();
        if (!inFile) {
            // Opened for reading, the same bytes can be mapped from memory, because such a buffer
            // does not grow.
            MemoryContainer r(m.bytes());
            ASSERT_TRUE(r->open(kRead, kBoth, nullptr));
            char* p = r->mapChunkData("r!", &size);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(std::string(p + 10, 5), "hello");
            r->unmapChunkData(p);
        }
    }
}

} // namespace
