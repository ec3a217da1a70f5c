// the Qv5 file device's shell: names, construction, open codes,
// version rules, close and the raising setters.

#include "qv5/Qv5FileDevice.h"

#include "io/IoMemoryBuffer.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5Fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using namespace Qv5Test;
using Zov::IoDevice;
using Zov::IoImageFileDevice;
using Zov::Qv5FileDevice;

// Options for the tests where the choice of options is not the subject. The close test at the end
// passes LoadChunkMap alone instead, to show what differs.
constexpr auto kBoth = IoImageFileDevice::OpenOptions(3);

// Each name goes through both overloads, narrow and wide, and must get the same answer from both.
TEST(Qv5FileDeviceName, ExtensionTest)
{
    struct Row
    {
        const char* name;
        bool accepted;
    };
    const Row rows[] = {
        {"image.qv5", true},
        {"IMAGE.QV5", true},
        {"image.Qv5", true},
        {"some.dir/more.dots.qv5", true},
        {".qv5", true},
        {"\xC3\xA4rger.QV5", true},     // non-ASCII before the extension
        {"image.qv5.bak", false},       // a backup suffix after the extension
        {"image.qv", false},            // shorter
        {"image.qv55", false},          // longer
        {"image.qv5 ", false},          // trailing space
        {"qv5", false},                 // no dot
        {"", false},
        {"image.\xC3\x91v5", false},    // a non-ASCII letter is not lower-cased
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Qv5FileDevice::isAcceptableFilename(std::string(row.name)), row.accepted) << row.name;
        // The wide form: ASCII names widen byte by byte.
        std::wstring wide;
        // The cast to unsigned char keeps bytes above 0x7F from being sign-extended where char is
        // signed: 0xC3 becomes U+00C3, not a huge or negative wchar_t. The wide text is therefore
        // not the decoded UTF-8, which does no harm because only the last four characters decide.
        for (const char* p = row.name; *p; ++p)
            wide += wchar_t(static_cast<unsigned char>(*p));
        EXPECT_EQ(Qv5FileDevice::isAcceptableFilename(wide), row.accepted) << row.name;
    }
    // Only A-Z are lower-cased, also in wide text: U+0130 (capital I with dot)
    // and the fullwidth "Q" are not ".qv5".
    EXPECT_FALSE(Qv5FileDevice::isAcceptableFilename(std::wstring(L"a.\uFF31V5")));
    EXPECT_TRUE(Qv5FileDevice::isAcceptableFilename(std::wstring(L"\u00E4\u4E2D.qV5")));
}

// Builds the smallest image these tests need: a signature carrying the version text, then an empty
// map. With withMap false the signature stands alone, which the code table expects to fail with
// -200 even though the version is accepted.
Bytes fileWithVersion(const std::string& version, bool withMap = true)
{
    FileBuilder f;
    f.signature(version);
    if (withMap)
        f.map({});
    return f.bytes;
}

TEST(Qv5FileDeviceOpen, CodeTable)
{
    // The first eight bytes are the start of a JPEG 2000 signature box: length 12, then the type
    // "jP" and two spaces. The zeros after it are filler. This content has its own code, 100,
    // while an empty file gives 102.
    Bytes jp2(200, 0);
    const uint8_t jp2Start[8] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
    std::copy(jp2Start, jp2Start + 8, jp2.begin());
    struct Row
    {
        const char* what;
        Bytes image;
        bool opens;
        int code;
    };
    // The accepted versions run from 2.x to 3.x. 1.0 and 4.0 give 101, but 0.0 gives 102, like a
    // file that isn't recognised at all.
    const Row rows[] = {
        {"empty file", Bytes(), false, 102},
        {"JPEG 2000 magic", jp2, false, 100},
        {"version 1.0", fileWithVersion("Ver1.0"), false, 101},
        {"version 2.7", fileWithVersion("Ver2.7"), true, 0},
        {"version 3.0", fileWithVersion("Ver3.0"), true, 0},
        {"version 3.9", fileWithVersion("Ver3.9"), true, 0},
        {"version 4.0", fileWithVersion("Ver4.0"), false, 101},
        {"version 0.0", fileWithVersion("Ver0.0"), false, 102},
        {"\"Ver\" alone (3.0 kept)", fileWithVersion("Ver"), true, 0},
        {"valid file without a map", fileWithVersion("Ver3.0", false), false, -200},
    };
    for (const Row& row : rows) {
        // Every image is opened once from memory and once from disk, and both routes must agree on
        // result, code and mode.
        for (bool inFile : {false, true}) {
            // Declared before the device, so the directory outlives it even when the scope is left
            // early.
            TempDir dir;
            const std::string path = dir.file("f.qv5");
            std::unique_ptr<Qv5FileDevice> device;
            if (inFile) {
                writeFile(path, row.image);
                device = std::make_unique<Qv5FileDevice>(path);
            } else {
                device = std::make_unique<Qv5FileDevice>(row.image.size(), row.image.data());
            }
            // A value that no row expects, so a successful open has to write 0 itself rather than
            // leave the variable alone.
            int code = 4711;
            EXPECT_EQ(device->open(IoDevice::Read, kBoth, &code), row.opens) << row.what;
            EXPECT_EQ(code, row.code) << row.what;
            EXPECT_EQ(int(device->openMode()), row.opens ? 1 : 0) << row.what;
            EXPECT_EQ(device->filename(), inFile ? path : std::string()) << row.what;
            // Also runs after a refused open, where closing must be harmless.
            device->close();
            EXPECT_EQ(int(device->openMode()), 0);
            // The device is destroyed before the file is read back, so anything its destructor
            // might write would show up in the comparison.
            device.reset();
            if (inFile) {
                EXPECT_EQ(readFile(path), row.image) << row.what;
            }
        }
    }
}

