// damaged lite-variant
// records read as "no item" (-9 or the default), never outside the buffer and
// never as an endless walk. Run under AddressSanitizer and UBSan, every row
// here would report a fault of a reader that trusts the record.
#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxLiteVariantW.h"
#include "legacy/LiteVariantFormat_p.h"
#include "litevariant_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

using namespace ZovLegacy;
using namespace LiteVariantTest;

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Calls every getter on the current item; none may fail other than by its
// default, -9, null, or std::range_error for a name or text that is not UTF-16.
void TouchCurrent(CLxLiteVariantR& r)
{
    r.GetCurrentType();
    try {
        r.GetCurrentName();
        wchar_t name[300];
        r.GetCurrentName(name, 256);
        CLxStringW s;
        r.GetCurrentValueCLxStringW(s, L"d");
        wchar_t text[8];
        r.GetCurrentValueIntoBuffer(text, 8, L"d");
    } catch (const std::range_error&) {
    }
    r.GetCurrentValue(false);
    r.GetCurrentValue(0);
    r.GetCurrentValue(0u);
    r.GetCurrentValue(0L);
    r.GetCurrentValue(0UL);
    r.GetCurrentValue(0.0);
    r.GetCurrentValue(static_cast<void*>(nullptr));
    r.GetCurrentValue(static_cast<const char16_t*>(nullptr));
    unsigned long count = 0;
    if (const void* bytes = r.GetCurrentValue(&count)) {
        volatile unsigned char sink = 0;
        for (unsigned long i = 0; i < count; ++i) // every byte promised must be there
            sink = sink + static_cast<const unsigned char*>(bytes)[i];
    }
    CLxByteArray copy;
    r.GetCurrentValue(copy);
    unsigned char dst[16];
    r.GetCurrentValue(dst, sizeof dst);
    for (unsigned long size : {1UL, 4UL, 8UL, 0UL})
        r.ReadCurrentValue(dst, size);
    CLxLiteVariantR extracted;
    if (r.ExtractCurrent(extracted) == 0) {
        EXPECT_LE(extracted.GetSize(), r.GetSize());
    }
    unsigned long offset = 0;
    for (const wchar_t* key : {L"x", L"b", L"", L"R"})
        r.Find(key, offset);
}

// Walks every item from the read position to the end of the current level,
// entering every level the reader agrees to enter. Each NextValue must move
// forward, so a walk ends.
void WalkAll(CLxLiteVariantR& r)
{
    for (unsigned steps = 0; r.IsNextValue(); ++steps) {
        ASSERT_LE(steps, r.GetSize()) << "walk does not end";
        const unsigned long before = r.GetCurrentOffset();
        TouchCurrent(r);
        ASSERT_EQ(r.GetCurrentOffset(), before) << "a current-item getter moved the reader";
        if (r.CurrentLevelBegin(nullptr) == 0) {
            WalkAll(r);
            ASSERT_EQ(r.LevelEnd(), 0);
            ASSERT_EQ(r.GetCurrentOffset(), before);
        }
        if (r.NextValue() != 0)
            return;
        ASSERT_GT(r.GetCurrentOffset(), before) << "NextValue did not advance";
    }
}

// What a damaged record must read as: the two members of the worked example
// by absolute path (defaults -1 and false when not readable), and a full walk.
struct Expect
{
    int x;
    bool b;
};

void CheckRecord(const Bytes& record, Expect expect, const std::string& what)
{
    SCOPED_TRACE(what);
    CLxLiteVariantR r;
    Load(r, record);
    WalkAll(r);
    r.Reset();
    EXPECT_EQ(r.Get(L"\\R\\x", -1), expect.x);
    EXPECT_EQ(r.Get(L"\\R\\b", false), expect.b);
    // Named getters of every kind on the damaged record.
    r.Reset();
    unsigned long count = 0;
    CLxByteArray bytes;
    CLxLiteVariantR target;
    for (const wchar_t* path : {L"\\R\\x", L"\\R\\b", L"\\R", L"x"}) {
        r.Get(path, 0L);
        r.Get(path, 0.0);
        r.Get(path, &count);
        r.Get(path, bytes);
        r.Extract(path, target);
        try {
            CLxStringW s;
            r.GetCLxStringW(s, path, L"d");
        } catch (const std::range_error&) {
        }
    }
    // An append of whatever is current copies only checked bytes.
    CLxLiteVariantW w;
    r.Reset();
    w.Append(r);
    CLxLiteVariantR out;
    w.Finalize(out, 0);
}

