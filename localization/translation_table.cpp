#include "localization/translation_table.h"

#include <algorithm>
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

TranslationTable ParseTranslationTable(const std::optional<std::string>& bytes) {
  TranslationTable table;
  if (!bytes) return table;
  auto parsed = nlohmann::ordered_json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return table;
  for (const auto& [key, value] : parsed.items())
    if (value.is_string()) table.Set(ToUtf16(key), ToUtf16(value.get<std::string>()));
  return table;
}

TranslationTable ReadLanguage(const std::string& code) { return ReadLanguage(code, LocalizationResources()); }

TranslationTable ReadLanguage(const std::string& code, const std::string& resourceDirectory) {
  // A code is a resource name, never a path.
  if (code.empty() || code.find('/') != std::string::npos || code.starts_with(".")) return {};
  return ParseTranslationTable(ReadFile(JoinPath(resourceDirectory, code + ".json")));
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
