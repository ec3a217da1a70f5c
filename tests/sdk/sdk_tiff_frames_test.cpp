// TIFF frames through the C interface: a frame is the file's pixels or -9,
// and no byte of the picture is left as the buffer held it.

#include <gtest/gtest.h>

#include "Qv5ReadSdk.h"
#include "qv5/Qv5RawFixtures.h"
#include "support/ProcessMemory.h"
#include "tif/TiffDamage.h"
#include "tif/ZovFixtures.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <chrono>

using namespace ZovTest;

namespace {

class SdkTiffFrames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zov_sdk_tiff_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string save(const std::string& name, const Bytes& bytes) const
    {
        const std::string path = dir + "/" + name + ".tif";
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }

    std::string dir;
};

// Frame 0 of the file into an empty picture; the picture is freed.
int readFrame(const std::string& path)
{
    Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
    if (!h)
        return 1;
    Zov_Picture picture = {};
    const int code = Zov_FileGetImageData(h, 0, &picture);
    Zov_DestroyPicture(&picture);
    Zov_FileClose(h);
    return code;
}

TEST_F(SdkTiffFrames, DamagedFramesGiveMinusNineEveryTime)
{
    for (const DamagedTiff& kind : damagedTiffs()) {
        SCOPED_TRACE(kind.name);
        std::string name = kind.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        EXPECT_EQ(readFrame(save(name + "_intact", kind.intact)), 0);
        const std::string path = save(name, kind.damaged);
        Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
        ASSERT_NE(h, nullptr);
        // Twice through the same handle: the first failure must not change
        // the answer of the second read.
        for (int read = 0; read < 2; ++read) {
            Zov_Picture picture = {};
            EXPECT_EQ(Zov_FileGetImageData(h, 0, &picture), -9) << "read " << read;
            Zov_DestroyPicture(&picture);
        }
        Zov_FileClose(h);
    }
}

// Mended: a valid one-strip Deflate file of 60 rows whose strip was coded
// with 64 (RowsPerStrip 64) read with rc 0 and its last rows as the picture
// held them. Over a picture filled beforehand with either of two patterns,
// the read gives the file's pixels.
TEST_F(SdkTiffFrames, DeflateStripCodedPastTheImageGivesItsPixels)
{
    Image im;
    im.width = 64;
    im.height = 60;
    im.rowsPerStrip = 64;
    im.compression = COMPRESSION_ADOBE_DEFLATE;
    Bytes coded(64 * 64);
    for (size_t i = 0; i < coded.size(); ++i)
        coded[i] = char((i * 7 + i / 61) % 251 + 1);
    const std::string path = save("tall_strip", rawDeflateFile(im, PREDICTOR_NONE, {coded}));
    Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
    ASSERT_NE(h, nullptr);
    Zov_Picture picture = {};
    ASSERT_EQ(Zov_FileGetImageData(h, 0, &picture), 0);
    ASSERT_EQ(picture.widthBytes, 64u);
    ASSERT_EQ(picture.height, 60u);
    for (const int fill : {0xA5, 0x5A}) {
        std::memset(picture.imageData, fill, picture.imageSize);
        ASSERT_EQ(Zov_FileGetImageData(h, 0, &picture), 0);
        const char* bytes = static_cast<const char*>(picture.imageData);
        EXPECT_EQ(Bytes(bytes, bytes + picture.imageSize), Bytes(coded.begin(), coded.begin() + 64 * 60)) << fill;
    }
    Zov_DestroyPicture(&picture);
    Zov_FileClose(h);
}

