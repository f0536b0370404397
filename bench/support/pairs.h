// SPDX-License-Identifier: MIT
// Same-run figures for a shared, noisy machine. Every figure is measured
// beside a floor (a minimal program doing only that job) in alternating turns,
// floor then subject, over several pairs, and printed as min / median / max of
// the subject-to-floor ratio. Absolute figures of one turn are worthless here;
// only the ratio of neighbouring turns holds.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

// One figure's turns: the floor's value and the subject's value of each pair.
struct Pairs {
  std::vector<double> floor, subject;

  Spread ratio() const {
    std::vector<double> ratios;
    for (size_t i = 0; i < floor.size() && i < subject.size(); ++i)
      if (floor[i] > 0) ratios.push_back(subject[i] / floor[i]);
    return SpreadOf(ratios);
  }
};

// Runs floor, subject, floor, subject, ... `pairs` times. Each function
// returns the figure of its turn (milliseconds, bytes, ...).
inline Pairs Alternate(int pairs, const std::function<double()>& floor, const std::function<double()>& subject) {
  Pairs result;
  for (int i = 0; i < pairs; ++i) {
    result.floor.push_back(floor());
    result.subject.push_back(subject());
  }
  return result;
}

// "  <name>: ratio min / median / max   (floor median F unit, subject median S unit; goal ...)"
inline void PrintRatio(const std::string& name, const Pairs& pairs, const char* unit, const std::string& goal = {}) {
  const Spread r = pairs.ratio();
  const Spread f = SpreadOf(pairs.floor), s = SpreadOf(pairs.subject);
  std::printf("  %-44s %6.2f / %6.2f / %6.2f   (floor %.2f %s, subject %.2f %s, %zu pairs%s%s)\n", name.c_str(), r.min,
              r.median, r.max, f.median, unit, s.median, unit, pairs.floor.size(), goal.empty() ? "" : "; goal ",
              goal.c_str());
  std::fflush(stdout);
}

// "  <name>: floor min / median / max, subject min / median / max, ratio ..."
// for figures whose floor may be 0 (wake-ups, idle CPU): the ratio of the
// medians is printed only where the floor's is not 0.
inline void PrintAbsolute(const std::string& name, const Pairs& pairs, const char* unit,
                          const std::string& goal = {}) {
  const Spread f = SpreadOf(pairs.floor), s = SpreadOf(pairs.subject);
  std::printf("  %-44s floor %.1f / %.1f / %.1f, subject %.1f / %.1f / %.1f %s", name.c_str(), f.min, f.median, f.max,
              s.min, s.median, s.max, unit);
  if (f.median > 0) std::printf(", ratio %.2f (min/median/max %.2f / %.2f / %.2f)", s.median / f.median,
                                pairs.ratio().min, pairs.ratio().median, pairs.ratio().max);
  std::printf("   (%zu pairs%s%s)\n", pairs.floor.size(), goal.empty() ? "" : "; goal ", goal.c_str());
  std::fflush(stdout);
}

// The machine's load average (1, 5, 15 minutes) and how many processors it
// has: the figures of a busy machine are read with it.
inline double LoadAverage() {
  double one = -1;
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &one) != 1) one = -1;
    std::fclose(file);
  }
  return one;
}

inline void PrintLoad() {
  char text[128] = "?";
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(text, sizeof text, file)) text[0] = 0;
    std::fclose(file);
  }
  std::string line(text);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  std::printf("  load average: %s (%ld processors)\n", line.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  std::fflush(stdout);
}

}  // namespace bench
