#pragma once

// The byte blobs of the own TIFF flavour's private tags (ZOVData, ZOVVariant,
// ZOVDataSeq, ZOVVariantSeq), parsed into maps of where each record lies.
// Private to the library.
//
// All integers are unsigned 32-bit little-endian; offsets count from the
// blob's first byte.
//   named blob:        n, then n entries of: k, k UTF-16LE name units, s, o
//   per-sequence blob: n, then n entries of: k, k name units, m,
//                      m items of (sequence index, s, o)
// A record is the s bytes at blob offset o. A name is the low byte of each
// of its units (a zero unit stays a zero character).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "io/ByteBuffer.h"

namespace Zov {
namespace TifZovBlobs {

// Where one record lies in its blob; always inside it.
struct RecordSpan
{
    size_t offset = 0;
    size_t size = 0;
};

// name -> record
using NamedRecords = std::map<std::string, RecordSpan>;
// name -> (sequence index -> record)
using SequenceRecords = std::map<std::string, std::map<uint32_t, RecordSpan>>;

// Real files carry a handful of named records and at most one item per frame;
// the caps keep a lying count from building maps far larger than the blob.
// libtiff reads no more than 2^20 directories, hence no more frames.
constexpr uint32_t kMaxEntries = 65536;
constexpr uint64_t kMaxSequenceItems = uint64_t(1) << 20;

// Every count, length and offset is checked in 64 bits against the blob's
// length. An entry whose name, item list or any record runs past the end ends
// the parse: it and the entries after it are dropped (their positions cannot
// be trusted), the earlier ones are kept. Entries beyond kMaxEntries, and
// entries that would take the items past kMaxSequenceItems, are dropped the
// same way. A name seen again, or a sequence index seen again in one entry,
// keeps its first record.
NamedRecords parseNamedRecords(const ByteBuffer& blob);
SequenceRecords parseSequenceRecords(const ByteBuffer& blob);

// A copy of the record's bytes.
ByteBuffer recordBytes(const ByteBuffer& blob, const RecordSpan& span);

} // namespace TifZovBlobs
} // namespace Zov
