#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "metadata/LoopIndexTable.h"

using Zov::LoopIndexTable;
using Tuple = std::vector<unsigned int>;

namespace {

// The table as a vector of tuples, written out the long way: the last loop
// varies fastest.
std::vector<Tuple> odometer(const Tuple& counts)
{
    std::vector<Tuple> all;
    Tuple t(counts.size(), 0);
    for (;;) {
        all.push_back(t);
        std::size_t i = counts.size();
        while (i > 0 && ++t[i - 1] == counts[i - 1])
            t[--i] = 0;
        if (i == 0)
            return all;
    }
}

TEST(LoopIndexTable, TuplesAndIndexesFollowTheOdometer)
{
    for (const Tuple& counts : {Tuple{}, Tuple{1}, Tuple{5}, Tuple{3, 4}, Tuple{2, 1, 3}, Tuple{4, 3, 2, 2}}) {
        SCOPED_TRACE(::testing::PrintToString(counts));
        const LoopIndexTable table(counts);
        const std::vector<Tuple> expected = odometer(counts);
        ASSERT_EQ(table.size(), expected.size());
        EXPECT_EQ(table.all(), expected);
        for (std::size_t n = 0; n < expected.size(); ++n) {
            EXPECT_EQ(table.tuple(n), expected[n]);
            std::size_t back = 99999;
            ASSERT_TRUE(table.sequenceIndex(expected[n], &back));
            EXPECT_EQ(back, n);
        }
        // appendTo keeps what the vector held.
        std::vector<Tuple> appended{Tuple{7, 7}};
        table.appendTo(appended);
        ASSERT_EQ(appended.size(), expected.size() + 1);
        EXPECT_EQ(appended.front(), (Tuple{7, 7}));
    }
}

TEST(LoopIndexTable, RefusesTuplesItDoesNotHold)
{
    const LoopIndexTable table({3, 4});
    std::size_t index = 42;
    for (const Tuple& t : {Tuple{}, Tuple{1}, Tuple{1, 2, 0}, Tuple{3, 0}, Tuple{0, 4}, Tuple{0xFFFFFFFFu, 0}}) {
        EXPECT_FALSE(table.sequenceIndex(t, &index)) << ::testing::PrintToString(t);
        EXPECT_EQ(index, 42u);
    }
    EXPECT_THROW(table.tuple(12), std::out_of_range);
    // An empty table holds nothing, not even the empty tuple.
    EXPECT_FALSE(LoopIndexTable().sequenceIndex({}, &index));
    EXPECT_EQ(LoopIndexTable().size(), 0u);
}

TEST(LoopIndexTable, RefusesCountsOfTooManyFrames)
{
    EXPECT_EQ(LoopIndexTable({4096, 4096}).size(), std::size_t(1) << 24); // at the cap
    for (const Tuple& counts : {Tuple{4096, 4097}, Tuple{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        try {
            LoopIndexTable table(counts);
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(counts);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Experiment loops give too many frames");
        }
    }
    // Many loops: every tuple is at hand one by one, but the table is not
    // written out whole (2^24 tuples of 256 indexes would be 16 GiB).
    Tuple many(256, 1);
    for (std::size_t i = 0; i < 24; ++i)
        many[i * 10] = 2;
    const LoopIndexTable wide(many);
    EXPECT_EQ(wide.size(), std::size_t(1) << 24);
    const Tuple last = wide.tuple(wide.size() - 1);
    std::size_t back = 0;
    ASSERT_TRUE(wide.sequenceIndex(last, &back));
    EXPECT_EQ(back, wide.size() - 1);
    std::vector<Tuple> kept{Tuple{7}};
    try {
        wide.appendTo(kept);
        ADD_FAILURE() << "a table of 2^32 indexes written out";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Experiment loops give too many frames");
    }
    EXPECT_EQ(kept, std::vector<Tuple>{Tuple{7}});
    EXPECT_THROW(wide.all(), std::runtime_error);
    // A loop of no frames is refused, wherever it is.
    for (const Tuple& counts : {Tuple{0}, Tuple{3, 0, 2}, Tuple{5, 7, 0}})
        EXPECT_THROW(LoopIndexTable table(counts), std::invalid_argument) << ::testing::PrintToString(counts);
}

} // namespace
