#pragma once

// Shared by the Google Benchmark programs: how a case is registered and the
// counters every case reports.

#include "BenchCommon.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

namespace ZovBench {

// Registers a case timed in wall-clock milliseconds, as every case here is.
template <typename F>
void registerCase(const std::string& name, F&& run)
{
    benchmark::RegisterBenchmark(name.c_str(), std::forward<F>(run))->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Bytes per iteration (frames * frameBytes) and the machine's thread count.
inline void setCounters(benchmark::State& state, int frames = kFrames, std::size_t frameBytes = kPlaneBytes)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * frames * std::int64_t(frameBytes));
    state.counters["threads"] = double(std::thread::hardware_concurrency());
}

} // namespace ZovBench
