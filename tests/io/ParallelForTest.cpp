/*
 * Checks how a loop over an index range is split into chunks, run on threads and brought back to
 * its caller. The partition tests compare computed ranges for given thread and hardware counts.
 * The threaded tests run such ranges for real, with a starter that counts threads and can refuse
 * them and a recorder that notes which thread ran which index. Further tests follow exceptions
 * from a worker to the caller and let the caller finish chunks that got no thread. The last ones
 * cover the error collector and the choice of worker counts by the size of the work.
 */
#include "io/Exception.h"
#include "io/ParallelFor.h"
#include "io/Tuning_p.h"
#include "io/WorkerCount_p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace Zov {
namespace detail {
// gtest finds it by argument-dependent lookup.
void PrintTo(const ParallelRange<long>& r, std::ostream* os)
{
    *os << '[' << r.begin << ',' << r.end << ')';
}
} // namespace detail
} // namespace Zov

namespace {

using Range = Zov::detail::ParallelRange<long>;

// --- the partition rule, without threads ----------------------------------

struct PartitionCase
{
    const char* name;
    long begin;
    long end;
    // A negative count asks for the hardware's; 0 and 1 both mean a serial loop.
    int threads;
    // Passed in, so the expected ranges do not depend on the machine that runs the test; 0 means
    // the count is unknown.
    unsigned hardware;
    std::vector<Range> ranges; // empty: serial on the calling thread
};

// Lets gtest print the case name where it would otherwise dump the bytes of the struct.
void PrintTo(const PartitionCase& c, std::ostream* os) { *os << c.name; }

// Has no state of its own; it ties the parameter type to the suite.
class ParallelPartition : public ::testing::TestWithParam<PartitionCase>
{
};

TEST_P(ParallelPartition, SplitsTheRangeByTheChunkRule)
{
    const PartitionCase& c = GetParam();
    EXPECT_EQ(Zov::detail::parallelPartition(c.begin, c.end, c.threads, c.hardware), c.ranges);
}

// The rows agree with a chunk of (end - begin + 1) / workers, rounded with halves up and at least
// 1. Ten on four gives 11 / 4 = 2.75, so chunks of 3 and a last one of 1. Two on two gives 3 / 2 =
// 1.5, so a single chunk of 2. Ten on eight gives 1.375, so chunks of 1, and the last worker takes
// the remainder {7, 10}. Unknown hardware still gives one range for a worker, while a known count
// of 1 gives none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelPartition,
    ::testing::Values(
        PartitionCase{"TenOnFour", 0, 10, 4, 8, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        PartitionCase{"TenOnEight", 0, 10, 8, 8,
                      {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 10}}},
        PartitionCase{"ThreeOnEight", 0, 3, 8, 8, {{0, 1}, {1, 2}, {2, 3}}},
        PartitionCase{"FiveToFifteenOnFour", 5, 15, 4, 8, {{5, 8}, {8, 11}, {11, 14}, {14, 15}}},
        PartitionCase{"TwoOnTwoRoundsHalfUp", 0, 2, 2, 8, {{0, 2}}},
        PartitionCase{"OneOnTwo", 0, 1, 2, 8, {{0, 1}}},
        PartitionCase{"HardwareCountWhenNegative", 0, 10, -1, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        PartitionCase{"UnknownHardwareOneWorker", 0, 10, -1, 0, {{0, 10}}},
        PartitionCase{"OneHardwareThreadSerial", 0, 10, -1, 1, {}},
        PartitionCase{"OneThreadSerial", 0, 10, 1, 8, {}},
        PartitionCase{"ZeroThreadsSerial", 0, 10, 0, 8, {}},
        PartitionCase{"EmptyRange", 7, 7, 4, 8, {}},
        PartitionCase{"ReversedRange", 9, 3, 4, 8, {}},
        PartitionCase{"EmptyRangeUnknownHardware", 7, 7, -1, 0, {}},
        PartitionCase{"NegativeIndexes", -6, 4, 3, 8, {{-6, -2}, {-2, 2}, {2, 4}}},
        PartitionCase{"WholeLongRange", 0, LONG_MAX, 2, 8,
                      {{0, 4611686018427387904L}, {4611686018427387904L, LONG_MAX}}},
        PartitionCase{"MoreThreadsThanIndexes", 0, 4, INT_MAX, 8, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}}),
    [](const ::testing::TestParamInfo<PartitionCase>& info) { return info.param.name; });