TEST(Qv5FileDeviceOpen, RefusedVersionIsClosedWithoutStoringAMap)
{
    TempDir dir;
    const std::string path = dir.file("v4.qv5");
    const Bytes image = fileWithVersion("Ver4.0");
    writeFile(path, image);
    Qv5FileDevice device(path);
    int code = 0;
    // Update makes the file writable, so the unchanged bytes at the end show restraint by the
    // device and not merely a read-only handle.
    EXPECT_FALSE(device.open(IoDevice::Read | IoDevice::Update, kBoth, &code));
    EXPECT_EQ(code, 101);
    EXPECT_EQ(int(device.openMode()), 0);
    // The refused open may be retried; a map is never stored for it.
    EXPECT_FALSE(device.open(IoDevice::Read | IoDevice::Update, kBoth, nullptr));
    device.close();
    EXPECT_EQ(readFile(path), image);
}

TEST(Qv5FileDeviceOpen, TruncatingOpenWithAnUnsupportedVersionLeavesTheFileAlone)
{
    // Mended: the version is checked before the byte device empties the file.
    for (int major : {1, 4, 0}) {
        TempDir dir;
        const std::string path = dir.file("keep.qv5");
        const Bytes image = fileWithVersion("Ver3.0");
        writeFile(path, image);
        {
            Qv5FileDevice device(path);
            // The version must be set before open, because a truncating open takes the version the
            // device holds at that moment.
            device.chunkedDevice().setVersion({major, 0});
            int code = 0;
            EXPECT_FALSE(device.open(IoDevice::Write | IoDevice::Update, kBoth, &code));
            EXPECT_EQ(code, 101) << major;
            EXPECT_EQ(int(device.openMode()), 0);
        }
        EXPECT_EQ(readFile(path), image) << major;
    }
}

TEST(Qv5FileDeviceOpen, TruncatingOpenWritesTheHeldVersion)
{
    TempDir dir;
    const std::string path = dir.file("v2.qv5");
    {
        Qv5FileDevice device(path);
        device.chunkedDevice().setVersion({2, 5});
        int code = 9;
        ASSERT_TRUE(device.open(IoDevice::Write | IoDevice::Update, kBoth, &code));
        EXPECT_EQ(code, 0);
    }
    // Read only after the inner scope ends, since the destructor closes the device and completes
    // the file.
    const Bytes b = readFile(path);
    ASSERT_EQ(b.size(), 8192u);
    // The version text sits at offset 48. "Ver2.5" fills bytes 48 to 53 and byte 54 is its
    // terminating zero.
    EXPECT_EQ(std::string(b.begin() + 48, b.begin() + 54), "Ver2.5");
    EXPECT_EQ(b[54], 0);
    Qv5FileDevice reader(path);
    ASSERT_TRUE(reader.open(IoDevice::Read, kBoth, nullptr));
    // A new device takes its version from the file it opens.
    EXPECT_EQ(reader.chunkedDevice().version(), (std::array<int, 2>{2, 5}));
}

TEST(Qv5FileDeviceOpen, WriteUpdateDestroyedEmptyLeaves8192Bytes)
{
    TempDir dir;
    const std::string path = dir.file("new.qv5");
    {
        Qv5FileDevice device(path);
        ASSERT_TRUE(device.open(IoDevice::Write | IoDevice::Update, kBoth, nullptr));
        EXPECT_EQ(int(device.openMode()), 0x102);
    }
    const Bytes b = readFile(path);
    ASSERT_EQ(b.size(), 8192u);
    // With no chunk stored, the last eight bytes, offsets 8184 to 8191, must read 4096.
    EXPECT_EQ(getU64(b, 8192 - 8), 4096u);
}

