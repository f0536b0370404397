// SPDX-License-Identifier: MIT
#pragma once
// Language catalogue parsing and tag resolution, as plain functions of their
// inputs (the process-wide state lives in language.cpp).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "localization/language.h"

namespace ost::l10n {

using Catalogue = std::vector<LanguageEntry>;

// zh-Hans "简体中文", zh-Hant "繁體中文", en "English", in this order.
Catalogue BuiltInCatalogue();

// The catalogue in the bytes of a languages.json: its top-level array, used
// unchanged (also when empty); the built-in catalogue when the bytes are
// absent, not JSON, or not an array.
Catalogue ParseCatalogue(const std::optional<std::string>& bytes);

// languages.json in `resourceDirectory`, parsed as above.
Catalogue LoadCatalogue(const std::string& resourceDirectory);

// The language code of a tag against a catalogue.
std::string ResolveLanguage(std::optional<std::string_view> tag, const Catalogue& catalogue);

// The settings the current language is settled from.
struct LanguageSettings {
  std::optional<std::string> uiLanguage;                  // "uiLanguage" as a string
  std::optional<std::vector<std::string>> appleLanguages;  // "AppleLanguages" as strings
  std::vector<std::string> preferredLanguages;            // the user's, most preferred first
};

// The tag the current language comes from: a non-empty "uiLanguage", else
// the first of "AppleLanguages", else the first preferred language.
std::optional<std::string> ChosenTag(const LanguageSettings& settings);

}  // namespace ost::l10n
