// The own flavour's private blobs parsed into record maps: the layouts laid
// out byte by byte, and blobs whose counts, lengths and offsets lie.

#include "tif/TifZovBlobs.h"

#include "tif/ZovFixtures.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace ZovTest;
namespace ZB = Zov::TifZovBlobs;

namespace {

Zov::ByteBuffer buffer(const Bytes& bytes)
{
    return Zov::ByteBuffer(bytes.begin(), bytes.end());
}

Zov::ByteBuffer literal(std::initializer_list<int> bytes)
{
    Zov::ByteBuffer out;
    for (int b : bytes)
        out.push_back(char(b));
    return out;
}

// Two name units, "a" and "b", as one little-endian word.
constexpr uint32_t kNameAB = 0x00620061u;

std::string text(const Zov::ByteBuffer& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// name -> record text of a named blob
std::map<std::string, std::string> named(const Zov::ByteBuffer& blob)
{
    std::map<std::string, std::string> out;
    for (const auto& [name, span] : ZB::parseNamedRecords(blob))
        out[name] = text(ZB::recordBytes(blob, span));
    return out;
}

// name -> sequence -> record text of a per-sequence blob
std::map<std::string, std::map<uint32_t, std::string>> sequenced(const Zov::ByteBuffer& blob)
{
    std::map<std::string, std::map<uint32_t, std::string>> out;
    for (const auto& [name, items] : ZB::parseSequenceRecords(blob)) {
        auto& entry = out[name];
        for (const auto& [sequence, span] : items)
            entry[sequence] = text(ZB::recordBytes(blob, span));
    }
    return out;
}

} // namespace

TEST(ZovBlobs, NamedRecordGoldenLayout)
{
    // One entry: k = 2, units 0x0041 0x0042, s = 3, o = 20; the record follows.
    const Zov::ByteBuffer blob = literal({0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x41, 0, 0x42, 0, 0x03, 0, 0, 0, 0x14, 0, 0, 0,
                                          'x', 'y', 'z'});
    ASSERT_EQ(blob.size(), 23u);
    const ZB::NamedRecords records = ZB::parseNamedRecords(blob);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.begin()->first, "AB");
    EXPECT_EQ(records.begin()->second.offset, 20u);
    EXPECT_EQ(records.begin()->second.size, 3u);
    EXPECT_EQ(named(blob), (std::map<std::string, std::string>{{"AB", "xyz"}}));
}

TEST(ZovBlobs, SequenceRecordGoldenLayout)
{
    // One entry "M" with m = 2 items: (0, 2, 38) and (5, 1, 40).
    const Zov::ByteBuffer blob = literal({1, 0, 0, 0, 1, 0, 0, 0, 'M', 0,  2,   0,   0,   0, 0, 0, 0, 0,  2, 0,
                                          0, 0, 38, 0, 0, 0, 5, 0, 0,   0, 1, 0, 0, 0, 40, 0, 0, 0, 'p', 'q', 'r'});
    EXPECT_EQ(sequenced(blob), (std::map<std::string, std::map<uint32_t, std::string>>{{"M", {{0, "pq"}, {5, "r"}}}}));
}

TEST(ZovBlobs, NamesKeepTheLowByteOfEachUnit)
{
    const Zov::ByteBuffer blob =
        buffer(namedBlob({{u"\u0141B", bytesOf("1")}, {std::u16string(u"A\0C", 3), bytesOf("2")}}));
    EXPECT_EQ(named(blob), (std::map<std::string, std::string>{{"AB", "1"}, {std::string("A\0C", 3), "2"}}));
}

TEST(ZovBlobs, FirstOccurrenceWins)
{
    EXPECT_EQ(named(buffer(namedBlob({{u"a", bytesOf("first")}, {u"a", bytesOf("second")}}))),
              (std::map<std::string, std::string>{{"a", "first"}}));
    EXPECT_EQ(sequenced(buffer(sequenceBlob({{u"s", {{1, bytesOf("one")}, {1, bytesOf("again")}}},
                                             {u"s", {{2, bytesOf("two")}}},
                                             {u"empty", {}}}))),
              (std::map<std::string, std::map<uint32_t, std::string>>{{"s", {{1, "one"}}}, {"empty", {}}}));
}

