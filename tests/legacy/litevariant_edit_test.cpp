// Rebuilding lite-variant records (Merge, Replace, Remove) and the shared,
// reference-counted reader with its holder.
#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxLiteVariantRHolder.h"
#include "legacy/CLxLiteVariantW.h"
#include "legacy/CLxRefLiteVariantR.h"
#include "litevariant_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace ZovLegacy;
using namespace LiteVariantTest;

namespace {

// Level R with int32 items named and valued as given, in that order.
Bytes IntLevel(const wchar_t* level, std::initializer_list<std::pair<const wchar_t*, int>> items)
{
    return Written([&](CLxLiteVariantW& w) {
        w.LevelBegin(level);
        for (const auto& item : items)
            w.Set(item.second, item.first);
        w.LevelEnd();
    });
}

// R { a: 1, b: 2, c: 4 }, all int32, as the format lays it out.
const Bytes kMergedABC = {
    0x0B, 0x02, 0x52, 0x00, 0x00, 0x00,                         // 0: level R
    0x03, 0x00, 0x00, 0x00,                                     // C = 3
    0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             // X = 48
    0x02, 0x02, 0x61, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // 18: a = 1
    0x02, 0x02, 0x62, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, // 28: b = 2
    0x02, 0x02, 0x63, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, // 38: c = 4
    0x12, 0, 0, 0, 0, 0, 0, 0,                                  // 48: a
    0x1C, 0, 0, 0, 0, 0, 0, 0,                                  // b
    0x26, 0, 0, 0, 0, 0, 0, 0,                                  // c
};

// The worked example without b: R { x: 5 }.
const Bytes kExampleWithoutB = {
    0x0B, 0x02, 0x52, 0x00, 0x00, 0x00,                         // 0: level R
    0x01, 0x00, 0x00, 0x00,                                     // C = 1
    0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             // X = 28
    0x02, 0x02, 0x78, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, // 18: x = 5
    0x12, 0, 0, 0, 0, 0, 0, 0,                                  // 28: x
};

// The worked example with b replaced: R { x: 5, <name>: int32 9 }.
Bytes ExampleWithNine(unsigned char name, bool nameAfterX)
{
    return {
        0x0B, 0x02, 0x52, 0x00, 0x00, 0x00,                         // 0: level R
        0x02, 0x00, 0x00, 0x00,                                     // C = 2
        0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             // X = 38
        0x02, 0x02, 0x78, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, // 18: x = 5
        0x02, 0x02, name, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, // 28: name = 9
        static_cast<unsigned char>(nameAfterX ? 0x12 : 0x1C), 0, 0, 0, 0, 0, 0, 0,
        static_cast<unsigned char>(nameAfterX ? 0x1C : 0x12), 0, 0, 0, 0, 0, 0, 0,
    };
}

// A source reader positioned on a top-level int32 item.
void LoadIntItem(CLxLiteVariantR& r, const wchar_t* name, int value)
{
    Load(r, Written([&](CLxLiteVariantW& w) { w.Set(value, name); }));
}

// Levels nested depth deep, each the only child of the one around it.
Bytes DeepLevels(std::size_t depth)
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
        b[start] = 11;
        PutU32(b, start + 2, innermost ? 0 : 1);
        PutU64(b, start + 6, x);
        if (!innermost)
            PutU64(b, start + x, 14);
    }
    return b;
}

} // namespace

TEST(LiteVariantEdit, MergeKeepsFirstValuesAndAddsTheRest)
{
    CLxLiteVariantR r;
    Load(r, IntLevel(L"R", {{L"a", 1}, {L"b", 2}}));
    CLxLiteVariantR other;
    Load(other, IntLevel(L"R", {{L"b", 3}, {L"c", 4}}));
    ASSERT_EQ(r.Merge(other), 0);
    EXPECT_EQ(BytesOf(r), kMergedABC);
    EXPECT_EQ(r.GetCurrentOffset(), 0u) << "back at the top of the new record";
}

