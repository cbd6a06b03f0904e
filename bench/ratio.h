// What the benchmarks share: the median of rounds in which the two sides took turns, and each
// ratio printed beside its target, so that a run that misses says so and exits non-zero.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kv::bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// A ratio's bound: met when the ratio is at least it (a speed) or under it (a time or a cost).
struct Target {
  double bound;
  bool at_least;
  bool met(double ratio) const { return at_least ? ratio >= bound : ratio < bound; }
};

inline Target at_least(double bound) { return {bound, true}; }
inline Target under(double bound) { return {bound, false}; }

// One line "<label> ratio R (target at least B): met|MISSED"; answers whether the target was met.
inline bool report_ratio(const std::string& label, double ratio, Target target) {
  const bool ok = target.met(ratio);
  std::printf("%-44s ratio %6.2f  (target %s %.2f)  %s\n", label.c_str(), ratio,
              target.at_least ? "at least" : "under", target.bound, ok ? "met" : "MISSED");
  return ok;
}

}  // namespace kv::bench
