// SPDX-License-Identifier: MIT
// A C++ parent application for the crash stack tests: an exception nobody
// catches ends it through std::terminate and abort().
// Usage: stack_parent_cxx COMPANION; it throws once it reads a line.
#include <sys/resource.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "ostrelle_parent.hpp"

extern "C" __attribute__((noinline)) void throw_here() { throw std::runtime_error("nobody catches this"); }

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  struct rlimit noCore {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  ostrelle::Companion companion(argv[1]);
  if (!companion.valid()) return 3;
  // The handle stays open: the crash comes while the companion watches.
  static ostrelle::Companion kept = std::move(companion);
  int caught = kept.catchCrashes();
  std::printf("companion %d %d\n", static_cast<int>(kept.pid()), caught);
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  throw_here();
  return 0;
}
