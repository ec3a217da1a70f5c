// The TIFF file device: names, open and close, the device-level rules, the
// registered tags, byte-device errors through libtiff, and hostile files.

#include "io/IoFileDevice.h"
#include "io/IoMemoryBuffer.h"
#include "io/TempDir.h"
#include "tif/TifBaseFormat.h"
#include "tif/TifFileDeviceImpl.h"
#include "tif/TiffClient_p.h"
#include "support/ProcessMemory.h"
#include "support/SampleChecks.h"
#include "tif/TiffFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

using namespace ZovTest;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Zov::TifFileDevice;

namespace {

const auto kOptions = Zov::IoImageFileDevice::OpenOptions(3);

Bytes smallTiff(uint16_t compression = COMPRESSION_NONE)
{
    Image im;
    im.width = 16;
    im.height = 8;
    im.rowsPerStrip = 3;
    im.compression = compression;
    for (int i = 0; i < 128; ++i)
        im.data.push_back(char(i * 3));
    return makeTiff(im);
}

void expectLogicError(const std::function<void()>& call, const char* message)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

} // namespace

TEST(TifFileDevice, AcceptsTiffNames)
{
    const std::pair<const char*, bool> names[] = {
        {"scan.TIF", true}, {"x.Stk", true},          {"a.b.tiff", true}, {"/dir.tif/image.tiff", true},
        {"image.tif.json", false}, {"tif", false}, {"image.tf", false}, {"image.tiff ", false},
    };
    for (const auto& [name, accepted] : names) {
        EXPECT_EQ(TifFileDevice::isAcceptableFilename(std::string(name)), accepted) << name;
        const std::string narrow(name);
        EXPECT_EQ(TifFileDevice::isAcceptableFilename(std::wstring(narrow.begin(), narrow.end())), accepted) << name;
    }
}

TEST(TifFileDevice, OpensOnlyPlainReadWriteAndAppendModes)
{
    TempDir dir;
    const std::string path = dir.file("a.tif");
    const Bytes bytes = smallTiff();
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

    TifFileDevice device(path);
    EXPECT_FALSE(device.open(IoDevice::Read | IoDevice::Update, kOptions, nullptr));
    EXPECT_EQ(device.openMode(), 0);
    ASSERT_TRUE(device.open(IoDevice::Read, kOptions, nullptr));
    EXPECT_EQ(device.openMode(), IoDevice::Read);
    EXPECT_EQ(device.filename(), path);
    expectLogicError([&] { device.open(IoDevice::Read, kOptions, nullptr); }, "already open");
    device.close();
    EXPECT_EQ(device.openMode(), 0);
    ASSERT_TRUE(device.open(IoDevice::Read, kOptions, nullptr)); // reopened
    device.close();

    TifFileDevice unnamed;
    EXPECT_FALSE(unnamed.open(IoDevice::Read, kOptions, nullptr));
    EXPECT_EQ(unnamed.openMode(), 0);
}

TEST(TifFileDevice, ARefusedOpenLeavesTheFileUntouched)
{
    // Mended: Write | Update emptied the file and then returned false, and
    // Append wrote a fresh header behind the file before its refused read
    // raised. A refused open must not change a byte.
    struct Row
    {
        const char* name;
        IoDevice::OpenMode mode;
        const char* raises; // null: open returns false
    };
    const Row rows[] = {
        {"Write | Update", IoDevice::Write | IoDevice::Update, nullptr},
        {"Read | Update", IoDevice::Read | IoDevice::Update, nullptr},
        {"Append | Update", IoDevice::Append | IoDevice::Update, nullptr},
        {"Read | Text", IoDevice::Read | IoDevice::Text, nullptr},
        {"Append", IoDevice::Append, "device is not open for read"},
    };
    const Bytes bytes = smallTiff();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir.file("a.tif");
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        {
            TifFileDevice device(path);
            if (row.raises)
                expectLogicError([&] { device.open(row.mode, kOptions, nullptr); }, row.raises);
            else
                EXPECT_FALSE(device.open(row.mode, kOptions, nullptr));
            EXPECT_EQ(device.openMode(), 0);
        }
        std::ifstream in(path, std::ios::binary);
        const Bytes after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(after, bytes);
    }
}

