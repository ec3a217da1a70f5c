#pragma once

// Qv5 sources for the split and merge tests, written through the Qv5 file
// device: a Z-stack and a time loop (Z outermost unless zInner), every
// sample a known function of its position and frame, per-frame custom data
// and other chunks.

#include "io/ByteBuffer.h"
#include "io/IoDevice.h"
#include "io/IoImageDataDevice.h"
#include "io/IoImageFileDevice.h"
#include "io/TempDir.h"
#include "metadata/JsonBridge.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5FileDevice.h"
#include "qv5/Qv5RawFixtures.h"
#include "tiling/MergeImage.h"
#include "tiling/SplitImage.h"
#include "tiling/TileGeometry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace TilingTest {

using json = nlohmann::json;

constexpr auto kBothOptions = Zov::IoImageFileDevice::OpenOptions(3);
constexpr auto kWriteUpdate = Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update);

struct Source
{
    long width = 10;
    long height = 8;
    long components = 1;
    long bits = 8;          // 8 or 16 stored and significant, or 32 (float samples)
    long significant = 0;   // significant bits when fewer than bits (0: bits)
    long zCount = 4;        // planes of the Z-stack loop
    long timeCount = 2;     // frames per plane (time loop); 0: no time loop
    bool zInner = false;    // the time loop outside the Z-stack instead of inside
    bool compressed = false;
    bool unsignedBitKeys = false; // depth under "_u32" keys instead of "_i32"

    long frames() const { return zCount * (timeCount > 0 ? timeCount : 1); }
    long bytesPerSample() const { return bits <= 8 ? 1 : bits <= 16 ? 2 : 4; }
    long line() const { return (width * components * bytesPerSample() + 3) / 4 * 4; }
};

// The sample of component c of pixel (x, y) in frame seq.
inline uint32_t sampleValue(long x, long y, long c, long seq, long bits)
{
    const uint32_t v = uint32_t(x * 7 + y * 13 + c * 5 + seq * 29 + 1);
    return bits <= 8 ? (v & 0xFF) : (v * 211u & 0xFFFF);
}

// The sample as a number: sampleValue for 8 and 16 bits, a float with a
// fraction for 32 bits.
inline double sampleNumber(long x, long y, long c, long seq, long bits)
{
    if (bits <= 16)
        return double(sampleValue(x, y, c, seq, bits));
    return double(float(sampleValue(x, y, c, seq, 16)) * 0.25f);
}

inline std::string levelName(size_t i)
{
    return Zov::JsonMetadata::makeJsonItemName(Zov::JsonMetadata::makeJsonArrayNameFromIndex(int(i)), "dic");
}

inline json experimentLevel(unsigned type, const json& parameters, const std::vector<json>& next = {})
{
    json level = {{"eType_u32", type}, {"uLoopPars_dic", parameters}};
    if (!next.empty()) {
        json levels = json::object();
        for (size_t i = 0; i < next.size(); ++i)
            levels[levelName(i)] = next[i];
        level["ppNextLevelEx_dic"] = levels;
        level["uiNextLevelCount_u32"] = unsigned(next.size());
    }
    return level;
}

inline json zStackParameters(long count, double low, double high, double step, int type)
{
    return {{"uiCount_u32", count}, {"dZLow_dbl", low},      {"dZHigh_dbl", high},     {"dZStep_dbl", step},
            {"dZHome_dbl", low},    {"bZInverted_bol", false}, {"iType_i32", type}, {"bAbsolute_bol", false}};
}

inline json sourceRaw(const Source& s)
{
    json a = {{"uiWidth_u32", s.width},
              {"uiWidthBytes_u32", s.line()},
              {"uiHeight_u32", s.height},
              {"uiComp_u32", s.components},
              {"uiSequenceCount_u32", s.frames()},
              {"ePixelType_i32", s.bits == 32 ? 2 : 1},
              {"eCompression_i32", s.compressed ? 0 : 2},
              {"dCompressionParam_dbl", 0.0}};
    const long significant = s.significant > 0 ? s.significant : s.bits;
    if (s.unsignedBitKeys) {
        a["uiBpcInMemory_u32"] = s.bits;
        a["uiBpcSignificant_u32"] = significant;
    } else {
        a["uiBpcInMemory_i32"] = s.bits;
        a["uiBpcSignificant_i32"] = significant;
    }
    const json time = {{"uiCount_u32", s.timeCount}, {"dPeriod_dbl", 100.0}};
    const double step = 1.5;
    const json zParameters = zStackParameters(s.zCount, 10.0, 10.0 + step * double(s.zCount - 1), step, 0);
    if (s.zInner && s.timeCount > 0)
        return {{"Attributes_dic", a}, {"Experiment_dic", experimentLevel(1, time, {experimentLevel(4, zParameters)})}};
    std::vector<json> inner;
    if (s.timeCount > 0)
        inner.push_back(experimentLevel(1, time));
    return {{"Attributes_dic", a}, {"Experiment_dic", experimentLevel(4, zParameters, inner)}};
}

