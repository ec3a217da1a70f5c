// Split of a Qv5 file into tile files.

#include "tiling/SplitImage.h"

#include "io/BufferPool_p.h"
#include "io/ByteBuffer.h"
#include "io/CheckedArithmetic.h"
#include "io/FrameGeometry.h"
#include "io/IoImageDataDevice.h"
#include "io/ParallelFor.h"
#include "io/Tuning_p.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5Deflate.h"
#include "qv5/Qv5Format.h"
#include "qv5/Qv5FileDevice.h"
#include "qv5/Qv5FileWithBuffers_p.h"
#include "tiling/MetadataCarryOver.h"
#include "tiling/OverlapWeighting.h"
#include "tiling/PlanePool_p.h"
#include "tiling/StagedFiles_p.h"
#include "tiling/TileFrames_p.h"
#include "tiling/TileGeometry.h"
#include "tiling/TileGridRecord_p.h"
#include "tiling/TileTasks_p.h"
#include "tiling/TilingFailure_p.h"
#include "tiling/TilingProgress_p.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Zov {

namespace {

using json = nlohmann::json;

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

// Refuses a grid whose tiles would be empty, whose padding merge could not
// place back, or whose overlap ramps would reach outside a tile's core,
// before any tile file is named: the weighting addresses the first and last
// `overlap` rows, columns or planes of the core (the tile without its
// padding) of every tile that has a neighbour.
void checkGeometry(const Vector3d<long>& size, const Vector3d<long>& tiles, const Vector3d<long>& share,
                   const Vector3d<long>& overlap, const Vector3d<long>& padding)
{
    const char* const names[] = {"x", "y", "z"};
    const long Vector3d<long>::*axes[] = {&Vector3d<long>::x, &Vector3d<long>::y, &Vector3d<long>::z};
    for (int a = 0; a < 3; ++a) {
        const long s = size.*axes[a], n = tiles.*axes[a], t = share.*axes[a];
        const long o = overlap.*axes[a], p = padding.*axes[a];
        // A tile whose share starts at or past the end holds nothing merge
        // could add back, whatever padding surrounds it.
        const long smallestCore = smallestExtent(s, n, t, o, 0);
        if (smallestCore < 1)
            throw std::invalid_argument(std::string("splitImage: more tiles than the image holds along ") +
                                        names[a]);
        // Tile I > 0 starts P before its share, at T * I - P, which the
        // range rule clips at 0. Merge knows only the tile sizes: it measures
        // the file and drops every such tile's first P elements as if they
        // were all padding, so a clipped padding would shift and shrink the
        // merged file. Tile 1 is clipped first, exactly when P > T.
        if (n > 1 && p > t)
            throw std::invalid_argument(std::string("splitImage: padding along ") + names[a] +
                                        " must be at most the tile share " + detail::decimal(t));
        if (n > 1 && o != 0 && (o < 2 || o > smallestCore))
            throw std::invalid_argument(std::string("splitImage: overlap along ") + names[a] +
                                        " must be 0 or from 2 to the smallest tile extent " +
                                        (p > 0 ? "without padding " : "") + detail::decimal(smallestCore));
    }
}

// The rows of a tile frame of extent.x by extent.y pixels: the bytes of a
// row's samples, its line (aligned) and the frame's size. Raises when a size
// overflows.
struct TileFrameShape
{
    long rowBytes = 0, line = 0, bytes = 0;