TEST(LiteVariantEdit, MergeRecursesIntoLevelsOfBoth)
{
    CLxLiteVariantR r;
    Load(r, Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"R");
        w.LevelBegin(L"S");
        w.Set(1, L"s1");
        w.LevelEnd();
        w.LevelBegin(L"OnlyFirst");
        w.Set(L"t", L"text");
        w.LevelEnd();
        w.Set(true, L"flag");
        w.LevelEnd();
    }));
    CLxLiteVariantR other;
    Load(other, Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"R");
        w.Set(false, L"flag");
        w.LevelBegin(L"OnlySecond");
        w.Set(2.5, L"d");
        w.LevelEnd();
        w.LevelBegin(L"S");
        w.Set(9, L"s1");
        w.Set(7UL, L"s2");
        w.LevelEnd();
        w.Set(nullptr, 0UL, nullptr); // unnamed: dropped
        w.LevelEnd();
    }));
    ASSERT_EQ(r.Merge(other), 0);
    const Bytes expected = Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"R");
        w.LevelBegin(L"S");
        w.Set(1, L"s1");
        w.Set(7UL, L"s2");
        w.LevelEnd();
        w.LevelBegin(L"OnlyFirst");
        w.Set(L"t", L"text");
        w.LevelEnd();
        w.Set(true, L"flag");
        w.LevelBegin(L"OnlySecond");
        w.Set(2.5, L"d");
        w.LevelEnd();
        w.LevelEnd();
    });
    EXPECT_EQ(BytesOf(r), expected);
}

TEST(LiteVariantEdit, MergeRefusals)
{
    struct Row
    {
        const char* what;
        Bytes first;
        Bytes second;
    };
    Bytes lv31 = kWorkedExample;
    ToLv31(lv31, 0);
    const Row rows[] = {
        {"root levels named differently", IntLevel(L"R", {{L"a", 1}}), IntLevel(L"Q", {{L"a", 2}})},
        {"first item not a level", Written([](CLxLiteVariantW& w) { w.Set(1, L"R"); }), kWorkedExample},
        {"an LV 3.1 root nothing has converted yet", lv31, kWorkedExample},
        {"no record", Bytes(), kWorkedExample},
    };
    for (const Row& row : rows) {
        CLxLiteVariantR r;
        Load(r, row.first);
        CLxLiteVariantR other;
        Load(other, row.second);
        EXPECT_EQ(r.Merge(other), -9) << row.what;
        EXPECT_EQ(BytesOf(r), row.first) << row.what;
    }
}

TEST(LiteVariantEdit, MergeWithItselfKeepsTheRecord)
{
    CLxLiteVariantR r;
    Load(r, kWorkedExample);
    ASSERT_EQ(r.Merge(r), 0);
    EXPECT_EQ(BytesOf(r), kWorkedExample);
}

// A stored name that looks like an absolute path must be treated as a name:
// looked up as a path it would send the walk back to the top of the record.
TEST(LiteVariantEdit, MergeTreatsBackslashNamesAsNames)
{
    CLxLiteVariantR r;
    Load(r, IntLevel(L"R", {{L"\\R", 1}, {L"a", 2}}));
    CLxLiteVariantR other;
    Load(other, IntLevel(L"R", {{L"\\R", 5}, {L"c", 3}}));
    ASSERT_EQ(r.Merge(other), 0);
    EXPECT_EQ(BytesOf(r), IntLevel(L"R", {{L"\\R", 1}, {L"a", 2}, {L"c", 3}}));
}

TEST(LiteVariantEdit, ReplacePutsTheSourceItemInPlace)
{
    struct Row
    {
        const wchar_t* sourceName;
        Bytes expected;
    };
    const Row rows[] = {
        {L"b", ExampleWithNine('b', false)}, // index: b before x
        {L"z", ExampleWithNine('z', true)},  // the source's name takes b's place
    };
    for (const Row& row : rows) {
        CLxLiteVariantR r;
        Load(r, kWorkedExample);
        CLxLiteVariantR source;
        LoadIntItem(source, row.sourceName, 9);
        ASSERT_EQ(r.Replace(L"\\R\\b", source), 0);
        EXPECT_EQ(BytesOf(r), row.expected);
        EXPECT_EQ(r.Get(L"\\R\\x", 0), 5);
        EXPECT_EQ(r.Get((std::wstring(L"\\R\\") + row.sourceName).c_str(), 0), 9);
    }
}

TEST(LiteVariantEdit, RemoveDropsTheItemAndRebuildsTheIndex)
{
    CLxLiteVariantR r;
    Load(r, kWorkedExample);
    ASSERT_EQ(r.Remove(L"\\R\\b"), 0);
    EXPECT_EQ(BytesOf(r), kExampleWithoutB);

    // A path that names nothing rebuilds an equivalent record.
    for (const wchar_t* path : {L"\\R\\nothing", L"\\Q\\b", L"\\b"}) {
        CLxLiteVariantR same;
        Load(same, kWorkedExample);
        EXPECT_EQ(same.Remove(path), 0) << path;
        EXPECT_EQ(BytesOf(same), kWorkedExample) << path;
    }

    // Every item of that name goes, the whole root level included.
    CLxLiteVariantR root;
    Load(root, kWorkedExample);
    EXPECT_EQ(root.Remove(L"\\R"), 0);
    EXPECT_EQ(root.GetSize(), 0u);
}