TEST(ParallelPartition, IntRangeSpanningAllOfIntDoesNotOverflow)
{
    // The length, INT_MAX - INT_MIN, is 4294967295 and does not fit in an int, so the split must
    // do its arithmetic in a wider or unsigned type.
    const auto ranges = Zov::detail::parallelPartition<int>(INT_MIN, INT_MAX, 3, 8);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges.front().begin, INT_MIN);
    EXPECT_EQ(ranges.back().end, INT_MAX);
    // Each range has to begin where the one before it ends. Together with the two outer bounds
    // this shows that no index is left out or run twice.
    for (size_t k = 1; k < ranges.size(); ++k)
        EXPECT_EQ(ranges[k].begin, ranges[k - 1].end);
}

// --- the loop on real threads ------------------------------------------------

// Records which thread ran each index and in what order. Each worker waits at
// a gate on its first index until all expected workers have arrived, so that
// no worker finishes (and hands its thread id on to a later one) before the
// others have started.
class Recorder
{
public:
    explicit Recorder(int expectedWorkers) : m_expected(expectedWorkers) {}

    // Called from several threads at once. The index is noted before the wait, so a worker held at
    // the gate has already recorded its first index.
    void operator()(long i)
    {
        bool first = false;
        {
            // This lock ends with its block. The mutex is not recursive, so the lock for the gate
            // below may only be taken after it is released.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto& seen = m_byThread[std::this_thread::get_id()];
            // operator[] creates an empty list for a thread not seen before, so the test for empty
            // has to come before the push_back.
            first = seen.empty();
            seen.push_back(i);
        }
        // With zero or one expected worker there is nobody to wait for, so a serial run on the
        // calling thread passes straight through.
        if (first && m_expected > 1) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_arrived;
            m_gate.notify_all();
            // The predicate covers spurious wakeups and a notification sent before this thread
            // waits. The time limit lets a run with too few workers go on and fail on its counts
            // instead of hanging.
            m_gate.wait_for(lock, std::chrono::seconds(20), [&] { return m_arrived >= m_expected; });
        }
    }

    // Each thread's indexes as ranges, sorted by first index.
    std::vector<Range> ranges() const
    {
        // Reads the map without the lock, so it may be called only after the loop has returned and
        // its workers have stopped.
        std::vector<Range> out;
        for (const auto& t : m_byThread) {
            const auto& v = t.second;
            for (size_t k = 1; k < v.size(); ++k)
                EXPECT_EQ(v[k], v[k - 1] + 1) << "a worker ran its indexes out of order";
            // Turns the indexes into a half-open range: 3, 4, 5 becomes {3, 6}. front() is valid
            // because a list gets its first index in the same call that creates it.
            out.push_back({v.front(), v.back() + 1});
        }
        // The map is ordered by thread id, which says nothing about the indexes, so the ranges are
        // sorted before they are compared with a table.
        std::sort(out.begin(), out.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
        return out;
    }
    std::map<std::thread::id, std::vector<long>> byThread() const { return m_byThread; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_gate;
    int m_expected;
    int m_arrived = 0;
    std::map<std::thread::id, std::vector<long>> m_byThread;
};

// A starter that counts the threads started and refuses after `allowed`.
struct CountingStart
{
    int allowed = INT_MAX;
    // A pointer keeps the starter copyable, which an atomic member would not, and lets the test
    // read the count after the loop.
    std::atomic<int>* started;
    template <typename Fn>
    std::thread operator()(Fn&& fn) const
    {
        // The same exception type and error code that std::thread uses when the system cannot
        // start a thread.
        if (started->load() >= allowed)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        ++*started;
        return std::thread(std::forward<Fn>(fn));
    }
};

struct ThreadedCase
{
    const char* name;
    long begin;
    long end;
    int threads;
    unsigned hardware;
    std::vector<Range> workers; // empty: everything on the calling thread
};

void PrintTo(const ThreadedCase& c, std::ostream* os) { *os << c.name; }

class ParallelForThreads : public ::testing::TestWithParam<ThreadedCase>
{
};

TEST_P(ParallelForThreads, EachWorkerRunsItsChunkInOrder)
{
    const ThreadedCase& c = GetParam();
    std::atomic<int> started{0};
    // The gate waits for as many workers as the case lists; a serial case lists none and so has no
    // gate.
    Recorder recorder(int(c.workers.size()));
    auto f = [&recorder](long i) { recorder(i); };
    Zov::detail::parallelFor(c.begin, c.end, f, c.threads, c.hardware, CountingStart{INT_MAX, &started});

    // For a serial or an empty case this demands that no thread is started at all.
    EXPECT_EQ(started.load(), int(c.workers.size()));
    const auto byThread = recorder.byThread();
    if (c.workers.empty()) {
        // An empty range leaves no entry in the map, so begin() may be read only when there were
        // indexes to run.
        if (c.begin < c.end) {
            ASSERT_EQ(byThread.size(), 1u);
            EXPECT_EQ(byThread.begin()->first, std::this_thread::get_id());
        }
    } else {
        EXPECT_EQ(byThread.count(std::this_thread::get_id()), 0u)
            << "the calling thread ran indexes while workers ran";
    }
    // A serial run has no workers in the table, but the recorder sees it as one range over the
    // whole interval on one thread.
    std::vector<Range> expected = c.workers;
    if (expected.empty() && c.begin < c.end)
        expected.push_back({c.begin, c.end});
    EXPECT_EQ(recorder.ranges(), expected);
}

// The two cases with a negative count differ in who works: unknown hardware starts one thread and
// leaves the caller idle, while a known count of 1 keeps the loop on the caller and starts
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelForThreads,
    ::testing::Values(
        ThreadedCase{"TenOnFour", 0, 10, 4, 8, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        ThreadedCase{"TenOnEight", 0, 10, 8, 8,
                     {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 10}}},
        ThreadedCase{"ThreeOnEight", 0, 3, 8, 8, {{0, 1}, {1, 2}, {2, 3}}},
        ThreadedCase{"FiveToFifteenOnFour", 5, 15, 4, 8, {{5, 8}, {8, 11}, {11, 14}, {14, 15}}},
        ThreadedCase{"UnknownHardwareOneWorker", 0, 10, -1, 0, {{0, 10}}},
        ThreadedCase{"OneHardwareThreadSerial", 0, 10, -1, 1, {}},
        ThreadedCase{"OneThreadSerial", 0, 10, 1, 8, {}},
        ThreadedCase{"ZeroThreadsSerial", 0, 10, 0, 8, {}},
        ThreadedCase{"EmptyRangeStartsNothing", 4, 4, 8, 8, {}},
        ThreadedCase{"EmptyRangeUnknownHardware", 4, 4, -1, 0, {}}),
    [](const ::testing::TestParamInfo<ThreadedCase>& info) { return info.param.name; });

