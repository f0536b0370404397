// SPDX-License-Identifier: MIT
#include "localization/translation_table.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <nlohmann/json.hpp>

#include "localization/language_state.h"
#include "localization/unicode_text.h"
#include "platform/files.h"

namespace ost::l10n {

void TranslationTable::Set(std::u16string key, std::u16string value) {
  if (auto it = index_.find(key); it != index_.end()) {
    entries_[it->second].second = std::move(value);
    return;
  }
  index_.emplace(key, entries_.size());
  entries_.emplace_back(std::move(key), std::move(value));
}

const std::u16string* TranslationTable::Find(std::u16string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

namespace {

// The parser's events, reduced to the top-level object's members. Nothing
// is built for nested values: they only move the depth.
class MemberReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit MemberReader(const TableMemberVisitor& visit) : visit_(visit) {}

  bool null() override { return Value(nullptr); }
  bool boolean(bool) override { return Value(nullptr); }
  bool number_integer(number_integer_t) override { return Value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return Value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return Value(nullptr); }
  bool string(string_t& value) override { return Value(&value); }
  bool binary(binary_t&) override { return Value(nullptr); }
  bool start_object(std::size_t) override { return Open(/*object=*/true); }
  bool start_array(std::size_t) override { return Open(/*object=*/false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A value at the top level that is not an object ends the reading.
  bool Value(const std::string* value) {
    if (depth_ == 0) return false;
    if (depth_ == 1) visit_(std::move(key_), value);
    return true;
  }
  bool Open(bool object) {
    if (depth_ == 0 && !object) return false;
    if (depth_ == 1) visit_(std::move(key_), nullptr);
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  const TableMemberVisitor& visit_;
  size_t depth_ = 0;
  std::string key_;
};

}  // namespace

bool VisitTableMembers(std::string_view bytes, const TableMemberVisitor& visit) {
  MemberReader reader(visit);
  return nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader);
}

TranslationTable ParseTranslationTable(std::string_view bytes) {
  // As in a JSON object read whole: a repeated key keeps the place where it
  // first appeared and takes its last value, and is dropped when that value
  // is not a string.
  // A deque keeps its elements in place, so the index may view their keys.
  std::deque<std::pair<std::u16string, std::optional<std::u16string>>> members;
  std::unordered_map<std::u16string_view, size_t> place;
  bool read = VisitTableMembers(bytes, [&](std::string key, const std::string* value) {
    std::optional<std::u16string> text;
    if (value) text = ToUtf16(*value);
    members.emplace_back(ToUtf16(key), std::move(text));
    auto [it, added] = place.emplace(members.back().first, members.size() - 1);
    if (added) return;
    members[it->second].second = std::move(members.back().second);
    members.pop_back();
  });
  TranslationTable table;
  if (!read) return table;
  for (auto& [key, value] : members)
    if (value) table.Set(std::move(key), std::move(*value));
  return table;
}

TranslationTable ReadLanguage(const std::string& code) {
  auto resources = LocalizationResources();
  return resources ? ReadLanguage(code, *resources) : TranslationTable();
}

TranslationTable ReadLanguage(const std::string& code, const std::string& resourceDirectory) {
  // A code is a resource name, never a path.
  if (code.empty() || code.find('/') != std::string::npos || code.starts_with(".")) return {};
  auto bytes = ReadFile(JoinPath(resourceDirectory, code + ".json"));
  return bytes ? ParseTranslationTable(*bytes) : TranslationTable();
}

TranslationTable MergeTables(TranslationTable english, const TranslationTable& language) {
  for (const auto& [key, value] : language.entries()) english.Set(key, value);
  return english;
}

std::vector<std::u16string> ReplacementKeys(const TranslationTable& values) {
  std::vector<std::u16string> keys;
  for (const auto& entry : values.entries())
    if (entry.first.size() >= 2 && entry.first.find(u'%') == std::u16string::npos) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end(), [](const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  });
  return keys;
}

}  // namespace ost::l10n
