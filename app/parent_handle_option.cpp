// SPDX-License-Identifier: MIT
#include "app/parent_handle_option.h"

#include <charconv>

namespace ost {

ParentHandleOption FindParentHandleOption(const std::vector<std::string>& arguments) {
  return FindDescriptorOption(arguments, kParentHandleOption);
}

ParentHandleOption FindDescriptorOption(const std::vector<std::string>& arguments, std::string_view option) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != option) continue;
    // The option as the last argument has no value, which counts as Invalid, not Absent.
    if (i + 1 == arguments.size()) return {ParentHandleOption::Kind::Invalid};
    const std::string& value = arguments[i + 1];
    int fd = -1;
    // A value that is too large gives result_out_of_range, and "7x" stops before the end; both are
    // Invalid below.
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
    // from_chars takes a leading minus; a descriptor number has none.
    if (value.empty() || value.front() == '-' || error != std::errc() || end != value.data() + value.size())
      return {ParentHandleOption::Kind::Invalid};
    // Example: "-parentPidfd 7" gives Descriptor 7, while "-1" or "" gives Invalid.
    return {ParentHandleOption::Kind::Descriptor, fd};
  }
  // No matching option: Absent, with fd -1.
  return {};
}

}  // namespace ost
