#include "legacy/CLxLiteVariantR.h"

#include "io/CheckedArithmetic.h"
#include "io/Limits.h"
#include "legacy/LiteVariantFormat_p.h"
#include "legacy/LxStatus.h"
#include "legacy/alloc.h"

#include <zlib.h>

#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace ZovLegacy {

using namespace LiteVariantFormat;

namespace {

constexpr std::uint32_t kStackStep = 8; // level stack entries grow by this many

constexpr unsigned TagBit(unsigned tag)
{
    return 1u << tag;
}

constexpr unsigned kInt32Tags = TagBit(eLvInt32) | TagBit(eLvUInt32);
constexpr unsigned kInt64Tags = TagBit(eLvInt64) | TagBit(eLvUInt64);

// Name, path and default texts must not be null; the documented
// reader fails there with the standard library's own error, kept here.
void RequireText(const wchar_t* text)
{
    if (!text)
        throw std::logic_error("basic_string: construction from null is not valid");
}

// zlib's one-shot inflate. Z_OK alone is not enough: a stream that inflates
// to fewer bytes than the stored raw size would leave the rest of the output
// uninitialised, so the output must be exactly dstLen bytes. (uLong is 64 bits
// on the LP64 targets we build for; uncompress splits the work into zlib's
// 32-bit counters itself.)
bool InflateExactly(const unsigned char* src, std::uint64_t srcLen, unsigned char* dst,
                    std::uint64_t dstLen)
{
    static_assert(sizeof(uLong) >= sizeof(std::uint64_t), "zlib lengths must hold 64 bits");
    uLongf outLen = dstLen;
    const int rc = uncompress(dst, &outLen, src, uLong(srcLen));
    return rc == Z_OK && outLen == dstLen;
}

// The raw size an "LV0Z" header may claim for a stream of streamLen bytes.
bool RawSizeJustified(std::uint64_t raw, std::uint64_t streamLen)
{
    if (raw > kMaxRecordSize)
        return false;
    std::uint64_t most = 0;
    return Zov::mulOverflows(streamLen, kMaxDeflateRatio, &most) || raw <= most;
}

template <typename T> T LoadValue(const unsigned char* p)
{
    if constexpr (std::is_same_v<T, bool>) {
        return p[0] != 0; // any other byte than 0 or 1 must not become an invalid bool
    } else if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(static_cast<std::uintptr_t>(LoadU64(p)));
    } else if constexpr (sizeof(T) == 4) {
        const std::uint32_t bits = LoadU32(p);
        T v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    } else {
        static_assert(sizeof(T) == 8, "lite-variant scalars are 1, 4 or 8 bytes");
        const std::uint64_t bits = LoadU64(p);
        T v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
}

// One LV 3.1 conversion, started at one level and following its index.
struct Lv31Conversion
{
    unsigned char* data;
    // Index entries still allowed: a sound record holds at most size / 8 of
    // them, so overlapping hostile levels cannot make the walk quadratic.
    std::uint64_t budget;
};

// The level with tag byte at P must end at or below limit (the buffer end,
// or the children end of the level that lists it); offsets in it are
// absolute until converted.
void ConvertLevel(Lv31Conversion& c, std::uint64_t p, std::uint64_t limit, int depth)
{
    if (depth >= Zov::kMaxNestingDepth || p >= limit || c.data[p] != eLvLevelV31)
        return;
    LevelHeader lv;
    if (!ReadLevelFields(c.data, p, limit, lv))
        return;
    const std::uint64_t indexAt = lv.indexOffset; // absolute in this layout
    std::uint64_t indexBytes = 0;
    if (indexAt < lv.FirstChild() || indexAt > limit ||
        Zov::mulOverflows(std::uint64_t(lv.count), kIndexEntrySize, &indexBytes) ||
        indexBytes > limit - indexAt || lv.count > c.budget)
        return;
    c.budget -= lv.count;

    // Marked converted before its children are looked at, so no entry can
    // lead back into a level being converted.
    c.data[p] = eLvLevel;
    StoreU64(c.data + p + 6 + 2 * std::uint64_t(lv.nameUnits), indexAt - p);
    for (std::uint32_t i = 0; i < lv.count; ++i) {
        unsigned char* entry = c.data + indexAt + kIndexEntrySize * i;
        const std::uint64_t child = LoadU64(entry);
        // A child lies between the level's first item and its index; any
        // other entry is rewritten to point at the level itself, which every
        // reader refuses, instead of being followed out of the level.
        if (child < lv.FirstChild() || child >= indexAt) {
            StoreU64(entry, 0);
            continue;
        }
        StoreU64(entry, child - p);
        if (c.data[child] == eLvLevelV31)
            ConvertLevel(c, child, indexAt, depth + 1);
    }
}

} // namespace

