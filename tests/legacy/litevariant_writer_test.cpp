// the lite-variant byte format as the writer
// ZovLegacy::CLxLiteVariantW produces it, checked against literal bytes.
#include "legacy/CLxByteArray.h"
#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxLiteVariantW.h"
#include "litevariant_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>

using namespace ZovLegacy;
using namespace LiteVariantTest;

namespace {

// Builds the record through the writer alone, so it can be compared with the literal. x goes in
// before b, the reverse of name order, so an index that merely kept insertion order would show up.
Bytes WorkedExampleByWriter()
{
    return Written([](CLxLiteVariantW& w) {
        EXPECT_EQ(w.LevelBegin(L"R"), 0);
        EXPECT_EQ(w.Set(5, L"x"), 0);
        EXPECT_EQ(w.Set(true, L"b"), 0);
        EXPECT_EQ(w.LevelEnd(), 0);
    });
}

} // namespace

// The 51 bytes add up as 18 for the level header, 10 for x, 7 for b and 16 for two 8-byte index
// entries. x therefore starts at 18 and b at 28.
TEST(LiteVariantWriter, WorkedExampleIsTheLiteral51Bytes)
{
    const Bytes b = WorkedExampleByWriter();
    ASSERT_EQ(b.size(), 51u);
    EXPECT_EQ(b, kWorkedExample);
    // The index entry of b comes before that of x.
    EXPECT_EQ(GetU64(b, kExampleFirstEntryAt), 28u);
    EXPECT_EQ(GetU64(b, kExampleSecondEntryAt), 18u);
}

// A level header is tag, name length, name, a 4-byte child count and an 8-byte index offset: 1 + 1
// + 4 + 4 + 8 = 18 for a one-letter name. With no children, no index bytes follow.
TEST(LiteVariantWriter, EmptyLevelIsThe18ByteLiteral)
{
    const Bytes b = Written([](CLxLiteVariantW& w) {
        EXPECT_EQ(w.LevelBegin(L"A"), 0);
        EXPECT_EQ(w.LevelEnd(), 0);
    });
    EXPECT_EQ(b, kEmptyLevelA);
}

// Children stay in the order they were written and only the index is sorted. Names compare by code
// unit, so B (0x42) precedes a (0x61), and a prefix precedes the longer name.
TEST(LiteVariantWriter, IndexFollowsNameOrderBThenAThenAbThenB)
{
    const Bytes b = Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"A");
        w.Set(true, L"b");
        w.Set(true, L"ab");
        w.Set(true, L"a");
        w.Set(true, L"B");
        w.LevelEnd();
    });
    // Offsets count from the level's own tag byte. Three of the children take 7 bytes and ab takes
    // 9, for its extra unit, so the children end at 18 + 7 + 9 + 7 + 7 = 48, where the index
    // begins.
    const Bytes expected = {
        0x0B, 0x02, 0x41, 0x00, 0x00, 0x00,                         // 0: level A
        0x04, 0x00, 0x00, 0x00,                                     // C = 4
        0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             // X = 48
        0x01, 0x02, 0x62, 0x00, 0x00, 0x00, 0x01,                   // 18: b
        0x01, 0x03, 0x61, 0x00, 0x62, 0x00, 0x00, 0x00, 0x01,       // 25: ab
        0x01, 0x02, 0x61, 0x00, 0x00, 0x00, 0x01,                   // 34: a
        0x01, 0x02, 0x42, 0x00, 0x00, 0x00, 0x01,                   // 41: B
        0x29, 0, 0, 0, 0, 0, 0, 0,                                  // 48: B (41)
        0x22, 0, 0, 0, 0, 0, 0, 0,                                  // a (34)
        0x19, 0, 0, 0, 0, 0, 0, 0,                                  // ab (25)
        0x12, 0, 0, 0, 0, 0, 0, 0,                                  // b (18)
    };
    EXPECT_EQ(b, expected);
}

// A null name and an empty one must give the same bytes: length 0 and no terminator. Outside a
// level the two items simply follow each other, 6 bytes and then 3, with no count or index.
TEST(LiteVariantWriter, UnnamedItemHasNameLengthZero)
{
    struct Row
    {
        const wchar_t* name;
    };
    for (const Row row : {Row{nullptr}, Row{L""}}) {
        const Bytes b = Written([&](CLxLiteVariantW& w) {
            w.Set(7, row.name);
            w.Set(true, row.name);
        });
        EXPECT_EQ(b, (Bytes{0x02, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}));
    }
}

