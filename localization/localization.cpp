// SPDX-License-Identifier: MIT
#include "localization/localization.h"

#include <atomic>

#include "localization/language.h"
#include "localization/language_setting.h"
#include "platform/preferences.h"
#include "platform/user_defaults.h"

namespace ost {
namespace {

// The forwarders' one root: the Localization the entry points reach. Read
// from any thread; set by the owner of the process's Localization before
// other threads start.
std::atomic<Localization*> g_installed{nullptr};

}  // namespace

Localization::Localization(UserDefaults& defaults)
    : defaults_(defaults),
      language_([&defaults] { return OstResolveLanguage(l10n::ChosenTag(l10n::UserLanguageSettings(defaults))); }) {}

Localization::~Localization() = default;

bool Localization::RightToLeftUI() {
  const std::string& code = language_.Current();
  return code == "ar" || code == "he" || code == "fa";
}

void Localization::Configure() {
  std::string code = CurrentLanguage();
  auto uiLanguage = defaults_.StringForKey("uiLanguage");
  if (!uiLanguage || uiLanguage->empty()) return;
  PlistDict domain = defaults_.ArgumentDomain();
  Set(domain, "AppleLanguages", PlistArray{PlistValue(code)});
  defaults_.SetArgumentDomain(std::move(domain));
}

std::string Localization::Localized(std::string_view source) {
  // The language is read once, without a lock: the whole translation comes
  // from the record of that one language, even when a switch happens
  // meanwhile.
  const std::string& code = language_.Current();
  return records_.RecordFor(code).Localize(source);
}

void Localization::FollowSetting() noexcept {
  if (settingWatch_) return;
  try {
    if (!settingFollower_) {
      // The value now is the start: it is not acted on.
      settingFollower_ = std::make_unique<l10n::LanguageSettingFollower>(
          l10n::ReadLanguageSetting, [this](const std::string& tag) { SwitchLanguage(tag); });
    } else {
      // Following again: a change made while nothing followed counts now.
      settingFollower_->Check();
    }
    // The watch is a member: its sources, and the switch it calls, go with
    // this.
    settingWatch_ = std::make_unique<l10n::LanguageSettingWatch>([this] { settingFollower_->Check(); });
  } catch (...) {
  }
}

void Localization::StopFollowingSetting() noexcept { settingWatch_.reset(); }

Localization& ProcessLocalization() {
  if (Localization* installed = g_installed.load(std::memory_order_acquire)) return *installed;
  // A program that installs no localization of its own (a test of one
  // part, a tool) gets the user's language with no argument domain. Built
  // once, never destroyed: such a process ends with it in use.
  static Localization* fallback = [] {
    static UserDefaults* defaults = new UserDefaults(PlistDict{}, kApplicationDomain);
    return new Localization(*defaults);
  }();
  return *fallback;
}

InstalledLocalization::InstalledLocalization(Localization& localization)
    : previous_(g_installed.exchange(&localization, std::memory_order_acq_rel)) {}

InstalledLocalization::~InstalledLocalization() { g_installed.store(previous_, std::memory_order_release); }

}  // namespace ost
