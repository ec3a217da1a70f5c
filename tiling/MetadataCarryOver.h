#pragma once

// What a tile file or a merged file takes over from the file it comes from:
// the raw metadata rewritten for its size, frame count and Z-stack range,
// the per-frame custom data re-indexed to its frames, and every other chunk
// byte for byte.
//
// Chunk classes, by name:
//  - standard: contains "ImageAttributesLV!", "ImageMetadataLV!",
//    "ImageTextInfoLV!", "ImageMetadataSeqLV|0!" or "ImageDataSeq|"; not
//    carried (metadata is regenerated, frames are written anew);
//  - custom: contains "CustomData|" and its key (between the first "|" and
//    the first "!") is X, Y, Z, Z1 or Z2: one 8-byte entry per frame, entry s
//    at offset 8 * s for sequence index s, moved with its frame;
//  - other: everything else, copied verbatim.

#include "io/ByteBuffer.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Zov {

class Qv5FileDevice;

// The five standard chunk names, in this order.
const std::vector<std::string>& standardChunkNames();

// Rewrites "Attributes_dic" of raw in place (nothing when raw has none):
// with toFloat "ePixelType_i32" 2 and 32 bits in memory and significant
// (both the "_i32" keys and the "_u32" keys a file carries beside them, which
// would otherwise describe float frames with the old depth); then
// "uiSequenceCount_u32", "uiWidth_u32", "uiHeight_u32", and
// "uiWidthBytes_u32" = lineSize(width, bits in memory, "uiComp_u32", 4). The
// bits in memory are those the attributes document takes: "uiBpcInMemory_u32"
// when non-zero, else "uiBpcInMemory_i32". A missing component count or
// depth raises the JSON library's type error (a null is no number).
void changeRawMetadataAttributes(nlohmann::json& raw, long sequenceCount, long width, long height, bool toFloat);

// Rewrites the loop parameters of the loops of the given type in
// "Experiment_dic" for the plane range [from, to) (nothing when raw has no
// experiment).
void changeRawMetadataExperiment(nlohmann::json& raw, const std::string& type, long from, long to);

// The walk: a level that changeExperimentLevel rewrites ends its branch;
// otherwise its next levels are visited, the way the experiment reader
// finds them ("uiNextLevelCount_u32" members of "ppNextLevelEx_dic" by
// index, or all of them when the count is below 1). Deeper than 256 levels:
// std::runtime_error.
void changeExperiment(nlohmann::json& level, const std::string& type, long from, long to);

// Rewrites one level when its "eType_u32" names the given loop type and it
// has loop parameters (the first unnamed item "i0000000000_dic" of
// "uLoopPars_dic" when there is one, as the reader takes them); true when
// it did. A Z-stack gets the count to - from, absolute positions of the
// range's first and last plane ("dZLow_dbl", "dZHigh_dbl": up from low for
// Z types 0 to 3, down from high above, which become type 4), with a zero
// step taken as |high - low| / (count - 1). A level that is not an object:
// the JSON library's type error 306.
bool changeExperimentLevel(nlohmann::json& level, const std::string& type, long from, long to);

// Appends the keys of custom chunks to customKeys and the full names of
// other chunks to others, in the order of names; standard chunks are left
// out.
void sortChunks(const std::vector<std::string>& names, const std::vector<std::string>& standard,
                std::vector<std::string>& customKeys, std::vector<std::string>& others);

// One buffer per key: the data of "CustomData|" + key + "!" (empty when absent).
std::vector<ByteBuffer> fillCustomMetadata(std::unique_ptr<Qv5FileDevice>& device,
                                           const std::vector<std::string>& keys);

// One buffer of frames * entrySize bytes per key, zero-filled: entries of
// frames that nothing fills stay 0 rather than heap garbage in the file.
std::vector<ByteBuffer> allocCustomMetadata(const std::vector<std::string>& keys, long frames, long entrySize);

// Copies entry sourceIndex of every key's source buffer to entry
// destinationIndex of its destination buffer. Nothing when source has more
// buffers than destination or destination none; a key whose source buffer
// lacks the entry (a chunk absent or too short in the file it came from) or
// whose destination buffer lacks it keeps its destination entry.
void synchronizeCustomMetadata(const std::vector<ByteBuffer>& source, long sourceIndex,
                               std::vector<ByteBuffer>& destination, long destinationIndex, long entrySize);

// Appends "CustomData|" + key + "!" with its buffer for every key; an empty
// buffer (a file of no frames) is not stored, as the container refuses empty
// chunks.
void storeCustomMetadata(std::unique_ptr<Qv5FileDevice>& device, const std::vector<std::string>& keys,
                         const std::vector<ByteBuffer>& buffers);

// Copies the named chunks from one file to another; absent or empty chunks
// are not copied.
void storeUninterprettedChunks(std::unique_ptr<Qv5FileDevice>& from, std::unique_ptr<Qv5FileDevice>& to,
                               const std::vector<std::string>& names);

} // namespace Zov