// The name length is a single byte counting UTF-16 units, and for short names it includes the
// terminator. At 255 units there is no room left for one, so a reader must not rely on finding a 0
// unit.
TEST(LiteVariantWriter, Name300CharactersIsCutTo255UnitsWithoutTerminator)
{
    std::wstring name;
    for (int i = 0; i < 300; ++i)
        name += wchar_t(L'A' + i % 26);
    const Bytes b = Written([&](CLxLiteVariantW& w) { w.Set(true, name.c_str()); });
    ASSERT_EQ(b.size(), 2u + 510u + 1u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 255);
    for (int i = 0; i < 255; ++i) {
        // Units are stored low byte first, so unit i sits at 2 + 2 * i, after the tag and length
        // bytes.
        EXPECT_EQ(b[2 + 2 * i], 'A' + i % 26) << i;
        EXPECT_EQ(b[3 + 2 * i], 0) << i;
    }
    EXPECT_EQ(b[512], 1); // the value follows the 255th unit directly
}

TEST(LiteVariantWriter, NameCutNeverSplitsASurrogatePair)
{
    // Rows: a name whose 255th UTF-16 unit would be a high surrogate (254
    // units, then a pair), and one where the pair ends exactly at unit 255.
    struct Row
    {
        std::size_t prefix;   // BMP characters before U+1F600
        std::size_t tail;     // BMP characters after it
        unsigned unit254;     // stored unit at index 254
        // The name as the reader returns it, without the 0 unit that fills the last slot in the
        // first row.
        std::wstring readBack;
    };
    const Row rows[] = {
        {254, 10, 0x0000, Repeat(L'a', 254)},
        {253, 10, 0xDE00, Repeat(L'a', 253) + L"\U0001F600"},
    };
    // Both rows store 255 units, hence the same size. In the first, unit 254 would be the high
    // half of the pair and is stored as 0 instead, leaving 254 characters. In the second, 253 + 2
    // = 255, so the pair is kept and its low half, 0xDE00, is the last unit.
    for (const Row& row : rows) {
        const std::wstring name = Repeat(L'a', row.prefix) + L"\U0001F600" + Repeat(L'z', row.tail);
        const Bytes b = Written([&](CLxLiteVariantW& w) { w.Set(1, name.c_str()); });
        ASSERT_EQ(b.size(), 2u + 510u + 4u);
        EXPECT_EQ(b[1], 255);
        EXPECT_EQ(b[2 + 2 * 254] | b[3 + 2 * 254] << 8, row.unit254);
        CLxLiteVariantR r;
        Load(r, b);
        EXPECT_EQ(std::wstring(r.GetCurrentName().GetString()), row.readBack);
        EXPECT_EQ(r.GetCurrentValue(0), 1);
    }
}

// A throw during name conversion must leave the open level as it was: no partial item bytes, no
// raised child count and no extra nesting. All three entry points that take a name are tried, and
// the result must still equal a level that never had a child.
TEST(LiteVariantWriter, NameThatCannotBeConvertedLeavesNoIndexEntry)
{
    const wchar_t bad[] = {L'x', wchar_t(0xD800), 0}; // a lone surrogate has no UTF-16 form
    CLxLiteVariantW w;
    ASSERT_EQ(w.LevelBegin(L"A"), 0);
    EXPECT_THROW(w.Set(1, bad), std::range_error);
    EXPECT_THROW(w.Write(eLvInt32, bad, "\1\0\0\0", 4), std::range_error);
    EXPECT_THROW(w.LevelBegin(bad), std::range_error);
    EXPECT_EQ(w.LevelEnd(), 0);
    CLxLiteVariantR r;
    w.Finalize(r, 0);
    EXPECT_EQ(BytesOf(r), kEmptyLevelA);
}