Bytes WithU64(Bytes b, std::size_t at, std::uint64_t v)
{
    PutU64(b, at, v);
    return b;
}

Bytes WithU32(Bytes b, std::size_t at, std::uint32_t v)
{
    PutU32(b, at, v);
    return b;
}

Bytes WithByte(Bytes b, std::size_t at, unsigned char v)
{
    b[at] = v;
    return b;
}

// depth unnamed levels, each the only child of the one before, the innermost
// empty; in the LV 3.1 layout when lv31 is set.
Bytes DeepLevels(std::size_t depth, bool lv31)
{
    std::vector<std::uint64_t> size(depth);
    size[depth - 1] = 14;
    for (std::size_t d = depth - 1; d-- > 0;)
        size[d] = 14 + size[d + 1] + 8;
    Bytes b(size[0], 0);
    for (std::size_t d = 0; d < depth; ++d) {
        const std::uint64_t start = 14 * d;
        const bool innermost = d + 1 == depth;
        const std::uint64_t x = innermost ? 14 : 14 + size[d + 1];
        b[start] = lv31 ? 10 : 11;
        b[start + 1] = 0;
        PutU32(b, start + 2, innermost ? 0 : 1);
        PutU64(b, start + 6, lv31 ? start + x : x);
        if (!innermost)
            PutU64(b, start + x, lv31 ? start + 14 : 14);
    }
    return b;
}

} // namespace

TEST(LiteVariantMalformed, SoundRecordReadsNormally)
{
    CheckRecord(kWorkedExample, {5, true}, "the worked example itself");
}

TEST(LiteVariantMalformed, TruncationAtEveryByte)
{
    for (std::size_t n = 0; n < kWorkedExample.size(); ++n)
        CheckRecord(Bytes(kWorkedExample.begin(), kWorkedExample.begin() + n), {-1, false},
                    "cut to " + std::to_string(n) + " bytes");
}

TEST(LiteVariantMalformed, BadLevelHeaders)
{
    struct Row
    {
        const char* what;
        Bytes record;
        Expect expect;
    };
    const Bytes& e = kWorkedExample;
    const Row rows[] = {
        {"X = 0, C = 0: a level of 0 bytes", WithU32(WithU64(e, kExampleIndexOffsetAt, 0), kExampleCountAt, 0), {-1, false}},
        {"X = 0", WithU64(e, kExampleIndexOffsetAt, 0), {-1, false}},
        {"X below 14 + 2n", WithU64(e, kExampleIndexOffsetAt, 17), {-1, false}},
        {"X past the end", WithU64(e, kExampleIndexOffsetAt, 52), {-1, false}},
        {"X + 8C wraps to 0", WithU64(e, kExampleIndexOffsetAt, kU64Max - 15), {-1, false}},
        {"X huge", WithU64(e, kExampleIndexOffsetAt, kU64Max), {-1, false}},
        {"C one too many", WithU32(e, kExampleCountAt, 3), {-1, false}},
        {"C huge", WithU32(e, kExampleCountAt, 0xFFFFFFFF), {-1, false}},
        {"C one fewer: b still indexed", WithU32(e, kExampleCountAt, 1), {5, true}},
        {"name length past the end", WithByte(e, 1, 200), {-1, false}},
    };
    for (const Row& row : rows)
        CheckRecord(row.record, row.expect, row.what);
}