TEST(Qv5FileDeviceOpen, MemoryImageOpensLikeTheFile)
{
    FileBuilder f;
    f.signature("Ver3.0");
    f.chunk("CustomData|x!", bytesOf("payload"));
    // The entry has to match what the builder wrote: the chunk begins at 4096, after the
    // signature, and "payload" is 7 bytes long.
    f.map({{"CustomData|x!", 4096, 7}});
    Qv5FileDevice device(f.bytes.size(), f.bytes.data());
    int code = 1;
    ASSERT_TRUE(device.open(IoDevice::Read, kBoth, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(device.filename(), "");
    EXPECT_EQ(device.chunkedDevice().loadChunk("CustomData|x!"), Zov::ByteBuffer({'p', 'a', 'y', 'l', 'o', 'a', 'd'}));
}

TEST(Qv5FileDeviceOpen, AppendWithUpdateIsRefused)
{
    TempDir dir;
    const std::string path = dir.file("a.qv5");
    const Bytes image = fileWithVersion("Ver3.0");
    writeFile(path, image);
    {
        Qv5FileDevice device(path);
        int code = 0;
        // Only the refusal, the closed mode and the untouched file are checked here; the code's
        // value is left open.
        EXPECT_FALSE(device.open(IoDevice::Append | IoDevice::Update, kBoth, &code));
        EXPECT_EQ(int(device.openMode()), 0);
    }
    EXPECT_EQ(readFile(path), image);
}

TEST(Qv5FileDeviceOpen, DefaultConstructedDeviceTouchesNothing)
{
    {
        Qv5FileDevice device;
        EXPECT_EQ(device.filename(), "");
        EXPECT_EQ(int(device.openMode()), 0);
        // No path and no image means there is no byte device underneath, so open has nothing to
        // work on.
        EXPECT_EQ(device.chunkedDevice().device(), nullptr);
        int code = 3;
        EXPECT_FALSE(device.open(IoDevice::Read, kBoth, &code));
        EXPECT_EQ(code, Zov::IoImageFileDevice::FileNotOpened); // a refusal always sets the code
        device.close();
    }
    Zov::IoImageFileDevice* base = new Qv5FileDevice();
    delete base; // through the interface
}

TEST(Qv5FileDeviceOpen, InvalidUtf8PathRaises)
{
    // The byte 0xFF never occurs in valid UTF-8. The constructor itself throws, before any open.
    EXPECT_THROW(Qv5FileDevice(std::string("bad\xFF.qv5")), std::range_error);
}

TEST(Qv5FileDeviceSetters, AlwaysRaiseAndChangeNothing)
{
    TempDir dir;
    const std::string path = dir.file("s.qv5");
    Qv5FileDevice device(path);
    // Opened for writing, so the setters can't be raising merely because the device is closed or
    // read-only.
    ASSERT_TRUE(device.open(IoDevice::Write | IoDevice::Update, kBoth, nullptr));
    const nlohmann::json value = {{"a", 1}};
    struct Row
    {
        const char* message;
        std::function<void()> call;
    };
    const Row rows[] = {
        {"Qv5FileDevice::setAttributed not implemented", [&] { device.setAttributes(value); }},
        {"Qv5FileDevice::setMetadata not implemented", [&] { device.setMetadata(value); }},
        {"Qv5FileDevice::setFrameMetadata not implemented", [&] { device.setFrameMetadata(0, value); }},
        {"Qv5FileDevice::setExperiment not implemented", [&] { device.setExperiment(value); }},
        {"Qv5FileDevice::setTextInfo not implemented", [&] { device.setTextInfo(value); }},
    };
    for (const Row& row : rows) {
        try {
            row.call();
            // Reached only if the setter returns normally. An exception of another type escapes
            // the handler and fails the test as well.
            ADD_FAILURE() << row.message;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
    EXPECT_TRUE(device.chunkedDevice().chunkNames().empty());
    device.close();
    // The same size as a file closed without any chunk, so the failed setters left nothing behind.
    EXPECT_EQ(readFile(path).size(), 8192u);
    // Also on a closed device.
    EXPECT_THROW(device.setMetadata(value), std::logic_error);
}

TEST(Qv5FileDeviceClose, StoresAMapOnlyWithStoreChunkMap)
{
    TempDir dir;
    const std::string path = dir.file("c.qv5");
    {
        Qv5FileDevice device(path);
        // Without the store option, close has to leave the map out although a chunk was written.
        ASSERT_TRUE(device.open(IoDevice::Write | IoDevice::Update, IoImageFileDevice::LoadChunkMap, nullptr));
        device.chunkedDevice().storeChunk("x!", "x", 1);
        device.close();
    }
    EXPECT_EQ(readFile(path).size(), 8192u); // signature, zeros, the chunk; no map
    Qv5FileDevice reader(path);
    int code = 0;
    // An empty file with a map is also 8192 bytes long, so the size alone proves little. The
    // failed reopen with -200, the code for a valid file without a map, shows that none was
    // stored.
    EXPECT_FALSE(reader.open(IoDevice::Read, kBoth, &code));
    EXPECT_EQ(code, -200);
}

} // namespace
