#pragma once

// Zov::splitImage: cuts a Qv5 file into a grid of overlapping Qv5 tile files.

#include "tiling/Vector3d.h"

namespace Zov {

// Cuts the Qv5 file `source` into tiles.x * tiles.y * tiles.z tile files named
// destinationPrefix + "x" + j + "_y" + k + "_z" + i + ".qv5" (decimal, no
// leading zeros: tiles/t_x0_y1_z0.qv5 for the prefix tiles/t_), creating
// the prefix's directory. x runs along the frame width, y along the height
// and z along the planes of the Z-stack loop; overlap and padding are in
// pixels for x and y and in planes for z. Along an axis of size S cut into
// n tiles, tile I's share is [T * I, T * I + T) with T = ceil(S / n); the
// tile holds its share, `overlap` more into the next tile and `padding`
// before and after, clipped to the file. Tile (j, k, i) holds, for every frame whose Z-stack
// plane lies in the tile's Z range, the frame's rectangle of the tile's X
// and Y ranges (dstParameters), as 32-bit floats with toFloat, weighted
// over the overlap zones (the rows, columns and planes shared with a
// neighbour, inside any padding; the padding keeps the source's samples
// unweighted, tileCore); the source's metadata rewritten for the tile's
// size, frame count and Z range; the per-frame custom data of its frames;
// copies of the source's other chunks; and the record of the grid it was cut
// by ("CustomData|TileGrid!": the source's size, tiles, overlap, padding and
// the tile's index), which merge checks its arguments against. A source's
// own grid record (a tile split again) is not copied. Progress goes to
// standard output.
//
// Each source frame is read (inflated) once for all the tiles of its Z
// layer and every tile is cut from that plane; a layer of more tiles than
// may be open at once is written in groups, each reading the frames again.
//
// False when source is not a Qv5 name or does not open. True only when
// every tile was written whole. Every other failure raises: the source's
// missing experiment or Z-stack loop, a geometry that leaves a tile empty
// (more tiles than pixels or planes along an axis), a padding larger than
// the share T along an axis of more than one tile (merge could not place
// such a tile back: its leading padding would be cut at the file's edge),
// or an overlap that is 1 or exceeds a tile (std::invalid_argument, before
// any tile file is named), negative arguments; a tile that cannot be created (a directory in its
// place, no descriptor left), written or closed whole (a full disk): an
// error whose message starts "splitImage: tile " and the tile's name, then
// the reason (a std::system_error keeps the file system's code); a source
// frame that is missing or does not read (std::runtime_error naming it).
// Where the reason is an error raised below split (the file system's, the
// Qv5 device's), that error is nested in the one raised
// (std::rethrow_if_nested reaches it, with its type and code).
//
// Nothing is left that could pass for a tile: every tile is written under
// a temporary name in the tile folder (the tile's name followed by "." a
// random tag and ".partial", which no tile name matches) and the tiles take
// their names together, once every tile is complete. A failed split removes
// the temporary files it made; files that had tile names before keep them,
// untouched (a successful split replaces them), and the folders it created
// for the tiles (removed only when empty).
bool splitImage(const char* source, const char* destinationPrefix, const Vector3d<long>& tiles,
                const Vector3d<long>& overlap, const Vector3d<long>& padding, bool toFloat);

} // namespace Zov
