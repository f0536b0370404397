// SPDX-License-Identifier: MIT
#pragma once
// The command-line option by which the process that starts the companion
// passes down a handle on itself (the parent-side library does).

#include <string>
#include <string_view>
#include <vector>

namespace ost {

// "-parentPidfd <fd>": descriptor <fd> of the companion is a pidfd on the
// process that started it.
inline constexpr const char* kParentHandleOption = "-parentPidfd";

// What the arguments (those after the program name) say about the parent's
// handle: no such option; the option without a usable descriptor number (no
// value, or one that is not a decimal number from 0 to INT_MAX); or the
// descriptor. The first such option counts.
struct ParentHandleOption {
  enum class Kind { Absent, Invalid, Descriptor };
  Kind kind = Kind::Absent;
  int fd = -1;
};
ParentHandleOption FindParentHandleOption(const std::vector<std::string>& arguments);

// The same for any option whose value is a descriptor number ("-crashChannel").
ParentHandleOption FindDescriptorOption(const std::vector<std::string>& arguments, std::string_view option);

}  // namespace ost