TEST(LiteVariantMalformed, ZeroSizedLevelDoesNotStallNextValue)
{
    for (const Bytes& record : {WithU32(WithU64(kWorkedExample, kExampleIndexOffsetAt, 0), kExampleCountAt, 0),
                                WithU32(WithU64(kWorkedExample, kExampleIndexOffsetAt, kU64Max - 15),
                                        kExampleCountAt, 2)}) {
        CLxLiteVariantR r;
        Load(r, record);
        EXPECT_TRUE(r.IsNextValue());
        EXPECT_EQ(r.NextValue(), -9);
        EXPECT_EQ(r.GetCurrentOffset(), 0u);
        EXPECT_EQ(r.CurrentLevelBegin(nullptr), -9);
        unsigned long offset = 99;
        EXPECT_EQ(r.Find(L"\\R\\x", offset), -9);
        EXPECT_EQ(offset, 99u);
    }
}

TEST(LiteVariantMalformed, BadIndexEntries)
{
    struct Row
    {
        const char* what;
        std::uint64_t entry; // replaces the entry of b (x keeps its own)
        Expect expect;       // x is found by the quick test, b only through the index
    };
    const Row rows[] = {
        {"entry pointing at its own level", 0, {5, false}},
        {"entry inside the level header", 17, {5, false}},
        {"entry into the middle of an item", 19, {5, false}},
        {"entry pointing into the index", 35, {5, false}},
        {"entry past the level", 51, {5, false}},
        {"entry huge", kU64Max, {5, false}},
        {"entry pointing at x instead", 18, {5, false}},
    };
    for (const Row& row : rows)
        CheckRecord(WithU64(kWorkedExample, kExampleFirstEntryAt, row.entry), row.expect, row.what);
}

TEST(LiteVariantMalformed, BadItems)
{
    struct Row
    {
        const char* what;
        Bytes record;
        Expect expect;
    };
    const Bytes& e = kWorkedExample;
    const Row rows[] = {
        {"unknown tag 12 for x", WithByte(e, kExampleX, 12), {-1, true}},
        {"tag 0 for x", WithByte(e, kExampleX, 0), {-1, true}},
        {"tag 0x4C inside a level", WithByte(e, kExampleX, 0x4C), {-1, true}},
        {"x's name runs into b", WithByte(e, kExampleX + 1, 5), {-1, true}},
        {"x's name runs past the level", WithByte(e, kExampleX + 1, 40), {-1, true}},
        {"b's value past the level", WithU64(e, kExampleIndexOffsetAt, 34), {5, false}},
        {"x as a byte array", WithByte(e, kExampleX, 9), {-1, true}},
        {"x as a text", WithByte(e, kExampleX, 8), {-1, true}},
        {"b as a level", WithByte(e, kExampleB, 11), {5, false}},
        {"x as an LV 3.1 level", WithByte(e, kExampleX, 10), {-1, true}},
    };
    for (const Row& row : rows)
        CheckRecord(row.record, row.expect, row.what);
}

TEST(LiteVariantMalformed, ByteArrayLengths)
{
    struct Row
    {
        const char* what;
        std::uint64_t length;
        bool readable;
    };
    const Row rows[] = {
        {"huge", kU64Max, false},
        {"2^63", std::uint64_t(1) << 63, false},
        {"one more than there is", 4, false},
        {"exactly what there is", 3, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes b = {0x09, 0x02, 0x64, 0x00, 0x00, 0x00};
        b.resize(14);
        PutU64(b, 6, row.length);
        b.insert(b.end(), {0xA, 0xB, 0xC});
        CLxLiteVariantR r;
        Load(r, b);
        unsigned long count = 0;
        EXPECT_EQ(r.GetCurrentValue(&count) != nullptr, row.readable);
        CLxByteArray out;
        EXPECT_EQ(r.GetCurrentValue(out), row.readable ? 0 : -9);
        unsigned char dst[8];
        EXPECT_EQ(r.GetCurrentValue(dst, sizeof dst), row.readable ? 0 : -9);
        EXPECT_EQ(r.NextValue(), row.readable ? 0 : -9);
        CheckRecord(b, {-1, false}, row.what);
    }
}

TEST(LiteVariantMalformed, TextsEndAtTheLevelEnd)
{
    // R { s: "ab" } with the 0 unit of s overwritten: the text would run on
    // into the index.
    const Bytes good = Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"R");
        w.Set(L"ab", L"s");
        w.LevelEnd();
    });
    Bytes bad = good;
    const std::size_t terminator = 18 + 2 + 4 + 4; // level header, item header, name, "ab"
    ASSERT_EQ(bad[terminator], 0);
    bad[terminator] = 'c';
    for (const auto& [record, readable] : {std::pair{good, true}, std::pair{bad, false}}) {
        CLxLiteVariantR r;
        Load(r, record);
        ASSERT_EQ(r.LevelBegin(L"R", nullptr), 0);
        EXPECT_EQ(r.GetCurrentValue(static_cast<const char16_t*>(nullptr)) != nullptr, readable);
        CLxStringW s;
        EXPECT_EQ(std::wstring(r.GetCurrentValueCLxStringW(s, L"dflt").GetString()),
                  readable ? L"ab" : L"dflt");
        EXPECT_EQ(r.NextValue(), readable ? 0 : -9);
    }
}

