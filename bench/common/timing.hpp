#pragma once
// The clock of the benchmarks: one run timed, and the median of interleaved runs.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace larkspur::bench {

inline double seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double ms(const std::function<void()>& run) {
  return seconds(run) * 1e3;
}

inline double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

}  // namespace larkspur::bench
