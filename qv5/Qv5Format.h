#pragma once

// On-disk constants of the Qv5 file format. This header is the
// one description of the layout for the container, the frame device and the
// tests that build fixtures byte by byte.

#include "io/CheckedArithmetic.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Zov {
namespace Qv5Format {

// Every chunk starts (and, except the signature chunk, ends) on this boundary.
constexpr long kChunkAlignment = 4096;

// First four bytes of every chunk header (bytes DA CE BE 0A on disk).
constexpr uint32_t kChunkMagic = 0x0ABECEDAu;

// Size of the chunk header: u32 magic, u32 nameLength, u64 dataLength.
constexpr size_t kChunkHeaderSize = 16;

// The signature chunk at position 0: header {magic, 32, 64}, the 32-byte name,
// then 64 bytes of version text ("Ver3.0" padded with zero bytes).
constexpr char kSignatureChunkName[] = "QV5 FILE SIGNATURE CHUNK NAME01!";
constexpr size_t kSignatureNameLength = 32;
constexpr size_t kSignatureDataLength = 64;
constexpr size_t kSignatureChunkSize = kChunkHeaderSize + kSignatureNameLength + kSignatureDataLength; // 112
// The version text must leave at least two zero bytes of the 64.
constexpr size_t kMaxVersionTextLength = 62;

// The chunk map chunk's name; the same 32 bytes are the map signature inside
// its data area and in the file's last 40 bytes.
constexpr char kChunkMapName[] = "QV5 CHUNK MAP SIGNATURE 0000001!";
constexpr size_t kChunkMapNameLength = 32;
// The last 40 bytes of a file with a map: the signature and the map's i64 position.
constexpr size_t kChunkMapTrailerSize = kChunkMapNameLength + 8;

// Name of the older chunk map form; classified (chunk type 3), never read or written.
constexpr char kOldChunkMapName[] = "QV5 FILEMAP SIGNATURE NAME 0001!";

// The first eight bytes of the JPEG 2000 signature box: an older form of the
// format, recognised and refused with code 100.
constexpr unsigned char kJpeg2000Start[8] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};

// Prefix of frame chunk names: "ImageDataSeq|" + decimal index + "!".
constexpr char kFrameChunkPrefix[] = "ImageDataSeq|";
constexpr size_t kFrameChunkPrefixLength = sizeof kFrameChunkPrefix - 1;

// The name of frame n's chunk, "ImageDataSeq|<n>!", built with one
// allocation: a frame's name is made for every frame read or written.
inline std::string frameChunkName(uint64_t n)
{
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, n);
    const size_t count = size_t(res.ptr - digits);
    std::string name(kFrameChunkPrefixLength + count + 1, '!');
    std::memcpy(&name[0], kFrameChunkPrefix, kFrameChunkPrefixLength);
    std::memcpy(&name[kFrameChunkPrefixLength], digits, count);
    return name;
}

// The inverse of frameChunkName: n of a name "ImageDataSeq|<n>!" with n in
// plain decimal (no sign, no leading zero) below 2^32; -1 for any other name.
inline long frameNumber(const char* name, size_t size)
{
    if (size < kFrameChunkPrefixLength + 2 || size > kFrameChunkPrefixLength + 11 || name[size - 1] != '!'
        || std::memcmp(name, kFrameChunkPrefix, kFrameChunkPrefixLength) != 0)
        return -1;
    const char* first = name + kFrameChunkPrefixLength;
    const char* last = name + size - 1;
    if (*first == '0' && last - first > 1)
        return -1;
    unsigned long n = 0;
    const auto res = std::from_chars(first, last, n);
    if (res.ec != std::errc() || res.ptr != last || n > UINT32_MAX)
        return -1;
    return long(n);
}

// How a message names the frame of a chunk: "frame 5" for
// "ImageDataSeq|5!", the chunk's quoted name for any other.
inline std::string frameLabel(const std::string& chunkName)
{
    const long n = frameNumber(chunkName.data(), chunkName.size());
    return n >= 0 ? "frame " + std::to_string(n) : "chunk \"" + chunkName + "\"";
}