    TileFrameShape(const Vector3d<long>& extent, long sampleBytes, long components, long alignment)
    {
        if (mulOverflows(extent.x, sampleBytes, &rowBytes) || mulOverflows(rowBytes, components, &rowBytes))
            throw std::runtime_error("splitImage: tile row size overflows");
        line = align(rowBytes, alignment);
        if (line < rowBytes || mulOverflows(line, extent.y, &bytes))
            throw std::runtime_error("splitImage: tile frame size overflows");
    }
};

// One tile file being written: its device (on the tile's temporary file),
// its final name, its range in the source and its per-frame custom entries.
struct TileOutput
{
    std::unique_ptr<Qv5FileDevice> device;
    std::string name;
    long j = 0, k = 0;
    Vector3d<long> start, extent;
    std::vector<ByteBuffer> custom;
};

using detail::SourcePlane;

// Frames of tuning::kParallelFrameBytes or more are read on workers, each
// with a device of its own on the source (a device serves one caller at a
// time), and their tiles stored by a few storing threads. Each reader holds
// a frame's stream and a plane, and spare planes let a reader go on with
// the next frame while the one it read waits to be stored; fewer read side
// by side when they would hold more than tuning::kSplitReadersBytes. The
// counts and their measurements are in io/Tuning_p.h.
// How many buffers of planeBytes the readers may hold together.
long planesAffordable(long planeBytes)
{
    return tuning::kSplitReadersBytes / std::max(1L, planeBytes);
}

// A device reading source frames.
struct SourceReader
{
    Qv5FileDevice* device = nullptr;
    std::unique_ptr<Qv5FileDevice> own; // null for the source itself
};

// The first frame of a layer that the file has, as the readers and the
// storing threads are sized by it; not known when there is none or its
// geometry is impossible (such a frame fails where it is read).
struct LayerFrame
{
    bool known = false;
    FrameGeometry geometry;
    bool compressed = false;
    long planeBytes = 0; // a plane as read: 32-bit floats with toFloat
};

struct Split
{
    // First, so that it goes last: the tile files are closed before a
    // failed split removes them.
    detail::StagedFiles staged;          // the tiles written so far, under temporary names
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
    std::vector<SourceReader> readers;   // reader 0 is the source itself
    std::vector<SourcePlane> planes;     // the frames read and not yet stored
    std::vector<LargeBuffer> tileFrames;  // per storing thread, the tile frame being stored
    // The buffers every tile file's frames borrow (a compressed tile frame
    // deflates into one): shared by the tiles, so that they hold one
    // stream per storing thread, not one per tile. Kept whatever their size:
    // they live only as long as the split.
    std::shared_ptr<BufferPool> tileBuffers =
        std::make_shared<BufferPool>(tuning::kSplitMostStorers, std::numeric_limits<size_t>::max());
    LayerFrame layerFrame;               // the layer being written, found before any thread starts

