// SPDX-License-Identifier: MIT
#pragma once
// Translation tables: source string to translation, in UTF-16, keeping the
// order of the table file (the order template keys are tried in).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ost::l10n {

class TranslationTable {
 public:
  using Entry = std::pair<std::u16string, std::u16string>;

  // Adds an entry, or replaces the value of an existing key in its place.
  void Set(std::u16string key, std::u16string value);
  const std::u16string* Find(std::u16string_view key) const;

  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view key) const { return std::hash<std::u16string_view>{}(key); }
  };
  std::unordered_map<std::u16string, size_t, KeyHash, std::equal_to<>> index_;
};

// Reads the members of the top-level JSON object in the bytes of a table
// file in one pass, in file order, repeated keys included, calling `visit`
// with each member's name and its value (nullptr when the value is not a
// string). Time is linear in the size of the bytes and the stack does not
// grow with nesting. False when the bytes are not JSON or the top level is
// not an object; members before the fault may have been visited by then.
using TableMemberVisitor = std::function<void(std::string key, const std::string* value)>;
bool VisitTableMembers(std::string_view bytes, const TableMemberVisitor& visit);

// The table in the bytes of a table file: the members of a top-level JSON
// object whose values are strings (other members are dropped); a repeated
// key takes its last value, in the place where it first appeared, and is
// dropped when that value is not a string. Empty when the bytes are not
// JSON or not an object.
TranslationTable ParseTranslationTable(std::string_view bytes);

// The table of a language code, "<code>.json" in the resource directory
// (the module's own when none is given). Reads the file at every call.
TranslationTable ReadLanguage(const std::string& code);
TranslationTable ReadLanguage(const std::string& code, const std::string& resourceDirectory);

// The English table with `language`'s entries laid over it.
TranslationTable MergeTables(TranslationTable english, const TranslationTable& language);

// The keys of at least 2 code units without "%", longer first, equal lengths
// in ascending code-unit order.
std::vector<std::u16string> ReplacementKeys(const TranslationTable& values);

}  // namespace ost::l10n