void OffsetIndicesToRelative(void* buffer, unsigned long size, unsigned long offset)
{
    if (!buffer)
        return;
    Lv31Conversion c{static_cast<unsigned char*>(buffer), size / kIndexEntrySize + 1};
    ConvertLevel(c, offset, size, 0);
}

void OffsetIndicesToRelative(void* buffer, unsigned long offset)
{
    OffsetIndicesToRelative(buffer, CLxAlloc::Size(buffer), offset);
}

// ---- Construction and state ---------------------------------------------

CLxLiteVariantR::CLxLiteVariantR()
    : CLxByteArray(), m_Depth(-1), m_StackCapacity(0), m_pLevelStack(nullptr)
{
}

CLxLiteVariantR::CLxLiteVariantR(const CLxLiteVariantR& other)
    : CLxByteArray(other), m_Depth(-1), m_StackCapacity(0), m_pLevelStack(nullptr)
{
    CopyStackFrom(other);
}

CLxLiteVariantR& CLxLiteVariantR::operator=(const CLxLiteVariantR& other)
{
    if (&other == this)
        return *this;
    CLxByteArray::operator=(other);
    FreeStack();
    CopyStackFrom(other);
    return *this;
}

// Takes over other's level stack; on a failed allocation the copy stays at
// the top level, which every later call handles.
void CLxLiteVariantR::CopyStackFrom(const CLxLiteVariantR& other)
{
    if (!other.m_pLevelStack || other.m_StackCapacity == 0)
        return;
    const unsigned long bytes = other.m_StackCapacity * sizeof(std::uint64_t);
    m_pLevelStack = static_cast<std::uint64_t*>(CLxAlloc::Alloc(CLxAlloc::kZeroFill, bytes, 16));
    if (m_pLevelStack) {
        std::memcpy(m_pLevelStack, other.m_pLevelStack, bytes);
        m_StackCapacity = other.m_StackCapacity;
        m_Depth = other.m_Depth;
    }
}

CLxLiteVariantR::~CLxLiteVariantR()
{
    FreeStack();
}

int CLxLiteVariantR::SetPointer(void* data, unsigned long size, unsigned long allocated)
{
    if (GetData())
        FreeData();
    FreeStack();
    if (data) {
        // CLxByteArray keeps its fields to itself and has no way to take over
        // a block, so the record moves with one copy and the block is freed.
        const unsigned long n = size < allocated ? size : allocated;
        SetData(data, n, eLxByteArrayOpReplace, eLxByteArrayAllocExact);
        CLxAlloc::Free(data);
    }
    MoveTo(0);
    return eLxOk;
}

int CLxLiteVariantR::Clear()
{
    FreeData();
    FreeStack();
    return eLxOk;
}

int CLxLiteVariantR::Reset()
{
    FreeStack();
    MoveTo(0);
    return eLxOk;
}

