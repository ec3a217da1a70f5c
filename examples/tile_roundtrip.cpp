// Cuts a Qv5 file into overlapping tiles, processes every tile on its own as
// a program that cannot hold the whole file would, adds the processed tiles
// back into one file and checks it against the source processed as a whole.
// docs/tiling.md walks through it.
//
//   zov_tile_roundtrip SOURCE.qv5 FOLDER
//
// The tiles go to FOLDER/tiles/ (tile_x0_y0_z0.qv5, ...), the merged file to
// FOLDER/merged.qv5. The source needs a Z-stack loop (scripts/demo passes the
// time-lapse that zov_write_timelapse writes: 128 x 96 pixels, 4 planes).
// The processing is a linear scale of every sample (camera counts to 0..1);
// the tiles are floats, so the merged file matches to float rounding.
// Exits 1 when anything fails or a sample differs.

#include "io/ByteBuffer.h"
#include "io/IoDevice.h"
#include "io/IoImageDataDevice.h"
#include "io/IoImageFileDevice.h"
#include "qv5/Qv5FileDevice.h"
#include "tiling/MergeImage.h"
#include "tiling/SplitImage.h"
#include "tiling/Vector3d.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// [grid]
// x: along the frame width, y: along its height (pixels); z: along the
// Z-stack (planes). 2 x 2 tiles in every frame, 2 layers of planes; 16
// pixels and 2 planes shared between neighbours, 8 pixels and 1 plane of
// padding around each tile.
const Zov::Vector3d<long> kTiles{2, 2, 2};
const Zov::Vector3d<long> kOverlap{16, 16, 2};
const Zov::Vector3d<long> kPadding{8, 8, 1};
// [grid end]
constexpr float kScale = 1.0f / 4095.0f; // 12-bit camera counts to 0..1

const auto kOpenOptions =
    Zov::IoImageFileDevice::OpenOptions(Zov::IoImageFileDevice::LoadChunkMap | Zov::IoImageFileDevice::StoreChunkMap);

// [tile-name]
// The name split gives tile (j, k, i): the prefix, then x<j>_y<k>_z<i>.qv5.
std::string tileName(const std::string& prefix, long j, long k, long i)
{
    return prefix + "x" + std::to_string(j) + "_y" + std::to_string(k) + "_z" + std::to_string(i) + ".qv5";
}
// [tile-name end]

// Every sample of a frame of 32-bit floats, rows packed (a float row is
// always a multiple of 4 bytes, so no row has padding).
void scaleSamples(Zov::ByteBuffer& pixels)
{
    for (size_t at = 0; at + sizeof(float) <= pixels.size(); at += sizeof(float)) {
        float sample;
        std::memcpy(&sample, pixels.data() + at, sizeof sample);
        sample *= kScale;
        std::memcpy(pixels.data() + at, &sample, sizeof sample);
    }
}

// Frame seq of an open file as 32-bit floats, components interleaved.
std::vector<float> floatFrame(Zov::Qv5FileDevice& file, unsigned seq)
{
    const std::unique_ptr<Zov::IoImageDataDevice> image = file.imageData(seq);
    if (!image || !image->open(Zov::IoImageDataDevice::Read))
        throw std::runtime_error("frame " + std::to_string(seq) + " does not open");
    std::vector<float> samples(size_t(image->width() * image->channels() * image->height()));
    image->packedImageToFloat(samples.data(), long(sizeof(float)) * image->width() * image->channels());
    return samples;
}

void openFile(Zov::Qv5FileDevice& file, Zov::IoDevice::OpenMode mode, const std::string& path)
{
    int code = 0;
    if (!file.open(mode, kOpenOptions, &code))
        throw std::runtime_error("cannot open " + path + " (code " + std::to_string(code) + ")");
}

void split(const std::string& source, const std::string& prefix)
{
    // [split]
    // Raises std::invalid_argument for a grid the file cannot be cut by,
    // and an error naming the file for anything else; false only when the
    // source is not a Qv5 file name or does not open.
    if (!Zov::splitImage(source.c_str(), prefix.c_str(), kTiles, kOverlap, kPadding, /*toFloat=*/true))
        throw std::runtime_error("cannot open " + source);
    // [split end]
}

void processTiles(const std::string& prefix)
{
    // [process-tiles]
    for (long i = 0; i < kTiles.z; ++i)
        for (long j = 0; j < kTiles.x; ++j)
            for (long k = 0; k < kTiles.y; ++k) {
                const std::string name = tileName(prefix, j, k, i);
                Zov::Qv5FileDevice tile{name};
                openFile(tile, Zov::IoDevice::OpenMode(Zov::IoDevice::Read | Zov::IoDevice::Update), name);
                for (unsigned seq = 0; seq < tile.sequenceCount(); ++seq) {
                    Zov::ByteBuffer pixels;
                    {
                        const std::unique_ptr<Zov::IoImageDataDevice> image = tile.imageData(seq);
                        image->open(Zov::IoImageDataDevice::Read);
                        const long line = image->packedLineSize(4); // the rows setImageData takes
                        pixels.resize(size_t(line) * size_t(image->height()));
                        image->packedImage(pixels.data(), line);
                    }
                    // The same size in, the same size out: merge refuses a
                    // tile that is not the size split cut.
                    scaleSamples(pixels);
                    tile.setImageData(pixels, seq);
                }
                tile.close(); // writes the chunk map; raises on failure
            }
    // [process-tiles end]
}

void merge(const std::string& prefix, const std::string& merged)
{
    // [merge]
    // The same tiles, overlap, padding and toFloat as the split.
    if (!Zov::mergeImage(merged.c_str(), prefix.c_str(), kTiles, kOverlap, kPadding, /*toFloat=*/true))
        throw std::runtime_error("cannot create " + merged);
    // [merge end]
}

// The merged file against the source scaled as a whole: the same frames,
// size and loops, every sample within float rounding.
void compare(const std::string& source, const std::string& merged)
{
    Zov::Qv5FileDevice original{source}, result{merged};
    openFile(original, Zov::IoDevice::Read, source);
    openFile(result, Zov::IoDevice::Read, merged);
    if (result.allLoopIndexes() != original.allLoopIndexes())
        throw std::runtime_error("the merged file has other frames than the source");
    long differing = 0;
    double largest = 0.0;
    for (unsigned seq = 0; seq < original.sequenceCount(); ++seq) {
        const std::vector<float> expected = floatFrame(original, seq);
        const std::vector<float> got = floatFrame(result, seq);
        if (got.size() != expected.size())
            throw std::runtime_error("frame " + std::to_string(seq) + " has another size than the source's");
        for (size_t n = 0; n < got.size(); ++n) {
            const float want = expected[n] * kScale;
            const double error = std::fabs(double(got[n]) - double(want));
            largest = std::max(largest, error);
            if (error > 1e-5 * std::max(1.0, std::fabs(double(want))))
                ++differing;
        }
    }
    std::printf("compared %u frames: largest difference %.3g, %ld samples off\n", original.sequenceCount(),
                largest, differing);
    if (differing != 0)
        throw std::runtime_error("the merged file differs from the processed source");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE.qv5 FOLDER\n", argv[0]);
        return 2;
    }
    const std::string source = argv[1], folder = argv[2];
    const std::string prefix = folder + "/tiles/tile_"; // split makes the tiles folder
    const std::string merged = folder + "/merged.qv5";
    try {
        split(source, prefix);
        processTiles(prefix);
        merge(prefix, merged);
        compare(source, merged);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
