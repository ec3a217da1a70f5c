#pragma once

// Raw metadata documents and files written through the Qv5 file device, for
// the metadata and frame-writing tests. Traps they avoid: a missing or 0
// "eCompression_i32" means lossless frames and then needs
// "dCompressionParam_dbl"; 2 gives uncompressed frames; imageData builds the
// metadata document first, which without "Metadata_dic" needs
// "uiComp_u32" >= 1.

#include "io/ByteBuffer.h"
#include "io/IoDevice.h"
#include "io/IoImageFileDevice.h"
#include "legacy/CLxLiteVariantR.h"
#include "metadata/JsonBridge.h"
#include "qv5/Qv5FileDevice.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Qv5Test {

using json = nlohmann::json;

constexpr auto kBothOptions = Zov::IoImageFileDevice::OpenOptions(3);
constexpr auto kWriteUpdate = Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update);
constexpr auto kReadUpdate = Zov::IoDevice::OpenMode(Zov::IoDevice::Read | Zov::IoDevice::Update);

enum class Frames { Compressed, Uncompressed };

struct FrameShape
{
    unsigned width = 4;
    unsigned height = 3;
    unsigned components = 1;
    unsigned bitsStored = 8;
    unsigned bitsUsed = 8;
    unsigned sequences = 1;
    Frames frames = Frames::Uncompressed;
};

inline json rawAttributes(const FrameShape& s)
{
    const unsigned bytes = s.bitsStored <= 8 ? 1 : s.bitsStored <= 16 ? 2 : s.bitsStored <= 32 ? 4 : 8;
    json a = {{"uiWidth_u32", s.width},
              {"uiWidthBytes_u32", (s.width * bytes * s.components + 3) / 4 * 4},
              {"uiHeight_u32", s.height},
              {"uiComp_u32", s.components},
              {"uiBpcInMemory_u32", s.bitsStored},
              {"uiBpcSignificant_u32", s.bitsUsed},
              {"uiSequenceCount_u32", s.sequences},
              {"ePixelType_i32", 1},
              {"eCompression_i32", s.frames == Frames::Compressed ? 0 : 2},
              {"dCompressionParam_dbl", 0.0}};
    return a;
}

// An experiment level of the given type with its loop parameters and next levels.
inline json experimentLevel(unsigned type, const json& parameters, const std::vector<json>& next = {})
{
    json level = {{"eType_u32", type}, {"uLoopPars_dic", parameters}};
    if (!next.empty()) {
        json levels = json::object();
        for (size_t i = 0; i < next.size(); ++i)
            levels[Zov::JsonMetadata::makeJsonItemName(Zov::JsonMetadata::makeJsonArrayNameFromIndex(int(i)), "dic")] =
                next[i];
        level["ppNextLevelEx_dic"] = levels;
        level["uiNextLevelCount_u32"] = unsigned(next.size());
    }
    return level;
}

// A TimeLoop of count frames, 100 ms apart.
inline json timeLoop(unsigned count)
{
    return experimentLevel(1, {{"uiCount_u32", count}, {"dPeriod_dbl", 100.0}});
}

// The raw metadata of frames of the shape: its attributes, and a time loop
// that makes its frames when there are several (a reader lists the frames
// the loops make, and setRawMetadata refuses a count they do not reach).
inline json rawOf(const FrameShape& s)
{
    json raw = {{"Attributes_dic", rawAttributes(s)}};
    if (s.sequences > 1)
        raw["Experiment_dic"] = timeLoop(s.sequences);
    return raw;
}