int CLxLiteVariantR::Decompress()
{
    const unsigned char* data = Bytes();
    const std::uint64_t size = GetSize();
    if (!data || size <= kCompressedHeaderSize ||
        std::memcmp(data, kCompressedMagic, sizeof kCompressedMagic) != 0)
        return eLxOk;
    const std::uint64_t raw = LoadU64(data + 4);
    if (raw == 0)
        return eLxOk;

    const std::uint64_t streamLen = size - kCompressedHeaderSize;
    unsigned char* stream = nullptr;
    bool ok = RawSizeJustified(raw, streamLen);
    if (ok) {
        // The stream is inflated into the byte array's own block, which may
        // be the block it is read from: it moves aside first.
        stream = static_cast<unsigned char*>(CLxAlloc::Alloc(0, streamLen, 16));
        ok = stream != nullptr;
    }
    if (ok) {
        std::memcpy(stream, data + kCompressedHeaderSize, streamLen);
        ok = SetData(nullptr, raw, eLxByteArrayOpReplace, eLxByteArrayAllocExact) == eLxOk &&
             GetAllocated() >= raw;
    }
    if (ok)
        ok = InflateExactly(stream, streamLen, static_cast<unsigned char*>(GetData()), raw);
    CLxAlloc::Free(stream);
    if (ok) {
        GetData(raw);
        FreeStack();
        MoveTo(0);
        // A record is expanded once; an expanded record that claims to be
        // compressed again is a bad record, not a second round.
        ok = raw < sizeof kCompressedMagic ||
             std::memcmp(Bytes(), kCompressedMagic, sizeof kCompressedMagic) != 0;
    }
    if (!ok) {
        Clear();
        return eLxFailed;
    }
    return eLxOk;
}

int CLxLiteVariantR::ConvertLV31toLV32()
{
    if (unsigned char* data = MutableBytes())
        OffsetIndicesToRelative(data, GetSize(), 0);
    return eLxOk;
}

// ---- Private helpers ----------------------------------------------------------

const unsigned char* CLxLiteVariantR::Bytes() const
{
    return static_cast<const unsigned char*>(GetData());
}

unsigned char* CLxLiteVariantR::MutableBytes()
{
    return static_cast<unsigned char*>(GetData());
}

std::uint64_t CLxLiteVariantR::Position() const
{
    return GetCurrentOffset();
}

void CLxLiteVariantR::MoveTo(std::uint64_t pos)
{
    SetCurrentOffset(pos);
}

bool CLxLiteVariantR::CurrentLevel(LevelHeader& level) const
{
    if (m_Depth < 0 || !m_pLevelStack)
        return false;
    const unsigned char* data = Bytes();
    const std::uint64_t start = m_pLevelStack[m_Depth];
    return ReadLevel(data, start, GetSize(), level) && data[start] == eLvLevel;
}

std::uint64_t CLxLiteVariantR::CurrentLimit() const
{
    if (m_Depth < 0)
        return GetSize();
    LevelHeader level;
    return CurrentLevel(level) ? level.ChildrenEnd() : 0;
}

void CLxLiteVariantR::ExpandIfCompressed()
{
    const unsigned char* data = Bytes();
    const std::uint64_t pos = Position();
    if (data && pos < GetSize() && data[pos] == kCompressedFirstByte)
        Decompress();
}

bool CLxLiteVariantR::CurrentItem(Item& item, bool convert)
{
    const unsigned char* data = Bytes();
    const std::uint64_t pos = Position();
    const std::uint64_t limit = CurrentLimit();
    if (!data || pos >= limit)
        return false;
    if (convert && data[pos] == eLvLevelV31)
        ConvertLV31toLV32();
    const std::uint64_t size = MeasureItem(data, pos, limit);
    if (size == 0)
        return false;
    item.pos = pos;
    item.tag = data[pos];
    item.nameUnits = data[pos + 1];
    item.valueOffset = pos + kItemHeaderSize + 2 * std::uint64_t(item.nameUnits);
    item.size = size;
    return true;
}