    void writeLayer(long i, const std::vector<std::vector<unsigned>>& frames, const json& layerRaw);
    TileOutput createTile(long j, long k, long i, long frameCount, const json& layerRaw);
    void storeGridRecord(TileOutput& tile, long i) const;
    LayerFrame firstFrame(const std::vector<unsigned>& sequences, const std::vector<char>& found) const;
    void openReaders(size_t frameCount);
    void readPlane(Qv5FileDevice& device, unsigned sequence, SourcePlane& plane) const;
    size_t planeCount(size_t readerCount) const;
    size_t storerCount(size_t tiles) const;
    BufferPool::Loan prepareStorer(const std::vector<TileOutput>& group, size_t w);
    void cutFrames(std::vector<TileOutput>& group, const std::vector<std::vector<unsigned>>& frames,
                   const std::vector<unsigned>& sequences, long i);
    void cutTileFrame(const TileOutput& tile, const SourcePlane& frame, long planeIndex, long i,
                      LargeBuffer& tileFrame) const;
};

// The tiles of one Z layer are written at the same time, so that each
// source frame is read (and inflated) once for all of them. A layer with
// more tiles than may be open at once is written in groups, each of which
// reads the layer's frames once more.
void Split::writeLayer(long i, const std::vector<std::vector<unsigned>>& frames, const json& layerRaw)
{
    const long perLayer = tiles.x * tiles.y; // bounded by count
    const long frameCount = long(frames.size());
    const long groupSize = detail::maxOpenTiles();
    // A frame whose sequence lookup fails is skipped entirely: no pixels,
    // no custom entry.
    std::vector<unsigned> sequences(size_t(frameCount), 0);
    std::vector<char> found(size_t(frameCount), 0);
    for (size_t n = 0; n < sequences.size(); ++n) {
        found[n] = source->sequenceIndex(frames[n], &sequences[n]);
        // Every tile of the layer would lack the frame.
        if (!found[n])
            throw std::runtime_error("splitImage: the source has no frame " + detail::decimal(long(n)) +
                                     " of Z layer " + detail::decimal(i));
    }
    layerFrame = firstFrame(sequences, found);
    openReaders(sequences.size());
    for (long first = 0; first < perLayer; first += groupSize) {
        const long last = std::min(perLayer, first + groupSize);
        std::vector<TileOutput> group;
        group.reserve(size_t(last - first));
        for (long t = first; t < last; ++t)
            group.push_back(createTile(t / tiles.y, t % tiles.y, i, frameCount, layerRaw));
        cutFrames(group, frames, sequences, i);
        for (TileOutput& tile : group) {
            detail::naming("splitImage", "tile " + tile.name, [&] {
                storeGridRecord(tile, i);
                storeCustomMetadata(tile.device, customKeys, tile.custom);
                storeUninterprettedChunks(source, tile.device, others);
                tile.device->close();
            });
            tile.device.reset();
        }
    }
}

// Records in the tile the grid it was cut by, for merge to check its
// arguments and the tile against.
void Split::storeGridRecord(TileOutput& tile, long i) const
{
    detail::TileGridRecord grid;
    grid.size = size;
    grid.tiles = tiles;
    grid.overlap = overlap;
    grid.padding = padding;
    grid.index = Vector3d<long>{tile.j, tile.k, i};
    tile.device->setChunkedData(detail::TileGridRecord::chunkName(), grid.encode());
}

TileOutput Split::createTile(long j, long k, long i, long frameCount, const json& layerRaw)
{
    TileOutput tile;
    tile.j = j;
    tile.k = k;
    tile.name = partialFileName(prefix, Vector3d<long>{j, k, i}, true);
    const long number = (i * tiles.x + j) * tiles.y + k + 1;
    detail::printLine("Creating file (" + detail::tileCounter(number, count) + "/" + detail::decimal(count) + ") " +
                      tile.name);
    // The tile is written under a temporary name and takes its own only
    // when every tile is complete.
    std::error_code error;
    const std::string temporary = staged.add(tile.name, error);
    if (error)
        throw std::runtime_error("splitImage: tile " + tile.name + " cannot be created: " + error.message());
    std::unique_ptr<Qv5FileDevice> device = detail::qv5FileWithBuffers(temporary, tileBuffers);
    std::string reason;
    if (!detail::openQv5(*device, kCreate, &reason))
        throw std::runtime_error("splitImage: tile " + tile.name + " cannot be created: " + reason);
    Vector3d<long> end;
    dstParameters(size, overlap, padding, share, Vector3d<long>{j, k, i}, tile.start, end, tile.extent);
    json raw = layerRaw;
    changeRawMetadataAttributes(raw, frameCount, tile.extent.x, tile.extent.y, toFloat);
    detail::naming("splitImage", "tile " + tile.name, [&] { device->setRawMetadata(raw); });
    tile.custom = allocCustomMetadata(customKeys, frameCount, kEntrySize);
    tile.device = std::move(device);
    return tile;
}

LayerFrame Split::firstFrame(const std::vector<unsigned>& sequences, const std::vector<char>& found) const
{
    LayerFrame layer;
    const auto first = std::find(found.begin(), found.end(), 1);
    if (first == found.end())
        return layer;
    try {
        std::unique_ptr<IoImageDataDevice> frame = source->imageData(sequences[size_t(first - found.begin())]);
        if (!frame)
            return layer;
        layer.geometry = FrameGeometry::of(*frame);
        layer.planeBytes = checkedMul(detail::wholeFrameLine(layer.geometry, toFloat), layer.geometry.height,
                                      "frame size");
        layer.compressed = source->framesCompressed();
        layer.known = true;
    } catch (const std::exception&) {
        // A frame of impossible geometry fails where it is read.
    }
    return layer;
}

// The source reads its frames alone unless they are large and several:
// then up to tuning::kSplitMostReaders devices on the source
// (tuning::kSplitUncompressedReaders for uncompressed frames) read them side
// by side. Devices opened once are kept for the following layers.
void Split::openReaders(size_t frameCount)
{
    if (readers.empty()) {
        readers.emplace_back();
        readers.front().device = source.get();
    }
    const unsigned hardware = detail::hardwareThreads();
    size_t wanted = std::min<size_t>({tuning::kSplitMostReaders, hardware == 0 ? 1 : hardware, frameCount});
    if (wanted <= readers.size())
        return;
    const long planeBytes = layerFrame.known ? layerFrame.planeBytes : 0;
    if (planeBytes < tuning::kParallelFrameBytes)
        return;
    // Each reader holds a frame's stream and a plane, and when it converts
    // to floats also the frame device's own plane as stored: at most the
    // size of a plane as read each.
    wanted = std::min<size_t>(wanted, size_t(std::max(1L, planesAffordable(planeBytes) / (toFloat ? 3 : 2))));
    if (!layerFrame.compressed)
        wanted = std::min<size_t>(wanted, tuning::kSplitUncompressedReaders);
    while (readers.size() < wanted) {
        auto device = std::make_unique<Qv5FileDevice>(source->filename());
        if (!detail::opensForReading(*device))
            break;
        SourceReader reader;
        reader.device = device.get();
        reader.own = std::move(device);
        readers.push_back(std::move(reader));
    }
}

// Reads source frame `sequence` whole through `device` into `plane`, in its
// own line size.
void Split::readPlane(Qv5FileDevice& device, unsigned sequence, SourcePlane& plane) const
{
    const auto frameOf = [&] { return "frame " + detail::decimal(sequence) + " of " + device.filename(); };
    std::unique_ptr<IoImageDataDevice> frame = device.imageData(sequence);
    FrameGeometry geometry;
    bool opened = false;
    if (frame) {
        try {
            opened = detail::readWholeFrame(*frame, toFloat, nullptr, plane.data, &plane.line, &geometry);
        } catch (...) {
            // A frame that is there but whose bytes do not give its rows
            // (a damaged stream, a chunk cut short) is named with the
            // reason, as every failure of the split names its file.
            detail::rethrowNaming("splitImage", frameOf() + " cannot be read");
        }
    }
    // Every tile of the layer would lack a frame the source does not give.
    if (!opened)
        throw std::runtime_error("splitImage: " + frameOf() + " is missing or does not open");
    plane.bits = toFloat ? 32 : geometry.bitsStored;
    plane.components = geometry.channels;
    plane.height = geometry.height;
    plane.alignment = geometry.lineAlignment;
}

// The planes the readers fill: one each, and with several readers of
// compressed frames tuning::kSplitSparePlanes more, as memory allows. An
// uncompressed frame reads faster than its tiles are stored: spare planes
// only cost fresh memory then (measured 1.15x the split time with two).
size_t Split::planeCount(size_t readerCount) const
{
    if (readerCount < 2)
        return 1;
    if (!layerFrame.compressed)
        return readerCount;
    const long planeBytes = layerFrame.known ? layerFrame.planeBytes : 1;
    const size_t affordable = size_t(std::max(0L, planesAffordable(planeBytes) - long(readerCount)));
    return std::max(readerCount, std::min(readerCount + tuning::kSplitSparePlanes, affordable));
}

size_t Split::storerCount(size_t tiles) const
{
    const unsigned hardware = detail::hardwareThreads();
    return std::min<size_t>({tiles, tuning::kSplitMostStorers, hardware == 0 ? 1 : hardware});
}

// Makes storing thread w's buffers ready while the readers inflate the
// first frames: the first touch of fresh memory costs a page fault per
// 4 KiB on these machines (about 11 us), and storing the first frame with
// fresh buffers measured 23 ms against 2 ms for the frames after it. The
// buffers are sized for the largest tile frame (and its level-0 stream,
// for compressed tiles) and touched once, by each storing thread for its
// own, side by side. The stream buffer is borrowed from the tiles' buffers
// and returned (the loan ends) just before the thread's first store, which
// borrows it back: every storing thread holds one until then, so each
// makes a buffer of its own ready.
BufferPool::Loan Split::prepareStorer(const std::vector<TileOutput>& group, size_t w)
{
    // Taken before the readers started: the source is theirs now.
    if (!layerFrame.known)
        return BufferPool::Loan();
    const FrameGeometry& geometry = layerFrame.geometry;
    const long sampleBytes = toFloat ? 4 : IoImageDataDevice::bytesPerComponent(geometry.bitsStored);
    long largest = 0;
    try {
        for (const TileOutput& tile : group)
            largest = std::max(largest, TileFrameShape(tile.extent, sampleBytes, geometry.channels,
                                                       geometry.lineAlignment).bytes);
    } catch (const std::exception&) {
        return BufferPool::Loan(); // raised again where the tile is cut
    }
    tileFrames[w].resize(size_t(largest));
    std::memset(tileFrames[w].data(), 0, tileFrames[w].size());
    if (!layerFrame.compressed)
        return BufferPool::Loan();
    const size_t streamBytes = Qv5Format::kFramePrefixSize + Qv5Deflate::storedStreamSize(size_t(largest));
    BufferPool::Loan stream = tileBuffers->lend(streamBytes);
    stream->resize(streamBytes);
    std::memset(stream->data(), 0, stream->size());
    return stream;
}

// Reads every frame of the layer once and writes its rectangle into every
// tile of the group. Each tile frame is cut into a buffer and stored before
// the next is cut: the buffer stays in cache for the write, and memory holds
// the planes in flight and a tile frame per storing thread, not a plane's
// worth of tiles. Large frames are read (inflated) on reader threads side
// by side, each into any free plane, and their tiles stored by a few
// storing threads, each taking any tile whose next frame is read; every
// tile file receives exactly what (and in the order) one thread storing
// the tiles one by one gives.
void Split::cutFrames(std::vector<TileOutput>& group, const std::vector<std::vector<unsigned>>& frames,
                      const std::vector<unsigned>& sequences, long i)
{
    const unsigned frameCount = unsigned(frames.size());
    const size_t readerCount = frameCount < 2 ? 1 : readers.size();
    const bool large = layerFrame.known && layerFrame.planeBytes >= tuning::kParallelFrameBytes;
    const size_t storers = large ? storerCount(group.size()) : 1;
    const auto storeTile = [&](const SourcePlane& plane, unsigned n, size_t t, size_t w) {
        TileOutput& tile = group[t];
        cutTileFrame(tile, plane, long(frames[n][size_t(zPosition)]), i, tileFrames[w]);
        detail::naming("splitImage", "tile " + tile.name,
                       [&] { detail::writeWholeFrame(*tile.device, n, tileFrames[w]); });
        synchronizeCustomMetadata(customData, long(sequences[n]), tile.custom, long(n), kEntrySize);
    };
    tileFrames.resize(std::max(tileFrames.size(), storers));
    const size_t planeTotal = planeCount(readerCount);
    planes.resize(std::max(planes.size(), planeTotal));
    if (readerCount < 2 && storers < 2) {
        for (unsigned n = 0; n < frameCount; ++n) {
            readPlane(*readers[0].device, sequences[n], planes[0]);
            for (size_t t = 0; t < group.size(); ++t)
                storeTile(planes[0], n, t, 0);
        }
        return;
    }

    // The earliest failure by frame, a frame's read before its tiles, the
    // tiles in order: reads of earlier frames always finish (the readers
    // take frames in order), so among read failures it is the one storing
    // the frames one by one meets first.
    const auto order = [&](unsigned frame, size_t step) { return uint64_t(frame) * (group.size() + 1) + step; };
    detail::ParallelErrors errors;
    detail::PlanePool pool(planes, planeTotal);
    detail::TileTasks tasks(frameCount, group.size());
    const auto stop = [&](uint64_t at) {
        errors.capture(std::current_exception(), at);
        tasks.stop();
        pool.stop();
    };
    const auto readEvery = [&](size_t r) {
        unsigned n = 0;
        try {
            for (;;) {
                detail::PlanePool::Handle plane = pool.take();
                if (!plane || !tasks.nextFrame(&n))
                    return;
                readPlane(*readers[r].device, sequences[n], *plane);
                tasks.read(n, std::move(plane));
            }
        } catch (...) {
            stop(order(n, 0));
        }
    };
    const auto storeEvery = [&](size_t w) {
        detail::TileTasks::Task task;
        try {
            BufferPool::Loan ready = prepareStorer(group, w);
            while (tasks.take(&task)) {
                ready = BufferPool::Loan(); // back for the store to borrow
                storeTile(*task.plane, task.frame, task.tile, w);
                task.plane.reset(); // the frame's plane is free once every tile has it
                tasks.stored(task.tile);
            }
        } catch (...) {
            stop(order(task.frame, task.tile + 1));
        }
    };
    // One thread per reader and per storer, the calling thread the first
    // storer: each storer owns its tile frame buffer.
    std::vector<std::thread> workers;
    try {
        for (size_t r = 0; r < readerCount; ++r)
            workers.emplace_back(readEvery, r);
        for (size_t w = 1; w < storers; ++w)
            workers.emplace_back(storeEvery, w);
    } catch (...) {
        // No thread for a worker: the others stop and are joined before
        // the error leaves.
        stop(0);
    }
    storeEvery(0);
    for (std::thread& worker : workers)
        worker.join();
    errors.rethrowFirst();
}

void Split::cutTileFrame(const TileOutput& tile, const SourcePlane& frame, long planeIndex, long i,
                         LargeBuffer& tileFrame) const
{
    const long bits = frame.bits, components = frame.components, planeLine = frame.line;
    const Vector3d<long>& start = tile.start;
    const Vector3d<long>& extent = tile.extent;
    const long sampleBytes = IoImageDataDevice::bytesPerComponent(bits);
    const TileFrameShape shape(extent, sampleBytes, components, frame.alignment);
    const long rowBytes = shape.rowBytes, line = shape.line, bytes = shape.bytes;
    long offset = 0;
    if (mulOverflows(start.x, sampleBytes * components, &offset))
        throw std::runtime_error("splitImage: tile row size overflows");
    // The geometry check keeps every tile inside the source frame.
    if (offset > planeLine - rowBytes || start.y > frame.height - extent.y)
        throw std::logic_error("splitImage: tile outside the frame");

    // Each row is weighted as soon as it is cut, while it is in cache. The
    // ramps lie on the overlap zones at the ends of the tile's core; its
    // padding keeps the source's samples.
    Vector3d<long> from, length;
    tileCore(size, overlap, padding, share, Vector3d<long>{tile.j, tile.k, i}, from, length);
    const detail::RowWeighting weighting(
        bits, line, extent.x, extent.y, components,
        detail::Ramp{overlap.z, i > 0, i < tiles.z - 1, from.z, length.z}, planeIndex - start.z,
        detail::Ramp{overlap.y, tile.k > 0, tile.k < tiles.y - 1, from.y, length.y},
        detail::Ramp{overlap.x, tile.j > 0, tile.j < tiles.x - 1, from.x, length.x});
    const bool weighted = !weighting.empty();
    tileFrame.resize(size_t(bytes));
    for (long r = 0; r < extent.y; ++r) {
        char* row = tileFrame.data() + r * line;
        std::memcpy(row, frame.data.data() + (start.y + r) * planeLine + offset, size_t(rowBytes));
        // The alignment bytes would otherwise reach the file uninitialised.
        std::memset(row + rowBytes, 0, size_t(line - rowBytes));
        if (weighted)
            weighting.apply(row, r);
    }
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
    if (!detail::opensForReading(*split.source))
        return false;
    split.prefix = destinationPrefix;
    split.tiles = tiles;
    split.overlap = overlap;
    split.padding = padding;
    split.toFloat = toFloat;
    detail::printTilingHeader("Splitting file ", source, " in ", split.count, tiles, overlap, padding, toFloat);

    split.size = fileSize(*split.source, &split.zPosition, "splitImage: " + std::string(source));
    split.share = split.size.interaction(tiles, tileSize);
    // A source that is itself a tile keeps its grid record to itself.
    sortChunks(split.source->chunkedDevice().chunkNames(), detail::uncarriedChunkNames(), split.customKeys,
               split.others);
    split.customData = fillCustomMetadata(split.source, split.customKeys);
    if (split.count == 0) {
        split.source->close();
        return true;
    }
    const std::vector<std::vector<unsigned>> all = split.source->allLoopIndexes();
    if (split.zPosition < 0)
        throw std::out_of_range("splitImage: " + std::string(source) + " has no Z-stack loop");
    checkGeometry(split.size, tiles, split.share, overlap, padding);
    // The first tile makes the tiles' folder: a split that fails takes it
    // away again.
    split.staged.noteMissingDirectories(std::filesystem::path(split.prefix).parent_path().string());

    for (long i = 0; i < tiles.z; ++i) {
        Vector3d<long> start, end, extent;
        dstParameters(split.size, overlap, padding, split.share, Vector3d<long>{0, 0, i}, start, end, extent);
        const std::vector<std::vector<unsigned>> frames = selectLoopIndexes(all, split.zPosition, start.z, end.z);
        json layerRaw = split.source->rawMetadata();
        changeRawMetadataExperiment(layerRaw, "ZStackLoop", start.z, end.z);
        split.writeLayer(i, frames, layerRaw);
    }
    split.source->close();
    // Only now, with every tile complete, do the tiles take their names.
    detail::naming("splitImage", "tile names", [&] { split.staged.commit(); });
    return true;
}

} // namespace Zov
