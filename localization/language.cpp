#include "localization/language.h"

#include <mutex>

#include "localization/language_resolution.h"
#include "localization/language_state.h"
#include "platform/system_info.h"
#include "platform/user_defaults.h"

namespace ost::l10n {
namespace {

// CurrentLanguage and the language lock. The first settling stores without
// the lock (the once-flag orders it before every reader); later reads and
// replacements hold the lock only for the copy or the store.
std::mutex g_language_lock;
std::string g_current_language;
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
    g_current_language = OstResolveLanguage(tag);
  });
}

}  // namespace

void ReplaceCurrentLanguage(std::string code) {
  Settle();
  std::lock_guard lock(g_language_lock);
  g_current_language = std::move(code);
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

std::string OstCurrentLanguage() {
  ost::l10n::Settle();
  std::lock_guard lock(ost::l10n::g_language_lock);
  return ost::l10n::g_current_language;
}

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
