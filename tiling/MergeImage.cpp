// Merge of tile files into one Qv5 file.

#include "tiling/MergeImage.h"

#include "io/BufferPool_p.h"
#include "io/ByteBuffer.h"
#include "io/CheckedArithmetic.h"
#include "io/FrameGeometry.h"
#include "io/IoImageDataDevice.h"
#include "qv5/AddSamples_p.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5FileDevice.h"
#include "qv5/Qv5FileWithBuffers_p.h"
#include "tiling/MergedFrameWriter_p.h"
#include "tiling/MetadataCarryOver.h"
#include "tiling/StagedFiles_p.h"
#include "tiling/TileFrames_p.h"
#include "tiling/TileGeometry.h"
#include "tiling/TileGridRecord_p.h"
#include "tiling/TilingFailure_p.h"
#include "tiling/TilingProgress_p.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

namespace Zov {

using json = nlohmann::json;

namespace {

constexpr auto kCreate = IoDevice::OpenMode(IoDevice::Write | IoDevice::Update);
constexpr long kEntrySize = 8;

// The tile of that name opened for reading, or null when it does not open.
// An open that raises (a directory read as a file) is one that failed: the
// merge itself reports it, naming the tile, when it adds the tiles.
std::unique_ptr<Qv5FileDevice> openTile(const std::string& name)
{
    if (!Qv5FileDevice::isAcceptableFilename(name))
        return nullptr;
    auto tile = std::make_unique<Qv5FileDevice>(name);
    if (!detail::opensForReading(*tile))
        return nullptr;
    return tile;
}

// The tile of that name opened for reading, its frames borrowing from
// `buffers` when given. Raises, naming it and why, when it does not open: a
// merge without one of its tiles would leave the tile's region zero.
std::unique_ptr<Qv5FileDevice> requireTile(const std::string& name,
                                           const std::shared_ptr<BufferPool>& buffers = nullptr)
{
    std::unique_ptr<Qv5FileDevice> tile =
        buffers ? detail::qv5FileWithBuffers(name, buffers) : std::make_unique<Qv5FileDevice>(name);
    std::string reason;
    bool opened = false;
    try {
        opened = detail::openQv5(*tile, IoDevice::Read, &reason);
    } catch (...) {
        detail::rethrowNaming("mergeImage", "tile " + name);
    }
    if (!opened)
        throw std::runtime_error("mergeImage: tile " + name + " does not open: " + reason);
    return tile;
}

// What merge measures a tile by: its size along the three axes (width and
// height in pixels, the planes of its Z-stack loop) and its frames.
struct TileFacts
{
    Vector3d<long> size;
    long sequences = 0;
};

TileFacts factsOf(Qv5FileDevice& tile, const std::string& name)
{
    return TileFacts{fileSize(tile, nullptr, "mergeImage: tile " + name), long(tile.sequenceCount())};
}

// The facts of the tile at an index, or none when it does not open.
using FactsAt = std::function<std::optional<TileFacts>(const Vector3d<long>& index)>;

// Facts of tiles opened by name, one at a time, as far as measuring `axis`
// needs them (X and Y only the attributes, Z the experiment and the frames
// as well); none for a tile that does not open.
FactsAt openedFacts(const std::string& prefix, long Vector3d<long>::*axis)
{
    return [prefix, axis](const Vector3d<long>& index) -> std::optional<TileFacts> {
        const std::string name = partialFileName(prefix, index, false);
        std::unique_ptr<Qv5FileDevice> tile = openTile(name);
        if (!tile)
            return std::nullopt;
        TileFacts facts;
        if (axis == &Vector3d<long>::z)
            facts = factsOf(*tile, name);
        else
            facts.size.*axis = tile->attributes().at(axis == &Vector3d<long>::x ? "widthPx" : "heightPx").get<long>();
        tile->close();
        return facts;
    };
}

// Frames per Z plane: the sequence count over the Z-stack count; 0 for a
// tile that claims no planes, which no division by zero may turn into a
// crash.
long framesPerPlane(long sequenceCount, long planes)
{
    return planes > 0 ? sequenceCount / planes : 0;
}

// One axis of the merged size: the tiles along `axis` of the first row,
// from the last to the first. counted(facts, contribution) is told what each
// tile that opened added; a tile that does not open contributes nothing.
long measureAxis(long tiles, long overlap, long padding, long Vector3d<long>::*axis, const FactsAt& factsAt,
                 const std::function<void(const TileFacts&, long contribution)>& counted)
{
    long merged = 0;
    for (long k = tiles - 1; k >= 0; --k) {
        Vector3d<long> index{0, 0, 0};
        index.*axis = k;
        const std::optional<TileFacts> facts = factsAt(index);
        if (!facts)
            continue;
        const long w = facts->size.*axis;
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
            counted(*facts, contribution);
    }
    return merged;
}

// The merged size along each axis, as determineMergedParameters* measure it.
void measureZ(long tiles, long overlap, long padding, const FactsAt& factsAt, long& size, long& frames)
{
    frames = 0;
    size = measureAxis(tiles, overlap, padding, &Vector3d<long>::z, factsAt,
                       [&](const TileFacts& tile, long contribution) {
                           // With overlap or padding a tile's planes are not
                           // all its own: only those of its contribution
                           // count, each with its frames.
                           const long added =
                               overlap != 0 || padding != 0
                                   ? saturatingMul<long>(framesPerPlane(tile.sequences, tile.size.z), contribution)
                                   : tile.sequences;
                           frames = saturatingAdd<long>(frames, added);
                       });
}

} // namespace

void determineMergedParametersZ(const std::string& prefix, long tiles, long overlap, long padding, long& size,
                                long& frames)
{
    measureZ(tiles, overlap, padding, openedFacts(prefix, &Vector3d<long>::z), size, frames);
}

void determineMergedParametersY(const std::string& prefix, long tiles, long overlap, long padding, long& size)
{
    size = measureAxis(tiles, overlap, padding, &Vector3d<long>::y, openedFacts(prefix, &Vector3d<long>::y), nullptr);
}

void determineMergedParametersX(const std::string& prefix, long tiles, long overlap, long padding, long& size)
{
    size = measureAxis(tiles, overlap, padding, &Vector3d<long>::x, openedFacts(prefix, &Vector3d<long>::x), nullptr);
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

// The tile files of a merge, opened when first wanted and kept open up to
// detail::maxOpenTiles() (the most recently used is closed first). Each
// destination frame is built from the tiles of every Z layer that covers
// it, so the tiles of two neighbouring layers are wanted together: 10 x 10
// tiles a layer fit twice. A grid with more tiles still merges, reopening
// tiles as they are wanted again. A tile is named
// by its place t = (i * tiles.x + j) * tiles.y + k in the progress order;
// its progress line is printed, in that order, before it is first opened,
// so the lines read exactly as if the tiles were visited one by one.
class TileFiles
{
public:
    struct Tile
    {
        std::unique_ptr<Qv5FileDevice> device;
        std::string name;
        std::vector<ByteBuffer> custom; // per-frame custom data of the tiles (0, 0, i)
        unsigned long lastUse = 0;
    };

    // The tiles' frames borrow from `buffers`.
    TileFiles(std::string prefix, const Vector3d<long>& tiles, long count, const std::vector<std::string>& keys,
              std::shared_ptr<BufferPool> buffers)
        : m_prefix(std::move(prefix)),
          m_tiles(tiles),
          m_count(count),
          m_customKeys(keys),
          m_buffers(std::move(buffers))
    {
    }

    // The tile (j, k, i); raises when it does not open.
    Tile* get(long j, long k, long i)
    {
        const long t = (i * m_tiles.x + j) * m_tiles.y + k;
        announceUpTo(t);
        auto found = m_open.find(t);
        if (found == m_open.end()) {
            if (long(m_open.size()) >= m_maxOpen)
                closeMostRecentlyUsed();
            Tile tile;
            tile.name = name(j, k, i);
            tile.device = requireTile(tile.name, m_buffers);
            try {
                if (j == 0 && k == 0)
                    tile.custom = fillCustomMetadata(tile.device, m_customKeys);
            } catch (...) {
                detail::rethrowNaming("mergeImage", "tile " + tile.name);
            }
            found = m_open.emplace(t, std::move(tile)).first;
            m_opened.insert(t);
            m_latestOpened = std::max(m_latestOpened, t);
        }
        found->second.lastUse = ++m_clock;
        return &found->second;
    }

    // Closes the tiles of the Z layers before `layer`: nothing needs them
    // again.
    void closeLayersBefore(long layer)
    {
        const long first = layer * m_tiles.x * m_tiles.y;
        m_open.erase(m_open.begin(), m_open.lower_bound(first));
    }

    // Opens every tile no frame has needed (a tile of the set that does
    // not open fails the merge all the same) and prints the progress line
    // of every tile not announced yet.
    void requireAll()
    {
        const long perLayer = m_tiles.x * m_tiles.y;
        for (long t = 0; t < m_count; ++t)
            if (!m_opened.count(t))
                get(t % perLayer / m_tiles.y, t % m_tiles.y, t / perLayer);
        announceUpTo(m_count - 1);
    }

    // The last tile in progress order that opened (the other chunks come
    // from it), opened again when it was closed; null when none opened.
    std::unique_ptr<Qv5FileDevice> latest()
    {
        if (m_latestOpened < 0)
            return nullptr;
        auto found = m_open.find(m_latestOpened);
        if (found != m_open.end())
            return std::move(found->second.device);
        return requireTile(name(m_latestOpened));
    }

private:
    std::string name(long j, long k, long i) const { return partialFileName(m_prefix, Vector3d<long>{j, k, i}, false); }

    // The name of tile t in progress order.
    std::string name(long t) const
    {
        const long perLayer = m_tiles.x * m_tiles.y;
        return name(t % perLayer / m_tiles.y, t % m_tiles.y, t / perLayer);
    }

    void announceUpTo(long t)
    {
        for (; m_announced <= t; ++m_announced)
            detail::printLine("Adding file (" + detail::tileCounter(m_announced + 1, m_count) + "/" +
                              detail::decimal(m_count) + ") " + name(m_announced));
    }

    // Every destination frame asks for its tiles in the same order, so the
    // tile used last is the one needed latest again: closing it keeps the
    // others open from frame to frame, where closing the least recently used
    // would close, every time, the tile about to be asked for.
    void closeMostRecentlyUsed()
    {
        auto latest = m_open.begin();
        for (auto it = m_open.begin(); it != m_open.end(); ++it)
            if (it->second.lastUse > latest->second.lastUse)
                latest = it;
        m_open.erase(latest);
    }

    std::string m_prefix;
    Vector3d<long> m_tiles;
    long m_count;                               // tiles.x * tiles.y * tiles.z
    long m_maxOpen = detail::maxOpenTiles();    // open tiles at most
    const std::vector<std::string>& m_customKeys;
    std::shared_ptr<BufferPool> m_buffers;      // what the tiles' frames borrow
    std::map<long, Tile> m_open;                // open tiles by place
    std::set<long> m_opened;                    // tiles opened at least once
    long m_announced = 0;                       // progress lines printed so far
    long m_latestOpened = -1;                   // the last place that opened
    unsigned long m_clock = 0;                  // use counter for the most recently used
};

// One tile frame to add into the destination frame being built: which
// frame of which tile, and once read, its rows and where they go.
struct TileRead
{
    Qv5FileDevice* tile = nullptr;     // the tile's device
    const std::string* name = nullptr; // the tile's file
    unsigned frame = 0;      // the tile's own sequence index
    long j = 0, k = 0, layer = 0;
    LargeBuffer plane;       // the whole tile frame, kept for the next frame
    long line = 0;           // its row size
    bool ready = false;      // rows read and of the destination's sample size
    long tileX = 0, tileY = 0;   // first pixel taken from the tile frame
    long x = 0, y = 0;           // where it lands in the destination frame
    long width = 0, height = 0;  // how much of it is added
};

struct Merge
{
    std::unique_ptr<Qv5FileDevice> destination;
    Vector3d<long> tiles, overlap, padding;
    bool toFloat = false;
    Vector3d<long> size;  // the merged file along the three axes
    Vector3d<long> share; // tile size per axis, from the merged size
    int zPosition = 0;    // the Z-stack loop's place in a loop-index tuple
    std::vector<TileFacts> tileFacts; // every tile's, in progress order
    // The first grid record readTiles met, and its tile's name: every record
    // names the source size this one does, and checkTileSizes holds it
    // against the size the tiles measure. None when no tile has a record
    // (tiles written before split kept one).
    std::optional<detail::TileGridRecord> firstRecord;
    std::string firstRecordTile;
    LargeBuffer sum;      // the destination frame being built
    TileRead read;        // the tile frame being added
    // The buffers the frames of every file of the merge borrow: a tile's
    // compressed stream as it is read (on this thread), the merged frame's
    // deflate block (on the writer's), and with toFloat a tile's plane. One
    // set for all tiles, reused from frame to frame and tile to tile, kept
    // whatever their size: they live only as long as the merge.
    std::shared_ptr<BufferPool> buffers = std::make_shared<BufferPool>(3, std::numeric_limits<size_t>::max());

    // Opens every tile once, in progress order, before anything is written:
    // checks its grid record (when it has one) against the grid given and
    // its name, and notes its facts. Raises, naming the tile, when one does
    // not open or records another grid.
    void readTiles(const std::string& prefix);
    // The facts of tile `index`, read by readTiles.
    const TileFacts& facts(const Vector3d<long>& index) const;
    // Once the merged size is measured: every tile's size is the one the
    // grid cuts for it, and every grid record's source size is the merged
    // size.
    void checkTileSizes(const std::string& prefix) const;
    void checkTileSize(const TileFacts& tile, const std::string& name, const Vector3d<long>& index) const;
    bool tileFrameOf(Qv5FileDevice& tile, const std::vector<unsigned>& tuple, long layer, unsigned* tileFrame) const;
    void readTileFrame(TileRead& read, const FrameGeometry& target);
    void addTileFrame(const TileRead& read, const FrameGeometry& target, IoImageDataDevice::DataFormat format);
};

// "W x H pixels, P planes".
std::string sizeText(const Vector3d<long>& size)
{
    return detail::decimal(size.x) + " x " + detail::decimal(size.y) + " pixels, " + detail::decimal(size.z) +
           " planes";
}

void Merge::readTiles(const std::string& prefix)
{
    const long count = tiles.x * tiles.y * tiles.z; // checked by tileCount
    tileFacts.clear();
    tileFacts.reserve(size_t(count));
    firstRecord.reset();
    firstRecordTile.clear();
    for (long i = 0; i < tiles.z; ++i)
        for (long j = 0; j < tiles.x; ++j)
            for (long k = 0; k < tiles.y; ++k) {
                const Vector3d<long> index{j, k, i};
                const std::string name = partialFileName(prefix, index, false);
                std::unique_ptr<Qv5FileDevice> tile = requireTile(name);
                std::optional<detail::TileGridRecord> record;
                detail::naming("mergeImage", "tile " + name, [&] {
                    // Measured before it is read: a damaged map could give
                    // the name any chunk, of any size, and an empty one is
                    // no record either.
                    long length = 0;
                    if (tile->chunkedDevice().hasChunk(detail::TileGridRecord::chunkName(), &length)) {
                        record.emplace();
                        if (length != long(detail::TileGridRecord::encodedSize())
                            || !detail::TileGridRecord::decode(
                                tile->chunkedData(detail::TileGridRecord::chunkName()), &*record))
                            detail::fail("mergeImage: tile " + name + ": its grid record (" +
                                         detail::TileGridRecord::chunkName() + ") cannot be read");
                    }
                    tileFacts.push_back(factsOf(*tile, name));
                });
                tile->close();
                if (!record)
                    continue;
                // Merged by another grid than split cut, the tiles would be
                // measured and placed by it: most of another size, with
                // seams, shifted or repeated pixels, or planes lost.
                if (!record->sameGrid(tiles, overlap, padding) || record->index.x != j || record->index.y != k ||
                    record->index.z != i)
                    detail::fail("mergeImage: tile " + name + ": split cut it as " + record->describe() +
                                 "; merge was given " + detail::TileGridRecord::describeGrid(tiles, overlap, padding) +
                                 ", which makes it tile (" + detail::decimal(j) + ", " + detail::decimal(k) + ", " +
                                 detail::decimal(i) + ")");
                if (!firstRecord) {
                    firstRecord = record;
                    firstRecordTile = name;
                } else if (record->size.x != firstRecord->size.x || record->size.y != firstRecord->size.y ||
                           record->size.z != firstRecord->size.z)
                    detail::fail("mergeImage: tile " + name + ": split cut it as " + record->describe() +
                                 "; tile " + firstRecordTile + " was cut from a file of " +
                                 sizeText(firstRecord->size));
            }
}

const TileFacts& Merge::facts(const Vector3d<long>& index) const
{
    return tileFacts[size_t((index.z * tiles.x + index.x) * tiles.y + index.y)];
}

void Merge::checkTileSizes(const std::string& prefix) const
{
    for (long i = 0; i < tiles.z; ++i)
        for (long j = 0; j < tiles.x; ++j)
            for (long k = 0; k < tiles.y; ++k) {
                const Vector3d<long> index{j, k, i};
                const std::string name = partialFileName(prefix, index, false);
                checkTileSize(facts(index), name, index);
                // Every record names the first one's source size (readTiles).
                if (firstRecord && name == firstRecordTile
                    && (firstRecord->size.x != size.x || firstRecord->size.y != size.y
                        || firstRecord->size.z != size.z))
                    detail::fail("mergeImage: tile " + name + ": split cut it as " + firstRecord->describe() +
                                 "; the tiles measure a file of " + sizeText(size));
            }
}

// Raises, naming the tile, unless its stored width, height and planes are
// the range the grid merge was given cuts for tile `index`. Tiles without a
// grid record are known only by their sizes: tiles cut with another
// overlap or padding, or processed into another size, would be placed
// shifted, leaving seams and zeros in a merged file that looks whole.
void Merge::checkTileSize(const TileFacts& tile, const std::string& name, const Vector3d<long>& index) const
{
    Vector3d<long> start, end, expected;
    dstParameters(size, overlap, padding, share, index, start, end, expected);
    const Vector3d<long>& stored = tile.size;
    if (stored.x != expected.x || stored.y != expected.y || stored.z != expected.z)
        detail::fail("mergeImage: tile " + name + ": is " + sizeText(stored) +
                     "; the tiles, overlap and padding given make it " + sizeText(expected));
}

// The tile frame that holds the destination tuple, found by the tile's own
// loop indexes: the tuple with its Z-stack index counted from the tile's
// first plane (its share's start less its leading padding, as split cut
// it), whatever the loop order. False when the tile has no such frame.
bool Merge::tileFrameOf(Qv5FileDevice& tile, const std::vector<unsigned>& tuple, long layer,
                        unsigned* tileFrame) const
{
    Vector3d<long> start, end, extent;
    dstParameters(size, overlap, padding, share, Vector3d<long>{0, 0, layer}, start, end, extent);
    const long plane = long(tuple[size_t(zPosition)]) - start.z;
    if (plane < 0 || plane > long(std::numeric_limits<unsigned>::max()))
        return false;
    std::vector<unsigned> own = tuple;
    own[size_t(zPosition)] = unsigned(plane);
    return tile.sequenceIndex(own, tileFrame);
}

// Reads the tile frame of `read` whole and notes the destination rectangle
// of its tile with the part of the frame past the tile's leading padding
// that lands there.
void Merge::readTileFrame(TileRead& read, const FrameGeometry& target)
{
    read.ready = false;
    Vector3d<long> start, end, extent;
    dstParameters(size, overlap, Vector3d<long>{0, 0, 0}, share, Vector3d<long>{read.j, read.k, read.layer}, start,
                  end, extent);
    if (extent.x < 1 || extent.y < 1)
        return;
    const auto frameOf = [&] { return "tile " + *read.name + ": frame " + detail::decimal(read.frame); };
    // The tile's leading padding as the range rule cut it, as for Z.
    Vector3d<long> leading, core;
    tileCore(size, overlap, padding, share, Vector3d<long>{read.j, read.k, read.layer}, leading, core);
    // Where the tile frame lands, and whether any of it does, once its
    // geometry is known; before any pixel is read.
    const auto place = [&](const FrameGeometry& geometry) {
        read.tileX = leading.x;
        read.tileY = leading.y;
        read.x = start.x;
        read.y = start.y;
        // Only the part inside both the tile frame and the destination: a
        // guard, as every tile was checked to have the size the grid gives.
        read.width = std::min({extent.x, geometry.width - read.tileX, size.x - start.x});
        read.height = std::min({extent.y, geometry.height - read.tileY, size.y - start.y});
        const long bits = toFloat ? 32 : geometry.bitsStored;
        const long pixelBytes =
            checkedMul(IoImageDataDevice::bytesPerComponent(bits), geometry.channels, "pixel size");
        // A tile of another sample size than the destination cannot be
        // added: leaving its rectangle zero would pass for a merge.
        if (pixelBytes != target.pixelBytes)
            detail::fail("mergeImage: " + frameOf() + " has samples of " + detail::decimal(pixelBytes) +
                         " bytes a pixel, the merged file " + detail::decimal(target.pixelBytes));
        read.ready = read.width >= 1 && read.height >= 1 && start.x + read.width <= target.width &&
                     start.y + read.height <= target.height;
        return read.ready;
    };
    // The whole tile plane in its own line size (a tile frame laid out as
    // the plane comes with its open, a compressed one inflates straight into
    // the buffer); the rectangle is taken from there.
    // A compressed frame's stream is read into a buffer the merge's files share.
    std::unique_ptr<IoImageDataDevice> frame = read.tile->imageData(read.frame);
    FrameGeometry geometry;
    bool opened = false;
    if (frame) {
        try {
            opened = detail::readWholeFrame(*frame, toFloat, place, read.plane, &read.line, &geometry);
        } catch (...) {
            read.ready = false;
            detail::rethrowNaming("mergeImage", frameOf() + " cannot be read");
        }
    }
    // A frame the tile lacks (its map entry gone, a tile cut short) would
    // leave its rectangle zero.
    if (!opened) {
        read.ready = false;
        detail::fail("mergeImage: " + frameOf() + " is missing or does not open");
    }
}

// Adds a read tile frame into `sum` with the arithmetic of the frame
// writer's add: wrapping integers, single-precision floats.
void Merge::addTileFrame(const TileRead& read, const FrameGeometry& target, IoImageDataDevice::DataFormat format)
{
    if (!read.ready)
        return;
    const long pixelBytes = target.pixelBytes;
    const long rowBytes = read.width * pixelBytes;
    for (long r = 0; r < read.height; ++r)
        addSamples(read.plane.data() + (read.tileY + r) * read.line + read.tileX * pixelBytes,
                   sum.data() + (read.y + r) * target.planeLineSize + read.x * pixelBytes, target.bitsStored, format,
                   rowBytes, 1);
}

// The Z layers covering each plane: layer i covers [start_i, end_i), and
// both bounds grow with i, so the layers of a plane are a contiguous run.
struct Layers
{
    std::vector<long> starts, ends;

    // [first, last) of the layers covering plane p.
    std::pair<long, long> covering(long p) const
    {
        const long first = long(std::upper_bound(ends.begin(), ends.end(), p) - ends.begin());
        const long last = long(std::upper_bound(starts.begin(), starts.end(), p) - starts.begin());
        return {first, std::max(first, last)};
    }
};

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
    // Before the merge, so that it goes last: the destination is closed
    // before a failed merge removes it.
    detail::StagedFiles staged;
    Merge merge;
    // Refuses a name that is not UTF-8 before anything is printed.
    merge.destination = std::make_unique<Qv5FileDevice>(std::string(destination));
    merge.tiles = tiles;
    merge.overlap = overlap;
    merge.padding = padding;
    merge.toFloat = toFloat;
    detail::printTilingHeader("Merging file ", destination, " from ", count, tiles, overlap, padding, toFloat);
    if (count == 0)
        return true;

    // Every tile is read and checked before anything is written.
    merge.readTiles(prefix);
    const FactsAt measured = [&merge](const Vector3d<long>& index) -> std::optional<TileFacts> {
        return merge.facts(index);
    };
    long frames = 0;
    measureZ(tiles.z, overlap.z, padding.z, measured, merge.size.z, frames);
    merge.size.y = measureAxis(tiles.y, overlap.y, padding.y, &Vector3d<long>::y, measured, nullptr);
    merge.size.x = measureAxis(tiles.x, overlap.x, padding.x, &Vector3d<long>::x, measured, nullptr);
    std::vector<std::string> customKeys, others;
    json raw;
    // Tiles' grid records describe their tiles alone: never carried into
    // the merged file.
    determineGlobalParameters(prefix, detail::uncarriedChunkNames(), customKeys, others, merge.zPosition, raw);
    if (raw.is_null()) {
        const std::string first = partialFileName(prefix, Vector3d<long>{0, 0, 0}, false);
        requireTile(first); // raises why it does not open
        throw std::runtime_error("mergeImage: tile " + first + " holds no metadata to describe the file");
    }
    merge.share = merge.size.interaction(tiles, tileSize);
    merge.checkTileSizes(prefix);

    // The merged file is written under a temporary name and takes its own
    // only once complete; a file that had the name keeps it until then.
    std::error_code error;
    const std::string temporary = staged.add(destination, error);
    if (error)
        return false;
    merge.destination = detail::qv5FileWithBuffers(temporary, merge.buffers);
    std::string reason;
    if (!detail::openQv5(*merge.destination, kCreate, &reason))
        return false;
    const std::string mergedFile = "merged file " + std::string(destination);
    changeRawMetadataExperiment(raw, "ZStackLoop", 0, merge.size.z);
    changeRawMetadataAttributes(raw, frames, merge.size.x, merge.size.y, toFloat);
    detail::naming("mergeImage", mergedFile, [&] { merge.destination->setRawMetadata(raw); });
    std::vector<ByteBuffer> customData = allocCustomMetadata(customKeys, frames, kEntrySize);

    const std::vector<std::vector<unsigned>> all = merge.destination->allLoopIndexes();
    Layers layers;
    for (long i = 0; i < tiles.z; ++i) {
        Vector3d<long> start, end, extent;
        dstParameters(merge.size, overlap, Vector3d<long>{0, 0, 0}, merge.share, Vector3d<long>{0, 0, i}, start, end,
                      extent);
        layers.starts.push_back(start.z);
        layers.ends.push_back(end.z);
    }
    // Every destination frame is built once, in memory: zero, then the
    // tiles of every layer that covers it added in the order the tiles
    // were always added (layers, then X, then Y), which keeps wrapping
    // integer sums and float sums exactly as adding tile by tile into the
    // file gave them. Frames go layer by layer, each with the first layer
    // that covers it, so only the tiles of neighbouring layers are open.
    std::vector<std::vector<unsigned>> byLayer(size_t(tiles.z > 0 ? tiles.z : 0));
    for (size_t d = 0; d < all.size(); ++d) {
        if (merge.zPosition < 0 || size_t(merge.zPosition) >= all[d].size())
            throw std::out_of_range("selectLoopIndexes: the frames have no Z-stack loop index");
        const auto run = layers.covering(long(all[d][size_t(merge.zPosition)]));
        if (run.first < run.second)
            byLayer[size_t(run.first)].push_back(unsigned(d));
    }
    // The frames' shape, one for the whole file (the attributes give it),
    // asked before the writer thread owns the destination.
    FrameGeometry geometry;
    IoImageDataDevice::DataFormat format = IoImageDataDevice::Unsigned;
    bool haveShape = false;
    if (!all.empty()) {
        if (std::unique_ptr<IoImageDataDevice> target = merge.destination->imageData(0)) {
            geometry = FrameGeometry::of(*target);
            format = target->dataFormat();
            haveShape = true;
        }
    }
    TileFiles files(prefix, tiles, count, customKeys, merge.buffers);
    MergedFrameWriter writer(*merge.destination);
    for (long i = 0; i < tiles.z; ++i) {
        files.closeLayersBefore(i);
        for (const unsigned d : byLayer[size_t(i)]) {
            const std::vector<unsigned>& tuple = all[d];
            const auto run = layers.covering(long(tuple[size_t(merge.zPosition)]));
            if (!haveShape)
                continue;
            bool touched = false;
            for (long layer = run.first; layer < run.second; ++layer)
                for (long j = 0; j < tiles.x; ++j)
                    for (long k = 0; k < tiles.y; ++k) {
                        TileFiles::Tile* tile = files.get(j, k, layer);
                        if (!tile)
                            continue;
                        if (!touched) {
                            merge.sum.resize(size_t(geometry.planeBytes));
                            std::memset(merge.sum.data(), 0, merge.sum.size());
                            touched = true;
                        }
                        TileRead& read = merge.read;
                        // A tile lacking a frame would leave its rectangle zero.
                        if (!merge.tileFrameOf(*tile->device, tuple, layer, &read.frame))
                            throw std::runtime_error("mergeImage: tile " + tile->name +
                                                     " has no frame for merged frame " + detail::decimal(long(d)));
                        // Per-frame custom data from the tiles (0, 0, i); a
                        // later layer's entry replaces an earlier one.
                        if (j == 0 && k == 0)
                            synchronizeCustomMetadata(tile->custom, long(read.frame), customData, long(d),
                                                      kEntrySize);
                        read.tile = tile->device.get();
                        read.name = &tile->name;
                        read.j = j;
                        read.k = k;
                        read.layer = layer;
                        detail::naming("mergeImage", "tile " + tile->name,
                                       [&] { merge.readTileFrame(read, geometry); });
                        merge.addTileFrame(read, geometry, format);
                    }
            if (!touched)
                continue;
            // A frame no tile reached gets no chunk, as before.
            if (geometry.planeBytes > 0)
                detail::naming("mergeImage", mergedFile, [&] { writer.store(merge.sum, d); });
        }
    }
    detail::naming("mergeImage", mergedFile, [&] { writer.finish(); });
    files.requireAll();
    std::unique_ptr<Qv5FileDevice> latest = files.latest();
    detail::naming("mergeImage", mergedFile, [&] {
        storeCustomMetadata(merge.destination, customKeys, customData);
        if (latest)
            storeUninterprettedChunks(latest, merge.destination, others);
        merge.destination->close();
        staged.commit();
    });
    return true;
}

} // namespace Zov
