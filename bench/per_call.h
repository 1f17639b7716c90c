#pragma once
// Calls timed one by one and compared by their medians, which a few calls that wait long
// for a core on a busy machine do not move.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace Quarn::BenchCalls {

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Times each call of body (false: it failed, and the benchmark says so); the median
// seconds per call, also shown as the counter median_us, or -1 when a call failed.
template <class Body>
double MedianPerCall(benchmark::State& state, Body&& body) {
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError("a call failed");
            return -1;
        }
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double median = Median(std::move(times));
    state.counters["median_us"] = median * 1e6;
    return median;
}

}  // namespace Quarn::BenchCalls
