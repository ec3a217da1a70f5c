#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zov {
namespace detail {

// The half-open ranges a parallel loop hands to its workers, in start order.
template <typename T>
struct ParallelRange
{
    T begin;
    T end;
    bool operator==(const ParallelRange& o) const { return begin == o.begin && end == o.end; }
};

// What std::thread::hardware_concurrency() reports; 0 when unknown. The
// library's one question for the processor count (glibc reads it from sysfs
// on every call).
unsigned hardwareThreads() noexcept;

// The library's one collector of the errors of its threads: the first
// exception any of them raised, or, where the work has an order of its own,
// the earliest in that order. The others are dropped: the caller can only be
// told one thing, and the first is the cause of the rest (an abort seen by
// every worker, say).
class ParallelErrors
{
public:
    // Keeps error unless one of a smaller `order` (or, for equal orders, one
    // captured before it) is kept already. A caller whose work has no order
    // passes none: the first error captured is kept.
    void capture(std::exception_ptr error, std::uint64_t order = 0) noexcept;
    // Polled by workers between steps so that they stop early once one
    // worker has failed; relaxed is enough, it only shortens the work.
    bool failed() const noexcept { return m_failed.load(std::memory_order_relaxed); }
    // Raises the error kept, if any.
    void rethrowFirst() const;

private:
    std::atomic<bool> m_failed{false}; // set once any worker raised
    mutable std::mutex m_mutex;        // guards m_first and m_order
    std::exception_ptr m_first;        // the error kept
    std::uint64_t m_order = 0;         // its order
};

// b + step, but never past end and without overflowing T.
template <typename T>
T stepTowards(T b, T step, T end) noexcept
{
    using U = typename std::make_unsigned<T>::type;
    return U(end) - U(b) > U(step) ? T(b + step) : end;
}

// How the range is split, given the threads argument and the hardware count.
// An empty result means "run serially on the calling thread".
//
// threads < 0 asks for one worker per hardware thread; a hardware count of 1
// is serial, a count of 0 (unknown) gives one worker for the whole range.
// threads 0 or 1 is serial. Otherwise chunk = round((end - begin + 1) /
// threads), at least 1; threads - 1 workers take a chunk each while the range
// lasts and one more takes whatever is left. So the last worker can get more
// or less than one chunk: 10 indexes on 4 threads give [0,3) [3,6) [6,9)
// [9,10); on 8 threads seven single indexes and [7,10).
template <typename T>
std::vector<ParallelRange<T>> parallelPartition(T begin, T end, int threads, unsigned hardware)
{
    static_assert(std::is_integral<T>::value, "ParallelFor needs an integer index type");
    std::vector<ParallelRange<T>> ranges;
    if (!(begin < end))
        return ranges;
    if (threads < 0) {
        if (hardware == 0) {
            ranges.push_back({begin, end});
            return ranges;
        }
        threads = hardware > unsigned(std::numeric_limits<int>::max())
                      ? std::numeric_limits<int>::max()
                      : int(hardware);
    }
    if (threads <= 1)
        return ranges;

    // In double so that a range spanning all of T cannot overflow; a
    // quotient that T cannot hold is clamped rather than converted (which
    // would be undefined).
    const double quotient = std::round((double(end) - double(begin) + 1.0) / double(threads));
    T chunk = 1;
    if (quotient >= double(std::numeric_limits<T>::max()))
        chunk = std::numeric_limits<T>::max();
    else if (quotient > 1.0)
        chunk = T(quotient);

    T b = begin;
    T e = stepTowards(begin, chunk, end);
    while (int(ranges.size()) < threads - 1 && b < end) {
        ranges.push_back({b, e});
        b = e;
        if (e < end)
            e = stepTowards(e, chunk, end);
        else
            break;
    }
    if (b < end)
        ranges.push_back({b, end});
    return ranges;
}

// Starts a std::thread; the tests put a starter that fails in its place.
struct StartThread
{
    template <typename Fn>
    std::thread operator()(Fn&& fn) const
    {
        return std::thread(std::forward<Fn>(fn));
    }
};

template <typename T, typename F>
void runRange(F& f, T b, T e, ParallelErrors& errors) noexcept
{
    try {
        for (T i = b; i < e; ++i) {
            if (errors.failed())
                return;
            f(i);
        }
    } catch (...) {
        errors.capture(std::current_exception());
    }
}

// ParallelFor with the hardware count and the thread starter given.
//
// Every started worker is joined before this returns or raises, so no worker
// outlives the call. The first exception of any worker is raised here on the
// calling thread once all are joined. When a worker cannot be started (the
// system is out of threads), the ones already started are joined and the
// ranges no thread took run here on the calling thread, in order.
template <typename T, typename F, typename Start>
void parallelFor(T begin, T end, F& f, int threads, unsigned hardware, Start&& start)
{
    const std::vector<ParallelRange<T>> ranges = parallelPartition(begin, end, threads, hardware);
    if (ranges.empty()) {
        for (T i = begin; i < end; ++i)
            f(i);
        return;
    }

    ParallelErrors errors;
    std::vector<std::thread> workers;
    workers.reserve(ranges.size());
    std::size_t started = 0;
    for (; started < ranges.size(); ++started) {
        const T b = ranges[started].begin;
        const T e = ranges[started].end;
        try {
            // Each worker owns a copy of f, as a thread given f would.
            workers.push_back(start([f, b, e, &errors]() mutable { runRange(f, b, e, errors); }));
        } catch (...) {
            break;
        }
    }
    for (std::thread& worker : workers)
        worker.join();
    errors.rethrowFirst();
    for (std::size_t k = started; k < ranges.size(); ++k)
        for (T i = ranges[k].begin; i < ranges[k].end; ++i)
            f(i);
}

} // namespace detail

// Calls f(i) once for every i in [begin, end): on the calling thread in
// ascending order when threads is 0 or 1 (or -1 on a one-thread machine),
// otherwise on worker threads that each take one contiguous chunk in
// ascending order, all joined before the call returns. threads -1 means one
// worker per hardware thread. f must only read shared data and write its own
// part of the output: workers run it concurrently without locks. An
// exception from f on a worker is raised here after every worker is joined.
template <typename T, typename F>
void ParallelFor(T begin, T end, F f, int threads)
{
    // The hardware count only matters for threads < 0: a serial loop does
    // not ask for it.
    detail::parallelFor(begin, end, f, threads, threads < 0 ? detail::hardwareThreads() : 0u, detail::StartThread{});
}

} // namespace Zov