// Each row: a valid entry "ok", then a damaged one, then (where it can still
// be found) another valid entry. The damaged entry and everything after it
// are dropped; "ok" stays.
TEST(ZovBlobs, LyingNamedEntriesAreDroppedWithTheRestOfTheBlob)
{
    struct Row
    {
        const char* what;
        std::vector<uint32_t> damaged; // the damaged entry's words after a valid one
    };
    const Row rows[] = {
        {"name longer than the blob", {0xFFFFFFFFu}},
        {"name length whose byte count wraps 32 bits", {0x80000001u, 0x41414141u}},
        {"record past the end", {2, kNameAB, 100, 4}},
        {"offset plus size wraps 32 bits", {2, kNameAB, 0x10, 0xFFFFFFF8u}},
        {"empty record at an offset beyond the blob", {2, kNameAB, 0, 0x7FFFFFFFu}},
    };
    for (const Row& row : rows) {
        Bytes blob;
        put32(blob, 3); // claims three entries
        putUnits(blob, u"ok");
        put32(blob, 2);
        const size_t okOffsetAt = blob.size();
        put32(blob, 0);
        for (uint32_t word : row.damaged)
            put32(blob, word);
        // A valid-looking third entry after the damaged one.
        putUnits(blob, u"later");
        put32(blob, 0);
        put32(blob, 0);
        const uint32_t okOffset = uint32_t(blob.size());
        blob.push_back('h');
        blob.push_back('i');
        std::memcpy(blob.data() + okOffsetAt, &okOffset, 4); // little-endian host
        EXPECT_EQ(named(buffer(blob)), (std::map<std::string, std::string>{{"ok", "hi"}})) << row.what;
    }
}

TEST(ZovBlobs, LyingSequenceEntriesAreDroppedWithTheRestOfTheBlob)
{
    struct Row
    {
        const char* what;
        std::vector<uint32_t> damaged;
    };
    const Row rows[] = {
        {"item count whose byte count wraps 32 bits", {2, kNameAB, 0x15555556u, 0, 1, 0}},
        {"item count past the end", {2, kNameAB, 1000}},
        {"second item's record past the end", {2, kNameAB, 2, 0, 1, 0, 1, 500, 4}},
        {"item offset plus size wraps 32 bits", {2, kNameAB, 1, 7, 0x20, 0xFFFFFFF0u}},
        {"name longer than the blob", {0x7FFFFFFFu}},
    };
    for (const Row& row : rows) {
        Bytes blob;
        put32(blob, 0xFFFFFFFFu); // claims far more entries than there are
        putUnits(blob, u"ok");
        put32(blob, 1);
        put32(blob, 9); // sequence 9
        put32(blob, 1); // one byte at offset 0: the count's low byte
        put32(blob, 0);
        for (uint32_t word : row.damaged)
            put32(blob, word);
        putUnits(blob, u"later");
        put32(blob, 0);
        EXPECT_EQ(sequenced(buffer(blob)),
                  (std::map<std::string, std::map<uint32_t, std::string>>{{"ok", {{9, "\xFF"}}}}))
            << row.what;
    }
}

TEST(ZovBlobs, ShortBlobsHoldNothing)
{
    for (const Zov::ByteBuffer& blob : {Zov::ByteBuffer(), literal({1, 0, 0})}) {
        EXPECT_TRUE(ZB::parseNamedRecords(blob).empty());
        EXPECT_TRUE(ZB::parseSequenceRecords(blob).empty());
    }
    // A span that does not fit the blob gives no bytes.
    EXPECT_TRUE(ZB::recordBytes(literal({1, 2, 3}), ZB::RecordSpan{2, 5}).empty());
}

TEST(ZovBlobs, EntryCountIsCapped)
{
    // Entries with distinct two-unit names and empty records.
    const uint32_t entries = ZB::kMaxEntries + 100;
    Bytes blob;
    put32(blob, entries);
    for (uint32_t i = 0; i < entries; ++i) {
        putUnits(blob, std::u16string{char16_t(0x100 + (i & 0xFF)), char16_t(0x100 + (i >> 8))});
        put32(blob, 0);
        put32(blob, 0);
    }
    EXPECT_EQ(ZB::parseNamedRecords(buffer(blob)).size(), size_t(ZB::kMaxEntries));
}

TEST(ZovBlobs, RandomBytesNeverReadOutsideTheBlob)
{
    // Under the sanitizers: any read past a blob fails the test. Every span
    // handed out lies inside its blob.
    std::mt19937 random(20261212);
    for (int round = 0; round < 400; ++round) {
        Zov::ByteBuffer blob(size_t(random() % 64));
        for (char& c : blob)
            c = char(random() % 4 == 0 ? random() : random() % 8);
        if (blob.size() >= 4 && round % 2)
            blob[0] = char(1 + random() % 3), blob[1] = blob[2] = blob[3] = 0;
        for (const auto& [name, span] : ZB::parseNamedRecords(blob))
            EXPECT_LE(span.offset + span.size, blob.size());
        for (const auto& [name, items] : ZB::parseSequenceRecords(blob))
            for (const auto& [sequence, span] : items)
                EXPECT_LE(span.offset + span.size, blob.size());
    }
}