TEST(LiteVariantEdit, RebuildsOfACompressedRecordReadTheRecord)
{
    CLxLiteVariantR r;
    Load(r, Compressed(kWorkedExample));
    ASSERT_EQ(r.Remove(L"\\R\\b"), 0);
    EXPECT_EQ(BytesOf(r), kExampleWithoutB);
}

TEST(LiteVariantEdit, PathsWithoutALeadingBackslashAreRefused)
{
    for (const wchar_t* path : {L"R\\b", L"b", L""}) {
        CLxLiteVariantR r;
        Load(r, kWorkedExample);
        CLxLiteVariantR source;
        LoadIntItem(source, L"b", 9);
        EXPECT_EQ(r.Replace(path, source), -9) << path;
        EXPECT_EQ(r.Remove(path), -9) << path;
        EXPECT_EQ(BytesOf(r), kWorkedExample) << path;
    }
    CLxLiteVariantR r;
    CLxLiteVariantR source;
    EXPECT_EQ(r.Remove(nullptr), -9);
    EXPECT_EQ(r.Replace(nullptr, source), -9);
}

// Damaged records: every rebuild fails (-9), keeps the record and ends; a
// reader that trusted the record would step on the same item forever or
// read past the buffer.
TEST(LiteVariantEdit, DamagedRecordsFailAndKeepTheirBytes)
{
    Bytes truncatedItem = kWorkedExample; // x's value runs past the level's children
    PutU64(truncatedItem, kExampleIndexOffsetAt, 24);
    Bytes unknownTag = kWorkedExample;
    unknownTag[kExampleB] = 0x7F;
    Bytes badName = kWorkedExample; // b's name is an unpaired surrogate
    badName[kExampleB + 2] = 0x00;
    badName[kExampleB + 3] = 0xD8;
    const Bytes trailingZeros = [] {
        Bytes b = kWorkedExample;
        b.resize(b.size() + 8, 0);
        return b;
    }();
    const Bytes* const records[] = {&truncatedItem, &unknownTag, &badName, &trailingZeros};
    for (const Bytes* b : records) {
        CLxLiteVariantR r;
        Load(r, *b);
        EXPECT_EQ(r.Remove(L"\\R\\nothing"), -9);
        EXPECT_EQ(BytesOf(r), *b);
        // Dropping the damaged item itself: nothing is copied, so only the
        // step past it can tell that it cannot be stepped over.
        EXPECT_EQ(r.Remove(L"\\R\\b"), -9);
        EXPECT_EQ(BytesOf(r), *b);
        CLxLiteVariantR source;
        LoadIntItem(source, L"b", 9);
        EXPECT_EQ(r.Replace(L"\\R\\nothing", source), -9);
        CLxLiteVariantR other;
        Load(other, kWorkedExample);
        r.Reset();
        if (b != &trailingZeros) { // the root level itself is sound there
            EXPECT_EQ(r.Merge(other), -9);
        }
        CLxLiteVariantR sound;
        Load(sound, kWorkedExample);
        CLxLiteVariantR damaged;
        Load(damaged, *b);
        if (b != &trailingZeros) {
            EXPECT_EQ(sound.Merge(damaged), -9);
        }
    }
}

TEST(LiteVariantEdit, DeepRecordsStopAtTheNestingLimit)
{
    const Bytes deep = DeepLevels(400);
    CLxLiteVariantR r;
    Load(r, deep);
    std::wstring path;
    for (int i = 0; i < 300; ++i)
        path += L"\\";
    // An all-unnamed path descends until the reader refuses to go deeper.
    EXPECT_EQ(r.Remove((path + L"x").c_str()), -9);
    EXPECT_EQ(BytesOf(r), deep);
    // Merging descends only as deep as the readers may enter; the rest of
    // the tree is copied whole.
    r.Reset();
    CLxLiteVariantR other;
    Load(other, deep);
    EXPECT_EQ(r.Merge(other), 0);
    EXPECT_EQ(BytesOf(r), deep);
}

