#pragma once

// Qv5 files of 2048 x 2048 16-bit frames with complete metadata (attributes,
// a time loop over the frames, picture metadata), written through the class
// interface as the system writes them: frames uncompressed or deflated at
// level 0. Level 6 frames, as other writers produce them, go through the
// frame device, since the class interface always writes level 0.

#include "BenchCommon.h"

#include "io/ByteBuffer.h"
#include "io/IoDevice.h"
#include "io/IoImageDataDevice.h"
#include "io/IoImageFileDevice.h"
#include "metadata/JsonBridge.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5FileDevice.h"
#include "qv5/Qv5Format.h"
#include "qv5/Qv5ImageData.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ZovBench {

enum class Qv5Kind { Uncompressed, Level6, Level0 };

constexpr auto kQv5Options = Zov::IoImageFileDevice::OpenOptions(3); // load and store the chunk map

inline std::string qv5FrameName(int n)
{
    return Zov::JsonMetadata::chunkName(Zov::Qv5Format::kFrameChunkPrefix, unsigned(n));
}

// The raw metadata of kFrames frames of one 16-bit channel in a time loop.
inline nlohmann::json qv5RawMetadata(bool compressed)
{
    using json = nlohmann::json;
    const json attributes = {{"uiWidth_u32", kWidth},
                             {"uiWidthBytes_u32", kLine},
                             {"uiHeight_u32", kHeight},
                             {"uiComp_u32", 1},
                             {"uiBpcInMemory_u32", 16},
                             {"uiBpcSignificant_u32", 16},
                             {"uiSequenceCount_u32", kFrames},
                             {"ePixelType_i32", 1},
                             {"eCompression_i32", compressed ? 0 : 2},
                             {"dCompressionParam_dbl", 0.0}};
    const json timeLoop = {{"eType_u32", 1},
                           {"uLoopPars_dic", {{"uiCount_u32", kFrames}, {"dPeriod_dbl", 100.0}}}};
    const json metadata = {
        {"sPicturePlanes_dic",
         {{"uiCount_u32", 1},
          {"sPlane_dic",
           {{"i0000000000_dic", {{"sDescription_str", "DAPI"}, {"uiCompCount_u32", 1}, {"uiColor_u32", 0xFF0000}}}}}}}};
    return {{"Attributes_dic", attributes}, {"Experiment_dic", timeLoop}, {"Metadata_dic", metadata}};
}

// The frames' pixels as the class interface takes them, made once.
inline const std::vector<Zov::ByteBuffer>& qv5FramePixels()
{
    static const std::vector<Zov::ByteBuffer>* frames = [] {
        auto* f = new std::vector<Zov::ByteBuffer>;
        for (int n = 0; n < kFrames; ++n) {
            const auto pixels = makeFrame(n);
            Zov::ByteBuffer b(kPlaneBytes);
            std::memcpy(b.data(), pixels.data(), kPlaneBytes);
            f->push_back(std::move(b));
        }
        return f;
    }();
    return *frames;
}

// Writes the file: metadata, then every frame. Uncompressed and level 0 go
// through setImageData, exactly the class-interface write the write
// benchmark measures.
inline void writeQv5(const std::string& path, Qv5Kind kind)
{
    const auto& frames = qv5FramePixels();
    Zov::Qv5FileDevice file(path);
    if (!file.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update), kQv5Options, nullptr))
        throw std::runtime_error("cannot create " + path);
    if (!file.setRawMetadata(qv5RawMetadata(kind != Qv5Kind::Uncompressed)))
        throw std::runtime_error("cannot store the metadata of " + path);
    for (int n = 0; n < kFrames; ++n) {
        if (kind == Qv5Kind::Level6) {
            using Frame = Zov::Qv5FileDevice::ImageData;
            using Zov::IoImageDataDevice;
            Frame frame(file.chunkedDevice(), qv5FrameName(n), kWidth, kHeight, 16, 16, 1,
                        IoImageDataDevice::Default, IoImageDataDevice::Unsigned, Frame::Lossless, 6);
            frame.open(IoImageDataDevice::Write);
            frame.writeCurrentPlane(frames[std::size_t(n)].data(), kLine);
            if (!frame.close())
                throw std::runtime_error("cannot store a frame of " + path);
        } else if (!file.setImageData(frames[std::size_t(n)], unsigned(n))) {
            throw std::runtime_error("cannot store a frame of " + path);
        }
    }
    file.close();
}

// Where each frame's bytes lie in a written file: the data after the 8-byte
// frame prefix, as any reader would find them from the chunk map.
struct Qv5FrameExtents
{
    std::vector<long> offsets;
    std::vector<long> lengths;
};

inline Qv5FrameExtents qv5FrameExtents(const std::string& path)
{
    Zov::Qv5FileDevice file(path);
    if (!file.open(Zov::IoDevice::Read, kQv5Options, nullptr))
        throw std::runtime_error("cannot reopen " + path);
    Qv5FrameExtents e;
    for (int n = 0; n < kFrames; ++n) {
        long offset = 0, length = 0;
        file.chunkedDevice().chunkDataExtent(qv5FrameName(n), &offset, &length);
        e.offsets.push_back(offset + long(Zov::Qv5Format::kFramePrefixSize));
        e.lengths.push_back(length - long(Zov::Qv5Format::kFramePrefixSize));
    }
    return e;
}

} // namespace ZovBench
