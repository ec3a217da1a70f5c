// Split of a Qv5 file into tile files.

#include "tiling/SplitImage.h"

#include "io/ByteBuffer.h"
#include "io/CheckedArithmetic.h"
#include "io/IoImageDataDevice.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5FileDevice.h"
#include "tiling/MetadataCarryOver.h"
#include "tiling/OverlapWeighting.h"
#include "tiling/TileGeometry.h"
#include "tiling/TilingProgress_p.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zov {

namespace {

using json = nlohmann::json;

constexpr auto kBothOptions = IoImageFileDevice::OpenOptions(3);
constexpr auto kCreate = IoDevice::OpenMode(IoDevice::Write | IoDevice::Update);
constexpr long kEntrySize = 8;

// The range of the first and the last tile of an axis; the extent of a
// tile is concave in its index (its start is clipped at 0, its end at the
// size), so every tile in between covers at least the smaller of the two.
long smallestExtent(long size, long tiles, long share, long overlap, long padding)
{
    long smallest = 0;
    for (const long index : {0L, tiles - 1}) {
        Vector3d<long> start, end, extent;
        dstParameters(Vector3d<long>{size, 0, 0}, Vector3d<long>{overlap, 0, 0}, Vector3d<long>{padding, 0, 0},
                      Vector3d<long>{share, 0, 0}, Vector3d<long>{index, 0, 0}, start, end, extent);
        smallest = index == 0 ? extent.x : std::min(smallest, extent.x);
    }
    return smallest;
}

// Refuses a grid whose tiles would be empty or whose overlap ramps would
// reach outside a tile, before any tile file is named: the weighting
// addresses the first and last `overlap` rows, columns or planes of every
// tile that has a neighbour.
void checkGeometry(const Vector3d<long>& size, const Vector3d<long>& tiles, const Vector3d<long>& share,
                   const Vector3d<long>& overlap, const Vector3d<long>& padding)
{
    const char* const names[] = {"x", "y", "z"};
    const long Vector3d<long>::*axes[] = {&Vector3d<long>::x, &Vector3d<long>::y, &Vector3d<long>::z};
    for (int a = 0; a < 3; ++a) {
        const long s = size.*axes[a], n = tiles.*axes[a], t = share.*axes[a];
        const long o = overlap.*axes[a], p = padding.*axes[a];
        const long smallest = smallestExtent(s, n, t, o, p);
        if (smallest < 1)
            throw std::invalid_argument(std::string("splitImage: more tiles than the image holds along ") +
                                        names[a]);
        if (n > 1 && o != 0 && (o < 2 || o > smallest))
            throw std::invalid_argument(std::string("splitImage: overlap along ") + names[a] +
                                        " must be 0 or from 2 to the smallest tile extent " +
                                        detail::decimal(smallest));
    }
}

struct Split
{
    std::unique_ptr<Qv5FileDevice> source;
    std::string prefix;
    Vector3d<long> tiles, overlap, padding;
    bool toFloat = false;
    long count = 0;                      // tiles.x * tiles.y * tiles.z
    Vector3d<long> size;                 // the source along the three axes
    Vector3d<long> share;                // tile size per axis
    int zPosition = -1;                  // the Z-stack loop's place in a loop-index tuple
    std::vector<std::string> customKeys; // keys of the per-frame custom chunks
    std::vector<std::string> others;     // chunks copied verbatim
    std::vector<ByteBuffer> customData;  // the source's custom chunks, one per key

