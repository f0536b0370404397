// SPDX-License-Identifier: MIT
#pragma once
// Reading a report entry's members, whatever wrote the file: a member of
// another type than the entry table gives reads as missing.

#include <string>

#include "platform/plist_value.h"

namespace ost {

// The string member `key` of `entry`; null when it is missing or not a
// string.
inline const std::string* StringOf(const PlistDict& entry, const char* key) {
  const PlistValue* value = Find(entry, key);
  return value ? value->as<std::string>() : nullptr;
}

// Whether the member `key` is a string equal to `expected`.
inline bool StringIs(const PlistDict& entry, const char* key, const std::string& expected) {
  const std::string* s = StringOf(entry, key);
  return s && *s == expected;
}

}  // namespace ost
