// SPDX-License-Identifier: MIT
#pragma once
// The pace a request's body must keep once its headers are in: after a
// grace period, at least `bytesPerSecond` on average. A client that trickles
// its body is cut off when it falls behind, so the memory share its request
// holds comes free; a body of the largest size that keeps the pace is in
// within grace + size / rate, which the service keeps shorter than a
// waiting request's wait for a share.

#include <chrono>
#include <cstddef>

namespace ost::reference {

struct BodyPace {
  std::chrono::milliseconds grace{5000};
  size_t bytesPerSecond = 2u * 1024 * 1024;
};

// When a body that began at `start` and has brought `received` bytes so far
// falls behind `pace`: the reads of it fail from then on.
template <typename TimePoint>
TimePoint BodyDeadline(TimePoint start, const BodyPace& pace, size_t received) {
  auto earned = std::chrono::milliseconds(pace.bytesPerSecond == 0 ? 0 : received * 1000 / pace.bytesPerSecond);
  return start + pace.grace + earned;
}

}  // namespace ost::reference
