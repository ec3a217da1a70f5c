// BufferPool: the one owner of an open file's reusable buffers, which lends
// one buffer per loan and takes it back when the loan ends.

#include "io/BufferPool_p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <thread>
#include <vector>

namespace {

using Zov::BufferPool;

constexpr size_t kAny = std::numeric_limits<size_t>::max();

// Gives back buffers of the given capacities, all lent at once so that each
// is a buffer of its own.
void giveBack(BufferPool& pool, const std::vector<size_t>& capacities)
{
    std::vector<BufferPool::Loan> loans;
    for (const size_t capacity : capacities) {
        loans.push_back(pool.lend(0));
        loans.back()->reserve(capacity);
    }
}

// The capacities of the buffers the pool keeps, smallest first (an empty
// pool lends new, empty buffers).
std::vector<size_t> keptCapacities(BufferPool& pool, size_t atMost)
{
    std::vector<BufferPool::Loan> loans;
    std::vector<size_t> kept;
    for (size_t i = 0; i <= atMost; ++i) {
        loans.push_back(pool.lend(0));
        if (loans.back()->capacity() > 0)
            kept.push_back(loans.back()->capacity());
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

TEST(BufferPool, LendsTheKeptBufferThatSuitsBest)
{
    struct Row
    {
        const char* what;
        std::vector<size_t> kept;
        size_t bytes;
        size_t lent; // capacity of the buffer lent
    };
    const Row rows[] = {
        {"the smallest that holds the bytes", {5000, 1000}, 800, 1000},
        {"a larger one when the smaller is too small", {1000, 5000}, 3000, 5000},
        {"the largest when none holds the bytes", {1000, 5000}, 9000, 5000},
        {"a new buffer when none is kept", {}, 100, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        BufferPool pool(2, kAny);
        giveBack(pool, r.kept);
        BufferPool::Loan loan = pool.lend(r.bytes);
        EXPECT_EQ(loan->capacity(), r.lent);
        EXPECT_EQ(loan->size(), 0u) << "a lent buffer is empty";
    }
}

TEST(BufferPool, KeepsAtMostItsCountOfBuffersAndNoneTooLarge)
{
    struct Row
    {
        const char* what;
        size_t kept, largest;
        std::vector<size_t> givenBack;
        std::vector<size_t> expected;
    };
    const Row rows[] = {
        {"the largest when more come back than are kept", 2, kAny, {100, 300, 200}, {200, 300}},
        {"none above the largest kept", 2, 250, {100, 300, 200}, {100, 200}},
        {"none when it keeps none", 0, kAny, {100}, {}},
        {"no empty buffer", 3, kAny, {0, 100}, {100}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        BufferPool pool(r.kept, r.largest);
        giveBack(pool, r.givenBack);
        EXPECT_EQ(keptCapacities(pool, r.givenBack.size()), r.expected);
    }
}

TEST(BufferPool, LoansEndWhereTheirBufferGoesBack)
{
    BufferPool pool(2, kAny);
    {
        BufferPool::Loan a = pool.lend(0);
        a->reserve(100);
        BufferPool::Loan b = std::move(a); // a moved loan goes back once, from where it went
        EXPECT_EQ(a->capacity(), 0u);
        b = pool.lend(0); // replaced: the first buffer goes back
        EXPECT_EQ(b->capacity(), 0u);
        EXPECT_EQ(keptCapacities(pool, 2), std::vector<size_t>{100});
    }
    EXPECT_EQ(keptCapacities(pool, 2), std::vector<size_t>{100});
    // A loan from no pool owns its buffer.
    BufferPool::Loan own = BufferPool::lend(nullptr, 100);
    own->reserve(100);
    own = BufferPool::Loan();
    EXPECT_EQ(keptCapacities(pool, 2), std::vector<size_t>{100});
}

TEST(BufferPool, ThreadsBorrowingAtOnceEachGetABufferOfTheirOwn)
{
    // Four threads lend, fill and check a buffer over and over: no two hold
    // the same buffer, and the pool keeps no more than it was asked to.
    constexpr size_t kThreads = 4, kBytes = 4096;
    BufferPool pool(kThreads, kAny);
    std::vector<int> clean(kThreads, 1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                BufferPool::Loan loan = pool.lend(kBytes);
                loan->assign(kBytes, char('a' + t));
                std::this_thread::yield();
                if (std::count(loan->begin(), loan->end(), char('a' + t)) != long(kBytes))
                    clean[t] = 0;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(clean, std::vector<int>(kThreads, 1));
    const std::vector<size_t> kept = keptCapacities(pool, kThreads + 1);
    EXPECT_GE(kept.size(), 1u);
    EXPECT_LE(kept.size(), kThreads);
}

} // namespace
