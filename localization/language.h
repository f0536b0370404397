// SPDX-License-Identifier: MIT
#pragma once
// The UI language of the process: the language catalogue, the resolution of
// a language tag to a language code, and the current language, settled once
// from the user defaults ("uiLanguage", else "AppleLanguages", else the
// user's preferred languages). Every function may be called from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ost {

// One element of the catalogue, as languages.json writes it. An element
// that is not an object, or whose member is not a string, has that member
// absent; an entry without a code never matches a tag.
struct LanguageEntry {
  std::optional<std::string> code;
  std::optional<std::string> name;
  bool operator==(const LanguageEntry&) const = default;
};

}  // namespace ost

// The catalogue: languages.json of the resources, loaded on first use and
// kept unchanged until the process ends; the built-in catalogue (zh-Hans,
// zh-Hant, en) when the file is missing or its top level is not an array.
const std::vector<ost::LanguageEntry>& OstLanguages();

// The language code for a tag ("zh_TW" gives "zh-Hant"); "en" for an absent
// tag or one the catalogue does not know.
std::string OstResolveLanguage(std::optional<std::string_view> tag);

// The current language code; the first call settles it from the user
// defaults (concurrent first callers wait for that). Takes no lock
// afterwards: one atomic load and the copy.
std::string OstCurrentLanguage();

// Settles the UI language for the process; called once at start, before any
// user-visible string is made. With an explicit "uiLanguage" it also sets the
// argument domain's "AppleLanguages" to the resolved code, in memory only.
void OstConfigureLanguage();

// True when the current language code begins with "zh".
bool OstChineseUI();

// True when the current language code is "ar", "he" or "fa".
bool OstRightToLeftUI();
