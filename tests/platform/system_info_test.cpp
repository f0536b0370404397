// SPDX-License-Identifier: MIT
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ost {
namespace {

// Each row pairs a $HOME value with a password-database entry. The expectations say an absolute
// $HOME wins, and "/" counts as absolute. A relative, dot, empty or unset $HOME falls back to the
// database entry, but only if that entry is absolute. Otherwise the result is nullopt.
TEST(HomeDirectory, OnlyAnAbsolutePathNamesTheHomeFolder) {
  struct Case {
    const char* name;
    const char* environment;       // $HOME; nullptr: unset
    const char* passwordDatabase;  // nullptr: no entry
    std::optional<std::string> home;
  };
  const Case cases[] = {
      {"absolute HOME", "/home/ana", "/home/other", "/home/ana"},
      {"HOME of /", "/", "/home/ana", "/"},
      {"relative HOME", "ana", "/home/ana", "/home/ana"},
      {"HOME of a dot", ".", "/home/ana", "/home/ana"},
      {"empty HOME", "", "/home/ana", "/home/ana"},
      {"no HOME", nullptr, "/home/ana", "/home/ana"},
      {"relative HOME, relative database entry", "ana", "home/ana", std::nullopt},
      {"relative HOME, empty database entry", "ana", "", std::nullopt},
      {"relative HOME, no database entry", "ana", nullptr, std::nullopt},
      {"no HOME, no database entry", nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Streaming c.name labels a failing row, so one loop can show which case broke.
    EXPECT_EQ(ChooseHomeDirectory(c.environment, c.passwordDatabase), c.home) << c.name;
  }
}

TEST(ExecutablePath, TheKernelsLinkFirstThenTheResolvedStartPathNeverARelativeOne) {
  struct Case {
    const char* name;
    std::optional<std::string> procLink;
    std::optional<std::string> startPath;
    std::optional<std::string> chosen;
  };
  // The kernel's link is taken as it is, even with a " (deleted)" suffix after the binary was
  // replaced. The start path is used only without a link and only when absolute, so "bin/c" or ""
  // gives nullopt.
  const Case cases[] = {
      {"both", "/opt/o/bin/c", "/usr/bin/c", "/opt/o/bin/c"},
      {"replaced since start", "/opt/o/bin/c (deleted)", std::nullopt, "/opt/o/bin/c (deleted)"},
      {"no /proc", std::nullopt, "/opt/o/bin/c", "/opt/o/bin/c"},
      {"no /proc, relative start path", std::nullopt, "bin/c", std::nullopt},
      {"no /proc, empty start path", std::nullopt, "", std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseExecutablePath(c.procLink, c.startPath), c.chosen) << c.name;
}

}  // namespace
}  // namespace ost
