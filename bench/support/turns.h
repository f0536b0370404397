// SPDX-License-Identifier: MIT
// A turn of a CPU-bound figure: how long one call takes, taken over many
// calls for a fixed stretch of time, for bench::Alternate (pairs.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "bench/support/pairs.h"

namespace bench {

// Keeps a result alive so that the optimiser cannot drop the call making it.
template <typename T>
inline void Keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

// Mean nanoseconds of one call of `call` over a turn of about `turn`. The
// calls run in batches between clock reads, the batch doubling while one
// takes under a thousandth of the turn: a read costs nothing measurable
// beside a fast call, and a slow call (a second) is not repeated for long.
template <typename Call>
double NanosecondsPerCall(std::chrono::milliseconds turn, Call&& call) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now(), end = start + turn;
  size_t calls = 0, batch = 1;
  auto now = start;
  do {
    const auto before = now;
    for (size_t i = 0; i < batch; ++i, ++calls) call();
    now = Clock::now();
    if (now - before < turn / 1000 && batch < 4096) batch *= 2;
  } while (now < end);
  return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(calls);
}

// For steps whose cost drifts within a turn (a disk flush shares the
// journal with every other process): each pair is `steps` calls of each,
// interleaved floor, subject, floor, subject, ..., and its figures are the
// mean microseconds of one floor step and of one subject step. A step
// returns false when it failed; then this returns nothing.
inline std::optional<Pairs> Interleave(int pairs, int steps, const std::function<bool()>& floor,
                                       const std::function<bool()>& subject) {
  using Clock = std::chrono::steady_clock;
  auto timed = [](const std::function<bool()>& step, double& total) {
    const auto start = Clock::now();
    const bool ok = step();
    total += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return ok;
  };
  Pairs result;
  for (int pair = 0; pair < pairs; ++pair) {
    double floorTotal = 0, subjectTotal = 0;
    for (int step = 0; step < steps; ++step)
      if (!timed(floor, floorTotal) || !timed(subject, subjectTotal)) return std::nullopt;
    result.floor.push_back(floorTotal / steps);
    result.subject.push_back(subjectTotal / steps);
  }
  return result;
}

}  // namespace bench