    void writeTile(long j, long k, long i, const std::vector<std::vector<unsigned>>& frames, const json& layerRaw);
    void writeFrame(Qv5FileDevice& tile, unsigned frameIndex, unsigned sequence, long plane, long j, long k, long i,
                    const Vector3d<long>& start, const Vector3d<long>& extent);
};

void Split::writeTile(long j, long k, long i, const std::vector<std::vector<unsigned>>& frames, const json& layerRaw)
{
    const std::string name = partialFileName(prefix, Vector3d<long>{j, k, i}, true);
    const long number = (i * tiles.x + j) * tiles.y + k + 1;
    detail::printLine("Creating file (" + detail::tileCounter(number, count) + "/" + detail::decimal(count) + ") " +
                      name);
    if (!Qv5FileDevice::isAcceptableFilename(name))
        return;
    auto tile = std::make_unique<Qv5FileDevice>(name);
    if (!tile->open(kCreate, kBothOptions, nullptr))
        return;

    Vector3d<long> start, end, extent;
    dstParameters(size, overlap, padding, share, Vector3d<long>{j, k, i}, start, end, extent);
    const long frameCount = long(frames.size());
    json raw = layerRaw;
    changeRawMetadataAttributes(raw, frameCount, extent.x, extent.y, toFloat);
    tile->setRawMetadata(raw);

    std::vector<ByteBuffer> tileCustom = allocCustomMetadata(customKeys, frameCount, kEntrySize);
    for (unsigned n = 0; n < unsigned(frameCount); ++n) {
        unsigned sequence = 0;
        if (!source->sequenceIndex(frames[n], &sequence))
            continue;
        writeFrame(*tile, n, sequence, long(frames[n][size_t(zPosition)]), j, k, i, start, extent);
        synchronizeCustomMetadata(customData, long(sequence), tileCustom, long(n), kEntrySize);
    }
    storeCustomMetadata(tile, customKeys, tileCustom);
    storeUninterprettedChunks(source, tile, others);
    tile->close();
}

void Split::writeFrame(Qv5FileDevice& tile, unsigned frameIndex, unsigned sequence, long plane, long j, long k,
                       long i, const Vector3d<long>& start, const Vector3d<long>& extent)
{
    std::unique_ptr<IoImageDataDevice> frame = source->imageData(sequence);
    // A frame the file lacks gets no pixels in the tile either.
    if (!frame || !frame->open(IoImageDataDevice::Read))
        return;
    const long bits = toFloat ? 32 : frame->bitsPerComponentStored();
    const long components = frame->componentsPerPixel() * frame->planes();
    long rowBytes = 0, bytes = 0;
    if (mulOverflows(extent.x, IoImageDataDevice::bytesPerComponent(bits), &rowBytes) ||
        mulOverflows(rowBytes, components, &rowBytes))
        throw std::runtime_error("splitImage: tile row size overflows");
    const long line = align(rowBytes, frame->lineAlignment());
    if (line < rowBytes || mulOverflows(line, extent.y, &bytes))
        throw std::runtime_error("splitImage: tile frame size overflows");

    ByteBuffer buffer(static_cast<size_t>(bytes));
    // The rectangle read fills each row's samples; the alignment bytes after
    // them would otherwise reach the file uninitialised.
    if (line > rowBytes)
        for (long r = 0; r < extent.y; ++r)
            std::memset(buffer.data() + r * line + rowBytes, 0, size_t(line - rowBytes));
    const Rectangle rect{start.x, start.y, extent.x, extent.y};
    if (toFloat)
        frame->packedImageRectToFloat(reinterpret_cast<float*>(buffer.data()), line, rect);
    else
        frame->packedImageRect(buffer.data(), line, rect);
    frame->close();
    frame.reset();

    if (overlap.z != 0)
        detail::weightFrameZ(buffer.data(), bits, line, extent.y, overlap.z, tiles.z, i, extent.z, plane - start.z);
    if (overlap.y != 0)
        blendingY(buffer.data(), bits, line, extent.x, extent.y, components, overlap.y, k > 0, k < tiles.y - 1);
    if (overlap.x != 0)
        blendingX(buffer.data(), bits, line, extent.x, extent.y, components, overlap.x, j > 0, j < tiles.x - 1);
    tile.setImageData(buffer, frameIndex);
}

} // namespace

bool splitImage(const char* source, const char* destinationPrefix, const Vector3d<long>& tiles,
                const Vector3d<long>& overlap, const Vector3d<long>& padding, bool toFloat)
{
    if (!source || !Qv5FileDevice::isAcceptableFilename(std::string(source)))
        return false;
    if (!destinationPrefix)
        throw std::invalid_argument("splitImage: no destination prefix");
    Split split;
    split.count = detail::tileCount("splitImage", tiles, overlap, padding);
    split.source = std::make_unique<Qv5FileDevice>(std::string(source));
    if (!split.source->open(IoDevice::Read, kBothOptions, nullptr))
        return false;
    split.prefix = destinationPrefix;
    split.tiles = tiles;
    split.overlap = overlap;
    split.padding = padding;
    split.toFloat = toFloat;
    detail::printTilingHeader("Splitting file ", source, " in ", split.count, tiles, overlap, padding, toFloat);

    split.size = fileSize(*split.source, &split.zPosition);
    split.share = split.size.interaction(tiles, tileSize);
    sortChunks(split.source->chunkedDevice().chunkNames(), standardChunkNames(), split.customKeys, split.others);
    split.customData = fillCustomMetadata(split.source, split.customKeys);
    if (split.count == 0) {
        split.source->close();
        return true;
    }
    const std::vector<std::vector<unsigned>> all = split.source->allLoopIndexes();
    if (split.zPosition < 0)
        throw std::out_of_range("splitImage: the file has no Z-stack loop");
    checkGeometry(split.size, tiles, split.share, overlap, padding);

    for (long i = 0; i < tiles.z; ++i) {
        Vector3d<long> start, end, extent;
        dstParameters(split.size, overlap, padding, split.share, Vector3d<long>{0, 0, i}, start, end, extent);
        const std::vector<std::vector<unsigned>> frames = selectLoopIndexes(all, split.zPosition, start.z, end.z);
        json layerRaw = split.source->rawMetadata();
        changeRawMetadataExperiment(layerRaw, "ZStackLoop", start.z, end.z);
        for (long j = 0; j < tiles.x; ++j)
            for (long k = 0; k < tiles.y; ++k)
                split.writeTile(j, k, i, frames, layerRaw);
    }
    split.source->close();
    return true;
}

} // namespace Zov
