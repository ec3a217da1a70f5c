#pragma once

// Records for the lite-variant tests, written byte by byte,
// and small helpers shared by the litevariant*_test.cpp files.

#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxLiteVariantW.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace LiteVariantTest {

using Bytes = std::vector<unsigned char>;

// worked example: level R { x: int32 5, b: bool true }.
inline const Bytes kWorkedExample = {
    0x0B, 0x02, 0x52, 0x00, 0x00, 0x00,                         // 0: tag 11, n 2, "R"
    0x02, 0x00, 0x00, 0x00,                                     // 6: C = 2
    0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             // 10: X = 35
    0x02, 0x02, 0x78, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, // 18: x = 5
    0x01, 0x02, 0x62, 0x00, 0x00, 0x00, 0x01,                   // 28: b = true
    0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             // 35: index: 28 (b)
    0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             // 43: index: 18 (x)
};

// Offsets inside the worked example that the malformed-record tests change.
constexpr std::size_t kExampleCountAt = 6;
constexpr std::size_t kExampleIndexOffsetAt = 10;
constexpr std::size_t kExampleX = 18;
constexpr std::size_t kExampleB = 28;
constexpr std::size_t kExampleFirstEntryAt = 35;
constexpr std::size_t kExampleSecondEntryAt = 43;

// a record holding one empty level named A.
inline const Bytes kEmptyLevelA = {
    0x0B, 0x02, 0x41, 0x00, 0x00, 0x00,             // tag 11, n 2, "A"
    0x00, 0x00, 0x00, 0x00,                         // C = 0
    0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // X = 18
};

inline void PutU32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void PutU64(Bytes& b, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

inline std::uint64_t GetU64(const Bytes& b, std::size_t at)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

// The record bytes a reader (or any byte array) holds.
inline Bytes BytesOf(const ZovLegacy::CLxByteArray& a)
{
    const auto* p = static_cast<const unsigned char*>(a.GetData());
    return p ? Bytes(p, p + a.GetSize()) : Bytes();
}

// A fresh reader filled the way the raw-metadata reader fills one: SetData on its bytes.
inline void Load(ZovLegacy::CLxLiteVariantR& r, const Bytes& b)
{
    r.SetData(b.empty() ? nullptr : b.data(), b.size(), ZovLegacy::eLxByteArrayOpReplace,
              ZovLegacy::eLxByteArrayAllocExact);
}

// An "LV0Z" record: magic, the raw size to claim, and the zlib stream of raw.
inline Bytes Compressed(const Bytes& raw, std::uint64_t claimedSize)
{
    uLongf room = compressBound(raw.size());
    Bytes out(12 + room);
    std::memcpy(out.data(), "LV0Z", 4);
    PutU64(out, 4, claimedSize);
    compress2(out.data() + 12, &room, raw.data(), raw.size(), 6);
    out.resize(12 + room);
    return out;
}

inline Bytes Compressed(const Bytes& raw)
{
    return Compressed(raw, raw.size());
}

inline Bytes Inflated(const unsigned char* stream, std::size_t n, std::size_t rawSize)
{
    Bytes out(rawSize);
    uLongf len = rawSize;
    if (uncompress(out.data(), &len, stream, n) != Z_OK || len != rawSize)
        return {};
    return out;
}

// A record written with the writer and handed over plainly.
template <typename Build> Bytes Written(Build build)
{
    ZovLegacy::CLxLiteVariantW w;
    build(w);
    ZovLegacy::CLxLiteVariantR r;
    w.Finalize(r, 0);
    return BytesOf(r);
}

// The same record in the LV 3.1 layout: every level tag 10, with its index
// offset and index entries counted from the start of the buffer. Follows the
// index from the level at start (a current-layout record).
inline void ToLv31(Bytes& b, std::uint64_t start)
{
    const unsigned n = b[start + 1];
    const std::size_t countAt = start + 2 + 2 * n;
    const std::size_t xAt = start + 6 + 2 * n;
    const std::uint32_t count = b[countAt] | b[countAt + 1] << 8 | b[countAt + 2] << 16 |
                                std::uint32_t(b[countAt + 3]) << 24;
    const std::uint64_t x = GetU64(b, xAt);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entryAt = start + x + 8 * i;
        const std::uint64_t child = start + GetU64(b, entryAt);
        if (b[child] == 11)
            ToLv31(b, child);
        PutU64(b, entryAt, child);
    }
    PutU64(b, xAt, start + x);
    b[start] = 10;
}

// A name of UTF-16 units as the wide text that gives it.
inline std::wstring Repeat(wchar_t c, std::size_t n)
{
    return std::wstring(n, c);
}

} // namespace LiteVariantTest
