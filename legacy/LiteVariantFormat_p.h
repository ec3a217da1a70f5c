#pragma once

// The lite-variant byte format, stated once for the reader
// (CLxLiteVariantR) and the writer (CLxLiteVariantW). Private to the library.
//
// All integers are little-endian; offsets and sizes are in bytes.
//
// An item:   tag (1) | name length n (1) | n UTF-16LE units | value (by tag)
//   n counts the terminating 0 unit; 0 for an unnamed item; a name cut at 255
//   units has no terminator.
// A level (tag 11), S the offset of its tag byte, offsets counted from S:
//   tag | n | name | item count C (u32) | index offset X (u64) |
//   the C children from S + 14 + 2n to S + X | C u64 index entries (offsets
//   from S to a child's tag byte, in name order). The item is X + 8C bytes.
// LV 3.1 level (tag 10): the same, with X and the entries counted from the
//   start of the whole buffer.
// The top level has no header and no index: its items run to the buffer end.
// Compressed record: "LV0Z" | raw size R (u64) | zlib stream of the R bytes.
//
// Every function here that looks at a buffer takes the end it may not cross:
// records come from files, and nothing read from them is trusted before it is
// checked against the bytes that are actually there.

#include "io/CheckedArithmetic.h"
#include "io/StringConversions.h"
#include "legacy/ELxLiteVariantType.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZovLegacy {
namespace LiteVariantFormat {

constexpr unsigned char kCompressedMagic[4] = {0x4C, 0x56, 0x30, 0x5A}; // "LV0Z"
constexpr std::uint64_t kCompressedHeaderSize = 12; // magic and raw size
constexpr unsigned char kCompressedFirstByte = 0x4C; // 'L': no tag is that large
constexpr unsigned kMaxNameUnits = 255;             // n is one byte
constexpr std::uint64_t kItemHeaderSize = 2;        // tag and n
constexpr std::uint64_t kLevelFixedSize = 14;       // tag, n, C (4) and X (8)
constexpr std::uint64_t kIndexEntrySize = 8;

// zlib's deflate cannot shrink data by more than about 1032:1, so a raw size
// above the stream length times this cannot be true.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// The most a metadata record may expand to, and the most the records read
// together for one file's raw metadata may expand to. Real records are
// kilobytes (attributes, text info) to a few MiB (the experiment of an
// acquisition over tens of thousands of stage positions), so 64 MiB leaves
// them a margin of ten and more. The cap is what keeps a small file small:
// zlib shrinks long runs about 1000:1, so without it a file of 1 MB could
// claim a record of 1 GiB, and turning a record into JSON costs up to about
// nine times its bytes (a map node per three-byte item). 64 MiB needs a
// stream of at least 64 KiB and bounds that cost well below 1 GiB. The
// writer of raw metadata refuses records past it, counted the same way, so
// every record the library writes it reads back.
constexpr std::uint64_t kMaxRecordSize = std::uint64_t(64) << 20;


inline std::uint16_t LoadU16(const unsigned char* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

inline std::uint32_t LoadU32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

inline std::uint64_t LoadU64(const unsigned char* p)
{
    return std::uint64_t(LoadU32(p)) | (std::uint64_t(LoadU32(p + 4)) << 32);
}

// The size the record in the given bytes has once expanded: the raw size an
// "LV0Z" header declares (the reader accepts a stream only when it inflates
// to exactly that), or the size of a plain record.
inline std::uint64_t ExpandedRecordSize(const unsigned char* data, std::uint64_t size)
{
    if (!data || size <= kCompressedHeaderSize ||
        !(data[0] == kCompressedMagic[0] && data[1] == kCompressedMagic[1] &&
          data[2] == kCompressedMagic[2] && data[3] == kCompressedMagic[3]))
        return size;
    const std::uint64_t raw = LoadU64(data + 4);
    return raw == 0 ? size : raw;
}

inline void StoreU16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void StoreU32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void StoreU64(unsigned char* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline bool IsHighSurrogate(std::uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Bytes of the value of a fixed-width tag (1 to 7); 0 for any other tag.
inline std::uint64_t FixedValueSize(unsigned tag)
{
    switch (tag) {
    case eLvBool: return 1;
    case eLvInt32:
    case eLvUInt32: return 4;
    case eLvInt64:
    case eLvUInt64:
    case eLvDouble:
    case eLvVoidPtr: return 8;
    default: return 0;
    }
}

// The two header bytes and the name of the item whose tag byte is at pos.
struct ItemHeader
{
    unsigned char tag = 0;
    unsigned nameUnits = 0;       // n
    std::uint64_t nameOffset = 0; // pos + 2
    std::uint64_t valueOffset = 0; // pos + 2 + 2n
};

// False when the tag, n and the n name units do not all lie below limit.
inline bool ReadItemHeader(const unsigned char* data, std::uint64_t pos, std::uint64_t limit,
                           ItemHeader& h)
{
    if (!data || pos >= limit || limit - pos < kItemHeaderSize)
        return false;
    const unsigned n = data[pos + 1];
    if (limit - pos - kItemHeaderSize < 2 * std::uint64_t(n))
        return false;
    h.tag = data[pos];
    h.nameUnits = n;
    h.nameOffset = pos + kItemHeaderSize;
    h.valueOffset = h.nameOffset + 2 * std::uint64_t(n);
    return true;
}

// A level's header, checked: the fixed part and name fit, 14 + 2n <= X, and
// the whole item (X + 8C bytes, computed without wrapping) ends at or below
// the limit it was checked against. Offsets are from S except indexOffset
// when read for an LV 3.1 level, where it is absolute.
struct LevelHeader
{
    std::uint64_t start = 0;       // S
    unsigned nameUnits = 0;        // n
    std::uint32_t count = 0;       // C
    std::uint64_t indexOffset = 0; // X

    std::uint64_t HeaderSize() const { return kLevelFixedSize + 2 * std::uint64_t(nameUnits); }
    std::uint64_t FirstChild() const { return start + HeaderSize(); }
    std::uint64_t ChildrenEnd() const { return start + indexOffset; }
    std::uint64_t IndexEntry(std::uint32_t i) const { return ChildrenEnd() + kIndexEntrySize * i; }
};

// Reads the header fields of the level at start without checking its extent.
inline bool ReadLevelFields(const unsigned char* data, std::uint64_t start, std::uint64_t limit,
                            LevelHeader& lv)
{
    if (!data || start >= limit || limit - start < kLevelFixedSize)
        return false;
    const unsigned n = data[start + 1];
    const std::uint64_t header = kLevelFixedSize + 2 * std::uint64_t(n);
    if (limit - start < header)
        return false;
    lv.start = start;
    lv.nameUnits = n;
    lv.count = LoadU32(data + start + 2 + 2 * std::uint64_t(n));
    lv.indexOffset = LoadU64(data + start + 6 + 2 * std::uint64_t(n));
    return true;
}

// X + 8C, the level item's size; false when it wraps.
inline bool LevelItemSize(const LevelHeader& lv, std::uint64_t& size)
{
    std::uint64_t index = 0;
    return !Zov::mulOverflows(std::uint64_t(lv.count), kIndexEntrySize, &index) &&
           !Zov::addOverflows(lv.indexOffset, index, &size);
}

// A current-layout level at start that lies wholly below limit.
inline bool ReadLevel(const unsigned char* data, std::uint64_t start, std::uint64_t limit,
                      LevelHeader& lv)
{
    if (!ReadLevelFields(data, start, limit, lv))
        return false;
    std::uint64_t size = 0;
    return lv.indexOffset >= lv.HeaderSize() && LevelItemSize(lv, size) &&
           size <= limit - start;
}

// An index entry of a checked level, as an offset from S; false unless it
// points at a child, that is inside [14 + 2n, X). That rules out an entry
// pointing at its own level (0) and one pointing into the index.
inline bool ReadIndexEntry(const unsigned char* data, const LevelHeader& lv, std::uint32_t i,
                           std::uint64_t& child)
{
    if (i >= lv.count)
        return false;
    child = LoadU64(data + lv.IndexEntry(i));
    return child >= lv.HeaderSize() && child < lv.indexOffset;
}

// The end of the UTF-16 text that starts at pos: the offset just after its
// 0 unit; 0 when no 0 unit lies below limit.
inline std::uint64_t TextEnd(const unsigned char* data, std::uint64_t pos, std::uint64_t limit)
{
    for (std::uint64_t p = pos; p <= limit && limit - p >= 2; p += 2)
        if (data[p] == 0 && data[p + 1] == 0)
            return p + 2;
    return 0;
}

// Size of the item whose tag byte is at pos, when all of it lies below limit;
// 0 for an item that does not fit, tag 0, a tag above 11 and tag 10 (an LV 3.1
// level must be converted before its absolute offsets can be measured). A
// size is never 0 otherwise, so a walk driven by it always advances.
inline std::uint64_t MeasureItem(const unsigned char* data, std::uint64_t pos, std::uint64_t limit)
{
    ItemHeader h;
    if (!ReadItemHeader(data, pos, limit, h))
        return 0;
    const std::uint64_t room = limit - h.valueOffset;
    std::uint64_t value = 0;
    switch (h.tag) {
    case eLvBool:
    case eLvInt32:
    case eLvUInt32:
    case eLvInt64:
    case eLvUInt64:
    case eLvDouble:
    case eLvVoidPtr:
        value = FixedValueSize(h.tag);
        if (value > room)
            return 0;
        break;
    case eLvString: {
        const std::uint64_t end = TextEnd(data, h.valueOffset, limit);
        if (end == 0)
            return 0;
        value = end - h.valueOffset;
        break;
    }
    case eLvByteArray: {
        if (room < 8)
            return 0;
        const std::uint64_t count = LoadU64(data + h.valueOffset);
        if (count > room - 8)
            return 0;
        value = 8 + count;
        break;
    }
    case eLvLevel: {
        LevelHeader lv;
        std::uint64_t size = 0;
        if (!ReadLevel(data, pos, limit, lv) || !LevelItemSize(lv, size))
            return 0;
        return size;
    }
    default:
        return 0;
    }
    return h.valueOffset - pos + value;
}

// Name order of two names of na and nb units: the first
// min(na, nb) units as unsigned 16-bit numbers, then the shorter first. Units
// are fetched through the accessors, so stored (little-endian bytes) and
// native (char16_t) names compare alike. -1, 0 or 1.
template <typename UnitA, typename UnitB>
int CompareNames(UnitA unitA, std::size_t na, UnitB unitB, std::size_t nb)
{
    const std::size_t m = na < nb ? na : nb;
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint32_t a = unitA(i);
        const std::uint32_t b = unitB(i);
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (na == nb)
        return 0;
    return na < nb ? -1 : 1;
}

// Accessor of the units of a name stored at p.
struct StoredUnits
{
    const unsigned char* p;
    std::uint32_t operator()(std::size_t i) const { return LoadU16(p + 2 * i); }
};

// Accessor of the units of a native UTF-16 key.
struct KeyUnits
{
    const char16_t* p;
    std::uint32_t operator()(std::size_t i) const { return p[i]; }
};

// Whether a stored name of n units equals a key of k units (no terminator):
// the name read up to its 0 unit or its n units is the key.
inline bool NameMatchesKey(const unsigned char* name, unsigned n, const char16_t* key,
                           std::size_t k)
{
    if (n != k && n != k + 1)
        return false;
    for (std::size_t i = 0; i < k; ++i)
        if (LoadU16(name + 2 * i) != key[i])
            return false;
    return n == k || LoadU16(name + 2 * k) == 0;
}

// Wide text (a key, a name, a text value) to UTF-16. Code points of the basic
// plane outside the surrogate range are their own unit, so that common case
// skips the general conversion, which handles everything else
// and raises std::range_error for what it refuses.
inline std::u16string WideToUtf16(const wchar_t* text, std::size_t length)
{
    std::u16string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        if (c < 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0xFFFF)
            return Zov::StringConversions::wstring_to_utf16(std::wstring(text, length));
        out += char16_t(c);
    }
    return out;
}

// The given number of UTF-16LE units stored at p, as wide text: the same
// fast path, and std::range_error for an unpaired surrogate.
inline std::wstring StoredUtf16ToWide(const unsigned char* p, std::size_t units)
{
    std::wstring out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint16_t u = LoadU16(p + 2 * i);
        if (u >= 0xD800 && u <= 0xDFFF) {
            std::u16string text(units, u'\0');
            for (std::size_t j = 0; j < units; ++j)
                text[j] = char16_t(LoadU16(p + 2 * j));
            return Zov::StringConversions::utf16_to_wstring(text);
        }
        out += wchar_t(u);
    }
    return out;
}

// Units of a stored name of n units, read up to its 0 unit.
inline std::size_t NameLength(const unsigned char* name, unsigned n)
{
    std::size_t i = 0;
    while (i < n && LoadU16(name + 2 * i) != 0)
        ++i;
    return i;
}

} // namespace LiteVariantFormat
} // namespace ZovLegacy