// Mended: a six-frame own-flavour stack cut short opened as a healthy
// one-frame file without metadata. Cut anywhere, it now gives no handle,
// or a handle that serves all six frames right.
TEST_F(SdkTiffFrames, CutStackGivesNoHandleOrTheWholeStack)
{
    ZovTags tags;
    tags.data = namedBlob(
        {{u"ExperimentTiffV1_0", liteRecord("Experiment_dic", Qv5Test::experimentLevel(1, {{"uiCount_u32", 6u}}))}});
    const Bytes whole = makeZovTiff(greyPages(6), tags);
    for (size_t cut = 1; cut <= whole.size(); cut += 7) {
        const std::string path = save("cut", Bytes(whole.begin(), whole.begin() + long(cut)));
        Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
        if (!h)
            continue;
        EXPECT_EQ(Zov_FileGetSeqCount(h), 6u) << "cut at " << cut;
        for (unsigned seq = 0; seq < Zov_FileGetSeqCount(h); ++seq) {
            Zov_Picture picture = {};
            const int rc = Zov_FileGetImageData(h, seq, &picture);
            EXPECT_TRUE(rc == -9 || (rc == 0 && static_cast<const char*>(picture.imageData)[0] == char(10 + seq)))
                << "cut at " << cut << ", frame " << seq;
            Zov_DestroyPicture(&picture);
        }
        Zov_FileClose(h);
    }
}

struct PaddedCase
{
    const char* name;
    uint32_t width;
    uint16_t bits;
    uint16_t samples;
    uint16_t planar;
    uint32_t tile; // 0: strips of 3 rows
};

Image paddedImage(const PaddedCase& c)
{
    Image im = filledImage(c.width, 7, c.bits, c.samples, c.planar, 3, char(0x11));
    im.tileWidth = c.tile;
    im.tileLength = c.tile;
    return im;
}

// Rows shorter than widthBytes: the bytes past each row are zero, whatever
// the caller's buffer held, for every layout the frame can come in.
TEST_F(SdkTiffFrames, RowPaddingIsZero)
{
    const PaddedCase cases[] = {
        {"grey 8 bit strips", 5, 8, 1, PLANARCONFIG_CONTIG, 0},
        {"grey 16 bit strips", 3, 16, 1, PLANARCONFIG_CONTIG, 0},
        {"rgb contiguous strips", 5, 8, 3, PLANARCONFIG_CONTIG, 0},
        {"rgb planar strips", 5, 8, 3, PLANARCONFIG_SEPARATE, 0},
        {"rgb 16 bit planar strips", 3, 16, 3, PLANARCONFIG_SEPARATE, 0},
        {"grey 8 bit tiles", 21, 8, 1, PLANARCONFIG_CONTIG, 16},
        {"grey 16 bit tiles", 19, 16, 1, PLANARCONFIG_CONTIG, 16},
        {"rgb contiguous tiles", 21, 8, 3, PLANARCONFIG_CONTIG, 16},
        {"rgb planar tiles", 21, 8, 3, PLANARCONFIG_SEPARATE, 16},
    };
    for (const PaddedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = save("padded", makeTiff(paddedImage(c)));
        Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
        ASSERT_NE(h, nullptr);
        Zov_Picture picture = {};
        ASSERT_EQ(Zov_FileGetImageData(h, 0, &picture), 0);
        const size_t rowBytes = size_t(picture.width) * picture.components * (c.bits / 8);
        ASSERT_LT(rowBytes, picture.widthBytes);
        // As a heap that hands out perturbed memory would: every byte set.
        std::memset(picture.imageData, 0xA5, picture.imageSize);
        ASSERT_EQ(Zov_FileGetImageData(h, 0, &picture), 0);
        const auto* bytes = static_cast<const unsigned char*>(picture.imageData);
        for (unsigned y = 0; y < picture.height; ++y) {
            const unsigned char* row = bytes + y * picture.widthBytes;
            EXPECT_EQ(row[0], 0x11) << "row " << y;
            for (size_t i = rowBytes; i < picture.widthBytes; ++i)
                EXPECT_EQ(row[i], 0) << "row " << y << " byte " << i;
        }
        Zov_DestroyPicture(&picture);
        Zov_FileClose(h);
    }
}

} // namespace

