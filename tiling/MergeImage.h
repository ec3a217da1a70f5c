#pragma once

// Zov::mergeImage: adds Qv5 tile files back into one Qv5 file.

#include "tiling/Vector3d.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Zov {

class Qv5FileDevice;

// Builds the Qv5 file `destination` (truncated when it exists) from the tile
// files sourcePrefix + "x" + j + "_y" + k + "_z" + i + ".qv5", split with the
// same tiles, overlap and padding: the merged size and frame count are
// measured on the tiles, the metadata, custom keys and other chunk names
// come from tile (0, 0, 0), and every tile frame's rectangle, with the
// tile's leading padding cut off, is added into zero-initialised
// destination frames, which blends the pre-weighted overlaps. Per-frame
// custom data comes from the tiles (0, 0, i), the other chunks from the last
// tile that opened. With toFloat the tiles are read as 32-bit floats and the
// file is float. Progress goes to standard output.
//
// Each destination frame is built once in memory and written once: zero,
// then every tile frame that covers it added in the order of the progress
// lines (Z layers, then X, then Y) with the frame writer's arithmetic
// (wrapping integers, single-precision floats). A tile frame is found by
// its own loop indexes (the destination's, with the Z-stack index counted
// from the tile's first plane), so a Z padding works whatever the loop
// order. Padding and overlap may go together along any axis: split ramps
// the overlap zones inside the padding, which merge drops. A bounded number
// of tile files is open at once.
//
// Every tile split writes records the grid it was cut by (the source's
// size, the tiles, overlap and padding, and the tile's index, in the chunk
// "CustomData|TileGrid!"). Before anything is written, every tile is opened
// once and checked: its record must name the tiles, overlap and padding
// given (overlap and padding along an axis of one tile do not matter: the
// tile is the whole axis), its own place in the grid and the same source as
// the other tiles; and its width, height and planes must be those the grid
// given cuts for it from the measured size, which must be the recorded
// source's. A tile without a record (written before split kept one) is
// known by its size alone, where some mismatches keep every size (another
// padding along an axis of two tiles, an overlap a pixel or two off): pass
// the values split was given.
//
// False when destination is not a Qv5 name or does not open (its folder
// missing, a directory in its place). True only when every tile opened, had
// its size and gave every frame it covers. With no tiles at all (a count of
// 0) nothing is created. Raised, before anything is printed:
// std::invalid_argument for negative arguments. Raised before anything is
// written: a tile that does not open (missing, cut short, no descriptor
// left), records another grid ("mergeImage: tile <name>: split cut it as
// tile (0, 0, 0) of 2 x 1 x 1 tiles, overlap 16 x 0 x 0, padding 16 x 0 x 0,
// of a file of 64 x 64 pixels and 1 plane; merge was given 1 x 1 x 1 tiles,
// overlap 16 x 0 x 0, padding 16 x 0 x 0, which makes it tile (0, 0, 0)"),
// holds a record that cannot be read, or is not of the size the grid gives
// it ("mergeImage: tile <name>: is 5 x 8 pixels, 4 planes; the tiles,
// overlap and padding given make it 6 x 8 pixels, 4 planes"). Raised later:
// a tile that lacks a frame, does not read whole or holds samples of another
// size than tile (0, 0, 0). Each with a message that starts
// "mergeImage: tile " and the tile's name, then the reason; a merged file
// that cannot be written whole (a full disk), with a message that starts
// "mergeImage: merged file " and its name (a std::system_error keeps the
// file system's code). Where the reason is an error raised below merge (the
// file system's, the Qv5 device's), that error is nested in the one raised
// (std::rethrow_if_nested reaches it, with its type and code).
//
// Nothing is left that could pass for the merged file: it is written under
// a temporary name in the destination's folder (the name followed by "." a
// random tag and ".partial") and takes its name only once complete. A
// failed merge removes that temporary file, and a file that had the
// destination's name keeps it, untouched (a successful merge replaces it).
bool mergeImage(const char* destination, const char* sourcePrefix, const Vector3d<long>& tiles,
                const Vector3d<long>& overlap, const Vector3d<long>& padding, bool toFloat);

// The merged size along one axis, measured on the tiles of the axis's first
// row from the last to the first: each contributes its size less the
// overlap and padding it shares with its neighbours (a tile that does not
// open contributes nothing here; mergeImage fails on it). Z also counts the
// frames: per tile its frames per plane times its contribution, or all its
// frames when overlap and padding are 0. size and frames start from 0.
void determineMergedParametersZ(const std::string& prefix, long tiles, long overlap, long padding, long& size,
                                long& frames);
void determineMergedParametersY(const std::string& prefix, long tiles, long overlap, long padding, long& size);
void determineMergedParametersX(const std::string& prefix, long tiles, long overlap, long padding, long& size);

// From tile (0, 0, 0): the Z-stack position, its raw metadata and its chunk
// names sorted into custom keys and other chunks. When the tile does not
// open, zPosition is 0, raw null and both lists unchanged.
void determineGlobalParameters(const std::string& prefix, const std::vector<std::string>& standard,
                               std::vector<std::string>& customKeys, std::vector<std::string>& others,
                               int& zPosition, nlohmann::json& raw);

// Writes frame seq of the device as zeros; false when the frame cannot be
// opened or has no bytes.
bool initializeFrameData(std::unique_ptr<Qv5FileDevice>& device, unsigned seq);

} // namespace Zov
