#include "legacy/CLxLiteVariantW.h"

#include "io/CheckedArithmetic.h"
#include "io/Limits.h"
#include "legacy/CLxByteArray.h"
#include "legacy/CLxLiteVariantR.h"
#include "legacy/LiteVariantFormat_p.h"
#include "legacy/LxStatus.h"
#include "legacy/alloc.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace ZovLegacy {

using namespace LiteVariantFormat;

namespace {

constexpr std::uint64_t kFirstCapacity = 4096;
constexpr std::uint32_t kOffsetsStep = 32; // child offsets grow by this many
constexpr std::uint32_t kLevelsStep = 8;   // level records grow by this many
constexpr int kDeflateLevel = 6;

// A name as it is stored: n and exactly n units.
struct StoredName
{
    std::u16string units;
    unsigned n = 0;
};

// Null or empty: unnamed. Names of up to 254 units keep their 0 unit; longer
// ones are cut to 255 units without one, except that a cut never splits a
// surrogate pair: a high surrogate as the 255th unit becomes the 0 unit, which
// ends the name one unit earlier while n stays 255. Raises std::range_error
// for text without a UTF-16 form.
StoredName EncodeName(const wchar_t* name)
{
    StoredName out;
    if (!name || !*name)
        return out;
    out.units = WideToUtf16(name, std::wcslen(name));
    if (out.units.size() < kMaxNameUnits) {
        out.units.push_back(u'\0');
    } else {
        out.units.resize(kMaxNameUnits);
        if (IsHighSurrogate(out.units[kMaxNameUnits - 1]))
            out.units[kMaxNameUnits - 1] = u'\0';
    }
    out.n = unsigned(out.units.size());
    return out;
}

// Whether size value bytes suit tag (levels are not written through Write).
// A text must be whole UTF-16 units whose only 0 unit is the last: a reader
// ends it at the first 0 unit and would read the rest as items.
bool ValueFitsTag(unsigned tag, const void* value, std::uint64_t size)
{
    if (tag >= eLvBool && tag <= eLvVoidPtr)
        return size == FixedValueSize(tag);
    if (tag == eLvString) {
        if (!value || size < 2 || size % 2 != 0)
            return false;
        const auto* p = static_cast<const unsigned char*>(value);
        const std::uint64_t end = TextEnd(p, 0, size);
        return end == size;
    }
    return tag == eLvByteArray;
}

// zlib's one-shot deflate into a room of roomLen bytes; false when zlib
// refuses or the stream does not fit (Z_BUF_ERROR). uLong is 64 bits on the
// LP64 targets we build for, and compress2 feeds zlib's 32-bit counters itself.
bool DeflateInto(const unsigned char* src, std::uint64_t srcLen, unsigned char* dst,
                 std::uint64_t roomLen, std::uint64_t& streamLen)
{
    static_assert(sizeof(uLong) >= sizeof(std::uint64_t), "zlib lengths must hold 64 bits");
    uLongf outLen = roomLen;
    if (compress2(dst, &outLen, src, uLong(srcLen), kDeflateLevel) != Z_OK)
        return false;
    streamLen = outLen;
    return true;
}

} // namespace

CLxLiteVariantW::CLxLiteVariantW()
    : m_pBuffer(nullptr), m_Capacity(0), m_Length(0), m_Depth(-1), m_LevelCapacity(0),
      m_pLevels(nullptr)
{
}

CLxLiteVariantW::~CLxLiteVariantW()
{
    Empty(true);
}

void CLxLiteVariantW::FreeLevels()
{
    for (std::int32_t i = 0; i <= m_Depth; ++i)
        CLxAlloc::Free(m_pLevels[i].pItemOffsets);
    CLxAlloc::Free(m_pLevels);
    m_pLevels = nullptr;
    m_LevelCapacity = 0;
    m_Depth = -1;
}

void CLxLiteVariantW::Empty(bool freeBuffer)
{
    if (freeBuffer)
        CLxAlloc::Free(m_pBuffer);
    m_pBuffer = nullptr;
    m_Capacity = 0;
    m_Length = 0;
    FreeLevels();
}

