// SPDX-License-Identifier: MIT
#pragma once
// Localization: the UI language of a process and everything that follows
// it. One object holds the current language, the translation records, the
// live switch and its observers, the view toolkit the switch walks, the
// windows prepared for right to left and the watch on the user's setting.
// The companion's root owns the process's one and installs it for the
// global entry points (OstLocalized, OstSwitchLanguage, ...), which are
// one-line forwarders to it; a test builds a fresh one per case.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "localization/language_state.h"
#include "localization/translation_cache.h"
#include "localization/view_toolkit.h"
#include "localization/window_preparation.h"

namespace ost {

class UserDefaults;

namespace l10n {
class LanguageSettingFollower;
class LanguageSettingWatch;
}

class Localization {
 public:
  // Reads nothing yet: the language is settled from `defaults` (which must
  // outlive this) at the first need.
  explicit Localization(UserDefaults& defaults);
  ~Localization();
  Localization(const Localization&) = delete;
  Localization& operator=(const Localization&) = delete;

  // --- the language; any thread
  std::string CurrentLanguage() { return language_.Current(); }
  bool ChineseUI() { return language_.Current().starts_with("zh"); }
  bool RightToLeftUI();
  // Settles the language now, before any user-visible string is made. With
  // an explicit "uiLanguage" it also sets the argument domain's
  // "AppleLanguages" to the resolved code, in memory only.
  void Configure();
  // Makes `code` current without touching any window.
  void ReplaceLanguage(std::string code) { language_.Replace(std::move(code)); }

  // --- translation; any thread
  std::string Localized(std::string_view source);
  const l10n::TranslationRecord& RecordFor(const std::string& code) { return records_.RecordFor(code); }

  // --- the live switch and the windows it walks; main thread
  // As OstSwitchLanguage (language_switch.h).
  void SwitchLanguage(std::string_view tag) noexcept;
  // As OstObserveLanguageSwitch; observers stay as long as this.
  void ObserveSwitch(std::function<void(const std::string& code)> observer);
  void SetViewToolkit(views::ViewToolkit* toolkit) noexcept { toolkit_ = toolkit; }
  views::ViewToolkit* ViewToolkit() const noexcept { return toolkit_; }
  // As OstPrepareWindowUI (window_preparation.h).
  void PrepareWindow(views::Window window) noexcept;

  // As OstFollowLanguageSetting and OstStopFollowingLanguageSetting
  // (language_setting.h): the watch lives until stopped or as long as this.
  // Main thread.
  void FollowSetting() noexcept;
  void StopFollowingSetting() noexcept;
  bool FollowingSetting() const noexcept { return settingWatch_ != nullptr; }

 private:
  UserDefaults& defaults_;
  l10n::LanguageState language_;
  l10n::TranslationCache records_;
  views::ViewToolkit* toolkit_ = nullptr;
  std::vector<std::function<void(const std::string&)>> observers_;
  // Its windows' destruction is reported to it: it outlives the toolkit's
  // windows (see ViewToolkit::ObserveDestruction).
  l10n::PreparedWindows prepared_;
  // The value last seen, kept while nothing follows.
  std::unique_ptr<l10n::LanguageSettingFollower> settingFollower_;
  std::unique_ptr<l10n::LanguageSettingWatch> settingWatch_;  // last: its sources switch through this
};

// The Localization the global entry points forward to: the one installed,
// else (a process without a root: a library's tests, the tools) one made
// by the first call from the process's command line and kept until the
// process ends.
Localization& ProcessLocalization();

// Makes `localization` the process's for as long as this lives, and puts
// back the one before. Main thread, before any other thread uses the entry
// points.
class InstalledLocalization {
 public:
  explicit InstalledLocalization(Localization& localization);
  ~InstalledLocalization();
  InstalledLocalization(const InstalledLocalization&) = delete;
  InstalledLocalization& operator=(const InstalledLocalization&) = delete;

 private:
  Localization* previous_;
};

}  // namespace ost
