// SPDX-License-Identifier: MIT
#include "localization/language_resolution.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "localization/unicode_text.h"
#include "platform/files.h"

namespace ost::l10n {
namespace {

std::optional<std::string> StringMember(const nlohmann::json& object, const char* name) {
  // A non-object element or a non-string member gives absent, e.g. {"code": 5} has no code.
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

Catalogue BuiltInCatalogue() {
  return {{"zh-Hans", "简体中文"}, {"zh-Hant", "繁體中文"}, {"en", "English"}};
}

Catalogue ParseCatalogue(const std::optional<std::string>& bytes) {
  if (!bytes) return BuiltInCatalogue();
  // With exceptions off, bad JSON yields a discarded value, which is not an array and so gives the
  // built-in catalogue.
  nlohmann::json parsed = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return BuiltInCatalogue();
  Catalogue catalogue;
  // Every element is kept, non-objects included; an empty array gives an empty catalogue.
  for (const auto& element : parsed)
    catalogue.push_back({StringMember(element, "code"), StringMember(element, "name")});
  return catalogue;
}

Catalogue LoadCatalogue(const std::string& resourceDirectory) {
  return ParseCatalogue(ReadFile(JoinPath(resourceDirectory, "languages.json")));
}

std::string ResolveLanguage(std::optional<std::string_view> tag, const Catalogue& catalogue) {
  std::string t(tag.value_or("en"));
  std::replace(t.begin(), t.end(), '_', '-');
  // e.g. "zh_TW" becomes "zh-tw", which matches no built-in code exactly and falls to the Chinese
  // rule, giving "zh-Hant".
  t = LowerCase(t);
  for (const auto& entry : catalogue)
    if (entry.code && LowerCase(*entry.code) == t) return *entry.code;
  // The Chinese and Portuguese answers are returned whether or not the catalogue lists them.
  if (t.starts_with("zh")) {
    bool traditional = Contains(t, "hant") || Contains(t, "-tw") || Contains(t, "-hk") || Contains(t, "-mo");
    return traditional ? "zh-Hant" : "zh-Hans";
  }
  if (t.starts_with("pt")) return Contains(t, "-br") ? "pt-BR" : "pt-PT";
  // Without a hyphen the whole tag is the primary, so "en-us" gives "en" and "fr" stays "fr".
  std::string primary = t.substr(0, t.find('-'));
  if (primary == "no" || primary == "nn") return "nb";
  if (primary == "iw") return "he";
  for (const auto& entry : catalogue)
    if (entry.code && *entry.code == primary) return primary;
  return "en";
}

std::optional<std::string> ChosenTag(const LanguageSettings& settings) {
  if (settings.uiLanguage && !settings.uiLanguage->empty()) return settings.uiLanguage;
  // An empty "AppleLanguages" list falls through to the preferred languages.
  if (settings.appleLanguages && !settings.appleLanguages->empty()) return settings.appleLanguages->front();
  if (!settings.preferredLanguages.empty()) return settings.preferredLanguages.front();
  return std::nullopt;
}

}  // namespace ost::l10n
