// SPDX-License-Identifier: MIT
#pragma once
// A property-list value tree, read from XML or binary property lists and
// written as XML (version 1.0). Values keep every type a property list can
// hold, so a file written by someone else is written back without losing
// entries the reader does not understand.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ost {

struct PlistValue;
using PlistArray = std::vector<PlistValue>;
// Keys in file order; lookups are linear (dictionaries here are small).
using PlistDict = std::vector<std::pair<std::string, PlistValue>>;

struct PlistData {
  std::string bytes;
  bool operator==(const PlistData&) const = default;
};
struct PlistDate {
  double secondsSince2001 = 0;  // the property-list reference date
  bool operator==(const PlistDate&) const = default;
};

struct PlistValue {
  std::variant<bool, int64_t, double, std::string, PlistData, PlistDate, PlistArray, PlistDict> v;

  PlistValue() : v(false) {}
  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, PlistValue>)
  PlistValue(T&& value) : v(std::forward<T>(value)) {}
  PlistValue(const char* s) : v(std::string(s)) {}
  PlistValue(int value) : v(int64_t{value}) {}

  template <typename T> bool is() const { return std::holds_alternative<T>(v); }
  template <typename T> const T* as() const { return std::get_if<T>(&v); }
  template <typename T> T* as() { return std::get_if<T>(&v); }
  // An integer or a real, as a real.
  std::optional<double> number() const;
  bool operator==(const PlistValue&) const = default;
};

// Dictionary helpers. Find returns null when the key is absent.
const PlistValue* Find(const PlistDict& dict, std::string_view key);
void Set(PlistDict& dict, std::string_view key, PlistValue value);

// Bounds on what ParsePlist reads, so that any file, whatever its bytes,
// costs bounded time, memory and stack. A file beyond them is not read.
// Files larger than this are refused unread.
inline constexpr size_t kPlistMaxBytes = 4 * 1024 * 1024;
// Arrays and dictionaries nested deeper than this.
inline constexpr int kPlistMaxDepth = 64;
// Values made from one file, and bytes of their strings and data. A binary
// property list may refer to one object from many places; each reference
// counts.
inline constexpr size_t kPlistMaxValues = 256 * 1024;
inline constexpr size_t kPlistMaxContentBytes = 16 * 1024 * 1024;

// Parses an XML or a binary ("bplist00") property list. Locale-independent:
// reals parse the same under any LC_NUMERIC. Returns nothing for bytes that
// are not a property list or lie beyond the bounds above. In XML, the root
// may stand inside a <plist> element or alone; a dictionary key given twice
// keeps its first place and its last value; integers above INT64_MAX (up to
// UINT64_MAX) read as their two's complement. In binary, keyed-archiver
// references read as integers and sets as arrays. Strings keep every
// character, U+0000 included (WritePlistXml replaces what XML cannot carry).
std::optional<PlistValue> ParsePlist(std::string_view bytes);

// Reads and parses a property-list file; nothing when the file is missing,
// unreadable, not a regular file, larger than kPlistMaxBytes or not a
// property list. Never blocks in the open (see OpenRegularFile).
std::optional<PlistValue> ReadPlistFile(const std::string& path);

// Serialises as an XML property list, version 1.0. Characters XML cannot
// carry (C0 controls other than tab, line feed and carriage return, U+FFFE,
// U+FFFF) and bytes that are not UTF-8 are written as U+FFFD so that the
// file always parses; a carriage return is written as "&#13;" so that it
// reads back as itself.
std::string WritePlistXml(const PlistValue& root);

}  // namespace ost
