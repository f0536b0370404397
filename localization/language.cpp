#include "localization/language.h"

#include <mutex>

#include "localization/language_resolution.h"
#include "localization/language_snapshot.h"
#include "localization/language_state.h"
#include "platform/system_info.h"
#include "platform/user_defaults.h"

namespace ost::l10n {
namespace {

// The current language, read without a lock; the once-flag makes the first
// settling happen once, before any replacement.
LanguageSnapshot g_language;
std::once_flag g_settled;

}  // namespace

LanguageSettings UserLanguageSettings() {
  const UserDefaults& defaults = UserDefaults::Standard();
  LanguageSettings settings{defaults.StringForKey("uiLanguage"), std::nullopt, {}};
  if (!settings.uiLanguage || settings.uiLanguage->empty()) {
    settings.appleLanguages = defaults.StringArrayForKey("AppleLanguages");
    if (!settings.appleLanguages || settings.appleLanguages->empty())
      settings.preferredLanguages = PreferredLanguages();
  }
  return settings;
}

namespace {

void Settle() {
  std::call_once(g_settled, [] {
    std::optional<std::string> tag = ChosenTag(UserLanguageSettings());
    g_language.Replace(OstResolveLanguage(tag));
  });
}

}  // namespace

const std::string& CurrentLanguageCode() {
  // Once settled, a load and nothing else: no lock, no shared write.
  if (const std::string* code = g_language.Current()) return *code;
  Settle();
  return *g_language.Current();
}

void ReplaceCurrentLanguage(std::string code) {
  Settle();
  g_language.Replace(code);
}

std::optional<std::string> LocalizationResources() { return ResourceDirectory(); }

}  // namespace ost::l10n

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

std::string OstCurrentLanguage() { return ost::l10n::CurrentLanguageCode(); }

void OstConfigureLanguage() {
  std::string code = OstCurrentLanguage();
  ost::UserDefaults& defaults = ost::UserDefaults::Standard();
  auto uiLanguage = defaults.StringForKey("uiLanguage");
  if (!uiLanguage || uiLanguage->empty()) return;
  ost::PlistDict domain = defaults.ArgumentDomain();
  ost::Set(domain, "AppleLanguages", ost::PlistArray{ost::PlistValue(code)});
  defaults.SetArgumentDomain(std::move(domain));
}

bool OstChineseUI() { return OstCurrentLanguage().starts_with("zh"); }

bool OstRightToLeftUI() {
  std::string code = OstCurrentLanguage();
  return code == "ar" || code == "he" || code == "fa";
}