void CLxLiteVariantR::FreeStack()
{
    CLxAlloc::Free(m_pLevelStack);
    m_pLevelStack = nullptr;
    m_StackCapacity = 0;
    m_Depth = -1;
}

bool CLxLiteVariantR::PushLevel(std::uint64_t start)
{
    const std::uint32_t needed = std::uint32_t(m_Depth + 2);
    if (needed > m_StackCapacity || !m_pLevelStack) {
        const std::uint32_t capacity = (needed + kStackStep - 1) / kStackStep * kStackStep;
        void* grown = CLxAlloc::ReAlloc(m_pLevelStack, capacity * sizeof(std::uint64_t),
                                        CLxAlloc::kZeroFill, 16);
        if (!grown)
            return false;
        m_pLevelStack = static_cast<std::uint64_t*>(grown);
        m_StackCapacity = capacity;
    }
    m_pLevelStack[++m_Depth] = start;
    return true;
}

// ---- Navigation -----------------------------------------------------------------

ELxLiteVariantType CLxLiteVariantR::GetCurrentType()
{
    ExpandIfCompressed();
    const unsigned char* data = Bytes();
    const std::uint64_t pos = Position();
    if (!data || pos >= GetSize())
        return eLvNone;
    return static_cast<ELxLiteVariantType>(data[pos]);
}

bool CLxLiteVariantR::IsNextValue()
{
    // Fewer than five bytes left is the end, even at the top level.
    if (Position() + 4 >= GetSize())
        return false;
    ExpandIfCompressed();
    const std::uint64_t pos = Position();
    if (pos + 4 >= GetSize())
        return false;
    if (m_Depth < 0)
        return true;
    LevelHeader level;
    return CurrentLevel(level) && pos < level.ChildrenEnd();
}

int CLxLiteVariantR::NextValue()
{
    Item item;
    if (!IsNextValue() || !CurrentItem(item, true))
        return eLxFailed;
    MoveTo(item.pos + item.size);
    return eLxOk;
}

int CLxLiteVariantR::FirstValue()
{
    if (m_Depth < 0) {
        MoveTo(0);
        return eLxOk;
    }
    LevelHeader level;
    if (!CurrentLevel(level))
        return eLxFailed;
    MoveTo(level.FirstChild());
    return eLxOk;
}

int CLxLiteVariantR::CurrentLevelBegin(unsigned int* count)
{
    Item item;
    if (!GetData() || !CurrentItem(item, true) || item.tag != eLvLevel)
        return eLxFailed;
    // Deeper data is a bad record: one limit with every walker over file data.
    if (m_Depth + 1 >= Zov::kMaxNestingDepth || !PushLevel(item.pos))
        return eLxFailed;
    LevelHeader level;
    ReadLevel(Bytes(), item.pos, item.pos + item.size, level);
    if (count)
        *count = level.count;
    MoveTo(level.FirstChild());
    return eLxOk;
}

int CLxLiteVariantR::LevelBegin(const wchar_t* name, unsigned int* count)
{
    unsigned long offset = 0;
    if (Find(name, offset) != eLxOk)
        return eLxFailed;
    MoveTo(offset);
    return CurrentLevelBegin(count);
}

int CLxLiteVariantR::LevelEnd()
{
    if (m_Depth < 0 || !m_pLevelStack)
        return eLxFailed;
    const std::uint64_t start = m_pLevelStack[m_Depth];
    --m_Depth;
    if (m_Depth < 0)
        FreeStack();
    MoveTo(start);
    return eLxOk;
}

