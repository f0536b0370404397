// SPDX-License-Identifier: MIT
#pragma once
// Following the user's language setting while windows exist: "uiLanguage"
// in the application's preferences, which the application writes when its
// user picks a language. A change of the setting switches the UI language
// live (OstSwitchLanguage); nothing else does.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/main_queue.h"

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

// What tells a changed file apart without reading it: a replaced file has a
// new inode, a rewritten one a new time or size.
struct FileSignature {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long seconds = 0, nanoseconds = 0;
  bool operator==(const FileSignature&) const = default;
};

// The follower on the preference file, from its value when made: the file
// is looked at twice a second (a stat; it is read only when it changed),
// and a changed "uiLanguage" calls `switchTo`. Uses a GLib timer on the
// main context, no file monitor, so the companion needs no GIO. Made,
// used and destroyed on the main thread; the timer goes with it.
class LanguageSettingWatch {
 public:
  explicit LanguageSettingWatch(LanguageSettingFollower::Switch switchTo);
  LanguageSettingWatch(const LanguageSettingWatch&) = delete;
  LanguageSettingWatch& operator=(const LanguageSettingWatch&) = delete;

 private:
  void Look();

  const std::string path_;
  FileSignature signature_;
  LanguageSettingFollower follower_;
  Timer timer_;  // last: it calls Look
};

}  // namespace ost::l10n

// Starts following the setting, from its value now (a LanguageSettingWatch
// of the process's Localization, whose changes call its switch). The
// companion's root calls it when the first window is made; later calls do
// nothing. Main thread.
void OstFollowLanguageSetting() noexcept;
