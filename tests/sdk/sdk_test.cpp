#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include "sdk_checks.h"
#include "Qv5ReadSdk.h"

#include "io/ByteBuffer.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5FileDevice.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A fresh directory per test, removed afterwards.
class SdkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zov_sdk_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

using json = nlohmann::json;

json level(unsigned type, const json& parameters, const json& next = nullptr)
{
    json l = {{"eType_u32", type}, {"uLoopPars_dic", parameters}};
    if (!next.is_null())
        l["ppNextLevelEx_dic"] = {{"i0000000000_dic", next}};
    return l;
}

// The file sdk_check_qv5 reads, written through the class interface.
// compression: the attributes' eCompression (0 lossless, 2 none).
void writeQv5(const std::string& path, Zov::IoImageFileDevice::OpenOptions options, int compression = 2)
{
    const json points = {{"i0000000000_dic", {{"dPosX_dbl", 1.0}, {"dPosY_dbl", 2.0}, {"dPosZ_dbl", 0.0}}},
                         {"i0000000001_dic", {{"dPosX_dbl", 3.0}, {"dPosY_dbl", 4.0}, {"dPosZ_dbl", 0.0}}}};
    const json z = {{"uiCount_u32", 3}, {"dZLow_dbl", 0.0}, {"dZHigh_dbl", 2.0}, {"dZStep_dbl", 1.0},
                    {"dZHome_dbl", 0.0}, {"bZInverted_bol", false}, {"iType_i32", 0}, {"bAbsolute_bol", false}};
    const json raw = {
        {"Attributes_dic",
         {{"uiWidth_u32", 3}, {"uiWidthBytes_u32", 8}, {"uiHeight_u32", 2}, {"uiComp_u32", 1},
          {"uiBpcInMemory_u32", 16}, {"uiBpcSignificant_u32", 12}, {"uiSequenceCount_u32", 6},
          {"ePixelType_i32", 1}, {"eCompression_i32", compression}, {"dCompressionParam_dbl", 0.0}}},
        {"Experiment_dic", level(2, {{"uiCount_u32", 2}, {"Points_dic", points}}, level(4, z))},
        {"Metadata_dic",
         {{"sPicturePlanes_dic",
           {{"uiCount_u32", 1},
            {"sPlane_dic", {{"i0000000000_dic", {{"sDescription_str", "DAPI"}, {"uiCompCount_u32", 1}}}}}}}}},
        {"TextInfo_dic", {{"TextInfoItem_4_str", "J\u00e9r\u00f4me"}, {"TextInfoItem_5_str", "two loops"}}}};
    Zov::Qv5FileDevice file(path);
    ASSERT_TRUE(file.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update), options, nullptr));
    ASSERT_TRUE(file.setRawMetadata(raw));
    Zov::ByteBuffer times(6 * sizeof(double));
    for (unsigned seq = 0; seq < 6; ++seq) {
        Zov::ByteBuffer pixels(2 * 8);
        for (unsigned y = 0; y < 2; ++y)
            for (unsigned x = 0; x < 3; ++x) {
                const uint16_t v = uint16_t(seq * 100 + y * 10 + x);
                std::memcpy(pixels.data() + y * 8 + x * 2, &v, 2);
            }
        ASSERT_TRUE(file.setImageData(pixels, seq));
        const double ms = 10.0 * seq;
        std::memcpy(times.data() + seq * sizeof(double), &ms, sizeof ms);
    }
    file.setChunkedData("CustomData|AcqTimesCache!", times);
    file.close();
}

} // namespace

TEST_F(SdkTest, AllFunctionsOnAQv5File)
{
    const std::string path = dir + "/frames.QV5"; // the extension test ignores case
    writeQv5(path, Zov::IoImageFileDevice::OpenOptions(3));
    EXPECT_EQ(sdk_check_qv5(path.c_str()), 0);
}

TEST_F(SdkTest, Qv5FileWithoutChunkMapIsRefused)
{
    const std::string path = dir + "/nomap.qv5";
    writeQv5(path, Zov::IoImageFileDevice::OpenOptions(1)); // load, but never store, the map
    EXPECT_EQ(Zov_FileOpenForReadUtf8(path.c_str()), nullptr);
}