// The expected frame of sequence index seq of a file `width` wide and `height`
// high whose pixel (0, 0) is the source's pixel (x0, y0): rows of the frame's
// line size, samples as stored.
inline Zov::ByteBuffer expectedFrame(const Source& s, long seq, long x0 = 0, long y0 = 0, long width = -1,
                                     long height = -1)
{
    if (width < 0)
        width = s.width;
    if (height < 0)
        height = s.height;
    const long b = s.bytesPerSample();
    const long line = (width * s.components * b + 3) / 4 * 4;
    Zov::ByteBuffer frame(size_t(line * height), 0);
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x)
            for (long c = 0; c < s.components; ++c) {
                const uint32_t v = sampleValue(x0 + x, y0 + y, c, seq, s.bits);
                char* p = frame.data() + y * line + (x * s.components + c) * b;
                if (b == 1)
                    *p = char(v);
                else if (b == 2) {
                    const uint16_t v16 = uint16_t(v);
                    std::memcpy(p, &v16, 2);
                } else {
                    const float f = float(sampleNumber(x0 + x, y0 + y, c, seq, s.bits));
                    std::memcpy(p, &f, 4);
                }
            }
    return frame;
}

// Eight bytes per frame: the frame's sequence index times 0x0101010101010101 plus a key tag.
inline Zov::ByteBuffer customEntries(long frames, uint8_t tag)
{
    Zov::ByteBuffer b(size_t(frames * 8));
    for (long f = 0; f < frames; ++f)
        for (int i = 0; i < 8; ++i)
            b[size_t(f * 8 + i)] = char(uint8_t(f * 16 + tag + i));
    return b;
}

inline Zov::ByteBuffer bytes(const std::string& text)
{
    return Zov::ByteBuffer(text.begin(), text.end());
}

// Writes the source file at path.
inline void writeSource(const std::string& path, const Source& s)
{
    auto device = std::make_unique<Zov::Qv5FileDevice>(path);
    ASSERT_TRUE(device->open(kWriteUpdate, kBothOptions, nullptr));
    ASSERT_TRUE(device->setRawMetadata(sourceRaw(s)));
    for (long seq = 0; seq < s.frames(); ++seq)
        ASSERT_TRUE(device->setImageData(expectedFrame(s, seq), unsigned(seq)));
    device->setChunkedData("CustomData|X!", customEntries(s.frames(), 1));
    device->setChunkedData("CustomData|Foo!", bytes("verbatim"));
    device->setChunkedData("CustomData|Z2!", customEntries(s.frames(), 5));
    device->setChunkedData("CustomDataVar|Note!", bytes("<variant/>"));
    device->close();
}

inline std::unique_ptr<Zov::Qv5FileDevice> openForReading(const std::string& path)
{
    auto device = std::make_unique<Zov::Qv5FileDevice>(path);
    EXPECT_TRUE(device->open(Zov::IoDevice::Read, kBothOptions, nullptr)) << path;
    return device;
}

// A source, a tile prefix and a merged file in a temporary folder, with
// split and merge capturing what they print.
struct Workspace
{
    using V3 = Zov::Vector3d<long>;
    ZovTest::TempDir dir;
    std::string source = dir.file("src.qv5");
    std::string prefix = dir.file("tiles/t_");
    std::string merged = dir.file("merged.qv5");

    std::string tile(long x, long y, long z) const
    {
        return Zov::partialFileName(prefix, V3{x, y, z}, false);
    }

    bool split(const V3& tiles, const V3& overlap, const V3& padding, bool toFloat = false)
    {
        return captured([&] { return Zov::splitImage(source.c_str(), prefix.c_str(), tiles, overlap, padding, toFloat); });
    }
    bool merge(const V3& tiles, const V3& overlap, const V3& padding, bool toFloat = false)
    {
        return captured([&] { return Zov::mergeImage(merged.c_str(), prefix.c_str(), tiles, overlap, padding, toFloat); });
    }
    // Runs an operation with its standard output kept in `output`, also when
    // it raises.
    template <typename F>
    bool captured(F&& operation)
    {
        testing::internal::CaptureStdout();
        bool result = false;
        try {
            result = operation();
        } catch (...) {
            output = testing::internal::GetCapturedStdout();
            throw;
        }
        output = testing::internal::GetCapturedStdout();
        return result;
    }
    std::string output; // standard output of the last operation
};

// A whole frame as the frame device packs it, and what an exception says.
using Qv5Test::errorOf;
using Qv5Test::readFrame;

} // namespace TilingTest
