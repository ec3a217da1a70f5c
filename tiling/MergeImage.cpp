// Merge of tile files into one Qv5 file.

#include "tiling/MergeImage.h"

#include "io/ByteBuffer.h"
#include "io/CheckedArithmetic.h"
#include "io/FrameGeometry.h"
#include "io/IoImageDataDevice.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5FileDevice.h"
#include "tiling/MetadataCarryOver.h"
#include "tiling/TileGeometry.h"
#include "tiling/TilingProgress_p.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

namespace Zov {

using json = nlohmann::json;

namespace {

constexpr auto kBothOptions = IoImageFileDevice::OpenOptions(3);
constexpr auto kCreate = IoDevice::OpenMode(IoDevice::Write | IoDevice::Update);
constexpr long kEntrySize = 8;

// The tile of that name opened for reading, or null when it does not open.
std::unique_ptr<Qv5FileDevice> openTile(const std::string& name)
{
    if (!Qv5FileDevice::isAcceptableFilename(name))
        return nullptr;
    auto tile = std::make_unique<Qv5FileDevice>(name);
    if (!tile->open(IoDevice::Read, kBothOptions, nullptr))
        return nullptr;
    return tile;
}

// The plane count of a tile's Z-stack loop, at its own position.
long zCountOf(Qv5FileDevice& tile)
{
    const json experiment = tile.experiment();
    return zStackCount(experiment, experimentLoopPosition(experiment, "ZStackLoop"));
}

// Frames per Z plane: the sequence count over the Z-stack count; 0 for a
// tile that claims no planes, which no division by zero may turn into a
// crash.
long framesPerPlane(long sequenceCount, long planes)
{
    return planes > 0 ? sequenceCount / planes : 0;
}

// One axis of the merged size: tiles index(k) for k from the last to the
// first. sizeOf gives a tile's size along the axis; counted(tile, size,
// contribution) is told what each tile that opened added.
long measureAxis(const std::string& prefix, long tiles, long overlap, long padding,
                 const std::function<Vector3d<long>(long)>& index, const std::function<long(Qv5FileDevice&)>& sizeOf,
                 const std::function<void(Qv5FileDevice&, long size, long contribution)>& counted)
{
    long merged = 0;
    for (long k = tiles - 1; k >= 0; --k) {
        std::unique_ptr<Qv5FileDevice> tile = openTile(partialFileName(prefix, index(k), false));
        if (!tile)
            continue;
        const long w = sizeOf(*tile);
        // What the tile holds beyond its share: leading padding (none for the
        // first tile), and after its share the overlap and trailing padding,
        // which the cut clipped to what lay behind it, that is to the size
        // of the tiles after it. Counting both ends' padding in full, as a
        // shortcut would, overstates a tile whose successors are thinner
        // than its overlap and padding.
        const long leading = k > 0 ? std::min(padding, w) : 0;
        const long trailing = std::min(merged, saturatingAdd<long>(overlap, padding));
        // A tile smaller than what it shares (not cut by this grid) adds
        // nothing rather than shrinking the sum.
        const long contribution = std::max(0L, w - leading - trailing);
        merged = saturatingAdd<long>(merged, contribution);
        if (counted)
            counted(*tile, w, contribution);
        tile->close();
    }
    return merged;
}

} // namespace

void determineMergedParametersZ(const std::string& prefix, long tiles, long overlap, long padding, long& size,
                                long& frames)
{
    frames = 0;
    size = measureAxis(
        prefix, tiles, overlap, padding, [](long k) { return Vector3d<long>{0, 0, k}; }, zCountOf,
        [&](Qv5FileDevice& tile, long planes, long contribution) {
            const long sequences = long(tile.sequenceCount());
            // With overlap or padding a tile's planes are not all its own:
            // only those of its contribution count, each with its frames.
            const long added = overlap != 0 || padding != 0
                                   ? saturatingMul<long>(framesPerPlane(sequences, planes), contribution)
                                   : sequences;
            frames = saturatingAdd<long>(frames, added);
        });
}

void determineMergedParametersY(const std::string& prefix, long tiles, long overlap, long padding, long& size)
{
    size = measureAxis(
        prefix, tiles, overlap, padding, [](long k) { return Vector3d<long>{0, k, 0}; },
        [](Qv5FileDevice& tile) { return tile.attributes().at("heightPx").get<long>(); }, nullptr);
}

void determineMergedParametersX(const std::string& prefix, long tiles, long overlap, long padding, long& size)
{
    size = measureAxis(
        prefix, tiles, overlap, padding, [](long k) { return Vector3d<long>{k, 0, 0}; },
        [](Qv5FileDevice& tile) { return tile.attributes().at("widthPx").get<long>(); }, nullptr);
}

void determineGlobalParameters(const std::string& prefix, const std::vector<std::string>& standard,
                               std::vector<std::string>& customKeys, std::vector<std::string>& others,
                               int& zPosition, json& raw)
{
    zPosition = 0;
    raw = nullptr;
    std::unique_ptr<Qv5FileDevice> tile = openTile(partialFileName(prefix, Vector3d<long>{0, 0, 0}, false));
    if (!tile)
        return;
    zPosition = experimentLoopPosition(tile->experiment(), "ZStackLoop");
    raw = tile->rawMetadata();
    sortChunks(tile->chunkedDevice().chunkNames(), standard, customKeys, others);
    tile->close();
}

bool initializeFrameData(std::unique_ptr<Qv5FileDevice>& device, unsigned seq)
{
    std::unique_ptr<IoImageDataDevice> frame = device->imageData(seq);
    if (!frame)
        return false;
    if (!frame->open(IoImageDataDevice::Read | IoImageDataDevice::Write))
        return false;
    const FrameGeometry geometry = FrameGeometry::of(*frame);
    const long size = geometry.planeBytes;
    frame->close();
    frame.reset();
    if (size == 0)
        return false;
    return device->setImageData(ByteBuffer(size_t(size), 0), seq);
}

namespace {

struct Merge
{
    std::unique_ptr<Qv5FileDevice> destination;
    Vector3d<long> tiles, overlap, padding;
    bool toFloat = false;
    Vector3d<long> size;  // the merged file along the three axes
    Vector3d<long> share; // tile size per axis, from the merged size