int CLxLiteVariantW::Reserve(unsigned long n)
{
    std::uint64_t needed = 0;
    if (Zov::addOverflows(m_Length, std::uint64_t(n), &needed))
        return eLxGrowthFailed;
    if (m_Capacity >= needed)
        return eLxOk;
    std::uint64_t capacity = m_Capacity == 0 ? kFirstCapacity : m_Capacity;
    if (m_Capacity != 0 || needed > kFirstCapacity) {
        do {
            if (Zov::mulOverflows(capacity, std::uint64_t(2), &capacity))
                return eLxGrowthFailed;
        } while (capacity < needed);
    }
    // Zero-filled growth: bytes that are reserved but skipped read as 0.
    void* grown = CLxAlloc::ReAlloc(m_pBuffer, capacity, CLxAlloc::kZeroFill, 16);
    if (!grown)
        return eLxGrowthFailed;
    m_pBuffer = static_cast<unsigned char*>(grown);
    m_Capacity = capacity;
    return eLxOk;
}

bool CLxLiteVariantW::ReserveChild()
{
    if (m_Depth < 0)
        return true;
    Level& level = m_pLevels[m_Depth];
    if (level.count < level.offsetsCapacity)
        return true;
    const std::uint32_t capacity = level.offsetsCapacity + kOffsetsStep;
    void* grown = CLxAlloc::ReAlloc(level.pItemOffsets, capacity * sizeof(std::uint64_t),
                                    CLxAlloc::kZeroFill, 16);
    if (!grown)
        return false;
    level.pItemOffsets = static_cast<std::uint64_t*>(grown);
    level.offsetsCapacity = capacity;
    return true;
}

void CLxLiteVariantW::RecordChild()
{
    if (m_Depth < 0)
        return;
    Level& level = m_pLevels[m_Depth];
    level.pItemOffsets[level.count++] = m_Length - level.start;
}

void CLxLiteVariantW::Put(const void* bytes, std::uint64_t n)
{
    if (n > 0)
        std::memcpy(m_pBuffer + m_Length, bytes, n);
    m_Length += n;
}

void CLxLiteVariantW::PutByte(unsigned char byte)
{
    m_pBuffer[m_Length++] = byte;
}

int CLxLiteVariantW::LevelBegin(const wchar_t* name)
{
    // Only the very first item of a record may be a top-level level.
    if (m_Depth < 0 && m_Length > 0)
        return eLxFailed;
    if (m_Depth + 1 >= Zov::kMaxNestingDepth)
        return eLxFailed; // deeper than any reader will enter
    const StoredName stored = EncodeName(name);

    // Everything that can fail comes before the first change.
    const std::uint64_t header = kLevelFixedSize + 2 * std::uint64_t(stored.n);
    if (Reserve(header) != eLxOk || !ReserveChild())
        return eLxGrowthFailed;
    const std::uint32_t levels = std::uint32_t(m_Depth + 2);
    if (levels > m_LevelCapacity) {
        const std::uint32_t capacity = (levels + kLevelsStep - 1) / kLevelsStep * kLevelsStep;
        void* grown = CLxAlloc::ReAlloc(m_pLevels, capacity * sizeof(Level), CLxAlloc::kZeroFill, 16);
        if (!grown)
            return eLxGrowthFailed;
        m_pLevels = static_cast<Level*>(grown);
        m_LevelCapacity = capacity;
    }
    auto* offsets = static_cast<std::uint64_t*>(
        CLxAlloc::Alloc(CLxAlloc::kZeroFill, kOffsetsStep * sizeof(std::uint64_t), 16));
    if (!offsets)
        return eLxGrowthFailed;

    RecordChild();
    ++m_Depth;
    m_pLevels[m_Depth] = Level{offsets, m_Length, 0, kOffsetsStep};
    PutByte(eLvLevel);
    PutByte(static_cast<unsigned char>(stored.n));
    for (unsigned i = 0; i < stored.n; ++i) {
        StoreU16(m_pBuffer + m_Length, stored.units[i]);
        m_Length += 2;
    }
    // Count and index offset, filled in by LevelEnd.
    std::memset(m_pBuffer + m_Length, 0, 12);
    m_Length += 12;
    return eLxOk;
}

