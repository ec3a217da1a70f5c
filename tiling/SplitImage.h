#pragma once

// Zov::splitImage: cuts a Qv5 file into a grid of overlapping Qv5 tile files.

#include "tiling/Vector3d.h"

namespace Zov {

// Cuts the Qv5 file `source` into tiles.x * tiles.y * tiles.z tile files named
// by partialFileName(destinationPrefix, (j, k, i), true), creating the
// prefix's directory. Tile (j, k, i) holds, for every frame whose Z-stack
// plane lies in the tile's Z range, the frame's rectangle of the tile's X
// and Y ranges (dstParameters), as 32-bit floats with toFloat, weighted
// over the overlap zones (the rows, columns and planes shared with a
// neighbour, inside any padding; the padding keeps the source's samples
// unweighted, tileCore); the source's metadata rewritten for the tile's
// size, frame count and Z range; the per-frame custom data of its frames;
// and copies of the source's other chunks. Progress goes to standard output.
//
// Each source frame is read (inflated) once for all the tiles of its Z
// layer and every tile is cut from that plane; a layer of more tiles than
// may be open at once is written in groups, each reading the frames again.
//
// False when source is not a Qv5 name or does not open; true otherwise, also
// when a tile file could not be created (it is skipped). Raised: the
// source's missing experiment or Z-stack loop, a geometry that leaves a tile
// empty (more tiles than pixels or planes along an axis) or an overlap that
// is 1 or exceeds a tile (std::invalid_argument, before any tile file is
// named), negative arguments, and the errors of the devices. Tiles written
// before an error remain.
bool splitImage(const char* source, const char* destinationPrefix, const Vector3d<long>& tiles,
                const Vector3d<long>& overlap, const Vector3d<long>& padding, bool toFloat);

} // namespace Zov