namespace {

struct HostileCase
{
    const char* name;
    std::vector<Entry> entries;
    Bytes payload;
    uint64_t frameBytes; // what the declared frame takes
};

constexpr uint16_t kShort = 3, kLong = 4;

// Tiny files that declare frames of hundreds of megabytes their bytes cannot
// deliver (the garbage payload decodes to nothing).
std::vector<HostileCase> hostileTiffs()
{
    const Bytes garbage(16, char(0xFF));
    // Three planes of 16 x 10 16-bit samples (strip offsets and byte counts
    // first, each plane one strip), declared 16 Mi pixels wide.
    Bytes planes;
    for (uint32_t v : {32u, 352u, 672u, 320u, 320u, 320u})
        for (int k = 0; k < 4; ++k)
            planes.push_back(char((v >> (8 * k)) & 0xFF));
    planes.resize(planes.size() + 960, 3);
    constexpr uint32_t kWide = 16u << 20;
    return {
        {"rgb 16-bit separate planes, ImageWidth 16 Mi in a 1 KiB file",
         {{256, kLong, 1, kWide}, {257, kLong, 1, 10}, {258, kShort, 1, 16}, {259, kShort, 1, 1},
          {262, kShort, 1, 2}, {273, kLong, 3, 8}, {277, kShort, 1, 3}, {278, kLong, 1, 10},
          {279, kLong, 3, 20}, {284, kShort, 1, 2}},
         planes, uint64_t(kWide) * 3 * 2 * 10},
        {"one deflate strip for 30000 x 30000",
         {{256, kLong, 1, 30000}, {257, kLong, 1, 30000}, {258, kShort, 1, 8}, {259, kShort, 1, 8},
          {262, kShort, 1, 1}, {273, kLong, 1, 8}, {277, kShort, 1, 1}, {278, kLong, 1, 30000},
          {279, kLong, 1, 16}},
         garbage, 30000ull * 30000},
        {"one-row strips with one offset for 20000 x 20000",
         {{256, kLong, 1, 20000}, {257, kLong, 1, 20000}, {258, kShort, 1, 8}, {259, kShort, 1, 8},
          {262, kShort, 1, 1}, {273, kLong, 1, 8}, {277, kShort, 1, 1}, {278, kLong, 1, 1},
          {279, kLong, 1, 16}},
         garbage, 20000ull * 20000},
        {"tile length 2^31-1",
         {{256, kLong, 1, 16}, {257, kLong, 1, 60000}, {258, kShort, 1, 8}, {259, kShort, 1, 8},
          {262, kShort, 1, 1}, {277, kShort, 1, 1}, {322, kLong, 1, 16}, {323, kLong, 1, 0x7FFFFFFF},
          {324, kLong, 1, 8}, {325, kLong, 1, 16}},
         garbage, 16ull * 60000},
        {"rgb 16000 x 16000 in 16-row deflate strips, one given",
         {{256, kLong, 1, 16000}, {257, kLong, 1, 16000}, {258, kShort, 1, 8}, {259, kShort, 1, 8},
          {262, kShort, 1, 2}, {273, kLong, 1, 8}, {277, kShort, 1, 3}, {278, kLong, 1, 16},
          {279, kLong, 1, 16}},
         garbage, 16000ull * 16000 * 3},
    };
}

// A read of such a file fails at its first strip or tile, or as its frame
// opens, before it has touched the memory the declared frame needs: no
// gigabyte of zeros, no minutes spent decoding strips that are not there.
TEST_F(SdkTiffFrames, HostileFramesFailWithoutFillingTheirPicture)
{
    if (!resetPeakRss())
        GTEST_SKIP() << "the peak resident set cannot be reset here";
    for (const HostileCase& c : hostileTiffs()) {
        SCOPED_TRACE(c.name);
        const std::string path = save("hostile", handMadeTiff(c.entries, c.payload));
        Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
        if (!h)
            continue; // refused at open: nothing to read
        Zov_Picture picture = {};
        ASSERT_TRUE(resetPeakRss());
        const long before = procStatusKiB("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Zov_FileGetImageData(h, 0, &picture), -9);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long grown = procStatusKiB("VmHWM") - before;
        // A filled frame makes the peak grow by the whole frame; what may
        // remain is a sanitizer's shadow of an allocation (an eighth).
        EXPECT_LT(grown, long(c.frameBytes / 1024 / 4)) << "KiB over the resident set before the read";
        EXPECT_LT(seconds, 10.0);
        Zov_DestroyPicture(&picture);
        Zov_FileClose(h);
    }
}

} // namespace

namespace {

// The VmFlags of the mapping holding p, from /proc/self/smaps: "hg" marks
// memory advised for huge pages.
std::string mappingFlags(const void* p)
{
    std::ifstream maps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &start, &end) == 2 && line.find('-') < line.find(' '))
            inside = start <= at && at < end;
        else if (inside && line.compare(0, 8, "VmFlags:") == 0)
            return line;
    }
    return "";
}