// One writer per file: while another writer holds the file, a TIFF
// writer's open is refused with FileLocked and changes nothing; a reader
// opens.
TEST(TifFileDevice, ASecondWriterIsRefusedWithFileLocked)
{
    TempDir dir;
    const std::string path = dir.file("held.tif");
    const Bytes bytes = smallTiff();
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    Zov::IoFileDevice holder(path);
    ASSERT_TRUE(holder.open(IoDevice::Read | IoDevice::Update));
    for (const IoDevice::OpenMode mode : {IoDevice::Write, IoDevice::Append}) {
        SCOPED_TRACE(int(mode));
        TifFileDevice device(path);
        int code = 42;
        EXPECT_FALSE(device.open(mode, kOptions, &code));
        EXPECT_EQ(code, Zov::IoImageFileDevice::FileLocked);
        EXPECT_EQ(device.openMode(), 0);
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bytes);
    }
    TifFileDevice reader(path);
    EXPECT_TRUE(reader.open(IoDevice::Read, kOptions, nullptr));
}

TEST(TifFileDevice, ContentThatIsNoTiffIsRefused)
{
    const std::string text = "this is no TIFF at all";
    TifFileDevice device(text.size(), text.data());
    EXPECT_FALSE(device.open(IoDevice::Read, kOptions, nullptr));
    EXPECT_EQ(device.openMode(), 0);
    EXPECT_TRUE(device.filename().empty());
}

// Mended: a one-page TIFF cut short gave UnknownFormat (-301), as if it
// were no TIFF: libtiff refuses a file whose first directory it cannot
// read just as it refuses one of another format. A file that begins with
// a TIFF header is of the format, and one libtiff cannot open is damaged.
TEST(TifFileDevice, ACutTiffIsRefusedAsDamaged)
{
    const Bytes little = smallTiff();
    Image im;
    im.width = 16;
    im.height = 8;
    im.data.assign(128, 3);
    const Bytes big = makeTiffWith(im, "wb", nullptr);
    const Bytes bigTiff = makeTiffWith(im, "w8", nullptr);
    const std::string text = "this is no TIFF at all";
    struct Row
    {
        const char* what;
        Bytes bytes;
        int code;
    };
    const Row rows[] = {
        {"header only", Bytes(little.begin(), little.begin() + 8), Zov::IoImageFileDevice::Damaged},
        {"cut inside the pixels", Bytes(little.begin(), little.begin() + 40), Zov::IoImageFileDevice::Damaged},
        {"cut inside the directory", Bytes(little.begin(), little.end() - 20), Zov::IoImageFileDevice::Damaged},
        {"big-endian, cut inside the directory", Bytes(big.begin(), big.end() - 20),
         Zov::IoImageFileDevice::Damaged},
        {"BigTIFF, cut inside the directory", Bytes(bigTiff.begin(), bigTiff.end() - 30),
         Zov::IoImageFileDevice::Damaged},
        {"cut inside the header", Bytes(little.begin(), little.begin() + 3), Zov::IoImageFileDevice::UnknownFormat},
        {"no TIFF", Bytes(text.begin(), text.end()), Zov::IoImageFileDevice::UnknownFormat},
        {"empty", Bytes(), Zov::IoImageFileDevice::UnknownFormat},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TifFileDevice device(row.bytes.size(), row.bytes.data());
        int code = 0;
        EXPECT_FALSE(device.open(IoDevice::Read, kOptions, &code));
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(device.openMode(), 0);
    }
}

