#pragma once

// Zov::JsonMetadata: stored legacy records to JSON and back, the naming rules
// shared by every reader and writer of those records, and the metadata
// documents built from the raw metadata.
//
// The raw metadata is a JSON object with at most four members, "Attributes_dic",
// "Experiment_dic", "Metadata_dic" and "TextInfo_dic", each the content of one
// record's root item. A legacy item becomes one member whose key is its name,
// "_" and a three-letter kind suffix:
//   bol bool, i32/u32/i64/u64 integers (signed or unsigned JSON numbers),
//   dbl double, str text (UTF-8), bar byte array (Base64 text),
//   ptr pointer value (Base64 of its 8 bytes, read only), dic level or list.
// Unnamed items are named by their position in their level ("i0000000003").
//
// JSON is nlohmann's default json: objects keep their keys sorted, and "first
// member" and visiting orders below follow that byte-wise key order.
//
// All functions are stateless; errors of the JSON library (type errors 302,
// 306, invalid-iterator 207, out-of-range 403) pass out unchanged except where
// a function says it returns null.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "io/ByteBuffer.h"
#include "metadata/LoopIndexTable.h"

namespace ZovLegacy {
class CLxVariant;
class CLxLiteVariantR;
class CLxLiteVariantW;
} // namespace ZovLegacy

