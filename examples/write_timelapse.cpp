// Writes a time-lapse of Z-stacks with two channels through the class
// interface, then opens the file again and checks that every document and
// every pixel reads back as written. docs/writing.md walks through it.
//
//   zov_write_timelapse FILE.qv5
//
// The file: 3 time points, 60 s apart, each a Z-stack of 4 planes 0.5 um
// apart; two channels (DAPI in blue, mCherry in red) interleaved in every
// frame; 12-bit camera data stored in 16 bits; 0.1625 um per pixel; frames
// stored uncompressed; the acquisition time of every frame.
//
// The pixels follow a formula so that any reader can check them:
//   sample(t, z, c, x, y) = (1000 t + 100 z + 7 c + x + 2 y) mod 4096

#include "RawRecords.h"
#include "qv5/Qv5FileDevice.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

constexpr unsigned kWidth = 128, kHeight = 96;
constexpr unsigned kTimePoints = 3, kPlanes = 4, kChannels = 2;
constexpr unsigned kFrames = kTimePoints * kPlanes;
constexpr double kPeriodMs = 60000.0, kPlaneMs = 120.0;
constexpr double kPixelUm = 0.1625, kStepUm = 0.5;
constexpr double kStageUm[3] = {5120.0, -2210.5, 1250.0};

using RawRecords::item;

uint16_t sample(unsigned t, unsigned z, unsigned c, unsigned x, unsigned y)
{
    return uint16_t((1000 * t + 100 * z + 7 * c + x + 2 * y) % 4096);
}

// Every key carries its kind after an underscore: _u32, _i32, _dbl, _bol,
// _str, _dic (a nested record).
json rawAttributes()
{
    return {{"uiWidth_u32", kWidth},
            {"uiWidthBytes_u32", kWidth * kChannels * 2}, // bytes per row, a multiple of 4
            {"uiHeight_u32", kHeight},
            {"uiComp_u32", kChannels},                    // components per pixel: all channels
            {"uiBpcInMemory_u32", 16},                    // stored bits per component
            {"uiBpcSignificant_u32", 12},                 // significant bits (32 makes float data)
            {"uiSequenceCount_u32", kFrames},
            {"eCompression_i32", 2},                      // 0: zlib-compressed frames, 2: uncompressed
            {"dCompressionParam_dbl", 0.0}};
}

// The experiment is a tree of loops, outermost first; each node's next
// level sits in "ppNextLevelEx_dic". Frames run in odometer order: the
// innermost loop (here Z) fastest.
json rawExperiment()
{
    const json zStack = {{"eType_u32", 4}, // ZStackLoop
                         {"uLoopPars_dic",
                          {{"uiCount_u32", kPlanes},
                           {"dZLow_dbl", -0.75},
                           {"dZHigh_dbl", 0.75},
                           {"dZStep_dbl", kStepUm},
                           {"dZHome_dbl", 0.0},
                           {"bZInverted_bol", false},
                           {"iType_i32", 0}}}}; // home plane: the middle one
    return {{"eType_u32", 1}, // TimeLoop
            {"uLoopPars_dic",
             {{"uiCount_u32", kTimePoints},
              {"dStart_dbl", 0.0},
              {"dPeriod_dbl", kPeriodMs},
              {"dDuration_dbl", kPeriodMs * (kTimePoints - 1)}}},
            {"ppNextLevelEx_dic", {{item(0), zStack}}}};
}

// Picture metadata: channels (one plane record each), calibration, optics
// and where the stage stood.
json rawPictureMetadata()
{
    // Colours are 0x00BBGGRR: DAPI blue, mCherry red.
    return {{"sPicturePlanes_dic", RawRecords::channels({{"DAPI", 0xFF0000u}, {"mCherry", 0x0000FFu}})},
            {"bCalibrated_bol", true},
            {"dCalibration_dbl", kPixelUm}, // micrometres per pixel, X and Y
            {"wsObjectiveName_str", "Plan Apo 40x"},
            {"dObjectiveMag_dbl", 40.0},
            {"dObjectiveNA_dbl", 0.95},
            {"dXPos_dbl", kStageUm[0]},
            {"dYPos_dbl", kStageUm[1]},
            {"dZPos_dbl", kStageUm[2]}};
}

json rawMetadata()
{
    return {{"Attributes_dic", rawAttributes()},
            {"Experiment_dic", rawExperiment()},
            {"Metadata_dic", rawPictureMetadata()},
            {"TextInfo_dic", {{"TextInfoItem_4_str", "zovfile example"},
                              {"TextInfoItem_5_str", "Nuclei and a red reporter, 3 time points x 4 planes"}}}};
}

double frameTimeMs(unsigned seq)
{
    return kPeriodMs * (seq / kPlanes) + kPlaneMs * (seq % kPlanes);
}

// [frame-samples]
// One frame: every pixel holds each channel's sample in turn, and every row
// is padded to a multiple of 4 bytes, that is to an even number of 16-bit
// samples (none needed here: 128 x 2 samples), the padding zero.
std::vector<uint16_t> frame(unsigned t, unsigned z)
{
    const size_t rowSamples = (size_t(kWidth) * kChannels + 1) / 2 * 2;
    std::vector<uint16_t> samples(rowSamples * kHeight, 0);
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x)
            for (unsigned c = 0; c < kChannels; ++c)
                samples[y * rowSamples + x * kChannels + c] = sample(t, z, c, x, y);
    return samples;
}
// [frame-samples end]