TEST(TifFileDevice, EverythingButTheUnsupportedSettersNeedsAnOpenDevice)
{
    TifFileDevice device(0, nullptr);
    const char* notOpen = "device is not open";
    expectLogicError([&] { device.close(); }, notOpen);
    expectLogicError([&] { device.attributes(); }, notOpen);
    expectLogicError([&] { device.sequenceCount(); }, notOpen);
    expectLogicError([&] { device.imageData(0); }, notOpen);
    expectLogicError([&] { device.customMetadata("x"); }, notOpen);
    expectLogicError([&] { device.setTextInfo({}); }, "TifFileDevice::setTextInfo not implemented");
    expectLogicError([&] { device.setExperiment({}); }, "TifFileDevice::setExperiment not implemented");
    expectLogicError([&] { device.setFrameMetadata(0, {}); }, "TifFileDevice::setFrameMetadata not implemented");
}

TEST(TifFileDevice, APlainTiffHasOneEmptyLoopTuple)
{
    const Bytes bytes = smallTiff();
    TifFileDevice device(bytes.size(), bytes.data());
    ASSERT_TRUE(device.open(IoDevice::Read, kOptions, nullptr));
    expectLogicError([&] { device.setTextInfo({}); }, "TifFileDevice::setTextInfo not implemented");
    EXPECT_EQ(device.sequenceCount(), 1u);
    unsigned seq = 77;
    EXPECT_TRUE(device.sequenceIndex({}, &seq));
    EXPECT_EQ(seq, 0u);
    seq = 77;
    EXPECT_FALSE(device.sequenceIndex({0}, &seq));
    EXPECT_EQ(seq, 77u);
    EXPECT_EQ(device.loopIndexes(0), std::vector<unsigned>());
    EXPECT_THROW(device.loopIndexes(1), std::out_of_range);
    EXPECT_EQ(device.allLoopIndexes(), std::vector<std::vector<unsigned>>(1));
}