TEST(LiteVariantMalformed, CompressedRecords)
{
    Bytes corrupt = Compressed(kWorkedExample);
    corrupt[14] ^= 0xFF;
    corrupt[20] ^= 0x55;
    const Bytes z = Compressed(kWorkedExample);
    struct Row
    {
        const char* what;
        Bytes record;
    };
    const Row rows[] = {
        {"huge raw size", Compressed(kWorkedExample, std::uint64_t(1) << 40)},
        {"raw size 2^64 - 1", Compressed(kWorkedExample, kU64Max)},
        {"raw size the stream cannot justify", Compressed(kWorkedExample, 1032 * (z.size() - 12) + 1)},
        {"raw size one too large (inflates to less)", Compressed(kWorkedExample, 52)},
        {"raw size one too small", Compressed(kWorkedExample, 50)},
        {"nested LV0Z", Compressed(Compressed(kWorkedExample))},
        {"corrupt stream", corrupt},
        {"stream cut short", Bytes(z.begin(), z.end() - 6)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CLxLiteVariantR r;
        Load(r, row.record);
        EXPECT_EQ(r.GetCurrentType(), eLvNone);
        EXPECT_EQ(r.GetData(), nullptr); // left empty, never a half-inflated buffer
        EXPECT_EQ(r.GetSize(), 0u);
        CLxLiteVariantR again;
        Load(again, row.record);
        EXPECT_EQ(again.Decompress(), -9);
        CheckRecord(row.record, {-1, false}, row.what);
    }
}

// A level "T" holding one text item of `units` code units 'a': 2 bytes per
// unit, 32 bytes around them.
Bytes TextRecord(std::uint64_t units)
{
    const std::uint64_t child = 2 + 2 * units + 2; // tag, n = 0, the units, the 0 unit
    Bytes b = {0x0B, 0x02, 'T', 0, 0, 0, 1, 0, 0, 0}; // level T, C = 1
    b.resize(20 + child + 8, 0);
    PutU64(b, 10, 20 + child); // X: the index follows the one child
    b[20] = eLvString;
    for (std::uint64_t i = 0; i < units; ++i)
        b[22 + 2 * i] = 'a';
    PutU64(b, 20 + child, 20);
    return b;
}

// What one record may expand to is capped, whatever its stream can
// justify: at the cap it expands, a byte more is refused (reader empty),
// and so is a record whose expansion claims to be compressed again, which
// is never inflated a second time.
TEST(LiteVariantMalformed, ExpandedSizeIsCapped)
{
    const std::uint64_t cap = LiteVariantFormat::kMaxRecordSize;
    Bytes atCap = kWorkedExample; // the record's level, then zeros: the end of its data
    atCap.resize(cap, 0);
    Bytes overCap = atCap;
    overCap.push_back(0);
    const Bytes bigText = TextRecord(cap / 2);
    ASSERT_GT(bigText.size(), cap);
    const Bytes textAtCap = TextRecord(cap / 2 - 16);
    ASSERT_EQ(textAtCap.size(), cap);
    const Bytes claimsTiB = Compressed(kWorkedExample, std::uint64_t(1) << 40);
    struct Row
    {
        const char* what;
        Bytes record;
        std::uint64_t expandsTo; // 0: refused
        unsigned tag;            // the first item's tag once expanded
    };
    const Row rows[] = {
        {"record at the cap", Compressed(atCap), cap, eLvLevel},
        {"record one byte over the cap", Compressed(overCap), 0, eLvNone},
        {"text item filling the cap", Compressed(textAtCap), cap, eLvLevel},
        {"text item over the cap", Compressed(bigText), 0, eLvNone},
        {"record claiming 1 TiB nested in one that fits", Compressed(claimsTiB), 0, eLvNone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_LT(row.record.size(), 1u << 20); // a small stream, however large the record
        CLxLiteVariantR r;
        Load(r, row.record);
        EXPECT_EQ(r.GetCurrentType(), row.tag);
        EXPECT_EQ(r.GetSize(), row.expandsTo);
        EXPECT_EQ(r.GetData() != nullptr, row.expandsTo != 0);
    }
}

TEST(LiteVariantMalformed, CompressedHeadersThatAreNotExpanded)
{
    // Raw size 0, or no stream at all: nothing happens (result 0), and the
    // 0x4C byte is no item.
    for (const Bytes& record : {Compressed(kWorkedExample, 0),
                                WithU64(Bytes{0x4C, 0x56, 0x30, 0x5A, 0, 0, 0, 0, 0, 0, 0, 0}, 4, 51)}) {
        CLxLiteVariantR r;
        Load(r, record);
        EXPECT_EQ(r.Decompress(), 0);
        EXPECT_EQ(BytesOf(r), record);
        EXPECT_EQ(r.GetCurrentType(), 0x4C);
        EXPECT_EQ(r.NextValue(), -9);
        CheckRecord(record, {-1, false}, "not expanded");
    }
}

TEST(LiteVariantMalformed, Lv31Conversion)
{
    Bytes old = kWorkedExample;
    ToLv31(old, 0);
    struct Row
    {
        const char* what;
        Bytes record;
        Expect expect;
    };
    const Row rows[] = {
        {"sound", old, {5, true}},
        {"entry pointing at its own level", WithU64(old, kExampleFirstEntryAt, 0), {5, false}},
        {"entry pointing past the buffer", WithU64(old, kExampleFirstEntryAt, 1000), {5, false}},
        {"index offset past the buffer", WithU64(old, kExampleIndexOffsetAt, 1000), {-1, false}},
        {"index offset before the children", WithU64(old, kExampleIndexOffsetAt, 3), {-1, false}},
        {"count huge", WithU32(old, kExampleCountAt, 0xFFFFFFFF), {-1, false}},
        {"name past the buffer", WithByte(old, 1, 255), {-1, false}},
    };
    for (const Row& row : rows) {
        CheckRecord(row.record, row.expect, row.what);
        // Cut short at every byte, too.
        for (std::size_t n = 0; n < row.record.size(); n += 3)
            CheckRecord(Bytes(row.record.begin(), row.record.begin() + n), {-1, false},
                        std::string(row.what) + ", cut to " + std::to_string(n));
    }
}

TEST(LiteVariantMalformed, Lv31ChildPointingBackAtItsParent)
{
    // R { S { } } in the LV 3.1 layout, then S's one index entry... S is
    // empty, so make R's entry for S point at R itself and S's index offset
    // point back to R's header: both must be refused, not followed.
    Bytes b = Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"R");
        w.LevelBegin(L"S");
        w.Set(1, L"i");
        w.LevelEnd();
        w.LevelEnd();
    });
    ToLv31(b, 0);
    const std::size_t sEntryAt = 18 + 18 + 10; // S's index, after its child i
    Bytes loop = WithU64(b, sEntryAt, 0);      // S lists R (offset 0) as its child
    CheckRecord(loop, {-1, false}, "S lists its parent");
    CLxLiteVariantR r;
    Load(r, loop);
    EXPECT_EQ(r.LevelBegin(L"\\R\\S", nullptr), 0);
    EXPECT_EQ(r.Get(L"i", -1), 1); // the quick test still finds the child in place
    r.FirstValue();
    r.NextValue();
    unsigned long offset = 0;
    EXPECT_EQ(r.Find(L"i", offset), -9); // the rewritten entry is refused
}