int CLxLiteVariantR::Find(const wchar_t* path, unsigned long& offset)
{
    RequireText(path);
    const wchar_t* key = path;
    if (path[0] == L'\\') {
        Reset();
        key = path + 1;
        // Every part before a further backslash is a level to enter; an empty
        // part (two backslashes) ends the cutting, and the rest, from that
        // backslash on, is the key.
        for (const wchar_t* cut = std::wcschr(key, L'\\'); cut && cut != key;
             cut = std::wcschr(key, L'\\')) {
            const std::wstring part(key, cut);
            if (LevelBegin(part.c_str(), nullptr) != eLxOk)
                return eLxFailed;
            key = cut + 1;
        }
    }
    std::u16string key16;
    try {
        key16 = WideToUtf16(key, std::wcslen(key));
    } catch (const std::range_error&) {
        return eLxFailed; // no stored name can equal a key that has no UTF-16 form
    }
    std::uint64_t found = 0;
    if (!FindKey(key16, found))
        return eLxFailed;
    offset = found;
    return eLxOk;
}

bool CLxLiteVariantR::FindKey(const std::u16string& key, std::uint64_t& offset)
{
    const std::size_t k = key.size();

    // The item at the read position first: reading members in written order
    // then costs one comparison each. At the top level (no index) it is the
    // only test.
    if (IsNextValue()) {
        const unsigned char* data = Bytes();
        const std::uint64_t pos = Position();
        ItemHeader h;
        if (ReadItemHeader(data, pos, CurrentLimit(), h) &&
            NameMatchesKey(data + h.nameOffset, h.nameUnits, key.data(), k)) {
            offset = pos;
            return true;
        }
    }
    if (m_Depth < 0)
        return false;

    const unsigned char* data = Bytes();
    LevelHeader level;
    if (!CurrentLevel(level) || level.count == 0)
        return false;

    // The documented binary search, step for step (its loop bounds decide which
    // of several equal names is found).
    const std::int64_t last = std::int64_t(level.count) - 1;
    std::int64_t lo = 0;
    std::int64_t hi = last;
    while (lo < hi || lo == last) {
        const std::int64_t mid = (lo + hi) / 2;
        std::uint64_t child = 0;
        ItemHeader h;
        if (!ReadIndexEntry(data, level, std::uint32_t(mid), child) ||
            !ReadItemHeader(data, level.start + child, level.ChildrenEnd(), h))
            return false; // a damaged index: the name is not findable
        const unsigned char* name = data + h.nameOffset;
        if (NameMatchesKey(name, h.nameUnits, key.data(), k)) {
            offset = level.start + child;
            return true;
        }
        const int order = CompareNames(StoredUnits{name}, h.nameUnits, KeyUnits{key.data()}, k);
        if (order < 0) {
            lo = lo == mid ? mid + 1 : mid;
        } else {
            if (order == 0 || hi == mid)
                return false;
            hi = mid;
        }
    }
    return false;
}

bool CLxLiteVariantR::IsValueSet(const wchar_t* path)
{
    unsigned long offset = 0;
    return Find(path, offset) == eLxOk;
}

CLxStringW CLxLiteVariantR::GetCurrentName()
{
    ExpandIfCompressed();
    CLxStringW out;
    const unsigned char* data = Bytes();
    ItemHeader h;
    if (ReadItemHeader(data, Position(), CurrentLimit(), h) && h.nameUnits > 0) {
        const unsigned char* name = data + h.nameOffset;
        out = StoredUtf16ToWide(name, NameLength(name, h.nameUnits));
    }
    return out;
}

int CLxLiteVariantR::GetCurrentName(wchar_t* buffer, unsigned int len)
{
    if (!buffer || len == 0)
        return eLxFailed;
    ExpandIfCompressed();
    const unsigned char* data = Bytes();
    ItemHeader h;
    if (!ReadItemHeader(data, Position(), CurrentLimit(), h))
        return eLxFailed;
    const unsigned char* name = data + h.nameOffset;
    const std::wstring wide = StoredUtf16ToWide(name, NameLength(name, h.nameUnits));
    std::wcsncpy(buffer, wide.c_str(), len);
    buffer[len < h.nameUnits ? len : h.nameUnits] = 0;
    return eLxOk;
}