TEST(TifFileDevice, PrivateTagsAreKnownWithThirtyTwoBitCounts)
{
    // A blob longer than a 16-bit count can say.
    Bytes blob(70000);
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = char(i % 251);
    static const TIFFFieldInfo zovData[] = {
        {65330, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ZOVData")}};
    Image im;
    im.data.assign(48, 1);
    const Bytes bytes = writeWithLibtiff([&](TIFF* tiff) {
        TIFFMergeFieldInfo(tiff, zovData, 1);
        setImageFields(tiff, im);
        TIFFSetField(tiff, 65330, uint32_t(blob.size()), blob.data());
        writeImageData(tiff, im);
    });

    auto impl = std::make_unique<TifFileDevice::Impl>(std::make_unique<Zov::IoMemoryBuffer>(bytes.size(), bytes.data()));
    TifFileDevice::Impl* d = impl.get();
    TifFileDevice device(std::move(impl));
    ASSERT_TRUE(device.open(IoDevice::Read, kOptions, nullptr));
    for (const auto& [tag, name] : std::vector<std::pair<uint32_t, const char*>>{
             {65325, "ZOVAcqTime"}, {65328, "ZOVCompPlanes"}, {65330, "ZOVData"}, {65333, "ZOVVariantSeq"},
             {34412, "TIF_CZ_LSMINFO"}, {40961, "EXIFTAG_COLORSPACE"}, {33560, "TIF_SIS_INFO"}}) {
        const TIFFField* field = TIFFFieldWithTag(d->tiff, tag);
        ASSERT_NE(field, nullptr) << tag;
        EXPECT_STREQ(TIFFFieldName(field), name);
    }
    uint32_t count = 0;
    const void* values = nullptr;
    ASSERT_TRUE(Zov::TiffFields::getCounted(d->tiff, 65330, count, values));
    ASSERT_EQ(count, blob.size());
    EXPECT_EQ(std::memcmp(values, blob.data(), blob.size()), 0);
    EXPECT_FALSE(Zov::TiffFields::getCounted(d->tiff, 65331, count, values));
}

namespace {

// A memory buffer whose reads, at its position or positioned, can be made to fail.
class FlakyReader : public Zov::IoMemoryBuffer
{
public:
    using IoMemoryBuffer::IoMemoryBuffer;
    bool failReads = false;
    size_t readData(void* dst, size_t n) override
    {
        if (failReads)
            throw std::system_error(EIO, std::generic_category(), "read");
        return IoMemoryBuffer::readData(dst, n);
    }
    size_t readPiecesAt(long offset, const ::iovec* pieces, int count) override
    {
        if (failReads)
            throw std::system_error(EIO, std::generic_category(), "read");
        return IoMemoryBuffer::readPiecesAt(offset, pieces, count);
    }
};

} // namespace

TEST(TifFileDevice, ByteDeviceErrorsReachTheCallerThroughLibtiff)
{
    // Strips of bytes that do not compress, so that they reach far from the
    // directory: what open read of the file around it serves none of them.
    Image im;
    im.width = 16;
    im.height = 1024;
    im.rowsPerStrip = 3;
    uint32_t state = 1;
    for (int i = 0; i < 16 * 1024; ++i) {
        state = state * 1103515245u + 12345u;
        im.data.push_back(char(state >> 24));
    }
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
        im.compression = compression;
        const Bytes bytes = makeTiff(im);
        auto reader = std::make_unique<FlakyReader>(bytes.size(), bytes.data());
        FlakyReader* flaky = reader.get();
        TifFileDevice device(std::make_unique<TifFileDevice::Impl>(std::move(reader)));
        ASSERT_TRUE(device.open(IoDevice::Read, kOptions, nullptr));
        auto frame = device.imageData(0);
        frame->open(IoImageDataDevice::Read); // strict off: still no zero-filled success
        flaky->failReads = true;
        Bytes out(im.data.size());
        EXPECT_THROW(frame->readCurrentPlane(out.data(), 16), std::system_error) << compression;
        flaky->failReads = false;
        frame->readCurrentPlane(out.data(), 16);
        EXPECT_EQ(out, im.data) << compression;
    }
    // At open, the failure leaves open as the byte device's error.
    const Bytes bytes = smallTiff();
    auto reader = std::make_unique<FlakyReader>(bytes.size(), bytes.data());
    reader->failReads = true;
    TifFileDevice device(std::make_unique<TifFileDevice::Impl>(std::move(reader)));
    EXPECT_THROW(device.open(IoDevice::Read, kOptions, nullptr), std::system_error);
    EXPECT_EQ(device.openMode(), 0);
}

// What the hop over a chain keeps serves libtiff's reads that start in it
// from memory, wherever the runs lie (backwards, overlapping, at the end),
// and the file serves the rest; once dropped, the file serves everything.
// The kept copies are inverted here, so each byte read shows where it came
// from.
TEST(TiffClient, KeptBytesServeTheReadsThatStartInThem)
{
    Bytes file(20000);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = char(i * 7 + i / 251);
    Zov::IoMemoryBuffer device(file.size(), file.data());
    ASSERT_TRUE(device.open(IoDevice::Read));
    Zov::TiffClient client(&device);
    std::vector<bool> kept(file.size());
    for (const auto& [offset, length] : std::vector<std::pair<size_t, size_t>>{
             {5000, 300}, {100, 50}, {5200, 400}, {150, 2}, {19990, 10}}) {
        Bytes inverted(file.begin() + long(offset), file.begin() + long(offset + length));
        for (char& c : inverted)
            c = char(~c);
        client.keepFileBytes(offset, inverted.data(), length);
        std::fill(kept.begin() + long(offset), kept.begin() + long(offset + length), true);
    }
    const auto readAt = [&](size_t at, size_t n) {
        EXPECT_EQ(client.seek(long(at), IoDevice::Begin), long(at));
        Bytes out(n);
        out.resize(client.read(out.data(), n));
        return out;
    };
    // From memory up to the end of the runs they start in (one run
    // continuing into another), then from the file.
    for (const auto& [at, n] : std::vector<std::pair<size_t, size_t>>{
             {100, 50}, {148, 10}, {5100, 600}, {5250, 10}, {19990, 10}, {19995, 100}}) {
        SCOPED_TRACE(std::to_string(at) + " + " + std::to_string(n));
        Bytes expected(file.begin() + long(at), file.begin() + long(std::min(at + n, file.size())));
        for (size_t i = 0, inRuns = 1; i < expected.size(); ++i) {
            inRuns = inRuns && kept[at + i];
            if (inRuns)
                expected[i] = char(~expected[i]);
        }
        EXPECT_EQ(readAt(at, n), expected);
    }
    client.dropKeptFileBytes();
    for (const auto& [at, n] : std::vector<std::pair<size_t, size_t>>{
             {100, 50}, {90, 30}, {5100, 600}, {0, 20000}, {19995, 100}}) {
        SCOPED_TRACE(std::to_string(at) + " + " + std::to_string(n) + " dropped");
        EXPECT_EQ(readAt(at, n), Bytes(file.begin() + long(at), file.begin() + long(std::min(at + n, file.size()))));
    }
}

// --- hostile files ------------------------------------------------------------------

namespace {

// Opens and reads everything through strips and whole planes, strict and not.
// Failures must be exceptions; nothing may crash or read out of bounds.
void readEverything(const Bytes& bytes)
{
    for (bool strict : {false, true}) {
        TifFileDevice device(bytes.size(), bytes.data());
        try {
            if (!device.open(IoDevice::Read, kOptions, nullptr))
                continue;
            device.attributes();
            auto frame = device.imageData(0);
            frame->open(IoImageDataDevice::Read);
            frame->setPropertyInt(IoImageDataDevice::Strict, strict);
            const size_t line = lineSizeOf(*frame);
            if (line == 0 || line * size_t(frame->height()) > (size_t(64) << 20))
                continue;
            Bytes plane(line * size_t(frame->height()));
            for (long p = 0; p < frame->planes(); ++p) {
                frame->setCurrentPlane(p);
                try {
                    frame->readCurrentPlane(plane.data(), long(line));
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception&) {
        }
    }
}

} // namespace

namespace {

// What reading frame 0 of a file gives: "refused" when open returns false,
// "raises: <message>", or the plane's bytes ("pixels" and the bytes compared
// by the caller).
struct ReadOutcome
{
    std::string kind;
    Bytes pixels;
};

ReadOutcome readOutcome(const Bytes& bytes, bool strict)
{
    TifFileDevice device(bytes.size(), bytes.data());
    try {
        if (!device.open(IoDevice::Read, kOptions, nullptr))
            return {"refused", {}};
        auto frame = device.imageData(0);
        frame->open(IoImageDataDevice::Read);
        frame->setPropertyInt(IoImageDataDevice::Strict, strict);
        return {"pixels", readPlane(*frame)};
    } catch (const std::exception& e) {
        return {std::string("raises: ") + e.what(), {}};
    }
}

Bytes prefix(const Bytes& whole, size_t n)
{
    return Bytes(whole.begin(), whole.begin() + long(n));
}

// An 8 x 8 grey image in strips of rowsPerStrip rows whose directory comes
// first and whose pixels follow it, so a truncation cuts into the pixels.
Bytes directoryFirstTiff(const Bytes& pixels, uint32_t rowsPerStrip)
{
    const uint32_t strips = (8 + rowsPerStrip - 1) / rowsPerStrip;
    const uint32_t entries = 9;
    const uint32_t arrays = 8 + 2 + 12 * entries + 4; // strip offsets, then byte counts
    const uint32_t data = arrays + (strips > 1 ? 8 * strips : 0);
    std::vector<uint32_t> offsets, counts;
    for (uint32_t s = 0; s < strips; ++s) {
        offsets.push_back(data + s * 8 * rowsPerStrip);
        counts.push_back(8 * std::min(rowsPerStrip, 8 - s * rowsPerStrip));
    }
    const bool one = strips == 1;
    Bytes out = handMadeTiff({{256, 4, 1, 8},
                              {257, 4, 1, 8},
                              {258, 3, 1, 8},
                              {259, 3, 1, 1},
                              {262, 3, 1, 1},
                              {273, 4, strips, one ? offsets[0] : arrays},
                              {277, 3, 1, 1},
                              {278, 4, 1, rowsPerStrip},
                              {279, 4, strips, one ? counts[0] : arrays + 4 * strips}},
                             Bytes());
    auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            out.push_back(char((v >> (8 * k)) & 0xFF));
    };
    if (!one) {
        for (uint32_t v : offsets)
            put32(v);
        for (uint32_t v : counts)
            put32(v);
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

} // namespace

TEST(TifHostile, TruncatedFilesGiveTheirListedOutcome)
{
    // Each truncated file is refused at open, raises a named error, or reads
    // exactly these pixels (with what is missing as zeros when not strict).
    Image tiled;
    tiled.width = 40;
    tiled.height = 20;
    tiled.tileWidth = 16;
    tiled.tileLength = 16;
    tiled.samplesPerPixel = 3;
    tiled.photometric = PHOTOMETRIC_RGB;
    tiled.compression = COMPRESSION_ADOBE_DEFLATE;
    tiled.data.assign(40 * 20 * 3, 7);
    const Bytes plain = smallTiff();
    const Bytes lzw = smallTiff(COMPRESSION_LZW);
    const Bytes tiles = makeTiff(tiled);
    Bytes pixels(64);
    for (size_t i = 0; i < 64; ++i)
        pixels[i] = char(i + 1);
    const Bytes oneStrip = directoryFirstTiff(pixels, 8);
    const Bytes twoStrips = directoryFirstTiff(pixels, 4);
    Bytes firstHalf = pixels;
    std::fill(firstHalf.begin() + 32, firstHalf.end(), 0);

    const std::string kStripFailed = "raises: TIFFReadEncodedStrip failed";
    struct Row
    {
        const char* name;
        Bytes bytes;
        std::string lenient; // kind when not strict
        std::string strict;  // kind when strict
        Bytes expected;      // the pixels of a "pixels" outcome
    };
    const Row rows[] = {
        {"empty", Bytes(), "refused", "refused", {}},
        {"half a header", prefix(plain, 4), "refused", "refused", {}},
        {"header only", prefix(plain, 8), "refused", "refused", {}},
        {"strips without their directory", prefix(plain, plain.size() / 2), "refused", "refused", {}},
        {"directory cut", prefix(plain, plain.size() - 10), "refused", "refused", {}},
        {"LZW strips cut", prefix(lzw, lzw.size() / 2), "refused", "refused", {}},
        {"deflate tiles cut", prefix(tiles, tiles.size() / 2), "refused", "refused", {}},
        {"directory-first, whole", oneStrip, "pixels", "pixels", pixels},
        // A strip that is not all there is not decoded at all: zeros.
        {"directory-first, last pixel missing", prefix(oneStrip, oneStrip.size() - 1), "pixels", kStripFailed,
         Bytes(64, 0)},
        {"directory-first, second strip missing", prefix(twoStrips, twoStrips.size() - 32), "pixels", kStripFailed,
         firstHalf},
        {"directory-first, directory cut", prefix(oneStrip, 20), "refused", "refused", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (bool strict : {false, true}) {
            const ReadOutcome got = readOutcome(row.bytes, strict);
            EXPECT_EQ(got.kind, strict ? row.strict : row.lenient) << (strict ? "strict" : "lenient");
            if (got.kind == "pixels") {
                EXPECT_EQ(got.pixels, row.expected) << (strict ? "strict" : "lenient");
            }
        }
    }
    // Cuts of the files whose directory comes last (every length up to 16
    // bytes, then sparser), read whole (every plane, strict and not): the
    // directory is gone, so none gives pixels.
    for (const Bytes* whole : {&plain, &lzw, &tiles}) {
        for (size_t n = 0; n < whole->size(); n += 1 + n / 16) {
            readEverything(prefix(*whole, n));
            EXPECT_NE(readOutcome(prefix(*whole, n), false).kind, "pixels") << "cut at " << n;
        }
    }
    // The whole files read, as the truncated ones are compared against.
    EXPECT_EQ(readOutcome(plain, true).kind, "pixels");
    EXPECT_EQ(readOutcome(lzw, true).pixels, readOutcome(plain, true).pixels);
    EXPECT_EQ(readOutcome(tiles, true).pixels, Bytes(40 * 20 * 3, 7));
}

TEST(TifHostile, LyingFieldsNeverCrashOrAllocateWhatTheFileCannotHold)
{
    const Bytes pixels(64, 5);
    // Entries of a one-strip 8-bit grey image at payload offset 8.
    auto entries = [](uint32_t width, uint32_t height, uint16_t bits, uint16_t compression, uint32_t offset,
                      uint32_t count, uint32_t rowsPerStrip) {
        return std::vector<Entry>{
            {256, 4, 1, width},        {257, 4, 1, height}, {258, 3, 1, bits},        {259, 3, 1, compression},
            {262, 3, 1, 1},            {273, 4, 1, offset}, {277, 3, 1, 1},           {278, 4, 1, rowsPerStrip},
            {279, 4, 1, count},
        };
    };
    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
    } cases[] = {
        {"sane", entries(8, 8, 8, 1, 8, 64, 8)},
        {"offset past the end", entries(8, 8, 8, 1, 0x7FFFFFF0, 64, 8)},
        {"byte count past the end", entries(8, 8, 8, 1, 8, 0xFFFFFFF0, 8)},
        {"huge uncompressed image", entries(60000, 60000, 8, 1, 8, 64, 60000)},
        {"huge LZW image", entries(60000, 60000, 16, 5, 8, 64, 60000)},
        {"rows per strip past the height", entries(8, 8, 8, 1, 8, 64, 0x7FFFFFFF)},
        {"rows per strip zero", entries(8, 8, 8, 1, 8, 64, 0)},
        {"unsupported depth", entries(8, 8, 13, 1, 8, 64, 8)},
        {"deep samples", entries(8, 8, 64, 1, 8, 64, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        readEverything(handMadeTiff(c.entries, pixels));
    }
    // The sane file does read.
    auto t = openFrame(handMadeTiff(entries(8, 8, 8, 1, 8, 64, 8), pixels), true);
    EXPECT_EQ(readPlane(*t.frame), pixels);
    // A huge image in a tiny file is refused as its frame opens, not a
    // gigabyte buffer.
    for (const uint16_t compression : {1, 5}) {
        const Bytes huge = handMadeTiff(entries(60000, 60000, 8, compression, 8, 64, 60000), pixels);
        EXPECT_EQ(messageOf([&] { openFrame(huge, true); }),
                  "TifFileDevice::ImageData::open: the frame's first strip or tile is larger than its file can hold");
    }
}

namespace {

// A 16 x 10 RGB image of 16-bit samples in separate planes, written by
// libtiff with the compression given, then its ImageWidth overwritten.
Bytes widenedSeparatePlanes(uint16_t compression, uint32_t width)
{
    Image im = filledImage(16, 10, 16, 3, PLANARCONFIG_SEPARATE, 0, 3);
    im.compression = compression;
    Bytes bytes = makeTiff(im);
    uint32_t ifd = 0;
    std::memcpy(&ifd, bytes.data() + 4, 4);
    uint16_t entries = 0;
    std::memcpy(&entries, bytes.data() + ifd, 2);
    for (uint16_t e = 0; e < entries; ++e) {
        char* entry = bytes.data() + ifd + 2 + 12 * e;
        uint16_t tag = 0;
        std::memcpy(&tag, entry, 2);
        if (tag == TIFFTAG_IMAGEWIDTH) {
            const uint16_t type = TIFF_LONG;
            std::memcpy(entry + 2, &type, 2);
            std::memcpy(entry + 8, &width, 4);
        }
    }
    return bytes;
}

} // namespace

// Mended: a file of a few hundred bytes made the process touch gigabytes:
// a 16 x 10 RGB 16-bit separate-planes file with its ImageWidth overwritten
// to 366,901,344 had its packing zero-fill the whole 7 GB plane before the
// first strip was read (uncompressed, LZW and PackBits alike), and gave -9
// after seconds. A frame whose first strip or tile asks for more than its
// file could hold, however its directory compresses it, is refused as it
// opens, before anyone sizes memory by the frame's geometry.
TEST(TifHostile, AFrameLargerThanItsFileCanHoldIsRefusedBeforeItsMemoryIsTouched)
{
    if (!resetPeakRss())
        GTEST_SKIP() << "the peak resident set cannot be reset here";
    // A plane of 320 MiB; the packed frame three times that, only reserved.
    constexpr uint32_t kWidth = 16u << 20;
    for (const uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_PACKBITS}) {
        const Bytes bytes = widenedSeparatePlanes(compression, kWidth);
        for (const bool strict : {true, false}) {
            SCOPED_TRACE(std::to_string(compression) + (strict ? ", strict" : ", lenient"));
            TifFileDevice device(bytes.size(), bytes.data());
            ASSERT_TRUE(device.open(IoDevice::Read, kOptions, nullptr));
            auto frame = device.imageData(0);
            frame->setPropertyInt(IoImageDataDevice::Strict, strict ? 1 : 0);
            const size_t line = size_t(kWidth) * 3 * 2;
            void* packed = ::mmap(nullptr, line * 10, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                                  -1, 0);
            ASSERT_NE(packed, MAP_FAILED);
            ASSERT_TRUE(resetPeakRss());
            const long before = procStatusKiB("VmRSS");
            const std::string error = messageOf([&] {
                if (frame->open(IoImageDataDevice::Read))
                    frame->packedImage(packed, long(line));
            });
            const long grown = procStatusKiB("VmHWM") - before;
            ::munmap(packed, line * 10);
            EXPECT_EQ(error, "TifFileDevice::ImageData::open: the frame's first strip or tile is larger than its file can hold");
            EXPECT_LT(grown, 32L * 1024) << "KiB over the resident set before the read";
        }
    }
}

TEST(TifHostile, TiledFileWithLyingTileOffsets)
{
    Image im;
    im.width = 40;
    im.height = 20;
    im.tileWidth = 16;
    im.tileLength = 16;
    im.data.assign(800, 7);
    Bytes bytes = makeTiff(im);
    patchLongArray(bytes, TIFFTAG_TILEOFFSETS, 0, 0xFFFFFF00u);
    patchLongArray(bytes, TIFFTAG_TILEBYTECOUNTS, 1, 0xFFFFFF00u); // libtiff reads only a tile's size
    readEverything(bytes);
    auto t = openFrame(bytes, false);
    const Bytes plane = readPlane(*t.frame);
    EXPECT_EQ(plane[0], 0); // the tile whose offset lies reads as zeros
    EXPECT_EQ(plane[16], 7);
    EXPECT_EQ(plane[32], 7);
    t = openFrame(bytes, true);
    EXPECT_THROW(readPlane(*t.frame), std::runtime_error);
}

TEST(TifFileDevice, AnOpenThatRaisesLeavesTheDeviceClosedAndReopenable)
{
    // Mended: a file whose fields the formats refuse raised from open with
    // the file still open behind the device, so that every later open met
    // "already open" and the file stayed held until the device was destroyed.
    Image im;
    im.bitsPerSample = 24;
    im.sampleFormat = SAMPLEFORMAT_IEEEFP; // floats of 24 bits have no conversion
    im.data.assign(size_t(im.width) * im.height * 3, 1);
    TempDir dir;
    const std::string path = dir.file("a.tif");
    const Bytes bytes = makeTiff(im);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    TifFileDevice device(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            device.open(IoDevice::Read, kOptions, nullptr);
            ADD_FAILURE() << "attempt " << attempt << ": nothing raised";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "unsupported floating-point BITSPERSAMPLE") << "attempt " << attempt;
        }
        EXPECT_EQ(device.openMode(), 0) << "attempt " << attempt;
        expectLogicError([&] { device.attributes(); }, "device is not open");
    }
}