TEST(LiteVariantMalformed, TenThousandNestedLevels)
{
    for (bool lv31 : {false, true}) {
        SCOPED_TRACE(lv31 ? "LV 3.1" : "current layout");
        const Bytes b = DeepLevels(10000, lv31);
        CLxLiteVariantR r;
        Load(r, b);
        int entered = 0;
        while (entered < 20000 && r.CurrentLevelBegin(nullptr) == 0)
            ++entered;
        // One nesting limit, shared with the metadata walkers. LV 3.1 levels
        // past the conversion's depth stay unconverted and cannot be entered.
        EXPECT_EQ(entered, 256);
        while (r.LevelEnd() == 0)
            --entered;
        EXPECT_EQ(entered, 0);

        CLxLiteVariantR walk;
        Load(walk, b);
        WalkAll(walk);

        // Extracting and appending the whole tree measures it without recursion.
        CLxLiteVariantR top;
        Load(top, b);
        CLxLiteVariantR extracted;
        EXPECT_EQ(top.ExtractCurrent(extracted), 0);
        EXPECT_EQ(BytesOf(extracted), BytesOf(top));
        CLxLiteVariantW w;
        EXPECT_EQ(w.Append(top), 0);
    }
}

TEST(LiteVariantMalformed, PathsDeeperThanTheLimitFailCleanly)
{
    CLxLiteVariantW w;
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(w.LevelBegin(L"L"), 0);
    w.Set(1, L"x");
    CLxLiteVariantR r;
    w.Finalize(r, 0);
    std::wstring path;
    for (int i = 0; i < 256; ++i)
        path += L"\\L";
    EXPECT_EQ(r.Get((path + L"\\x").c_str(), -1), 1);
    for (int i = 0; i < 44; ++i)
        path += L"\\L";
    EXPECT_EQ(r.Get((path + L"\\x").c_str(), -1), -1);
}