TEST(ParallelFor, RunsEveryIndexOnceWithTheMachinesThreads)
{
    std::vector<std::atomic<int>> hits(1000);
    // The increments come from several threads, hence the atomics. One hit per index must hold
    // whatever the number of threads on the machine.
    Zov::ParallelFor(0L, 1000L, [&hits](long i) { ++hits[size_t(i)]; }, -1);
    for (auto& h : hits)
        EXPECT_EQ(h.load(), 1);

    // With one thread the loop stays on the caller, so a plain vector needs no lock and shows the
    // order of the calls.
    std::vector<int> order;
    Zov::ParallelFor(3, 9, [&order](int i) { order.push_back(i); }, 1);
    EXPECT_EQ(order, (std::vector<int>{3, 4, 5, 6, 7, 8}));
}

// --- errors --------------------------------------------------------------------

TEST(ParallelFor, SerialExceptionStopsAtOnce)
{
    std::vector<long> done;
    EXPECT_THROW(Zov::ParallelFor(0L, 10L,
                                  [&done](long i) {
                                      // Thrown before the push_back, so 4 is missing from the
                                      // list; 5 to 9 must not run at all.
                                      if (i == 4)
                                          throw Zov::Exception::Aborted();
                                      done.push_back(i);
                                  },
                                  1),
                 Zov::Exception::Aborted);
    EXPECT_EQ(done, (std::vector<long>{0, 1, 2, 3}));
}

TEST(ParallelFor, WorkerExceptionReachesTheCallerAfterEveryWorkerIsJoined)
{
    // Goes back down before the throw, so a value other than 0 after the catch means that a worker
    // was still inside f.
    std::atomic<int> inFlight{0};
    std::atomic<int> calls{0};
    auto f = [&](long i) {
        ++inFlight;
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --inFlight;
        // A hundred indexes on four workers give 101 / 4 = 25.25, so chunks of 25. Index 25 is the
        // first of the second worker, which throws early while the others have a full chunk to
        // run.
        if (i == 25)
            throw Zov::Exception::Aborted();
    };
    try {
        Zov::detail::parallelFor(0L, 100L, f, 4, 8, Zov::detail::StartThread{});
        FAIL() << "no exception reached the caller";
    } catch (const Zov::Exception::Aborted& e) {
        EXPECT_STREQ(e.what(), "aborted");
    }
    // Every worker has been joined: nothing runs any more.
    EXPECT_EQ(inFlight.load(), 0);
    const int after = calls.load();
    // Gives a worker that had been left running time to show itself: at about 1 ms per call it
    // would raise the count well within 30 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(calls.load(), after);
}