// A null value is accepted here for sizes 0 and 8 and refused with -9 for 4 and 5, with nothing
// written.
TEST(LiteVariantWriter, WriteWithNullValue)
{
    struct Row
    {
        unsigned char tag;
        unsigned long size;
        int result;
        Bytes bytes; // the record afterwards
    };
    // In the byte array row of size 8, the first eight bytes after the name length are the stored
    // length and the next eight are the zero fill. The fixed-size tags carry no length.
    const Row rows[] = {
        {eLvInt32, 4, -9, {}},
        {eLvByteArray, 5, -9, {}},
        {eLvInt64, 8, 0, {0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},   // zero-filled
        {eLvDouble, 8, 0, {0x06, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
        {eLvByteArray, 8, 0, {0x09, 0x00, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {eLvByteArray, 0, 0, {0x09, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        // Starts at 1, which no row expects, so the check cannot pass on a value left over from
        // before the call.
        int result = 1;
        const Bytes b = Written([&](CLxLiteVariantW& w) { result = w.Write(row.tag, nullptr, nullptr, row.size); });
        EXPECT_EQ(result, row.result) << int(row.tag) << " " << row.size;
        EXPECT_EQ(b, row.bytes) << int(row.tag) << " " << row.size;
    }
    // Set(data, size, name) is Write with tag 9.
    int result = 1;
    const unsigned long three = 3;
    const Bytes b = Written([&](CLxLiteVariantW& w) { result = w.Set(nullptr, three, L"d"); });
    EXPECT_EQ(result, -9);
    EXPECT_TRUE(b.empty());
}

// The value size must fit the tag, and a string must be whole 16-bit units with its only 0 unit at
// the end. A refused write returns -9 and adds no bytes, not even the tag and name.
TEST(LiteVariantWriter, WriteRefusesWhatNoReaderCouldRead)
{
    struct Row
    {
        unsigned char tag;
        Bytes value;
    };
    const Row rows[] = {
        {0, {1}},                   // tag 0
        {eLvLevelV31, {1}},         // levels are not written through Write
        {eLvLevel, {1}},
        {12, {1}},
        {eLvInt32, {1, 2, 3, 4, 5, 6, 7, 8}}, // 8 bytes for a 4-byte tag
        {eLvBool, {1, 0}},
        {eLvString, {0x41, 0x00}},             // no 0 unit
        {eLvString, {0x00, 0x00, 0x41, 0x00, 0x00, 0x00}}, // a 0 unit before the end
        {eLvString, {0x41}},                   // not whole units
    };
    for (const Row& row : rows) {
        int result = 1;
        const Bytes b = Written([&](CLxLiteVariantW& w) {
            result = w.Write(row.tag, L"v", row.value.data(), row.value.size());
        });
        EXPECT_EQ(result, -9) << int(row.tag);
        EXPECT_TRUE(b.empty()) << int(row.tag);
    }
}

// The argument's type picks the tag. The integer and pointer values are little-endian, and both
// long kinds take 8 bytes whatever the platform's long is, so -4L is sign-extended to FC followed
// by seven FF.
TEST(LiteVariantWriter, SetWritesEachKindWithItsTag)
{
    CLxByteArray bytes;
    const unsigned char raw[] = {0xDE, 0xAD};
    bytes.SetData(raw, 2, eLxByteArrayOpReplace, eLxByteArrayAllocExact);
    struct Row
    {
        Bytes expected;
    };
    const Bytes b = Written([&](CLxLiteVariantW& w) {
        w.Set(false, nullptr);
        w.Set(-2, nullptr);
        w.Set(3u, nullptr);
        w.Set(-4L, nullptr);
        w.Set(5UL, nullptr);
        w.Set(1.5, nullptr);
        w.Set(reinterpret_cast<void*>(std::uintptr_t(0x1122)), nullptr);
        w.Set(L"h\u00E9", nullptr);
        w.Set(bytes, nullptr);
        const unsigned long one = 1;
        // The size argument decides how much is copied: raw holds two bytes but only 0xDE is
        // stored.
        w.Set(raw, one, nullptr);
    });
    // A string has no length field and ends at its 0 unit, while a byte array has an 8-byte length
    // before its data. 1.5 is 0x3FF8000000000000, so its only nonzero bytes, F8 3F, come last.
    const Bytes expected = {
        0x01, 0x00, 0x00,
        0x02, 0x00, 0xFE, 0xFF, 0xFF, 0xFF,
        0x03, 0x00, 0x03, 0x00, 0x00, 0x00,
        0x04, 0x00, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0x05, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0,
        0x06, 0x00, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F,
        0x07, 0x00, 0x22, 0x11, 0, 0, 0, 0, 0, 0,
        0x08, 0x00, 0x68, 0x00, 0xE9, 0x00, 0x00, 0x00,
        0x09, 0x00, 2, 0, 0, 0, 0, 0, 0, 0, 0xDE, 0xAD,
        0x09, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0xDE,
    };
    EXPECT_EQ(b, expected);
    CLxLiteVariantW w;
    // A null string is refused; it is not stored as an empty one.
    EXPECT_EQ(w.Set(static_cast<const wchar_t*>(nullptr), L"t"), -9);
}

// The reader is loaded first to show that finalizing an empty writer also clears what the reader
// held. A refused compression, by contrast, leaves the reader alone.
TEST(LiteVariantWriter, EmptyWriterHandsOverNoBuffer)
{
    CLxLiteVariantW w;
    CLxLiteVariantR r;
    Load(r, kWorkedExample);
    EXPECT_EQ(w.Finalize(r, 0), nullptr);
    EXPECT_EQ(r.GetData(), nullptr);
    EXPECT_EQ(r.GetSize(), 0u);
}

TEST(LiteVariantWriter, CompressionThatDoesNotShrinkIsRefusedAndTheRecordKept)
{
    // The fixed seed gives the same noise on every run, and random bytes give deflate nothing to
    // shorten.
    std::mt19937 rng(5);
    Bytes noise(300);
    for (auto& c : noise)
        c = static_cast<unsigned char>(rng());
    struct Row
    {
        const char* what;
        std::function<void(CLxLiteVariantW&)> build;
        Bytes plain;
    };
    const unsigned long noiseSize = noise.size();
    // Lays out the plain record by hand: tag 9, name length 0, the 8-byte data length at offset 2,
    // then the 300 data bytes from offset 10.
    Bytes noiseRecord = {0x09, 0x00};
    noiseRecord.resize(10);
    PutU64(noiseRecord, 2, noise.size());
    noiseRecord.insert(noiseRecord.end(), noise.begin(), noise.end());
    const Row rows[] = {
        {"unnamed bool", [](CLxLiteVariantW& w) { w.Set(true, nullptr); }, {0x01, 0x00, 0x01}},
        {"random bytes", [&](CLxLiteVariantW& w) { w.Set(noise.data(), noiseSize, nullptr); }, noiseRecord},
    };
    for (const Row& row : rows) {
        CLxLiteVariantW w;
        row.build(w);
        CLxLiteVariantR r;
        Load(r, kEmptyLevelA);
        EXPECT_EQ(w.Finalize(r, 1), nullptr) << row.what;
        EXPECT_EQ(BytesOf(r), kEmptyLevelA) << row.what; // the reader is not touched
        // The refused call must not have emptied the writer, so the caller can fall back to the
        // uncompressed form without building the record again.
        EXPECT_NE(w.Finalize(r, 0), nullptr) << row.what;
        EXPECT_EQ(BytesOf(r), row.plain) << row.what;
    }
}

TEST(LiteVariantWriter, WorkedExampleIsHandedOverCompressed)
{
    CLxLiteVariantW w;
    w.LevelBegin(L"R");
    w.Set(5, L"x");
    w.Set(true, L"b");
    CLxLiteVariantR r;
    const void* data = w.Finalize(r, 1); // closes R
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data, r.GetData());
    // This copy has to be taken before anything is read through r, because reading replaces the
    // reader's compressed bytes with the plain ones.
    const Bytes b = BytesOf(r);
    ASSERT_GT(b.size(), 12u);
    // Subtracting the header from both sides, the deflated part must be shorter than the 51 plain
    // bytes.
    EXPECT_LT(b.size(), 12u + 51u);
    // The 12-byte header is pinned; the deflate bytes vary by zlib build.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 12),
              (Bytes{0x4C, 0x56, 0x30, 0x5A, 51, 0, 0, 0, 0, 0, 0, 0}));
    // The 51 passed here is the plain size, the same value the header stores in the eight bytes
    // after its first four.
    EXPECT_EQ(Inflated(b.data() + 12, b.size() - 12, 51), kWorkedExample);
    // And it reads like the plain form.
    EXPECT_EQ(r.GetCurrentType(), eLvLevel);
    // The type query above made the reader inflate its buffer, so its bytes are now the plain
    // record.
    EXPECT_EQ(BytesOf(r), kWorkedExample);
    EXPECT_EQ(r.Get(L"\\R\\x", 0), 5);
}

// The same reader is used for both records, so the second Finalize must also replace what the
// first one handed over.
TEST(LiteVariantWriter, FinalizeEmptiesTheWriterForTheNextRecord)
{
    CLxLiteVariantW w;
    w.Set(1, L"a");
    CLxLiteVariantR r;
    w.Finalize(r, 0);
    EXPECT_EQ(BytesOf(r), (Bytes{0x02, 0x02, 0x61, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
    // A level is allowed again: the writer is empty.
    EXPECT_EQ(w.LevelBegin(L"A"), 0);
    w.Finalize(r, 0);
    EXPECT_EQ(BytesOf(r), kEmptyLevelA);
}

// A level is refused once anything stands at the top level, be it a plain item or an earlier level
// that has been closed. Plain items may still follow the root level.
TEST(LiteVariantWriter, TopLevelAllowsALevelOnlyAsTheFirstItem)
{
    CLxLiteVariantW w;
    ASSERT_EQ(w.Set(true, nullptr), 0);
    EXPECT_EQ(w.LevelBegin(L"A"), -9);
    EXPECT_EQ(w.LevelEnd(), -9); // none open

    // Items after the root level closes stand at the top level.
    const Bytes b = Written([](CLxLiteVariantW& v) {
        EXPECT_EQ(v.LevelBegin(L"A"), 0);
        EXPECT_EQ(v.LevelEnd(), 0);
        EXPECT_EQ(v.Set(true, nullptr), 0);
        EXPECT_EQ(v.LevelBegin(L"B"), -9);
    });
    // The trailing item lies outside A, so A's child count and index offset stay those of an empty
    // level.
    Bytes expected = kEmptyLevelA;
    expected.insert(expected.end(), {0x01, 0x00, 0x01});
    EXPECT_EQ(b, expected);
}

// Levels close from the innermost outwards, because A's index can only be placed once B is
// complete. B takes 18 + 3 + 8 = 29 bytes, so A's index lands at 18 + 29 = 47. Both index entries
// are 18, since each counts from its own level's start.
TEST(LiteVariantWriter, FinalizeClosesEveryOpenLevel)
{
    const Bytes b = Written([](CLxLiteVariantW& w) {
        w.LevelBegin(L"A");
        w.LevelBegin(L"B");
        w.Set(true, nullptr);
    });
    const Bytes expected = {
        0x0B, 0x02, 0x41, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0x2F, 0, 0, 0, 0, 0, 0, 0, // A: C 1, X 47
        0x0B, 0x02, 0x42, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0x15, 0, 0, 0, 0, 0, 0, 0, // B: C 1, X 21
        0x01, 0x00, 0x01,                                                             // unnamed true
        0x12, 0, 0, 0, 0, 0, 0, 0,                                                    // B's index: 18
        0x12, 0, 0, 0, 0, 0, 0, 0,                                                    // A's index: 18
    };
    EXPECT_EQ(b, expected);
}

// The copied level needs no adjustment inside its new parent because its offsets are relative to
// its own start. It counts as one child of P whatever it contains, and reading from the source
// does not move its position.
TEST(LiteVariantWriter, AppendCopiesAWholeLevelAsOneChild)
{
    CLxLiteVariantR source;
    Load(source, kWorkedExample);
    const Bytes b = Written([&](CLxLiteVariantW& w) {
        w.LevelBegin(L"P");
        EXPECT_EQ(w.Append(source), 0);
        w.Set(true, L"a");
        w.LevelEnd();
    });
    Bytes expected = {0x0B, 0x02, 0x50, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), kWorkedExample.begin(), kWorkedExample.end());
    expected.insert(expected.end(), {0x01, 0x02, 0x61, 0x00, 0x00, 0x00, 0x01});
    // This must run before the index is appended, as the size at this point, 18 + 51 + 7 = 76, is
    // exactly where the index starts. Offset 10 is the index offset field, after 6 bytes of tag
    // and name and the 4-byte count.
    PutU64(expected, 10, expected.size());
    const Bytes index = {18, 0, 0, 0, 0, 0, 0, 0, 18 + 51, 0, 0, 0, 0, 0, 0, 0}; // R before a
    expected.insert(expected.end(), index.begin(), index.end());
    EXPECT_EQ(b, expected);
    EXPECT_EQ(source.GetCurrentOffset(), 0u);
}

// Append copies the item at the source's current position, so it needs a plain item there. Offset
// 51 is one past the last byte of the example, which leaves no item to copy.
TEST(LiteVariantWriter, AppendRefusesNoItemAndCompressedRecords)
{
    CLxLiteVariantW w;
    CLxLiteVariantR empty;
    EXPECT_EQ(w.Append(empty), -9);
    CLxLiteVariantR compressed;
    Load(compressed, Compressed(kWorkedExample));
    EXPECT_EQ(w.Append(compressed), -9); // the tag byte is read as it stands: 0x4C
    CLxLiteVariantR pastEnd;
    Load(pastEnd, kWorkedExample);
    pastEnd.SetCurrentOffset(51);
    EXPECT_EQ(w.Append(pastEnd), -9);
    CLxLiteVariantR r;
    EXPECT_EQ(w.Finalize(r, 0), nullptr); // nothing was written
}

// A source level with the older tag 10 comes out as the tag 11 form, byte for byte the same as the
// worked example.
TEST(LiteVariantWriter, AppendConvertsAnLv31LevelInACopy)
{
    Bytes old = kWorkedExample;
    ToLv31(old, 0);
    ASSERT_EQ(old[0], 10);
    CLxLiteVariantR source;
    Load(source, old);
    const Bytes b = Written([&](CLxLiteVariantW& w) { EXPECT_EQ(w.Append(source), 0); });
    EXPECT_EQ(b, kWorkedExample);
    EXPECT_EQ(BytesOf(source), old); // the reader's own buffer is unchanged
}

TEST(LiteVariantWriter, LevelsNestAtMost256Deep)
{
    CLxLiteVariantW w;
    int depth = 0;
    // The bound of 1000 ends the loop even if the writer set no limit. The 257th LevelBegin is the
    // one refused, and it leaves the 256 open levels intact for Finalize to close.
    while (depth < 1000 && w.LevelBegin(L"L") == 0)
        ++depth;
    EXPECT_EQ(depth, 256);
    CLxLiteVariantR r;
    ASSERT_NE(w.Finalize(r, 0), nullptr);
    // Every level the writer made can be entered again.
    int entered = 0;
    // Each successful call steps into the first child. The loop ends in the innermost level, which
    // has no child to enter.
    while (r.CurrentLevelBegin(nullptr) == 0)
        ++entered;
    EXPECT_EQ(entered, 256);
}

// The comparator takes pointers to item pointers, as a qsort callback does, and reads each name
// from the item's own bytes.
TEST(LiteVariantWriter, CompareItemsIsNameOrder)
{
    struct Row
    {
        Bytes a, b;
        int order;
    };
    // In the last row, 0xD800 must sort after 0x00FF. Comparing the stored bytes in order would
    // see 0x00 against 0xFF, and signed units would make 0xD800 negative; either would reverse the
    // result.
    const Row rows[] = {
        {{1, 2, 'a', 0, 0, 0}, {1, 3, 'a', 0, 'b', 0, 0, 0}, -1}, // a before ab
        {{1, 2, 'B', 0, 0, 0}, {1, 2, 'a', 0, 0, 0}, -1},         // B before a
        {{1, 2, 'b', 0, 0, 0}, {1, 3, 'a', 0, 'b', 0, 0, 0}, 1},
        {{1, 2, 'a', 0, 0, 0}, {2, 2, 'a', 0, 0, 0}, 0},          // tags do not count
        {{1, 0}, {1, 2, 'a', 0, 0, 0}, -1},                       // unnamed first
        {{1, 2, 0x00, 0xD8, 0, 0}, {1, 2, 0xFF, 0x00, 0, 0}, 1},  // unsigned 16-bit units
    };
    for (const Row& row : rows) {
        const unsigned char* a = row.a.data();
        const unsigned char* b = row.b.data();
        EXPECT_EQ(CLxLiteVariantW::CompareItems(&a, &b), row.order);
        // Swapping the arguments must flip the sign, which sorting depends on.
        EXPECT_EQ(CLxLiteVariantW::CompareItems(&b, &a), -row.order);
    }
}

TEST(LiteVariantWriter, ManyItemsGrowTheBufferAndTheOffsets)
{
    // More than 4096 bytes and more than 32 children: the buffer doubles and
    // the offsets array grows; every child is still found through the index.
    CLxLiteVariantW w;
    w.LevelBegin(L"R");
    // Written from 999 down to 0, so the index has to reorder the children. The sorted order is by
    // text, not by number: n10 comes before n2.
    for (int i = 999; i >= 0; --i)
        w.Set(i, (L"n" + std::to_wstring(i)).c_str());
    CLxLiteVariantR r;
    ASSERT_NE(w.Finalize(r, 0), nullptr);
    ASSERT_EQ(r.LevelBegin(L"R", nullptr), 0);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(r.Get((L"n" + std::to_wstring(i)).c_str(), -1), i);
}