TEST_F(SdkTest, NullArgumentsGiveFailureValues) { EXPECT_EQ(sdk_check_null_arguments(), 0); }
TEST_F(SdkTest, InitPictureSizesRowsToFourBytes) { EXPECT_EQ(sdk_check_init_picture(), 0); }
TEST_F(SdkTest, UnknownMissingAndInvalidPathsGiveNull) { EXPECT_EQ(sdk_check_refused_paths(dir.c_str()), 0); }
TEST_F(SdkTest, PlainRgbTiff) { EXPECT_EQ(sdk_check_plain_rgb_tiff(dir.c_str()), 0); }
// Mended: a reused record kept describing the frame that first filled it, so
// the caller was told "success" about rows its record placed elsewhere.
TEST_F(SdkTest, AReusedRecordDescribesTheFrameWrittenIntoIt)
{
    EXPECT_EQ(sdk_check_reused_record_describes_each_frame(dir.c_str()), 0);
}
TEST_F(SdkTest, BufferFollowsStoredBytesNotSignificantBits)
{
    EXPECT_EQ(sdk_check_tiff_significant_bits_below_stored(dir.c_str()), 0);
}

// A small Qv5 frame comes straight into the picture with the read that
// checks its chunk: samples above the significant bits are still masked, its
// rows' padding is zero, and
// a frame whose chunk is refused leaves an empty record empty and a caller's
// record as it was described.
TEST_F(SdkTest, SmallQv5FramesComeIntoThePictureAsTheFrameDeviceGivesThem)
{
    const std::string path = dir + "/frames.qv5";
    writeQv5(path, Zov::IoImageFileDevice::OpenOptions(3));
    long rows = 0, length = 0, chunk3 = 0;
    {
        Zov::Qv5FileDevice file(path);
        ASSERT_TRUE(file.open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(3), nullptr));
        const auto extent =
            Zov::Qv5FileDevice::ChunkedDevice::Impl::of(file.chunkedDevice()).chunkDataExtent("ImageDataSeq|0!");
        rows = extent.dataOffset;
        length = long(extent.dataLength);
        ASSERT_TRUE(file.chunkedDevice().hasChunkInMap("ImageDataSeq|3!", &chunk3, nullptr));
    }
    ASSERT_EQ(length, 8 + 16);
    {
        // Frame 0: every 16-bit word 0xFFFF (12 bits significant); frame 3:
        // its chunk's magic gone.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(rows + 8);
        f.write(std::string(16, '\xFF').data(), 16);
        f.seekp(chunk3);
        f.write("\0\0\0\0", 4);
        ASSERT_TRUE(f.good());
    }
    Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
    ASSERT_NE(h, nullptr);
    Zov_Picture pic = {};
    ASSERT_EQ(Zov_FileGetImageData(h, 0, &pic), 0);
    ASSERT_EQ(pic.imageSize, 16u);
    ASSERT_EQ(pic.widthBytes, 8u);
    ASSERT_EQ(pic.width, 3u);
    // Three samples a row, then the row's padding, zero as in every picture.
    for (int i = 0; i < 8; ++i) {
        uint16_t v = 0;
        std::memcpy(&v, static_cast<const char*>(pic.imageData) + 2 * i, 2);
        EXPECT_EQ(v, i % 4 == 3 ? 0 : 0x0FFF) << "word " << i;
    }
    Zov_Picture empty = {};
    EXPECT_EQ(Zov_FileGetImageData(h, 3, &empty), -9);
    EXPECT_EQ(empty.imageData, nullptr);
    EXPECT_EQ(empty.imageSize, 0u);
    EXPECT_EQ(empty.width, 0u);
    pic.width = 77; // what the caller's record says stays said
    void* kept = pic.imageData;
    EXPECT_EQ(Zov_FileGetImageData(h, 3, &pic), -9);
    EXPECT_EQ(pic.width, 77u);
    EXPECT_EQ(pic.imageData, kept);
    ASSERT_EQ(Zov_FileGetImageData(h, 4, &pic), 0);
    uint16_t first = 0;
    std::memcpy(&first, pic.imageData, 2);
    EXPECT_EQ(first, 400);
    EXPECT_EQ(pic.width, 3u);
    Zov_DestroyPicture(&pic);
    Zov_FileClose(h);
}