const auto kOpenOptions =
    Zov::IoImageFileDevice::OpenOptions(Zov::IoImageFileDevice::LoadChunkMap | Zov::IoImageFileDevice::StoreChunkMap);

void write(const std::string& path)
{
    Zov::Qv5FileDevice file{path};
    int code = 0;
    if (!file.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update), kOpenOptions, &code))
        throw std::runtime_error("cannot create " + path + " (code " + std::to_string(code) + ")");
    if (!file.setRawMetadata(rawMetadata()))
        throw std::runtime_error("cannot store the metadata");
    // [store-frames]
    for (unsigned seq = 0; seq < kFrames; ++seq) {
        const std::vector<uint16_t> samples = frame(seq / kPlanes, seq % kPlanes);
        // Rows in memory of your own go in as they are: a pointer and the
        // frame's size in bytes.
        if (!file.setImageData(samples.data(), samples.size() * sizeof(uint16_t), seq))
            throw std::runtime_error("cannot store frame " + std::to_string(seq));
    }
    // [store-frames end]
    // Frame times: one little-endian double (ms from the start) per frame.
    Zov::ByteBuffer times(kFrames * sizeof(double));
    for (unsigned seq = 0; seq < kFrames; ++seq) {
        const double ms = frameTimeMs(seq);
        std::memcpy(times.data() + seq * sizeof(double), &ms, sizeof ms);
    }
    file.setChunkedData("CustomData|AcqTimesCache!", times);
    file.close(); // writes the chunk map
}

void expect(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error("read back: " + what);
}

bool near(const json& value, double expected)
{
    return value.is_number() && std::abs(value.get<double>() - expected) < 1e-9;
}

void check(const std::string& path)
{
    Zov::Qv5FileDevice file{path};
    int code = 0;
    expect(file.open(Zov::IoDevice::Read, kOpenOptions, &code), "cannot open the file");
    expect(file.sequenceCount() == kFrames, "frame count");

    const json attributes = file.attributes();
    expect(attributes.value("bitsPerComponentSignificant", 0) == 12, "significant bits");
    expect(attributes.value("bitsPerComponentInMemory", 0) == 16, "stored bits");
    expect(!attributes.contains("compressionType"), "frames stored uncompressed");

    json experiment = file.experiment(); // not const: a missing member reads as null
    expect(experiment.size() == 2 && experiment[0]["type"] == "TimeLoop" && experiment[0]["count"] == kTimePoints
               && experiment[1]["type"] == "ZStackLoop" && experiment[1]["count"] == kPlanes,
           "loops");
    expect(file.loopIndexes(5) == std::vector<unsigned>{1, 1}, "loop indexes of frame 5");

    json metadata = file.metadata();
    json& channels = metadata["channels"];
    expect(channels.size() == kChannels && channels[0]["channel"]["name"] == "DAPI"
               && channels[1]["channel"]["name"] == "mCherry" && channels[1]["channel"]["colorRGB"] == 0x0000FF,
           "channel names and colours");
    json& volume = channels[0]["volume"];
    expect(near(volume["axesCalibration"][0], kPixelUm) && near(volume["axesCalibration"][2], kStepUm)
               && volume["voxelCount"] == json({kWidth, kHeight, kPlanes}),
           "calibration");

    // Frame 7: time point 1, plane 3. Plane 1 is the home plane (the middle
    // of four, rounded down), so plane 3 lies 2 steps above the stage's Z.
    const json time = file.frameMetadata(7, "/channels/1/time");
    expect(near(time["relativeTimeMs"], frameTimeMs(7)), "frame time");
    const json position = file.frameMetadata(7, "/channels/0/position/stagePositionUm");
    expect(near(position[0], kStageUm[0]) && near(position[2], kStageUm[2] + 2 * kStepUm), "stage position");

    // [read-frame]
    for (unsigned seq = 0; seq < file.sequenceCount(); ++seq) {
        // A frame device of its own per frame: open it, unpack, let it go
        // (it must not outlive the file device).
        const std::unique_ptr<Zov::IoImageDataDevice> image = file.imageData(seq);
        expect(image->open(Zov::IoImageDataDevice::Read), "frame " + std::to_string(seq));
        const long line = image->packedLineSize(4); // the rows setImageData took: padded to 4 bytes
        Zov::ByteBuffer pixels(size_t(line) * size_t(image->height()));
        image->packedImage(pixels.data(), line);   // components interleaved, as written
        const std::vector<uint16_t> written = frame(seq / kPlanes, seq % kPlanes);
        expect(pixels.size() == written.size() * sizeof(uint16_t)
                   && std::memcmp(pixels.data(), written.data(), pixels.size()) == 0,
               "pixels of frame " + std::to_string(seq));
    }
    // [read-frame end]
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.qv5\n", argv[0]);
        return 2;
    }
    try {
        write(argv[1]);
        check(argv[1]);
        std::printf("wrote %s: %u time points x %u planes, %u channels of %ux%u, read back and checked\n", argv[1],
                    kTimePoints, kPlanes, kChannels, kWidth, kHeight);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