namespace Zov {
namespace JsonMetadata {

using json = nlohmann::json;

// ---------------------------------------------------------------------------
// Naming rules (JsonBridgeNames.cpp)
// ---------------------------------------------------------------------------

// name + "_" + suffix.
std::string makeJsonItemName(const std::string& name, const std::string& suffix);
// "i" + index, right-aligned and zero-filled to ten digits ("i0000000003").
std::string makeJsonArrayNameFromIndex(int index);
// Splits a key at its last "_": returns the name, stores the suffix. A key
// without "_" is both name and suffix.
std::string makeVariantItemName(const std::string& key, std::string& suffix);
// Chunk names: prefix, then the key when given, then the unsigned decimal
// number when given, then "!".
std::string chunkName(const std::string& prefix, unsigned int n);
std::string chunkName(const std::string& prefix, const std::string& name);
std::string chunkName(const std::string& prefix, const std::string& name, unsigned int n);

// ---------------------------------------------------------------------------
// Copy functions (JsonBridgeRaw.cpp). Keys are looked up only when the source
// is an object.
// ---------------------------------------------------------------------------

using JsonPredicate = bool (*)(const json&);
using JsonTransform = json (*)(const json&);

// The defaults of the copy functions: always true, and an unchanged copy.
bool jalways(const json& value);
json junchanged(const json& value);

// dst[dstKey] = transform(src[srcKey]) when src has srcKey and the predicate
// holds for its value; returns whether it copied.
bool jcpy(json& dst, const std::string& dstKey, const json& src, const std::string& srcKey,
          JsonPredicate predicate = jalways, JsonTransform transform = junchanged);
// dst[dstKey] = an array with one element per source key: the transform of
// the key's value when present and accepted, else of defaultValue.
void jcpyarray(json& dst, const std::string& dstKey, const json& src,
               const std::vector<std::string>& srcKeys, const json& defaultValue,
               JsonPredicate predicate = jalways, JsonTransform transform = junchanged);
// dst[dstKey] = an array of the values of the source keys that are present.
void jcpyarray(json& dst, const std::string& dstKey, const json& src,
               const std::vector<std::string>& srcKeys);
// A copy of the value of the first key the source has (also when it is null);
// null when none is present.
json jgetnotnull(const json& src, const std::vector<std::string>& keys);

// ---------------------------------------------------------------------------
// Byte values (JsonBridgeRaw.cpp): RFC 4648 Base64, "=" padding, one line.
// ---------------------------------------------------------------------------

// Null for null data or size 0, else the Base64 text as a JSON string.
json encodeBase64(const void* data, std::size_t size);
// The decoded bytes of a JSON string; type error 302 for any other value.
std::vector<std::uint8_t> decodeBase64(const json& text);

// ---------------------------------------------------------------------------
// Records to raw metadata (JsonBridgeRaw.cpp, JsonBridgeLiteVariant.cpp,
// JsonBridgeVariant.cpp).
// ---------------------------------------------------------------------------

// A record value as one member of `out`, keyed by its name and kind suffix;
// nothing for a null value or one without a name. Members of lists follow the
// key convention: unnamed members and members named "no_name" take their
// position name, members that convert to nothing (null and pointer values,
// empty lists) are left out, and an empty byte array gives a null "_bar".
// std::runtime_error for lists nested deeper than kMaxNestingDepth, and
// std::range_error for a name or text that is no Unicode text.
void makeJsonFromCLxVariant(json& out, const ZovLegacy::CLxVariant& value);
// One record in the XML text form (UTF-8 bytes) as an object with one member
// for its root value. Null when the text is empty, refused by the loader, has
// an unnamed root, is longer than 4 GiB, or anything fails.
json jsonFromSerializedVariant(const ByteBuffer& xmlText);
// composeRawMetadata of jsonFromSerializedVariant of each buffer.
json readRawMetadataFromVariants(const ByteBuffer& attributes, const ByteBuffer& experiment,
                                 const ByteBuffer& metadata, const ByteBuffer& textInfo);

// One lite-variant record (plain or "LV0Z"-compressed) as an object with one
// member per top-level item, normally the root level. Null when the record is
// empty, damaged, nested deeper than kMaxNestingDepth, or anything fails.
json jsonFromLiteVariant(const ByteBuffer& record);
// The raw metadata from four converted records (the first element of each);
// std::runtime_error "Cannot parse image attributes" when the attributes are
// null or empty. Empty experiment, metadata and text info are left out.
json composeRawMetadata(const json& attributes, const json& experiment, const json& metadata,
                        const json& textInfo);
// composeRawMetadata of jsonFromLiteVariant of each buffer.
json readRawMetadataFromLiteVariants(const ByteBuffer& attributes, const ByteBuffer& experiment,
                                     const ByteBuffer& metadata, const ByteBuffer& textInfo);

// ---------------------------------------------------------------------------
// Documents built from the raw metadata.
// ---------------------------------------------------------------------------

// The attributes document (JsonBridgeAttributes.cpp): geometry, bit depths,
// frame count, pixel data type, tile size and compression;
// std::runtime_error "Cannot parse image attributes" without "Attributes_dic".
json attributes(const json& raw);
// Whether the document's "compressionType" is "lossless".
bool isCompressionLossLess(const json& attributes);

// The text info document (JsonBridgeTextInfo.cpp): the non-empty items of the
// fifteen numbered texts; null when there are none.
json textInfo(const json& raw);

// The loop-index table holds at most this many tuples; an experiment whose
// loop counts multiply to more is refused with std::runtime_error.
constexpr std::uint64_t kMaxLoopIndexTuples = LoopIndexTable::kMaxTuples;

// The experiment document (JsonBridgeExperiment.cpp): the listed loops,
// outermost first, or null; appends one tuple of loop indexes per frame to
// allLoopIndexes, the last loop varying fastest (one empty tuple, replacing
// the contents, when no loop is listed).
json experiment(const json& raw, const json& attributes,
                std::vector<std::vector<unsigned int>>& allLoopIndexes);
// The same document; table is replaced by the experiment's loop-index table
// (one empty tuple when no loop is listed), held as the loop counts.
json experiment(const json& raw, const json& attributes, LoopIndexTable& table);

// ---------------------------------------------------------------------------
// Raw metadata written back to records (JsonBridgeWriteBack.cpp; record
// values: JsonBridgeVariant.cpp).
// ---------------------------------------------------------------------------

// The members of the JSON object `in` become members of the record value,
// set with SetOrAppend by their item names: objects and arrays as lists filled
// the same way, scalars as the kind their key's suffix names (other suffixes
// are skipped). Null does nothing; an array with elements or a scalar raises
// invalid-iterator 207, a value of the wrong kind type error 302. A null
// "_bar" value is an empty byte array. Integers convert without undefined
// behaviour: a floating-point value beyond the 64-bit range gives 0, others
// are truncated and wrap as the JSON library's conversions do. Nesting deeper
// than kMaxNestingDepth raises std::runtime_error.
void makeCLxVariantFromJson(ZovLegacy::CLxVariant& value, const json& in);
// The members of `in` become items of the writer's current level, their kind
// chosen by the key's suffix; objects and arrays become levels. Null writes
// nothing; members with the suffix "ptr", an unknown or an empty suffix are
// skipped. A null "_bar" value is written as an empty byte array.
void makeCLxLiteVariantWFromJson(ZovLegacy::CLxLiteVariantW& writer, const json& in);
// Each section of `raw` that is present becomes one uncompressed record with
// the root level "SLxImageAttributes", "SLxExperiment", "SLxPictureMetadata"
// or "SLxImageTextInfo", handed to the matching reader; absent sections leave
// their reader untouched.
void writeRawMetadataToLiteVariants(const json& raw, ZovLegacy::CLxLiteVariantR& attributes,
                                    ZovLegacy::CLxLiteVariantR& experiment,
                                    ZovLegacy::CLxLiteVariantR& metadata,
                                    ZovLegacy::CLxLiteVariantR& textInfo);

} // namespace JsonMetadata
} // namespace Zov
