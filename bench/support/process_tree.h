// SPDX-License-Identifier: MIT
// A program and the processes it started (WebKit's web and network
// processes, their sandbox's), read from /proc, for the benchmarks that
// measure a program with everything it runs.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"

namespace bench {

// `root` and its descendants, parents before children.
inline std::vector<pid_t> Descendants(pid_t root) {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    auto stat = ost::ReadFile(entry.path().string() + "/stat").value_or("");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    parents[pid] = atoi(stat.c_str() + close + 4);
  }
  std::vector<pid_t> found{root};
  for (size_t i = 0; i < found.size(); ++i)
    for (auto [pid, parent] : parents)
      if (parent == found[i]) found.push_back(pid);
  return found;
}

// CPU time (user and system) of one process so far, its ended threads
// included, in milliseconds; 0 when it is gone.
inline double ProcessCpuMs(pid_t pid) {
  auto stat = ost::ReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // After the name: state (field 3) ... utime (14), stime (15).
  const char* field = stat.c_str() + close + 2;
  for (int skipped = 0; skipped < 11 && field; ++skipped) {
    field = strchr(field, ' ');
    if (field) ++field;
  }
  if (!field) return 0;
  char* end = nullptr;
  double user = strtod(field, &end);
  return (user + strtod(end, nullptr)) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The same for the process and its descendants.
inline double TreeCpuMs(pid_t root) {
  double total = 0;
  for (pid_t pid : Descendants(root)) total += ProcessCpuMs(pid);
  return total;
}

}  // namespace bench