// ---- Values of the current item -------------------------------------------------

template <typename T> T CLxLiteVariantR::CurrentScalar(unsigned tagMask, T dflt)
{
    Item item;
    if (!CurrentItem(item, false) || !(tagMask & TagBit(item.tag)))
        return dflt;
    return LoadValue<T>(Bytes() + item.valueOffset);
}

bool CLxLiteVariantR::GetCurrentValue(bool dflt)
{
    return CurrentScalar(TagBit(eLvBool), dflt);
}

int CLxLiteVariantR::GetCurrentValue(int dflt)
{
    return CurrentScalar(kInt32Tags, dflt);
}

unsigned int CLxLiteVariantR::GetCurrentValue(unsigned int dflt)
{
    return CurrentScalar(kInt32Tags, dflt);
}

// The current-item getters of the 64-bit integers accept one tag each, unlike
// the named getters: GetCurrentValue(0L) on a tag-5 item is the
// default.
long CLxLiteVariantR::GetCurrentValue(long dflt)
{
    return CurrentScalar(TagBit(eLvInt64), dflt);
}

unsigned long CLxLiteVariantR::GetCurrentValue(unsigned long dflt)
{
    return CurrentScalar(TagBit(eLvUInt64), dflt);
}

double CLxLiteVariantR::GetCurrentValue(double dflt)
{
    return CurrentScalar(TagBit(eLvDouble), dflt);
}

void* CLxLiteVariantR::GetCurrentValue(void* dflt)
{
    return CurrentScalar(TagBit(eLvVoidPtr), dflt);
}

const char16_t* CLxLiteVariantR::CurrentText()
{
    Item item;
    if (!CurrentItem(item, false) || item.tag != eLvString)
        return nullptr;
    return reinterpret_cast<const char16_t*>(Bytes() + item.valueOffset);
}

const char16_t* CLxLiteVariantR::GetCurrentValue(const char16_t* dflt)
{
    const char16_t* text = CurrentText();
    return text ? text : dflt;
}

void* CLxLiteVariantR::CurrentBytes(unsigned long* count)
{
    Item item;
    if (!CurrentItem(item, false) || item.tag != eLvByteArray)
        return nullptr;
    unsigned char* data = MutableBytes();
    if (count)
        *count = LoadU64(data + item.valueOffset);
    return data + item.valueOffset + 8;
}

void* CLxLiteVariantR::GetCurrentValue(unsigned long* count)
{
    return CurrentBytes(count);
}

int CLxLiteVariantR::GetCurrentValue(CLxByteArray& out)
{
    unsigned long count = 0;
    const void* bytes = CurrentBytes(&count);
    if (!bytes)
        return eLxFailed;
    if (count == 0) {
        out.FreeData();
        return eLxOk;
    }
    if (&out == static_cast<CLxByteArray*>(this)) {
        // The bytes live in the very array being replaced.
        const std::vector<unsigned char> copy(static_cast<const unsigned char*>(bytes),
                                              static_cast<const unsigned char*>(bytes) + count);
        out.FreeData();
        return out.SetData(copy.data(), count, eLxByteArrayOpReplace, eLxByteArrayAllocExact) == eLxOk
                   ? eLxOk
                   : eLxFailed;
    }
    return out.SetData(bytes, count, eLxByteArrayOpReplace, eLxByteArrayAllocExact) == eLxOk
               ? eLxOk
               : eLxFailed;
}

int CLxLiteVariantR::GetCurrentValue(void* dst, unsigned long max)
{
    unsigned long count = 0;
    const void* bytes = CurrentBytes(&count);
    if (!bytes)
        return eLxFailed;
    const unsigned long n = count < max ? count : max;
    if (n > 0) {
        if (!dst)
            return eLxFailed;
        std::memcpy(dst, bytes, n);
    }
    return eLxOk;
}

