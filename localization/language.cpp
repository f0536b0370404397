// SPDX-License-Identifier: MIT
#include "localization/language.h"

#include "localization/language_resolution.h"
#include "localization/language_state.h"
#include "localization/localization.h"
#include "platform/system_info.h"
#include "platform/user_defaults.h"

namespace ost::l10n {

void LanguageState::Settle() {
  std::call_once(settled_, [this] { code_.Replace(settle_()); });
}

const std::string& LanguageState::Current() {
  // Once settled, a load and nothing else: no lock, no shared write.
  if (const std::string* code = code_.Current()) return *code;
  Settle();
  return *code_.Current();
}

void LanguageState::Replace(std::string code) {
  Settle();
  code_.Replace(code);
}

LanguageSettings UserLanguageSettings(const UserDefaults& defaults) {
  LanguageSettings settings{defaults.StringForKey("uiLanguage"), std::nullopt, {}};
  if (!settings.uiLanguage || settings.uiLanguage->empty()) {
    settings.appleLanguages = defaults.StringArrayForKey("AppleLanguages");
    if (!settings.appleLanguages || settings.appleLanguages->empty())
      settings.preferredLanguages = PreferredLanguages();
  }
  return settings;
}

std::optional<std::string> LocalizationResources() { return ResourceDirectory(); }

}  // namespace ost::l10n

// Built once from the installation's file and never changed afterwards: a
// constant of the installation rather than state, so every Localization
// shares it.
const std::vector<ost::LanguageEntry>& OstLanguages() {
  static const ost::l10n::Catalogue languages = [] {
    auto resources = ost::l10n::LocalizationResources();
    return resources ? ost::l10n::LoadCatalogue(*resources) : ost::l10n::BuiltInCatalogue();
  }();
  return languages;
}

std::string OstResolveLanguage(std::optional<std::string_view> tag) {
  return ost::l10n::ResolveLanguage(tag, OstLanguages());
}

std::string OstCurrentLanguage() { return ost::ProcessLocalization().CurrentLanguage(); }

void OstConfigureLanguage() { ost::ProcessLocalization().Configure(); }

bool OstChineseUI() { return ost::ProcessLocalization().ChineseUI(); }

bool OstRightToLeftUI() { return ost::ProcessLocalization().RightToLeftUI(); }
