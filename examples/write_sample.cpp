// Writes a small but realistic Qv5 file through the class interface: three
// stage positions, each with a five-plane Z-stack, two 16-bit channels with
// names and colours, descriptive text and zlib-compressed frames.
//
//   zov_write_sample FILE.qv5
//
// A Qv5 file takes its metadata as raw records (the form the documents are
// read from): each key carries its kind after an underscore, unnamed list
// items are named "i" and a ten-digit index.

#include "RawRecords.h"
#include "qv5/Qv5FileDevice.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

using json = nlohmann::json;

constexpr unsigned kWidth = 256, kHeight = 192;
constexpr unsigned kChannels = 2, kPositions = 3, kPlanes = 5;

using RawRecords::item;

json experiment()
{
    const double stage[kPositions][2] = {{1200.0, -340.5}, {1650.25, -340.5}, {1650.25, 80.0}};
    json points = json::object();
    for (unsigned p = 0; p < kPositions; ++p)
        points[item(p)] = {{"dPosX_dbl", stage[p][0]}, {"dPosY_dbl", stage[p][1]}, {"dPosZ_dbl", 0.0}};
    const json zStack = {{"eType_u32", 4},
                         {"uLoopPars_dic",
                          {{"uiCount_u32", kPlanes},
                           {"dZLow_dbl", -1.0},
                           {"dZHigh_dbl", 1.0},
                           {"dZStep_dbl", 0.5},
                           {"dZHome_dbl", 0.0},
                           {"bZInverted_bol", false},
                           {"iType_i32", 0},
                           {"bAbsolute_bol", false}}}};
    return {{"eType_u32", 2},
            {"uLoopPars_dic", {{"uiCount_u32", kPositions}, {"Points_dic", points}}},
            {"ppNextLevelEx_dic", {{item(0), zStack}}}};
}

json pictureMetadata()
{
    // Colours are 0x00BBGGRR: DAPI blue, GFP green.
    return {{"sPicturePlanes_dic", RawRecords::channels({{"DAPI", 0xFF0000u}, {"GFP", 0x00FF00u}})},
            {"bCalibrated_bol", true},
            {"dCalibration_dbl", 0.325},
            {"wsObjectiveName_str", "Plan Apo 20x"},
            {"dObjectiveMag_dbl", 20.0},
            {"dObjectiveNA_dbl", 0.75}};
}

json rawMetadata()
{
    const unsigned frames = kPositions * kPlanes;
    const json attributes = {{"uiWidth_u32", kWidth},
                             {"uiWidthBytes_u32", kWidth * kChannels * 2},
                             {"uiHeight_u32", kHeight},
                             {"uiComp_u32", kChannels},
                             {"uiBpcInMemory_u32", 16},
                             {"uiBpcSignificant_u32", 16},
                             {"uiSequenceCount_u32", frames},
                             {"ePixelType_i32", 1},
                             {"eCompression_i32", 0}, // lossless: zlib
                             {"dCompressionParam_dbl", 0.0}};
    const json textInfo = {{"TextInfoItem_4_str", "zovfile example"},
                           {"TextInfoItem_5_str", "Nuclei (DAPI) and a GFP reporter, 3 positions x 5 planes"}};
    return {{"Attributes_dic", attributes},
            {"Experiment_dic", experiment()},
            {"Metadata_dic", pictureMetadata()},
            {"TextInfo_dic", textInfo}};
}

// A recognisable pattern: round "nuclei" in DAPI that move with the stage
// position and sharpen towards the middle plane, a soft ring in GFP.
Zov::ByteBuffer frame(unsigned position, unsigned plane)
{
    Zov::ByteBuffer bytes(size_t(kWidth) * kHeight * kChannels * 2);
    const double focus = 1.0 / (1.0 + std::abs(double(plane) - (kPlanes - 1) / 2.0));
    for (unsigned y = 0; y < kHeight; ++y) {
        for (unsigned x = 0; x < kWidth; ++x) {
            const double cx = std::fmod(x + 40.0 * position, 64.0) - 32.0;
            const double cy = std::fmod(y + 24.0 * position, 64.0) - 32.0;
            const double r = std::sqrt(cx * cx + cy * cy);
            const double dapi = r < 18.0 ? 40000.0 * focus : 800.0;
            const double gfp = 12000.0 * std::exp(-(r - 24.0) * (r - 24.0) / 20.0) + 500.0;
            const uint16_t samples[kChannels] = {uint16_t(dapi), uint16_t(gfp)};
            std::memcpy(bytes.data() + (size_t(y) * kWidth + x) * kChannels * 2, samples, sizeof samples);
        }
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.qv5\n", argv[0]);
        return 2;
    }
    try {
        Zov::Qv5FileDevice file{std::string(argv[1])};
        int code = 0;
        const auto mode = Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update);
        const auto options =
            Zov::IoImageFileDevice::OpenOptions(Zov::IoImageFileDevice::LoadChunkMap | Zov::IoImageFileDevice::StoreChunkMap);
        if (!file.open(mode, options, &code)) {
            std::fprintf(stderr, "cannot create %s (code %d)\n", argv[1], code);
            return 1;
        }
        if (!file.setRawMetadata(rawMetadata())) {
            std::fprintf(stderr, "cannot store the metadata\n");
            return 1;
        }
        // Frames go in sequence order: the Z-stack is the inner loop.
        for (unsigned position = 0; position < kPositions; ++position)
            for (unsigned plane = 0; plane < kPlanes; ++plane)
                if (!file.setImageData(frame(position, plane), position * kPlanes + plane)) {
                    std::fprintf(stderr, "cannot store frame %u\n", position * kPlanes + plane);
                    return 1;
                }
        // Acquisition times (ms from the start) go into the cache chunk that
        // frame metadata reads: little-endian doubles in sequence order.
        Zov::ByteBuffer times(size_t(kPositions) * kPlanes * sizeof(double));
        for (unsigned seq = 0; seq < kPositions * kPlanes; ++seq) {
            const double ms = 2000.0 * (seq / kPlanes) + 150.0 * (seq % kPlanes);
            std::memcpy(times.data() + seq * sizeof(double), &ms, sizeof ms);
        }
        file.setChunkedData("CustomData|AcqTimesCache!", times);
        file.close();
        std::printf("wrote %s: %u frames of %ux%u, %u channels\n", argv[1], kPositions * kPlanes, kWidth, kHeight,
                    kChannels);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