// An XYPosLoop of the given stage points (x, y) over a ZStackLoop of zCount planes.
inline json xyOverZ(const std::vector<std::pair<double, double>>& points, unsigned zCount)
{
    json pointLevel = json::object();
    for (size_t i = 0; i < points.size(); ++i)
        pointLevel[Zov::JsonMetadata::makeJsonItemName(Zov::JsonMetadata::makeJsonArrayNameFromIndex(int(i)), "dic")] =
            {{"dPosX_dbl", points[i].first}, {"dPosY_dbl", points[i].second}, {"dPosZ_dbl", 0.0}};
    const json xy = {{"uiCount_u32", unsigned(points.size())}, {"Points_dic", pointLevel}};
    const json z = {{"uiCount_u32", zCount},
                    {"dZLow_dbl", 0.0},
                    {"dZHigh_dbl", double(zCount - 1)},
                    {"dZStep_dbl", 1.0},
                    {"dZHome_dbl", 0.0},
                    {"bZInverted_bol", false},
                    {"iType_i32", 0},
                    {"bAbsolute_bol", false}};
    return experimentLevel(2, xy, {experimentLevel(4, z)});
}

// Picture metadata of one plane per name, each of the given component count.
inline json pictureMetadata(const std::vector<std::string>& channelNames, unsigned componentsPerChannel = 1)
{
    json planes = json::object();
    for (size_t i = 0; i < channelNames.size(); ++i)
        planes["a" + std::to_string(i) + "_dic"] = {{"sDescription_str", channelNames[i]},
                                                    {"uiCompCount_u32", componentsPerChannel},
                                                    {"uiColor_u32", 0x00FF00u}};
    return {{"sPicturePlanes_dic", {{"uiCount_u32", unsigned(channelNames.size())}, {"sPlane_dic", planes}}}};
}

inline Zov::ByteBuffer bufferOf(const std::vector<uint8_t>& bytes)
{
    return Zov::ByteBuffer(bytes.begin(), bytes.end());
}

// The four records setRawMetadata encodes from raw, as their chunks hold
// them (attributes, experiment, picture metadata, text info; empty for a
// section raw lacks), made without its checks.
inline std::vector<Zov::ByteBuffer> encodedRecords(const json& raw)
{
    ZovLegacy::CLxLiteVariantR records[4];
    Zov::JsonMetadata::writeRawMetadataToLiteVariants(raw, records[0], records[1], records[2], records[3]);
    std::vector<Zov::ByteBuffer> bytes;
    for (ZovLegacy::CLxLiteVariantR& record : records) {
        const char* data = static_cast<const char*>(record.GetData(0));
        bytes.push_back(data ? Zov::ByteBuffer(data, data + record.GetSize()) : Zov::ByteBuffer());
    }
    return bytes;
}

// A new file at path with the raw metadata written through the device; the
// device stays open for writing and is returned.
inline std::unique_ptr<Zov::Qv5FileDevice> newFile(const std::string& path, const json& raw)
{
    auto device = std::make_unique<Zov::Qv5FileDevice>(path);
    EXPECT_TRUE(device->open(kWriteUpdate, kBothOptions, nullptr));
    EXPECT_TRUE(device->setRawMetadata(raw));
    return device;
}

inline std::unique_ptr<Zov::Qv5FileDevice> openForReading(const std::string& path)
{
    auto device = std::make_unique<Zov::Qv5FileDevice>(path);
    EXPECT_TRUE(device->open(Zov::IoDevice::Read, kBothOptions, nullptr));
    return device;
}

// The whole frame as the frame device packs it (rows aligned to 4 bytes).
inline Zov::ByteBuffer readFrame(Zov::Qv5FileDevice& device, unsigned sequenceIndex)
{
    auto frame = device.imageData(sequenceIndex);
    if (!frame->open(Zov::IoImageDataDevice::Read)) {
        ADD_FAILURE() << "frame " << sequenceIndex << " does not open";
        return {};
    }
    const long line = frame->packedLineSize(4);
    Zov::ByteBuffer plane(size_t(line * frame->height()), 0);
    frame->packedImage(plane.data(), line);
    frame->close();
    return plane;
}

// What an exception says, or "no error".
template <typename F>
std::string errorOf(F&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

} // namespace Qv5Test
