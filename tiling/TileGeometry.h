#pragma once

// What split and merge share about the tile grid: the tile size of an axis,
// the range of the file a tile covers, the sizes of a Qv5 file along the
// three axes, the tile file names and the row-size rules. Both operations
// must compute all of it identically: merge finds tiles by name and places
// them by the same range rule that split cut them with.

#include "io/Align.h"
#include "io/CheckedArithmetic.h"
#include "tiling/Vector3d.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace Zov {

class Qv5FileDevice;

// The share of one tile along an axis of `size` elements cut into `tiles`:
// the ceiling of size / tiles taken in single precision, so that split and
// merge agree to the bit (exact up to 2^24). Fewer than one tile gives 0:
// no tile of such an axis is ever visited, and the quotient would not be a
// finite number.
long tileSize(long size, long tiles);

// The range [start, end) of the file that the tile at `index` covers, per
// axis: its share [T*I, T*I + T), the overlap O reaching into the next tile,
// and P of padding before and after, all clipped to [0, S):
//   start = max(0, T*I); end = min(S, start + T + O + P);
//   start = max(0, start - P); extent = end - start.
// Tiles past the end of a too finely cut axis get an extent of 0 or less;
// callers check that before using a range. Sums saturate instead of
// overflowing, so absurd caller values give absurd ranges, not UB.
template <typename T>
void dstParameters(const Vector3d<T>& size, const Vector3d<T>& overlap, const Vector3d<T>& padding,
                   const Vector3d<T>& tileSize, const Vector3d<T>& index, Vector3d<T>& start, Vector3d<T>& end,
                   Vector3d<T>& extent);

// The part of a tile that merge adds back into the merged file: the tile's
// range without its padding (the range dstParameters gives with padding 0),
// as its offset from the tile's first element and its extent, per axis. The
// overlap ramps lie at its ends, on the rows, columns or planes it shares
// with its neighbours; everything of the tile outside it is padding, which
// merge drops.
void tileCore(const Vector3d<long>& size, const Vector3d<long>& overlap, const Vector3d<long>& padding,
              const Vector3d<long>& tileSize, const Vector3d<long>& index, Vector3d<long>& offset,
              Vector3d<long>& extent);

// The position of the first loop of the given type in an experiment
// document; -1 when there is none. A null experiment (a file without loops)
// gives 0. A value that is not an array of loop objects raises the JSON
// library's type error.
int experimentLoopPosition(const nlohmann::json& experiment, const std::string& type);

// The "count" of the Z-stack loop of an experiment document (the loop at
// `position`), or 0 when position is negative. A null experiment or a
// position past its end raises the JSON library's error.
long zStackCount(const nlohmann::json& experiment, int position);

// The size of an open Qv5 file along the three axes: width and height of
// its attributes, and the plane count of its "ZStackLoop" (0 without one).
// zPosition receives the loop's position in the experiment (-1 without one).
// A file without loops at all (a null experiment) has no Z-stack loop
// either: std::out_of_range "<who> has no loops at all, so no Z-stack
// loop", where who names the operation and the file.
Vector3d<long> fileSize(Qv5FileDevice& device, int* zPosition, const std::string& who);

// prefix + "x" + I.x + "_y" + I.y + "_z" + I.z + ".qv5". With
// createDirectory, the prefix's directory (the prefix as a path without its
// last element) is first created with its missing ancestors;
// std::filesystem::filesystem_error "cannot create directories" when that
// fails. A prefix without a directory part names files in the current
// directory, which is never created.
std::string partialFileName(const std::string& prefix, Vector3d<long> index, bool createDirectory);

// The bytes of a row of width pixels of components samples of bits bits,
// rounded up to whole bytes and then to alignment: the row size stored in
// the attributes. Unlike align(width * B * components, ...) it counts bits.
// std::invalid_argument for a negative size, std::runtime_error when the
// product overflows.
long lineSize(long width, long bits, long components, long alignment);

// The loop-index tuples whose element z lies in [from, to), in their order.
// std::out_of_range when a tuple has no element z (no Z-stack loop).
std::vector<std::vector<unsigned>> selectLoopIndexes(const std::vector<std::vector<unsigned>>& all, int z,
                                                     long from, long to);

// ---------------------------------------------------------------------------

namespace detail {

// tiles.x * tiles.y * tiles.z after checking the caller's vectors:
// std::invalid_argument "<operation>: ..." for a negative tile count,
// overlap or padding, or a tile count that overflows.
long tileCount(const char* operation, const Vector3d<long>& tiles, const Vector3d<long>& overlap,
               const Vector3d<long>& padding);

// How many tile files split and merge keep open at once: 256, or a quarter
// of the process's file-descriptor limit when that is lower (at least 4),
// leaving the rest to the host program.
long maxOpenTiles();

} // namespace detail

template <typename T>
void dstParameters(const Vector3d<T>& size, const Vector3d<T>& overlap, const Vector3d<T>& padding,
                   const Vector3d<T>& tileSize, const Vector3d<T>& index, Vector3d<T>& start, Vector3d<T>& end,
                   Vector3d<T>& extent)
{
    // Sums and products saturate: the range rule works on caller-given
    // overlaps and paddings that nothing bounds.
    start = tileSize.interaction(index, [](const T& t, const T& i) -> T {
        const T s = saturatingMul(t, i);
        return s > 0 ? s : 0;
    });
    const Vector3d<T> reach = start.interaction(tileSize, saturatingAdd<T>)
                                  .interaction(overlap, saturatingAdd<T>)
                                  .interaction(padding, saturatingAdd<T>);
    end = size.interaction(reach, [](const T& s, const T& r) -> T { return s < r ? s : r; });
    start = start.interaction(padding, [](const T& s, const T& p) -> T {
        const T d = saturatingSub(s, p);
        return d > 0 ? d : 0;
    });
    extent = end.interaction(start, saturatingSub<T>);
}

} // namespace Zov