TEST(LiteVariantMalformed, RandomDamageNeverEscapesTheBuffer)
{
    const Bytes base = Written([](CLxLiteVariantW& w) {
        const unsigned char raw[] = {1, 2, 3, 4, 5, 6, 7};
        const unsigned long seven = 7;
        w.LevelBegin(L"R");
        w.Set(5, L"x");
        w.Set(true, L"b");
        w.LevelBegin(L"S");
        w.Set(L"text", L"t");
        w.Set(raw, seven, L"raw");
        w.LevelBegin(nullptr);
        w.Set(2.5, L"d");
        w.LevelEnd();
        w.LevelEnd();
        w.Set(9UL, L"u");
        w.LevelEnd();
        w.Set(7, L"top");
    });
    Bytes old = base;
    ToLv31(old, 0);
    const Bytes interesting = {0, 1, 2, 8, 9, 10, 11, 0x4C, 0x7F, 0x80, 0xFF};
    std::mt19937 rng(20261212);
    for (const Bytes* source : {static_cast<const Bytes*>(&base), static_cast<const Bytes*>(&old)}) {
        for (int round = 0; round < 1500; ++round) {
            Bytes b = *source;
            const int changes = 1 + int(rng() % 4);
            for (int c = 0; c < changes; ++c) {
                const std::size_t at = rng() % b.size();
                b[at] = rng() % 2 ? interesting[rng() % interesting.size()] : static_cast<unsigned char>(rng());
            }
            if (rng() % 8 == 0)
                b.resize(rng() % b.size());
            CLxLiteVariantR r;
            Load(r, b);
            WalkAll(r);
            r.Reset();
            r.Get(L"\\R\\S\\\\d", 0.0);
            r.Get(L"\\R\\u", 0UL);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}