int CLxLiteVariantW::LevelEnd()
{
    if (m_Depth < 0)
        return eLxFailed;
    Level& level = m_pLevels[m_Depth];
    if (Reserve(kIndexEntrySize * std::uint64_t(level.count)) != eLxOk)
        return eLxGrowthFailed;

    const std::uint64_t start = level.start;
    const std::uint64_t nameBytes = 2 * std::uint64_t(m_pBuffer[start + 1]);
    StoreU32(m_pBuffer + start + 2 + nameBytes, level.count);
    StoreU64(m_pBuffer + start + 6 + nameBytes, m_Length - start);

    // Sorted once, by moving offsets, not items. Stable, so equal names keep
    // their written order and a record always encodes to the same bytes.
    const unsigned char* base = m_pBuffer + start;
    std::stable_sort(level.pItemOffsets, level.pItemOffsets + level.count,
                     [base](std::uint64_t a, std::uint64_t b) {
                         const unsigned char* pa = base + a;
                         const unsigned char* pb = base + b;
                         return CompareItems(&pa, &pb) < 0;
                     });
    for (std::uint32_t i = 0; i < level.count; ++i) {
        StoreU64(m_pBuffer + m_Length, level.pItemOffsets[i]);
        m_Length += kIndexEntrySize;
    }

    CLxAlloc::Free(level.pItemOffsets);
    level = Level{nullptr, 0, 0, 0};
    --m_Depth;
    if (m_Depth < 0) {
        CLxAlloc::Free(m_pLevels);
        m_pLevels = nullptr;
        m_LevelCapacity = 0;
    }
    return eLxOk;
}

int CLxLiteVariantW::Write(unsigned char tag, const wchar_t* name, const void* value,
                           unsigned long size)
{
    // A null value stands for zero bytes only at size 8 (the documented form skips
    // those 8 bytes in zero-filled space); any other null value has nothing
    // to copy.
    if (!value && size > 0 && size != 8)
        return eLxFailed;
    if (tag < eLvBool || tag > eLvByteArray || !ValueFitsTag(tag, value, size))
        return eLxFailed;
    // The name first: a name that cannot be converted must not leave an
    // index entry for an item that was never written.
    const StoredName stored = EncodeName(name);

    std::uint64_t total = kItemHeaderSize + 2 * std::uint64_t(stored.n) +
                          (tag == eLvByteArray ? 8 : 0);
    if (Zov::addOverflows(total, std::uint64_t(size), &total))
        return eLxGrowthFailed;
    if (Reserve(total) != eLxOk || !ReserveChild())
        return eLxGrowthFailed;

    RecordChild();
    PutByte(tag);
    PutByte(static_cast<unsigned char>(stored.n));
    for (unsigned i = 0; i < stored.n; ++i) {
        StoreU16(m_pBuffer + m_Length, stored.units[i]);
        m_Length += 2;
    }
    if (tag == eLvByteArray) {
        StoreU64(m_pBuffer + m_Length, size);
        m_Length += 8;
    }
    if (value)
        Put(value, size);
    else {
        std::memset(m_pBuffer + m_Length, 0, size);
        m_Length += size;
    }
    return eLxOk;
}

int CLxLiteVariantW::Set(bool value, const wchar_t* name)
{
    const unsigned char byte = value ? 1 : 0;
    return Write(eLvBool, name, &byte, 1);
}

int CLxLiteVariantW::Set(int value, const wchar_t* name)
{
    unsigned char bytes[4];
    StoreU32(bytes, static_cast<std::uint32_t>(value));
    return Write(eLvInt32, name, bytes, sizeof bytes);
}

int CLxLiteVariantW::Set(unsigned int value, const wchar_t* name)
{
    unsigned char bytes[4];
    StoreU32(bytes, value);
    return Write(eLvUInt32, name, bytes, sizeof bytes);
}

int CLxLiteVariantW::Set(long value, const wchar_t* name)
{
    unsigned char bytes[8];
    StoreU64(bytes, static_cast<std::uint64_t>(value));
    return Write(eLvInt64, name, bytes, sizeof bytes);
}

int CLxLiteVariantW::Set(unsigned long value, const wchar_t* name)
{
    unsigned char bytes[8];
    StoreU64(bytes, value);
    return Write(eLvUInt64, name, bytes, sizeof bytes);
}

int CLxLiteVariantW::Set(double value, const wchar_t* name)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    unsigned char bytes[8];
    StoreU64(bytes, bits);
    return Write(eLvDouble, name, bytes, sizeof bytes);
}

