#pragma once

// Qv5 files of 16-bit frames with complete metadata (attributes,
// a time loop over the frames, picture metadata), written through the class
// interface as the system writes them: frames uncompressed or deflated at
// level 0. Level 6 frames, as other writers produce them, go through the
// frame device, since the class interface always writes level 0.

#include "BenchCommon.h"

#include "io/ByteBuffer.h"
#include "io/IoDevice.h"
#include "io/IoImageDataDevice.h"
#include "io/IoImageFileDevice.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5FileDevice.h"
#include "qv5/Qv5Format.h"
#include "qv5/Qv5ImageData.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ZovBench {

enum class Qv5Kind { Uncompressed, Level6, Level0 };

constexpr auto kQv5Options = Zov::IoImageFileDevice::OpenOptions(3); // load and store the chunk map

inline std::string qv5FrameName(int n)
{
    return Zov::Qv5Format::frameChunkName(unsigned(n));
}

// A time loop over the shape's frames.
inline nlohmann::json qv5TimeLoop(const Shape& shape)
{
    return {{"eType_u32", 1}, {"uLoopPars_dic", {{"uiCount_u32", shape.frames}, {"dPeriod_dbl", 100.0}}}};
}

// The raw metadata of the shape's frames of one 16-bit channel in `loop`
// (a time loop unless another is given).
inline nlohmann::json qv5RawMetadata(bool compressed, const Shape& shape, const nlohmann::json& loop = nullptr)
{
    using json = nlohmann::json;
    const json attributes = {{"uiWidth_u32", shape.width},
                             {"uiWidthBytes_u32", shape.line()},
                             {"uiHeight_u32", shape.height},
                             {"uiComp_u32", 1},
                             {"uiBpcInMemory_u32", 16},
                             {"uiBpcSignificant_u32", 16},
                             {"uiSequenceCount_u32", shape.frames},
                             {"ePixelType_i32", 1},
                             {"eCompression_i32", compressed ? 0 : 2},
                             {"dCompressionParam_dbl", 0.0}};
    const json metadata = {
        {"sPicturePlanes_dic",
         {{"uiCount_u32", 1},
          {"sPlane_dic",
           {{"i0000000000_dic", {{"sDescription_str", "DAPI"}, {"uiCompCount_u32", 1}, {"uiColor_u32", 0xFF0000}}}}}}}};
    return {{"Attributes_dic", attributes},
            {"Experiment_dic", loop.is_null() ? qv5TimeLoop(shape) : loop},
            {"Metadata_dic", metadata}};
}

// The distinct frames of a shape as the class interface takes them.
inline std::vector<Zov::ByteBuffer> makeQv5FramePixels(const Shape& shape)
{
    std::vector<Zov::ByteBuffer> f;
    for (int n = 0; n < std::min(shape.frames, kDistinctFrames); ++n) {
        const auto pixels = makeFrame(n, shape.width, shape.height);
        Zov::ByteBuffer b(shape.planeBytes());
        std::memcpy(b.data(), pixels.data(), shape.planeBytes());
        f.push_back(std::move(b));
    }
    return f;
}

// Stores frame n of `file` (written to path): through setImageData, or,
// with level6, deflated at level 6 through the frame device, as other
// writers store frames.
inline void storeQv5Frame(Zov::Qv5FileDevice& file, const std::string& path, int n, const Zov::ByteBuffer& frame,
                          long width, long height, long line, bool level6)
{
    if (level6) {
        using Frame = Zov::Qv5FileDevice::ImageData;
        using Zov::IoImageDataDevice;
        Frame device(file.chunkedDevice(), qv5FrameName(n), width, height, 16, 16, 1, IoImageDataDevice::Default,
                     IoImageDataDevice::Unsigned, Frame::Lossless, 6);
        device.open(IoImageDataDevice::Write);
        device.writeCurrentPlane(frame.data(), line);
        if (!device.close())
            throw std::runtime_error("cannot store a frame of " + path);
    } else if (!file.setImageData(frame, unsigned(n))) {
        throw std::runtime_error("cannot store a frame of " + path);
    }
}

// Writes the file: qv5RawMetadata's metadata over `loop` (a time loop
// unless given), then every frame, cycling through `pixels`. Uncompressed and level 0 go through
// setImageData, exactly the class-interface write the write benchmarks
// measure.
inline void writeQv5(const std::string& path, Qv5Kind kind, const Shape& shape,
                     const std::vector<Zov::ByteBuffer>& pixels, const nlohmann::json& loop = nullptr)
{
    Zov::Qv5FileDevice file(path);
    if (!file.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update), kQv5Options, nullptr))
        throw std::runtime_error("cannot create " + path);
    if (!file.setRawMetadata(qv5RawMetadata(kind != Qv5Kind::Uncompressed, shape, loop)))
        throw std::runtime_error("cannot store the metadata of " + path);
    for (int n = 0; n < shape.frames; ++n) {
        storeQv5Frame(file, path, n, pixels[std::size_t(n) % pixels.size()], shape.width, shape.height, shape.line(),
                      kind == Qv5Kind::Level6);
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

inline Qv5FrameExtents qv5FrameExtents(const std::string& path, int frames)
{
    Zov::Qv5FileDevice file(path);
    if (!file.open(Zov::IoDevice::Read, kQv5Options, nullptr))
        throw std::runtime_error("cannot reopen " + path);
    Qv5FrameExtents e;
    for (int n = 0; n < frames; ++n) {
        const auto extent =
            Zov::Qv5FileDevice::ChunkedDevice::Impl::of(file.chunkedDevice()).chunkDataExtent(qv5FrameName(n));
        e.offsets.push_back(extent.dataOffset + long(Zov::Qv5Format::kFramePrefixSize));
        e.lengths.push_back(long(extent.dataLength) - long(Zov::Qv5Format::kFramePrefixSize));
    }
    return e;
}

} // namespace ZovBench
