// SPDX-License-Identifier: MIT
// What the benchmarks that run real processes share: failing a turn, the
// clocks they time a turn with, and when the reference service stored its
// newest report.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/real_processes.h"

namespace bench {

// Thrown, so that the service and the processes of the turn are ended on
// the way out.
[[noreturn]] inline void Fail(const std::string& why) { throw std::runtime_error(why); }

// Seconds since 1970, as the reference service stamps what it stores.
inline double RealNow() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

inline double Milliseconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// When the service stored its newest report (seconds since 1970), or 0.
inline double NewestStoredAt(const std::string& data) {
  auto reports = ost::test::StoredReports(data);
  return reports.empty() ? 0 : nlohmann::json::parse(reports.front())["receivedAtUnix"].get<double>();
}

}  // namespace bench