int CLxLiteVariantW::Set(void* value, const wchar_t* name)
{
    unsigned char bytes[8];
    StoreU64(bytes, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(value)));
    return Write(eLvVoidPtr, name, bytes, sizeof bytes);
}

int CLxLiteVariantW::Set(const wchar_t* text, const wchar_t* name)
{
    if (!text)
        return eLxFailed;
    const std::u16string units = WideToUtf16(text, std::wcslen(text));
    std::vector<unsigned char> bytes(2 * (units.size() + 1), 0);
    for (std::size_t i = 0; i < units.size(); ++i)
        StoreU16(bytes.data() + 2 * i, units[i]);
    return Write(eLvString, name, bytes.data(), bytes.size());
}

int CLxLiteVariantW::Set(const CLxByteArray& bytes, const wchar_t* name)
{
    return Write(eLvByteArray, name, bytes.GetData(), bytes.GetSize());
}

int CLxLiteVariantW::Set(const void* data, const unsigned long& size, const wchar_t* name)
{
    return Write(eLvByteArray, name, data, size);
}

int CLxLiteVariantW::Append(const CLxLiteVariantR& reader)
{
    const unsigned char* data = reader.Bytes();
    const std::uint64_t pos = reader.Position();
    const std::uint64_t limit = reader.CurrentLimit();
    if (!data || pos >= limit)
        return eLxFailed;
    // The tag byte as it stands: a record still compressed shows 0x4C, which
    // is no tag, and is refused.
    std::vector<unsigned char> converted;
    if (data[pos] == eLvLevelV31) {
        // The reader's buffer stays as it is; the level is converted in a
        // copy. The conversion starts at the item itself (the documented form starts at
        // offset 0, which is the same item whenever a tag-10 item can be
        // current, and would copy the wrong level otherwise).
        const std::uint64_t size = reader.GetSize();
        converted.assign(data, data + size);
        OffsetIndicesToRelative(converted.data(), size, pos);
        data = converted.data();
    }
    const std::uint64_t itemSize = MeasureItem(data, pos, limit);
    if (itemSize == 0)
        return eLxFailed;
    if (Reserve(itemSize) != eLxOk || !ReserveChild())
        return eLxGrowthFailed;
    RecordChild();
    Put(data + pos, itemSize);
    return eLxOk;
}

void* CLxLiteVariantW::Finalize(CLxLiteVariantR& reader, int compress)
{
    while (m_Depth >= 0)
        if (LevelEnd() != eLxOk)
            return nullptr; // the index could not be appended; the writer keeps its record

    if (compress == 1) {
        const std::uint64_t length = m_Length;
        const std::uint64_t blockSize = length + length / 5 + 24; // L × 1.2 + 24, rounded down
        auto* block = static_cast<unsigned char*>(CLxAlloc::Alloc(0, blockSize, 16));
        if (!block)
            return nullptr;
        std::memcpy(block, kCompressedMagic, sizeof kCompressedMagic);
        StoreU64(block + 4, length);
        std::uint64_t streamLen = 0;
        // Room for L bytes only: a stream that does not shrink the record is a
        // failure, and the caller may finalise uncompressed instead.
        if (!DeflateInto(m_pBuffer, length, block + kCompressedHeaderSize, length, streamLen)) {
            CLxAlloc::Free(block);
            return nullptr;
        }
        Empty(true);
        reader.SetPointer(block, kCompressedHeaderSize + streamLen, blockSize);
    } else {
        unsigned char* buffer = m_pBuffer;
        const std::uint64_t length = m_Length;
        const std::uint64_t capacity = m_Capacity;
        Empty(false); // the reader owns the buffer now
        reader.SetPointer(buffer, length, capacity);
    }
    return reader.GetData(0);
}

int CLxLiteVariantW::CompareItems(const void* a, const void* b)
{
    const unsigned char* pa = *static_cast<const unsigned char* const*>(a);
    const unsigned char* pb = *static_cast<const unsigned char* const*>(b);
    return CompareNames(StoredUnits{pa + kItemHeaderSize}, pa[1], StoredUnits{pb + kItemHeaderSize},
                        pb[1]);
}

} // namespace ZovLegacy
