#pragma once

// The zlib side of Qv5 frames: inflating a frame's stream into a plane,
// deflating a plane into a frame chunk's data, and the check of streams made
// of stored blocks only (what the system's level-0 writer produces), whose
// bytes can then be copied out without an inflate. Not installed.

#include "io/LargeBuffer_p.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Zov {

class IoImageDataDevice;

namespace Qv5Deflate {

// zUncompress: inflates one zlib stream into out, capacity bytes long: in
// one libdeflate call up to tuning::kWholeInflateLimit, through zlib in
// slices beyond (or without libdeflate). With capacity 0 a one-byte scratch
// area stands in, so a stream of one byte inflates and a longer one fails
// as too long. The abort flag of `poller` is polled as the format asks
// (before every zlib call; around a whole libdeflate call); a null poller
// polls nothing (a strip's read). Every failure is std::runtime_error
// "QV5 ImageData: zlib uncompress failed" with the reason nested: the frame
// of chunkName ("frame 5"), then zlib's own reason ("zlib: incorrect data
// check"), or that the stream is cut short or inflates to more than the
// plane. Returns the bytes the stream inflated to; the bytes of out past
// them are left as they were, for the caller to refuse the short plane or
// zero its tail: a tiny stream declaring a huge plane must not cost a write
// of the whole plane before a refusal.
size_t inflate(const char* stream, size_t length, char* out, size_t capacity, const IoImageDataDevice* poller,
               const std::string& chunkName);

// Deflates planeBytes of plane with compress2 at the level into block,
// behind the 8 zero bytes of the frame prefix, sized to what it holds.
// False (block emptied) when compress2 fails.
// Level 0 produces compress2's bytes without calling it (stored blocks
// written directly).
bool deflateFrame(const char* plane, size_t planeBytes, int level, LargeBuffer& block);

// The size deflateFrame gives block before cutting it to what it holds: a
// buffer of this size never grows during the deflate.
size_t frameBlockBound(size_t planeBytes, int level);

// The length of the level-0 stream of a plane: header, the stored blocks
// with their 5-byte headers, checksum.
size_t storedStreamSize(size_t planeBytes);

// One stored block of a checked stream: where its bytes start in the stream
// and how many there are.
struct StoredBlock
{
    size_t at;
    size_t length;
};

// The non-empty blocks of a zlib stream made of stored blocks only that
// inflates to at most capacity bytes, with header, block lengths and
// checksum checked as inflate checks them. False for anything else,
// including every stream with a compressed block: only a full inflate can
// check those.
bool scanStoredStream(const char* stream, size_t length, size_t capacity, std::vector<StoredBlock>& blocks);

// Copies the checked stream's blocks one after another into out; the bytes
// past them are left as they were, as inflate leaves them.
void copyStored(const char* stream, const std::vector<StoredBlock>& blocks, char* out);

} // namespace Qv5Deflate
} // namespace Zov