TEST(ParallelFor, ExceptionsOfSeveralWorkersGiveOne)
{
    // Thirty indexes on six workers make chunks of 5, and each holds a multiple of 3 (0, 6, 12,
    // 15, 21, 27), so each worker can throw. One exception must come out; one that escaped a
    // std::thread would end the program.
    auto f = [](long i) {
        if (i % 3 == 0)
            throw std::runtime_error("row " + std::to_string(i));
    };
    EXPECT_THROW(Zov::detail::parallelFor(0L, 30L, f, 6, 8, Zov::detail::StartThread{}),
                 std::runtime_error);
}

TEST(ParallelFor, NonStandardExceptionFromAWorkerPassesThrough)
{
    // An int is not a std::exception, so a worker that caught only that type would not hold it.
    // The caller has to receive the int itself.
    auto f = [](long i) {
        if (i == 7)
            throw 42;
    };
    EXPECT_THROW(Zov::detail::parallelFor(0L, 10L, f, 2, 8, Zov::detail::StartThread{}), int);
}

TEST(ParallelFor, ExceptionOfTheOneWorkerOfAnUnknownHardwareCount)
{
    // A negative count with unknown hardware gives a single worker for {0, 10}. It throws at its
    // last index, on a thread other than the caller's, and the exception still has to cross over.
    auto f = [](long i) {
        if (i == 9)
            throw std::logic_error("last");
    };
    EXPECT_THROW(Zov::detail::parallelFor(0L, 10L, f, -1, 0, Zov::detail::StartThread{}),
                 std::logic_error);
}

// --- a thread that cannot be started ------------------------------------------

struct SpawnFailureCase
{
    const char* name;
    int allowed;                   // threads that start before the refusal
    std::vector<Range> onWorkers;  // ranges run on worker threads
    std::vector<long> onCaller;    // indexes the caller ran, in order
};

void PrintTo(const SpawnFailureCase& c, std::ostream* os) { *os << c.name; }

class ParallelForSpawnFailure : public ::testing::TestWithParam<SpawnFailureCase>
{
};

TEST_P(ParallelForSpawnFailure, CallerFinishesWhatNoThreadTook)
{
    const SpawnFailureCase& c = GetParam();
    std::atomic<int> started{0};
    Recorder recorder(c.allowed);
    auto f = [&recorder](long i) { recorder(i); };
    // The split is {0, 3}, {3, 6}, {6, 9} and {9, 10}. The starter grants the first c.allowed
    // threads and throws for the next.
    Zov::detail::parallelFor(0L, 10L, f, 4, 8, CountingStart{c.allowed, &started});

    EXPECT_EQ(started.load(), c.allowed);
    auto byThread = recorder.byThread();
    const auto caller = byThread.find(std::this_thread::get_id());
    // Stops the test here when the caller ran nothing, since the iterator is dereferenced and
    // erased below.
    ASSERT_NE(caller, byThread.end());
    EXPECT_EQ(caller->second, c.onCaller);
    // What is left in the map are the worker threads alone, ready to be compared as ranges.
    byThread.erase(caller);
    std::vector<Range> workers;
    for (const auto& t : byThread)
        workers.push_back({t.second.front(), t.second.back() + 1});
    std::sort(workers.begin(), workers.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    EXPECT_EQ(workers, c.onWorkers);
}

// With one thread started, the worker keeps {0, 3} and the caller runs 3 to 9 in order. With three
// started, only index 9 is left for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelForSpawnFailure,
    ::testing::Values(SpawnFailureCase{"NoThreadAtAll", 0, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                      SpawnFailureCase{"OneStarted", 1, {{0, 3}}, {3, 4, 5, 6, 7, 8, 9}},
                      SpawnFailureCase{"LastRefused", 3, {{0, 3}, {3, 6}, {6, 9}}, {9}}),
    [](const ::testing::TestParamInfo<SpawnFailureCase>& info) { return info.param.name; });

TEST(ParallelFor, SpawnFailureWithAWorkerExceptionRaisesAndSkipsTheRest)
{
    std::atomic<int> started{0};
    std::vector<long> onCaller;
    const auto caller = std::this_thread::get_id();
    auto f = [&](long i) {
        // Only the calling thread touches onCaller, so the vector needs no lock.
        if (std::this_thread::get_id() == caller)
            onCaller.push_back(i);
        else if (i == 1)
            throw Zov::Exception::Aborted();
    };
    // Two threads take {0, 3} and {3, 6}, and index 1 throws in the first. The caller is left with
    // 6 to 9, but it has to learn of the failure before it starts on them and raise it, so
    // onCaller stays empty.
    EXPECT_THROW(Zov::detail::parallelFor(0L, 10L, f, 4, 8, CountingStart{2, &started}),
                 Zov::Exception::Aborted);
    EXPECT_TRUE(onCaller.empty());
}

} // namespace

