#pragma once

// The zlib side of Qv5 frames: inflating a frame's stream into a plane,
// deflating a plane into a frame chunk's data, and the check of streams made
// of stored blocks only (what the system's level-0 writer produces), whose
// bytes can then be copied out without an inflate. Not installed.

#include "io/LargeBuffer_p.h"

#include <cstddef>
#include <vector>

namespace Zov {

class IoImageDataDevice;

namespace Qv5Deflate {

// Planes up to this size are inflated in one libdeflate call (several times
// faster than zlib); larger ones through zlib in slices, polling the abort
// flag between slices. Streams of stored blocks are only checked (and their
// copy deferred) for planes up to this size as well.
constexpr size_t kWholeInflateLimit = size_t(64) << 20;

// zUncompress: inflates one zlib stream into out, capacity bytes long. With
// capacity 0 a one-byte
// scratch area stands in, so a stream of one byte inflates and a longer one
// fails as too long. The abort flag of `poller` is polled as the format asks
// (before every zlib call; around a whole libdeflate call); a null poller
// polls nothing (a strip's read). Every failure is std::runtime_error
// "QV5 ImageData: zlib uncompress failed". Returns the bytes the stream
// inflated to; the bytes of out past them are left as they were, for the
// caller to refuse the short plane or zero its tail: a tiny stream declaring
// a huge plane must not cost a write of the whole plane before a refusal.
size_t inflate(const char* stream, size_t length, char* out, size_t capacity, const IoImageDataDevice* poller);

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

// The bytes of a stream held in three places, as when a plane is read
// straight into a caller's buffer: whether lead (the 2-byte zlib header and
// a 5-byte block header), the planeBytes of data and check (the 4-byte
// Adler-32) form one stream that scanStoredStream accepts as a single
// stored block of the whole plane, which then copies exactly data.
bool isSingleStoredBlock(const char* lead, const char* data, size_t planeBytes, const char* check);
// What a single stored block adds to the plane it holds: the zlib header
// and the block header before it, the Adler-32 after it.
constexpr size_t kSingleStoredLead = 7;
constexpr size_t kSingleStoredCheck = 4;

} // namespace Qv5Deflate
} // namespace Zov
