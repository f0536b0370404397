// SPDX-License-Identifier: MIT
#pragma once
// The two property-list readers behind ParsePlist (plist_value.h), and the
// bounds they share. Internal to the platform library.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/plist_value.h"

namespace ost::plist {

// What one parse may build: every value made counts against `values`,
// every byte of text or data against `bytes`. A binary property list can
// refer to one object from many places, so what is built can be far larger
// than the file; the budget keeps that bounded too.
class Budget {
 public:
  bool take(size_t values, size_t bytes) {
    if (values > values_ || bytes > bytes_) return false;
    values_ -= values;
    bytes_ -= bytes;
    return true;
  }

 private:
  size_t values_ = kPlistMaxValues;
  size_t bytes_ = kPlistMaxContentBytes;
};

// Builds a dictionary in file order; a key given twice keeps its first
// place and its last value. Linear in the number of keys.
class DictBuilder {
 public:
  void add(std::string key, PlistValue value);
  PlistValue take() { return PlistValue(std::move(dict_)); }

 private:
  PlistDict dict_;
  std::unordered_map<std::string, size_t> index_;  // filled once the dictionary is large
};

// Each returns nothing for bytes that are not a property list of its
// format, or that exceed the bounds of plist_value.h. Neither recurses
// deeper than kPlistMaxDepth.
std::optional<PlistValue> ParseXml(std::string_view bytes);
std::optional<PlistValue> ParseBinary(std::string_view bytes);

}  // namespace ost::plist
