#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sdk_checks.h"
#include "Qv5ReadSdk.h"

#include "io/ByteBuffer.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5FileDevice.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include <zlib.h>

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
        file.chunkedDevice().chunkDataExtent("ImageDataSeq|0!", &rows, &length);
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
        file.chunkedDevice().chunkDataExtent("ImageDataSeq|1!", &data, &length);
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
