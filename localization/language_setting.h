#pragma once
// Following the user's language setting while windows exist: "uiLanguage"
// in the application's preferences, which the application writes when its
// user picks a language. A change of the setting switches the UI language
// live (OstSwitchLanguage); nothing else does.

#include <functional>
#include <optional>
#include <string>

namespace ost::l10n {

// The decision, apart from the file: the setting's value when following
// began, and a switch each time a check finds another value.
class LanguageSettingFollower {
 public:
  using Read = std::function<std::optional<std::string>()>;
  using Switch = std::function<void(const std::string& tag)>;
  // Reads the setting now; that value is not followed (it is the start).
  LanguageSettingFollower(Read read, Switch switchTo);

  // Reads the setting; when it differs from the value seen last, switches
  // to it (an absent or empty setting switches with an empty tag: the
  // user's preferred language).
  void Check();

 private:
  Read read_;
  Switch switch_;
  std::optional<std::string> seen_;
};

// "uiLanguage" of the application's preference file when it is a string.
std::optional<std::string> ReadLanguageSetting();

}  // namespace ost::l10n

// Starts following the setting, from its value now: the preference file is
// looked at twice a second (a stat; it is read only when it changed), and a
// changed "uiLanguage" calls OstSwitchLanguage. Called when the first window
// is made; later calls do nothing. Uses a GLib timer on the main context,
// no file monitor, so the companion needs no GIO. Main thread.
void OstFollowLanguageSetting() noexcept;