// --- the one error collector ----------------------------------------------------

// The error kept is the first captured, or where the work passes an order,
// the one of the smallest order (the first captured among equals), whatever
// the order of capture.
TEST(ParallelErrors, KeepsTheFirstOrTheEarliestInTheWorksOrder)
{
    struct Case
    {
        std::vector<std::pair<std::string, uint64_t>> captured; // message, order, in capture order
        std::string kept;
    };
    // In the second row the orders arrive as 7, 2, 9 and 2 wins. The third has a tie at 3, which
    // the first captured wins. In the fourth, order 0 beats 5 although it comes last.
    const Case cases[] = {
        {{{"a", 0}, {"b", 0}, {"c", 0}}, "a"},
        {{{"late frame", 7}, {"early frame", 2}, {"later still", 9}}, "early frame"},
        {{{"first of 3", 3}, {"second of 3", 3}}, "first of 3"},
        {{{"tile", 5}, {"no thread", 0}}, "no thread"},
    };
    for (const Case& c : cases) {
        Zov::detail::ParallelErrors errors;
        EXPECT_FALSE(errors.failed());
        // With nothing captured this returns normally, so a caller can end a loop with it without
        // asking failed() first.
        EXPECT_NO_THROW(errors.rethrowFirst());
        for (const auto& [message, order] : c.captured)
            errors.capture(std::make_exception_ptr(std::runtime_error(message)), order);
        EXPECT_TRUE(errors.failed());
        try {
            errors.rethrowFirst();
            ADD_FAILURE() << "nothing raised";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.kept);
        }
    }
}

// The one place that decides how many workers a loop of the library gets:
// copies take one per kCopyBytesPerWorker (an 8 MiB plane stays on the
// calling thread), conversions all that were asked for from
// kParallelRowBytes on; never more than the rows, the threads asked for or
// the hardware's.
TEST(WorkerCount, LoopsTakeWorkersByTheirSize)
{
    const size_t copy = Zov::tuning::kCopyBytesPerWorker;
    const long rowBytes = Zov::tuning::kParallelRowBytes;
    // A reported count of 0 is raised to 1, so the expected value in the last copy row is never 0.
    const int hardware = int(std::max(1u, Zov::detail::hardwareThreads()));
    // The workers come from bytes / kCopyBytesPerWorker rounded down, with at least one: 2 * copy
    // - 1 gives 1, 2 * copy gives 2 and 5 * copy gives 5. Three rows or three threads cut that 5
    // to 3, and a thread count of 0 still gives 1. The row of 64 * copy with -1 is the one whose
    // expected value depends on the machine.
    const struct
    {
        long rows;
        size_t bytes;
        int threads;
        int copyWorkers;
    } copies[] = {
        {2048, size_t(8) << 20, -1, 1},
        {2048, 2 * copy - 1, 8, 1},
        {2048, 2 * copy, 8, 2},
        {2048, 5 * copy, 3, 3},
        {2048, 5 * copy, 8, 5},
        {3, 5 * copy, 8, 3},
        {1, 5 * copy, 8, 1},
        {2048, 5 * copy, 0, 1},
        {2048, 5 * copy, 1, 1},
        {2048, 64 * copy, -1, std::min(hardware, 64)},
    };
    for (const auto& c : copies)
        EXPECT_EQ(Zov::detail::copyThreads(c.rows, c.bytes, c.threads), c.copyWorkers)
            << c.rows << " rows, " << c.bytes << " bytes, " << c.threads << " threads";
    // One byte below the limit gives one worker whatever was asked for. From the limit on, the
    // request passes through unchanged, even -1 and 0, whereas copyThreads turns both into a real
    // count.
    const struct
    {
        long bytes;
        int threads;
        int rowWorkers;
    } conversions[] = {
        {rowBytes - 1, -1, 1},
        {rowBytes - 1, 8, 1},
        {rowBytes, 8, 8},
        {rowBytes, -1, -1}, // ParallelFor resolves it
        {rowBytes, 0, 0},
    };
    for (const auto& c : conversions)
        EXPECT_EQ(Zov::detail::rowThreads(c.bytes, c.threads), c.rowWorkers) << c.bytes << " bytes";
}
