// SPDX-License-Identifier: MIT
#include "platform/start_environment.h"

#include <unistd.h>

namespace ost {
namespace {

std::vector<std::string>* kept = nullptr;

}  // namespace

void KeepStartEnvironment() {
  if (kept) return;
  // Kept until the process ends, which it does without running destructors.
  kept = new std::vector<std::string>;
  for (char** entry = environ; entry && *entry; ++entry) kept->emplace_back(*entry);
}

const std::vector<std::string>& StartEnvironment() {
  static const std::vector<std::string> none;
  return kept ? *kept : none;
}

}  // namespace ost
