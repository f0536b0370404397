// SPDX-License-Identifier: MIT
#pragma once
// Following the user's language setting while windows exist: "uiLanguage"
// in the application's preferences, which the application writes when its
// user picks a language. A change of the setting switches the UI language
// live (OstSwitchLanguage); nothing else does.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/main_queue.h"
#include "platform/read_source.h"
#include "platform/scoped_fd.h"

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

// The watch on the preference file: `changed` runs on the main thread when
// the file may hold another value (it was written, replaced, created or
// removed; a changed inode, time or size tells). The file's folder is
// watched with inotify, filtered to the file, so the watch wakes nothing
// while the file stays as it is; only while the folder does not exist is
// the file looked at twice a second instead (a stat). Made, used and
// destroyed on the main thread; its sources go with it.
class LanguageSettingWatch {
 public:
  explicit LanguageSettingWatch(std::function<void()> changed);
  ~LanguageSettingWatch();
  LanguageSettingWatch(const LanguageSettingWatch&) = delete;
  LanguageSettingWatch& operator=(const LanguageSettingWatch&) = delete;

  // Whether the folder is watched (else the file is looked at on a timer).
  bool notified() const { return source_ && !source_->cancelled(); }

 private:
  void Drain();
  void Look();
  void FallBackToLooking();

  const std::string path_;
  FileSignature signature_;
  std::function<void()> changed_;
  ScopedFd notices_;                     // the inotify instance
  std::unique_ptr<ReadSource> source_;   // reads notices_: goes before it
  Timer timer_;                          // last: it calls Look
};

}  // namespace ost::l10n

// Starts following the setting (a LanguageSettingWatch of the process's
// Localization, whose changes call its switch). The first call takes the
// value now as the start; a call after OstStopFollowingLanguageSetting
// reads the setting once again and switches if it changed meanwhile. Calls
// while following do nothing. The companion's root follows while its form
// is shown. Main thread.
void OstFollowLanguageSetting() noexcept;
// Stops following: no source is left armed, and a change of the setting is
// not acted on until the next OstFollowLanguageSetting. Main thread.
void OstStopFollowingLanguageSetting() noexcept;