struct LargePictureCase
{
    const char* name;
    uint32_t width, height;
    uint16_t bits, samples, planar;
    bool hugePages; // 2 MiB and more
};

} // namespace

// A large picture the library allocates starts on a huge-page boundary and
// is advised for huge pages, so filling it costs a fault per 2 MiB instead
// of per 4 KiB; free() still releases it. Smaller ones stay plain malloc
// blocks, not rounded up to a huge page.
TEST_F(SdkTiffFrames, LargePicturesLieOnHugePagesAndAreReleasedByFree)
{
    const bool hugePagesOffered = std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled");
    const LargePictureCase cases[] = {
        {"grey 16 bit, 2 MiB", 1024, 1024, 16, 1, PLANARCONFIG_CONTIG, true},
        // Several planes: the buffer is allocated once the frame is open.
        {"rgb 8 bit planar, 2.25 MiB", 1024, 768, 8, 3, PLANARCONFIG_SEPARATE, true},
        {"grey 16 bit, 1.5 MiB", 1024, 768, 16, 1, PLANARCONFIG_CONTIG, false},
    };
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    for (const LargePictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Plane p's bytes all 0x10 + p; a colour pixel holds its planes
        // blue, green, red.
        Image im = filledImage(c.width, c.height, c.bits, c.samples, c.planar, 64, 0);
        for (uint32_t p = 0; p < im.planeCount(); ++p)
            std::memset(im.data.data() + p * im.rowBytes() * im.height, 0x10 + int(p), im.rowBytes() * im.height);
        const std::string path = save("large", makeTiff(im));

        Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
        ASSERT_NE(h, nullptr);
        Zov_Picture picture = {};
        ASSERT_EQ(Zov_FileGetImageData(h, 0, &picture), 0);
        Zov_FileClose(h);
        ASSERT_EQ(picture.widthBytes * picture.height, size_t(c.width) * c.height * c.samples * (c.bits / 8));
        const auto* bytes = static_cast<const unsigned char*>(picture.imageData);
        size_t wrong = 0;
        for (size_t i = 0; i < picture.widthBytes * picture.height; ++i)
            wrong += bytes[i] != (c.samples == 3 ? 0x12 - i % 3 : 0x10);
        EXPECT_EQ(wrong, 0u);

        Zov_Picture initialised = {};
        ASSERT_EQ(Zov_InitPicture(&initialised, c.width, c.height, c.bits, c.samples), picture.imageSize);
        for (void* buffer : {picture.imageData, initialised.imageData}) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % kHugePage == 0, c.hugePages);
            if (hugePagesOffered) {
                EXPECT_EQ(mappingFlags(buffer).find(" hg") != std::string::npos, c.hugePages)
                    << mappingFlags(buffer);
            }
            std::free(buffer); // what a caller may use instead of Zov_DestroyPicture
        }
    }
}