// A compressed frame whose stream is whole but inflates to fewer bytes than
// the plane: the class interface reads the missing tail as zeros, but the C
// interface promises the file's pixels, so the frame fails with -9 instead
// of coming back half zeros.
TEST_F(SdkTest, CompressedFrameThatInflatesShortGivesMinusNine)
{
    const std::string path = dir + "/short.qv5";
    writeQv5(path, Zov::IoImageFileDevice::OpenOptions(3), 0);
    long data = 0, length = 0;
    {
        Zov::Qv5FileDevice file(path);
        ASSERT_TRUE(file.open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(3), nullptr));
        const auto extent =
            Zov::Qv5FileDevice::ChunkedDevice::Impl::of(file.chunkedDevice()).chunkDataExtent("ImageDataSeq|1!");
        data = extent.dataOffset;
        length = long(extent.dataLength);
    }
    ASSERT_GT(length, 8);
    // Frame 1's stream replaced, behind its 8-byte prefix, by one of its
    // first row alone (8 of the plane's 16 bytes), each kind of stream the
    // frame device reads: stored blocks and compressed ones.
    for (const int level : {0, 9}) {
        const std::vector<Bytef> row(8, 0x5A);
        std::vector<Bytef> stream(compressBound(uLong(row.size())));
        uLongf streamLength = uLongf(stream.size());
        ASSERT_EQ(compress2(stream.data(), &streamLength, row.data(), uLong(row.size()), level), Z_OK);
        ASSERT_LE(long(8 + streamLength), length) << level;
        {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(data + 8);
            f.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(streamLength));
            ASSERT_TRUE(f.good());
        }
        Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
        ASSERT_NE(h, nullptr);
        Zov_Picture pic = {};
        EXPECT_EQ(Zov_FileGetImageData(h, 1, &pic), -9) << level;
        // The frames around it still read whole.
        EXPECT_EQ(Zov_FileGetImageData(h, 2, &pic), 0) << level;
        Zov_DestroyPicture(&pic);
        Zov_FileClose(h);
    }
}

namespace {

// Resident bytes of this process now.
int64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * int64_t(::sysconf(_SC_PAGESIZE));
}

// Runs `body` in a child process and returns the two numbers it reports.
std::vector<int64_t> inChild(const std::function<std::vector<int64_t>()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::vector<int64_t> out = body();
        const ssize_t written = ::write(fds[1], out.data(), out.size() * sizeof(int64_t));
        ::_exit(written == ssize_t(out.size() * sizeof(int64_t)) ? 0 : 1);
    }
    ::close(fds[1]);
    std::vector<int64_t> got(2, -1);
    const ssize_t n = ::read(fds[0], got.data(), got.size() * sizeof(int64_t));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (n != ssize_t(got.size() * sizeof(int64_t)) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return got;
}

} // namespace

