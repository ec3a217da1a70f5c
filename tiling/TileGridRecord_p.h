#pragma once

// The record of the grid split cut a tile by, kept in the tile: what merge
// checks its arguments and every tile against. Private to the library.

#include "io/ByteBuffer.h"
#include "tiling/Vector3d.h"

#include <string>
#include <vector>

namespace Zov {
namespace detail {

// The source's size, the grid split was given and the tile's place in it.
// Stored in a custom-data chunk of the tile's own, "CustomData|TileGrid!",
// which readers that do not know it skip, and which the tiling carry-over
// never copies: a tile split again, or tiles merged, get a record only from
// the split that cut them.
//
// Payload (136 bytes, little-endian): the 8 bytes "TileGrid", the version
// (u32, 1), the number of values that follow (u32, 15), then 15 signed
// 64-bit values: the source's width, height and planes, the tiles, overlap
// and padding along x, y and z, and the tile's index along x, y and z.
struct TileGridRecord
{
    Vector3d<long> size;    // the source: width and height (pixels), Z-stack planes
    Vector3d<long> tiles;   // as split was given
    Vector3d<long> overlap; // as split was given
    Vector3d<long> padding; // as split was given
    Vector3d<long> index;   // the tile's place in the grid

    // "CustomData|TileGrid!".
    static const std::string& chunkName();
    // The bytes of an encoded record.
    static size_t encodedSize();

    ByteBuffer encode() const;
    // The record a chunk holds; false when it is not one of this layout
    // (another size, tag or version, or a negative value).
    static bool decode(const ByteBuffer& bytes, TileGridRecord* record);

    // Whether merging with these tiles, overlap and padding cuts what split
    // cut: the same tiles along every axis, and the same overlap and padding
    // along every axis of more than one tile (a single tile is the whole
    // axis, whatever its overlap and padding).
    bool sameGrid(const Vector3d<long>& tiles, const Vector3d<long>& overlap, const Vector3d<long>& padding) const;

    // "tile (1, 0, 0) of 2 x 1 x 1 tiles, overlap 16 x 0 x 0, padding 16 x 0 x 0,
    // of a file of 64 x 64 pixels and 1 plane".
    std::string describe() const;
    // "2 x 1 x 1 tiles, overlap 16 x 0 x 0, padding 16 x 0 x 0".
    static std::string describeGrid(const Vector3d<long>& tiles, const Vector3d<long>& overlap,
                                    const Vector3d<long>& padding);
};

// The chunk names split and merge write themselves and never carry from
// the file they start from: the standard names (metadata and frames) and
// the grid record, which describes only the tile it was written into.
const std::vector<std::string>& uncarriedChunkNames();

} // namespace detail
} // namespace Zov