    void addTileFrame(Qv5FileDevice& tile, unsigned tileFrame, unsigned sequence, const Vector3d<long>& start,
                      const Vector3d<long>& extent, long tileX, long tileY);
};

void Merge::addTileFrame(Qv5FileDevice& tile, unsigned tileFrame, unsigned sequence, const Vector3d<long>& start,
                         const Vector3d<long>& extent, long tileX, long tileY)
{
    std::unique_ptr<IoImageDataDevice> frame = tile.imageData(tileFrame);
    if (!frame || !frame->open(IoImageDataDevice::Read))
        return;
    // Only the part inside both the tile frame and the destination: tiles
    // processed or cut otherwise may be smaller than the grid says.
    const long width = std::min({extent.x, frame->width() - tileX, size.x - start.x});
    const long height = std::min({extent.y, frame->height() - tileY, size.y - start.y});
    if (width < 1 || height < 1)
        return;
    const long bits = toFloat ? 32 : frame->bitsPerComponentStored();
    const long components = frame->componentsPerPixel() * frame->planes();
    long rowBytes = 0, bytes = 0;
    if (mulOverflows(width, IoImageDataDevice::bytesPerComponent(bits), &rowBytes) ||
        mulOverflows(rowBytes, components, &rowBytes) || mulOverflows(rowBytes, height, &bytes))
        throw std::runtime_error("mergeImage: tile frame size overflows");
    // Packed rows, no alignment: the layout the rectangle add expects.
    ByteBuffer buffer(static_cast<size_t>(bytes));
    const Rectangle rect{tileX, tileY, width, height};
    if (toFloat)
        frame->packedImageRectToFloat(reinterpret_cast<float*>(buffer.data()), rowBytes, rect);
    else
        frame->packedImageRect(buffer.data(), rowBytes, rect);
    frame->close();
    frame.reset();
    // A frame of another sample size is refused by the add (false): the
    // destination keeps what it has.
    (void)destination->addImageDataRect(buffer, sequence, Rectangle{start.x, start.y, width, height});
}

} // namespace

bool mergeImage(const char* destination, const char* sourcePrefix, const Vector3d<long>& tiles,
                const Vector3d<long>& overlap, const Vector3d<long>& padding, bool toFloat)
{
    if (!destination || !Qv5FileDevice::isAcceptableFilename(std::string(destination)))
        return false;
    if (!sourcePrefix)
        throw std::invalid_argument("mergeImage: no source prefix");
    const long count = detail::tileCount("mergeImage", tiles, overlap, padding);
    const std::string prefix(sourcePrefix);
    Merge merge;
    merge.destination = std::make_unique<Qv5FileDevice>(std::string(destination));
    merge.tiles = tiles;
    merge.overlap = overlap;
    merge.padding = padding;
    merge.toFloat = toFloat;
    detail::printTilingHeader("Merging file ", destination, " from ", count, tiles, overlap, padding, toFloat);
    if (count == 0)
        return true;

    long frames = 0;
    determineMergedParametersZ(prefix, tiles.z, overlap.z, padding.z, merge.size.z, frames);
    determineMergedParametersY(prefix, tiles.y, overlap.y, padding.y, merge.size.y);
    determineMergedParametersX(prefix, tiles.x, overlap.x, padding.x, merge.size.x);
    std::vector<std::string> customKeys, others;
    int zPosition = 0;
    json raw;
    determineGlobalParameters(prefix, standardChunkNames(), customKeys, others, zPosition, raw);
    if (raw.is_null())
        throw std::runtime_error("mergeImage: the first tile cannot be read, so the file has no metadata");
    merge.share = merge.size.interaction(tiles, tileSize);

    if (!merge.destination->open(kCreate, kBothOptions, nullptr))
        return false;
    changeRawMetadataExperiment(raw, "ZStackLoop", 0, merge.size.z);
    changeRawMetadataAttributes(raw, frames, merge.size.x, merge.size.y, toFloat);
    merge.destination->setRawMetadata(raw);
    std::vector<ByteBuffer> customData = allocCustomMetadata(customKeys, frames, kEntrySize);

    const std::vector<std::vector<unsigned>> all = merge.destination->allLoopIndexes();
    std::vector<bool> initialised(all.size(), false);
    const Vector3d<long> noPadding{0, 0, 0};
    // The latest tile that opened: the other chunks are copied from it.
    std::unique_ptr<Qv5FileDevice> latest;
    for (long i = 0; i < tiles.z; ++i) {
        Vector3d<long> start, end, extent;
        dstParameters(merge.size, overlap, noPadding, merge.share, Vector3d<long>{0, 0, i}, start, end, extent);
        const std::vector<std::vector<unsigned>> layer = selectLoopIndexes(all, zPosition, start.z, end.z);
        for (long j = 0; j < tiles.x; ++j) {
            for (long k = 0; k < tiles.y; ++k) {
                const std::string name = partialFileName(prefix, Vector3d<long>{j, k, i}, false);
                const long number = (i * tiles.x + j) * tiles.y + k + 1;
                detail::printLine("Adding file (" + detail::tileCounter(number, count) + "/" +
                                  detail::decimal(count) + ") " + name);
                std::unique_ptr<Qv5FileDevice> tile = openTile(name);
                if (!tile)
                    continue;
                const long perPlane = framesPerPlane(long(tile->sequenceCount()), zCountOf(*tile));
                dstParameters(merge.size, overlap, noPadding, merge.share, Vector3d<long>{j, k, i}, start, end,
                              extent);
                const long tileX = j > 0 ? padding.x : 0;
                const long tileY = k > 0 ? padding.y : 0;
                // Leading padding planes are skipped by frame index; that
                // lands on the right planes when the Z-stack is the tile's
                // outermost loop.
                const long skipped = i == 0 ? 0 : saturatingMul<long>(perPlane, padding.z);
                std::vector<ByteBuffer> tileCustom;
                if (j == 0 && k == 0)
                    tileCustom = fillCustomMetadata(tile, customKeys);
                for (size_t n = 0; n < layer.size(); ++n) {
                    unsigned sequence = 0;
                    if (!merge.destination->sequenceIndex(layer[n], &sequence) || sequence >= initialised.size())
                        continue;
                    if (!initialised[sequence] && initializeFrameData(merge.destination, sequence))
                        initialised[sequence] = true;
                    const long tileFrame = saturatingAdd<long>(long(n), skipped);
                    if (tileFrame > long(std::numeric_limits<unsigned>::max()))
                        continue;
                    if (extent.x > 0 && extent.y > 0)
                        merge.addTileFrame(*tile, unsigned(tileFrame), sequence, start, extent, tileX, tileY);
                    if (j == 0 && k == 0)
                        synchronizeCustomMetadata(tileCustom, tileFrame, customData, long(sequence), kEntrySize);
                }
                latest = std::move(tile);
            }
        }
    }
    storeCustomMetadata(merge.destination, customKeys, customData);
    if (latest)
        storeUninterprettedChunks(latest, merge.destination, others);
    merge.destination->close();
    return true;
}

} // namespace Zov
