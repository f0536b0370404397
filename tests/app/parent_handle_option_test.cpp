// SPDX-License-Identifier: MIT
#include "app/parent_handle_option.h"

#include "app/crash_channel.h"

#include <gtest/gtest.h>

namespace ost {
namespace {

using Kind = ParentHandleOption::Kind;

// One argument list and the expected result; in every case here fd is -1 unless kind is
// Descriptor.
struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  Kind kind;
  int fd;
};

TEST(ParentHandleOption, NamesTheDescriptorOrSaysWhyNot) {
  // Per these cases, a value counts only as plain decimal digits that fit in an int (no sign,
  // space or trailing text). Only the first occurrence of the option is used, even when it is
  // broken and a later one is valid.
  const OptionCase cases[] = {
      {"no arguments", {}, Kind::Absent, -1},
      {"other options only", {"-uiLanguage", "fr"}, Kind::Absent, -1},
      {"the option's name as another option's value", {"-uiLanguage", "x-parentPidfd"}, Kind::Absent, -1},
      {"descriptor 3", {"-parentPidfd", "3"}, Kind::Descriptor, 3},
      {"after another option", {"-uiLanguage", "fr", "-parentPidfd", "17"}, Kind::Descriptor, 17},
      {"descriptor 0", {"-parentPidfd", "0"}, Kind::Descriptor, 0},
      {"the first one counts", {"-parentPidfd", "4", "-parentPidfd", "5"}, Kind::Descriptor, 4},
      {"no value", {"-parentPidfd"}, Kind::Invalid, -1},
      {"empty value", {"-parentPidfd", ""}, Kind::Invalid, -1},
      {"negative", {"-parentPidfd", "-3"}, Kind::Invalid, -1},
      {"plus sign", {"-parentPidfd", "+3"}, Kind::Invalid, -1},
      {"trailing text", {"-parentPidfd", "3x"}, Kind::Invalid, -1},
      {"leading space", {"-parentPidfd", " 3"}, Kind::Invalid, -1},
      {"beyond int", {"-parentPidfd", "2147483648"}, Kind::Invalid, -1},
      {"a broken first one is not skipped", {"-parentPidfd", "x", "-parentPidfd", "3"}, Kind::Invalid, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParentHandleOption option = FindParentHandleOption(c.arguments);
    EXPECT_EQ(option.kind, c.kind);
    EXPECT_EQ(option.fd, c.fd);
  }
}

// The crash channel's option is read the same way, and the two options do
// not take each other's values.
TEST(ParentHandleOption, TheCrashChannelIsFoundBesideThePidfd) {
  // Each case is read with the crash channel's option name through the same parser the pidfd uses.
  const OptionCase cases[] = {
      {"both, as the library passes them", {"-parentPidfd", "3", "-crashChannel", "4"}, Kind::Descriptor, 4},
      {"alone, without a pidfd", {"-crashChannel", "3"}, Kind::Descriptor, 3},
      {"absent", {"-parentPidfd", "3"}, Kind::Absent, -1},
      {"the other option as its value", {"-crashChannel", "-parentPidfd", "3"}, Kind::Invalid, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // When the crash channel's option is followed by the pidfd option's name, the result is
    // Invalid: that name is not taken as its number.
    ParentHandleOption option = FindDescriptorOption(c.arguments, kCrashChannelOption);
    EXPECT_EQ(option.kind, c.kind);
    EXPECT_EQ(option.fd, c.fd);
  }
  // Order does not matter: the pidfd search skips the crash channel option and its value and still
  // finds descriptor 3.
  EXPECT_EQ(FindParentHandleOption({"-crashChannel", "4", "-parentPidfd", "3"}).fd, 3);
}

}  // namespace
}  // namespace ost
