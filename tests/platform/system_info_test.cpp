#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ost {
namespace {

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
    EXPECT_EQ(ChooseHomeDirectory(c.environment, c.passwordDatabase), c.home) << c.name;
  }
}

}  // namespace
}  // namespace ost