TEST(LiteVariantEdit, RandomDamageNeverEscapesTheBuffer)
{
    const Bytes base = Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"R");
        w.Set(5, L"x");
        w.LevelBegin(L"S");
        w.Set(L"text", L"t");
        w.Set(2.5, L"d");
        w.LevelEnd();
        w.Set(9UL, L"u");
        w.LevelEnd();
    });
    std::mt19937 rng(20261213);
    for (int round = 0; round < 600; ++round) {
        Bytes b = base;
        for (int c = 1 + int(rng() % 3); c > 0; --c)
            b[rng() % b.size()] = static_cast<unsigned char>(rng());
        if (rng() % 8 == 0)
            b.resize(rng() % b.size());
        auto fresh = [](const Bytes& bytes) {
            auto r = std::make_unique<CLxLiteVariantR>();
            Load(*r, bytes);
            return r;
        };
        fresh(b)->Merge(*fresh(base));
        fresh(base)->Merge(*fresh(b));
        fresh(b)->Remove(L"\\R\\S\\d");
        CLxLiteVariantR source;
        LoadIntItem(source, L"u", 1);
        fresh(b)->Replace(L"\\R\\u", source);
    }
}

TEST(LiteVariantSharedReader, CopiesReadTheSameRecordWithCountZero)
{
    CLxLiteVariantR plain;
    Load(plain, kWorkedExample);
    ASSERT_EQ(plain.LevelBegin(L"R", nullptr), 0);

    auto* fromPlain = new CLxRefLiteVariantR(plain);
    auto* fromShared = new CLxRefLiteVariantR(*fromPlain);
    for (CLxRefLiteVariantR* r : {fromPlain, fromShared}) {
        EXPECT_EQ(BytesOf(*r), kWorkedExample);
        EXPECT_EQ(r->GetCurrentOffset(), 0u);
        EXPECT_EQ(r->LevelEnd(), 0) << "the depth and level stack come along";
        EXPECT_FALSE(r->IsReferencedNonUniquely());
        EXPECT_EQ(r->AddRef(), 1) << "count 0 after construction";
    }
    EXPECT_EQ(fromPlain->Release(), 0);
    EXPECT_EQ(fromShared->Release(), 0);
}

TEST(LiteVariantSharedReader, CountAndRelease)
{
    struct Counted : CLxRefLiteVariantR
    {
        explicit Counted(int& deleted) : m_deleted(deleted) {}
        ~Counted() override { ++m_deleted; }
        int& m_deleted;
    };
    int deleted = 0;
    auto* r = new Counted(deleted);
    EXPECT_EQ(r->AddRef(), 1);
    EXPECT_FALSE(r->IsReferencedNonUniquely());
    EXPECT_EQ(r->AddRef(), 2);
    EXPECT_TRUE(r->IsReferencedNonUniquely());
    EXPECT_EQ(r->Release(), 1);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(r->Release(), 0);
    EXPECT_EQ(deleted, 1);

    // A release at count 0 deletes instead of going negative.
    auto* never = new Counted(deleted);
    EXPECT_EQ(never->Release(), 0);
    EXPECT_EQ(deleted, 2);
}

TEST(LiteVariantSharedReader, HoldersShareOneReader)
{
    CLxLiteVariantRHolder a;
    EXPECT_FALSE(a.IsNotNull());
    a.MakeNotNull();
    ASSERT_TRUE(a.IsNotNull());
    CLxRefLiteVariantR* reader = a.Get();
    a.MakeNotNull(); // already has one: unchanged
    EXPECT_EQ(a.Get(), reader);
    {
        CLxLiteVariantRHolder b(a);
        CLxLiteVariantRHolder c;
        c = b;
        c = c; // self-assignment keeps the count
        EXPECT_EQ(c.Get(), reader);
        EXPECT_EQ(reader->AddRef(), 4) << "three holders";
        reader->Release();
    }
    EXPECT_FALSE(reader->IsReferencedNonUniquely()) << "the two copies let go";
    // The last holder deletes it when it goes (AddressSanitizer reports a
    // double delete or a leak).
}

TEST(LiteVariantSharedReader, MakeNotNullAndUniqueTakesAFreshEmptyReader)
{
    CLxLiteVariantRHolder a;
    a.MakeNotNull();
    Load(*a.Get(), kWorkedExample);
    CLxLiteVariantRHolder b(a);
    CLxLiteVariantRHolder c(a);
    CLxRefLiteVariantR* shared = a.Get();

    b.MakeNotNullAndUnique();
    ASSERT_NE(b.Get(), shared);
    EXPECT_EQ(b.Get()->GetSize(), 0u) << "a new empty reader, not a copy";
    EXPECT_EQ(shared->AddRef(), 3) << "a and c still hold it";
    shared->Release();

    CLxRefLiteVariantR* own = b.Get();
    b.MakeNotNullAndUnique(); // held by b alone: kept
    EXPECT_EQ(b.Get(), own);

    CLxLiteVariantRHolder empty;
    empty.MakeNotNullAndUnique();
    EXPECT_TRUE(empty.IsNotNull());
}