CLxStringW& CLxLiteVariantR::GetCurrentValueCLxStringW(CLxStringW& out, const wchar_t* dflt)
{
    RequireText(dflt);
    Item item;
    if (CurrentItem(item, false) && item.tag == eLvString) {
        const std::uint64_t units = (item.pos + item.size - item.valueOffset) / 2 - 1;
        out = StoredUtf16ToWide(Bytes() + item.valueOffset, units);
    } else {
        out = dflt;
    }
    return out;
}

int CLxLiteVariantR::GetCurrentValueIntoBuffer(wchar_t* buffer, int len, const wchar_t* dflt)
{
    RequireText(dflt);
    if (!buffer)
        return eLxFailed;
    if (len <= 0)
        return eLxOk;
    Item item;
    if (CurrentItem(item, false) && item.tag == eLvString) {
        const std::uint64_t units = (item.pos + item.size - item.valueOffset) / 2 - 1;
        const std::wstring text = StoredUtf16ToWide(Bytes() + item.valueOffset, units);
        std::wcsncpy(buffer, text.c_str(), std::size_t(len));
    } else {
        std::wcsncpy(buffer, dflt, std::size_t(len));
    }
    return eLxOk;
}

int CLxLiteVariantR::ReadCurrentValue(void* dst, unsigned long size)
{
    Item item;
    if (!dst || !CurrentItem(item, false))
        return eLxFailed;
    unsigned char* data = MutableBytes();
    const std::uint64_t limit = CurrentLimit();
    const std::uint64_t value = item.valueOffset;
    const bool pointer = size != 1 && size != 4 && size != 8 &&
                         (item.tag == eLvString || item.tag == eLvByteArray);
    if (pointer) {
        const void* address = data + value + (item.tag == eLvByteArray ? 8 : 0);
        std::memcpy(dst, &address, sizeof address);
        return eLxOk;
    }
    // A raw copy may take more bytes than the item's value (size 8 of an int32
    // item), but never bytes past the current level.
    if (size > limit - value)
        return eLxFailed;
    std::memcpy(dst, data + value, size);
    return eLxOk;
}

// ---- Values by name --------------------------------------------------------------

bool CLxLiteVariantR::MoveToNamed(const wchar_t* name)
{
    unsigned long offset = 0;
    if (Find(name, offset) != eLxOk)
        return false;
    MoveTo(offset);
    return true;
}

template <typename T> T CLxLiteVariantR::NamedScalar(const wchar_t* name, unsigned tagMask, T dflt)
{
    if (!MoveToNamed(name))
        return dflt;
    Item item;
    if (!CurrentItem(item, false) || !(tagMask & TagBit(item.tag)))
        return dflt;
    const T value = LoadValue<T>(Bytes() + item.valueOffset);
    NextValue();
    return value;
}

int CLxLiteVariantR::Read(unsigned char tag, const wchar_t* name, void* dst, unsigned long size)
{
    // 2 and 3 stand for each other, and so do 4 and 5.
    const auto family = [](unsigned t) -> unsigned {
        if (t == eLvUInt32)
            return eLvInt32;
        return t == eLvUInt64 ? unsigned(eLvInt64) : t;
    };
    if (!MoveToNamed(name))
        return eLxFailed;
    Item item;
    if (!CurrentItem(item, false) || family(item.tag) != family(tag))
        return eLxFailed;
    if (ReadCurrentValue(dst, size) != eLxOk)
        return eLxFailed;
    NextValue();
    return eLxOk;
}

bool CLxLiteVariantR::Get(const wchar_t* name, bool dflt)
{
    return NamedScalar(name, TagBit(eLvBool), dflt);
}

int CLxLiteVariantR::Get(const wchar_t* name, int dflt)
{
    return NamedScalar(name, kInt32Tags, dflt);
}

unsigned int CLxLiteVariantR::Get(const wchar_t* name, unsigned int dflt)
{
    return NamedScalar(name, kInt32Tags, dflt);
}