// Mended: a compressed frame declaring a plane of 512 MiB whose stream
// holds a few bytes made the C interface write the whole picture (its
// zero tail) before returning -9. A refused frame costs its stream: in a
// child process of its own, the call's peak resident memory stays far
// below the declared picture.
TEST_F(SdkTest, ARefusedFrameCostsItsStreamNotItsDeclaredPicture)
{
    const unsigned width = 16384, height = 16384; // 16 bits a sample: 512 MiB
    const int64_t declared = int64_t(width) * height * 2;
    const std::string path = dir + "/declared.qv5";
    {
        const json raw = {
            {"Attributes_dic",
             {{"uiWidth_u32", width}, {"uiWidthBytes_u32", width * 2}, {"uiHeight_u32", height},
              {"uiComp_u32", 1}, {"uiBpcInMemory_u32", 16}, {"uiBpcSignificant_u32", 16},
              {"uiSequenceCount_u32", 1}, {"ePixelType_i32", 1}, {"eCompression_i32", 0},
              {"dCompressionParam_dbl", 0.0}}},
            {"Metadata_dic",
             {{"sPicturePlanes_dic",
               {{"uiCount_u32", 1},
                {"sPlane_dic", {{"i0000000000_dic", {{"sDescription_str", "one"}, {"uiCompCount_u32", 1}}}}}}}}}};
        const std::vector<Bytef> pixels(6, 0x11); // three of the plane's 268 million
        std::vector<Bytef> stream(compressBound(uLong(pixels.size())));
        uLongf streamLength = uLongf(stream.size());
        ASSERT_EQ(compress2(stream.data(), &streamLength, pixels.data(), uLong(pixels.size()), 9), Z_OK);
        Zov::ByteBuffer chunk(8 + streamLength, 0);
        std::memcpy(chunk.data() + 8, stream.data(), streamLength);
        Zov::Qv5FileDevice file(path);
        ASSERT_TRUE(file.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update),
                              Zov::IoImageFileDevice::OpenOptions(3), nullptr));
        ASSERT_TRUE(file.setRawMetadata(raw));
        file.setChunkedData("ImageDataSeq|0!", chunk);
        file.close();
    }
    ASSERT_LT(std::filesystem::file_size(path), 64u << 10);
    const std::vector<int64_t> got = inChild([&]() -> std::vector<int64_t> {
        Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
        if (!h)
            return {1, -1};
        Zov_Picture pic = {};
        const int64_t before = residentBytes();
        const int rc = Zov_FileGetImageData(h, 0, &pic);
        struct rusage usage = {};
        ::getrusage(RUSAGE_SELF, &usage);
        Zov_DestroyPicture(&pic);
        Zov_FileClose(h);
        return {rc, int64_t(usage.ru_maxrss) * 1024 - before};
    });
    ASSERT_EQ(got.size(), 2u) << "the child failed";
    EXPECT_EQ(got[0], -9);
    // The sanitizer poisons the shadow of the freed picture, an eighth of
    // it; a fill of the picture touches all of it.
    EXPECT_LT(got[1], declared / 4) << "the call grew by " << (got[1] >> 20) << " MiB";
}

// A chunk map entry pointing at another frame's chunk (as a second writer's
// map stored over the first one's chunk left it) gives -9, not the other
// frame's pixels, whatever the frames' compression; the other frame reads.
TEST_F(SdkTest, AFrameWhoseMapEntryPointsAtAnotherChunkGivesMinusNine)
{
    for (const int compression : {2, 0}) {
        SCOPED_TRACE(compression == 2 ? "uncompressed" : "compressed");
        const std::string path = dir + "/pointing" + std::to_string(compression) + ".qv5";
        writeQv5(path, Zov::IoImageFileDevice::OpenOptions(3), compression);
        long frame2 = 0;
        {
            Zov::Qv5FileDevice file(path);
            ASSERT_TRUE(file.open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(3), nullptr));
            ASSERT_TRUE(file.chunkedDevice().hasChunkInMap("ImageDataSeq|2!", &frame2, nullptr));
        }
        {
            // The map is the file's last chunk: its entry for frame 1 is the
            // last occurrence of the name, the position right behind it.
            std::ifstream in(path, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t entry = bytes.rfind("ImageDataSeq|1!");
            ASSERT_NE(entry, std::string::npos);
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(std::streamoff(entry + 15));
            const int64_t position = frame2; // little-endian on disk, as on this host
            f.write(reinterpret_cast<const char*>(&position), 8);
            ASSERT_TRUE(f.good());
        }
        Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
        ASSERT_NE(h, nullptr);
        Zov_Picture pic = {};
        EXPECT_EQ(Zov_FileGetImageData(h, 1, &pic), -9);
        Zov_DestroyPicture(&pic);
        pic = Zov_Picture{};
        ASSERT_EQ(Zov_FileGetImageData(h, 2, &pic), 0);
        uint16_t first = 0;
        std::memcpy(&first, pic.imageData, 2);
        EXPECT_EQ(first, 200);
        Zov_DestroyPicture(&pic);
        Zov_FileClose(h);
    }
}