// The zero bytes ahead of the pixels (or the zlib stream) in a frame chunk's data.
constexpr size_t kFramePrefixSize = 8;

// Rows of a stored frame are padded to a multiple of this many bytes.
constexpr long kRowAlignment = 4;

// Smallest multiple of kChunkAlignment not below v (v >= 0, no overflow checks).
constexpr long alignToChunk(long v)
{
    return (v + kChunkAlignment - 1) / kChunkAlignment * kChunkAlignment;
}

// Where the data of a chunk at `position` starts: behind its 16-byte header
// and its name area of nameArea bytes (the name and the zero bytes after it).
// A header read back gives nameArea; a chunk this system writes has the name
// and the padding below. The callers' sizes lie inside the byte device or
// were checked by namePadding, so nothing here overflows.
constexpr long chunkDataStart(long position, uint64_t nameArea)
{
    return position + long(kChunkHeaderSize) + long(nameArea);
}

// The fewest zero bytes behind a name in its chunk's name area.
constexpr size_t kMinNamePadding = 20;

// The name padding rule: with N the name's length and L the data length,
// X = N + L + 36, R = X rounded up to 4096, P = R - X + 20 (20 <= P <= 4115);
// the chunk is then exactly R bytes long. Returns false when the sizes overflow.
inline bool namePadding(uint64_t nameLength, uint64_t dataLength, uint64_t* padding, uint64_t* chunkSize)
{
    uint64_t x = 0;
    if (addOverflows(nameLength, dataLength, &x) || addOverflows(x, uint64_t(kChunkHeaderSize + kMinNamePadding), &x))
        return false;
    uint64_t r = 0;
    if (addOverflows(x, uint64_t(kChunkAlignment - 1), &r))
        return false;
    r = r / kChunkAlignment * kChunkAlignment;
    if (padding)
        *padding = r - x + kMinNamePadding;
    if (chunkSize)
        *chunkSize = r;
    return true;
}

// What a map chunk holds besides its entries: its header and name area (the
// 32-byte name always gets the fewest padding bytes), and the map signature
// and position twice around the zeros that end it on a boundary.
constexpr size_t kMapChunkOverhead =
    kChunkHeaderSize + kChunkMapNameLength + kMinNamePadding + 2 * kChunkMapTrailerSize;

// The size of a map chunk whose entries take entryBytes bytes (each name and
// its two i64): whole chunks of 4096 bytes, 4096 for an empty map.
constexpr long mapChunkSize(uint64_t entryBytes)
{
    return alignToChunk(long(entryBytes + kMapChunkOverhead));
}

// The naming rule the chunk map depends on ("!" ends a name inside the map):
// non-empty, ends in "!", holds no other "!" and no zero byte, and is not
// the map's own name.
inline bool isValidChunkName(const std::string& name)
{
    return !name.empty() && name.back() == '!' && name.find('!') == name.size() - 1
           && name.find('\0') == std::string::npos && name != kChunkMapName;
}

// Little-endian field access; the container structures are little-endian on
// disk whatever the host (the system runs on x86-64, where this is a copy).
inline uint32_t loadU32(const void* p)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline uint64_t loadU64(const void* p)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return uint64_t(loadU32(b)) | uint64_t(loadU32(b + 4)) << 32;
}
inline int64_t loadI64(const void* p)
{
    return int64_t(loadU64(p));
}
inline void storeU32(void* p, uint32_t v)
{
    unsigned char* b = static_cast<unsigned char*>(p);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void storeU64(void* p, uint64_t v)
{
    storeU32(p, uint32_t(v));
    storeU32(static_cast<unsigned char*>(p) + 4, uint32_t(v >> 32));
}
inline void storeI64(void* p, int64_t v)
{
    storeU64(p, uint64_t(v));
}

} // namespace Qv5Format
} // namespace Zov
