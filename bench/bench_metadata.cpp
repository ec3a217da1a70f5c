// Opening a Qv5 file of many frames in a nested experiment (a time loop over
// 10 stage positions over a 10-plane z-stack) through the C read interface
// and fetching every document and every frame's metadata, at 1,000 and at
// 10,000 frames. There is no baseline: what counts is that the time per frame
// does not grow with the frame count (scripts/bench prints the ratio of the
// time per frame at 10,000 to that at 1,000; at most 1.5 is the goal).
//
// The frames are small (16 x 16, 16-bit, uncompressed) but all present, so
// the chunk map holds one entry per frame as in a real file; the frame times
// are stored as the system stores them.

#include "BenchGoogle.h"

#include "Qv5ReadSdk.h"

#include "io/ByteBuffer.h"
#include "io/IoDevice.h"
#include "io/IoImageFileDevice.h"
#include "metadata/JsonBridge.h"
#include "qv5/Qv5FileDevice.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace {

using namespace ZovBench;
using json = nlohmann::json;

constexpr unsigned kPositions = 10;
constexpr unsigned kPlanes = 10;
constexpr unsigned kSide = 16;

std::string itemName(unsigned i)
{
    return Zov::JsonMetadata::makeJsonItemName(Zov::JsonMetadata::makeJsonArrayNameFromIndex(int(i)), "dic");
}

json level(unsigned type, const json& parameters, const json& next = nullptr)
{
    json l = {{"eType_u32", type}, {"uLoopPars_dic", parameters}};
    if (!next.is_null()) {
        l["ppNextLevelEx_dic"] = {{itemName(0), next}};
        l["uiNextLevelCount_u32"] = 1;
    }
    return l;
}

json rawMetadata(unsigned frames)
{
    json points = json::object();
    for (unsigned i = 0; i < kPositions; ++i)
        points[itemName(i)] = {{"dPosX_dbl", 100.0 * i}, {"dPosY_dbl", -50.0 * i}, {"dPosZ_dbl", 0.0}};
    const json z = {{"uiCount_u32", kPlanes}, {"dZLow_dbl", 0.0},       {"dZHigh_dbl", double(kPlanes - 1)},
                    {"dZStep_dbl", 1.0},     {"dZHome_dbl", 0.0},      {"bZInverted_bol", false},
                    {"iType_i32", 0},        {"bAbsolute_bol", false}};
    const json experiment
        = level(1, {{"uiCount_u32", frames / (kPositions * kPlanes)}, {"dPeriod_dbl", 60000.0}},
                level(2, {{"uiCount_u32", kPositions}, {"Points_dic", points}}, level(4, z)));
    const json attributes = {{"uiWidth_u32", kSide},
                             {"uiWidthBytes_u32", kSide * 2},
                             {"uiHeight_u32", kSide},
                             {"uiComp_u32", 2},
                             {"uiBpcInMemory_u32", 16},
                             {"uiBpcSignificant_u32", 12},
                             {"uiSequenceCount_u32", frames},
                             {"ePixelType_i32", 1},
                             {"eCompression_i32", 2},
                             {"dCompressionParam_dbl", 0.0}};
    json planes = json::object();
    const char* names[] = {"DAPI", "FITC"};
    for (unsigned c = 0; c < 2; ++c)
        planes[itemName(c)] = {{"sDescription_str", names[c]}, {"uiCompCount_u32", 1}, {"uiColor_u32", 0xFF << (8 * c)}};
    const json metadata = {{"sPicturePlanes_dic", {{"uiCount_u32", 2}, {"sPlane_dic", planes}}}};
    const json textInfo = {{"TextInfoItem_5_str", "nested experiment"}};
    return {{"Attributes_dic", attributes},
            {"Experiment_dic", experiment},
            {"Metadata_dic", metadata},
            {"TextInfo_dic", textInfo}};
}

// Two components of 16 x 16 16-bit samples: rows of 64 bytes.
std::string writeFile(unsigned frames)
{
    const std::string path = (tempDir() / ("nested-" + std::to_string(frames) + ".qv5")).string();
    Zov::Qv5FileDevice file(path);
    if (!file.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update),
                   Zov::IoImageFileDevice::OpenOptions(3), nullptr)
        || !file.setRawMetadata(rawMetadata(frames)))
        throw std::runtime_error("cannot create " + path);
    Zov::ByteBuffer pixels(kSide * kSide * 2 * 2, 7);
    Zov::ByteBuffer times(std::size_t(frames) * sizeof(double));
    for (unsigned seq = 0; seq < frames; ++seq) {
        if (!file.setImageData(pixels, seq))
            throw std::runtime_error("cannot store a frame of " + path);
        const double ms = 100.0 * seq;
        std::memcpy(times.data() + seq * sizeof(double), &ms, sizeof ms);
    }
    file.setChunkedData("CustomData|AcqTimesCache!", times);
    file.close();
    return path;
}

const std::string& fileOf(unsigned frames)
{
    static std::map<unsigned, std::string> files;
    auto it = files.find(frames);
    if (it == files.end())
        it = files.emplace(frames, writeFile(frames)).first;
    return it->second;
}

// Fails the run when a document is missing: it would make the time meaningless.
bool take(char* text)
{
    const bool ok = text != nullptr;
    benchmark::DoNotOptimize(text);
    Zov_FileFreeString(text);
    return ok;
}

void openAndFetchAll(benchmark::State& state, unsigned frames)
{
    const std::string& path = fileOf(frames);
    for (auto _ : state) {
        Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
        if (!h || Zov_FileGetSeqCount(h) != frames) {
            state.SkipWithError("cannot open, or a wrong frame count");
            break;
        }
        bool ok = take(Zov_FileGetAttributes(h)) && take(Zov_FileGetMetadata(h)) && take(Zov_FileGetTextinfo(h))
            && take(Zov_FileGetExperiment(h));
        for (unsigned seq = 0; ok && seq < frames; ++seq)
            ok = take(Zov_FileGetFrameMetadata(h, seq));
        Zov_FileClose(h);
        if (!ok) {
            state.SkipWithError("a document is missing");
            break;
        }
    }
    state.counters["frames"] = frames;
    state.counters["threads"] = double(std::thread::hardware_concurrency());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (unsigned frames : {1000u, 10000u})
        registerCase(("qv5_metadata_nested/frames:" + std::to_string(frames)), [frames](benchmark::State& s) { openAndFetchAll(s, frames); });
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