long CLxLiteVariantR::Get(const wchar_t* name, long dflt)
{
    return NamedScalar(name, kInt64Tags, dflt);
}

unsigned long CLxLiteVariantR::Get(const wchar_t* name, unsigned long dflt)
{
    return NamedScalar(name, kInt64Tags, dflt);
}

double CLxLiteVariantR::Get(const wchar_t* name, double dflt)
{
    return NamedScalar(name, TagBit(eLvDouble), dflt);
}

void* CLxLiteVariantR::Get(const wchar_t* name, void* dflt)
{
    return NamedScalar(name, TagBit(eLvVoidPtr), dflt);
}

const char16_t* CLxLiteVariantR::Get(const wchar_t* name, const char16_t* dflt)
{
    if (!MoveToNamed(name))
        return dflt;
    const char16_t* text = CurrentText();
    if (!text)
        return dflt;
    NextValue();
    return text;
}

int CLxLiteVariantR::Get(const wchar_t* name, CLxByteArray& out)
{
    if (!MoveToNamed(name) || GetCurrentValue(out) != eLxOk)
        return eLxFailed;
    NextValue();
    return eLxOk;
}

int CLxLiteVariantR::Get(const wchar_t* name, void* dst, unsigned long max)
{
    if (!MoveToNamed(name) || GetCurrentValue(dst, max) != eLxOk)
        return eLxFailed;
    NextValue();
    return eLxOk;
}

void* CLxLiteVariantR::Get(const wchar_t* name, unsigned long* count)
{
    if (!MoveToNamed(name))
        return nullptr;
    void* bytes = CurrentBytes(count);
    if (bytes)
        NextValue();
    return bytes;
}

CLxStringW& CLxLiteVariantR::GetCLxStringW(CLxStringW& out, const wchar_t* name, const wchar_t* dflt)
{
    RequireText(dflt);
    if (!MoveToNamed(name) || !CurrentText()) {
        out = dflt;
        return out;
    }
    GetCurrentValueCLxStringW(out, dflt);
    NextValue();
    return out;
}

int CLxLiteVariantR::GetStringIntoBuffer(wchar_t* buffer, int len, const wchar_t* name,
                                         const wchar_t* dflt)
{
    RequireText(dflt);
    if (!buffer)
        return eLxFailed;
    if (!MoveToNamed(name) || !CurrentText()) {
        if (len > 0)
            std::wcsncpy(buffer, dflt, std::size_t(len));
        return eLxOk;
    }
    GetCurrentValueIntoBuffer(buffer, len, dflt);
    NextValue();
    return eLxOk;
}

// ---- Extraction ----------------------------------------------------------------------

int CLxLiteVariantR::ExtractCurrent(CLxLiteVariantR& target)
{
    if (Position() >= GetSize())
        return eLxFailed;
    const unsigned tag = GetCurrentType();
    Item item;
    if (tag == eLvNone || tag > eLvLevel || !CurrentItem(item, true))
        return eLxFailed;
    const unsigned char* bytes = Bytes() + item.pos;
    std::vector<unsigned char> copy;
    if (&target == this) {
        copy.assign(bytes, bytes + item.size); // the item lives in the buffer being replaced
        bytes = copy.data();
    }
    target.FreeData();
    target.FreeStack();
    const int rc = target.SetData(bytes, item.size, eLxByteArrayOpReplace, eLxByteArrayAllocExact);
    target.MoveTo(0);
    return rc == eLxOk ? eLxOk : eLxFailed;
}

int CLxLiteVariantR::Extract(const wchar_t* name, CLxLiteVariantR& target)
{
    if (!MoveToNamed(name))
        return eLxFailed;
    const int rc = ExtractCurrent(target);
    if (rc == eLxOk)
        NextValue();
    return rc;
}

} // namespace ZovLegacy
