// SPDX-License-Identifier: MIT
#include "localization/language_setting.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "localization/localization.h"
#include "platform/main_queue.h"
#include "platform/preferences.h"

namespace ost::l10n {
namespace {

// Only where the folder cannot be watched (it does not exist yet).
constexpr std::chrono::milliseconds kLookInterval{500};

// What happens to the file: written and closed, replaced by a rename,
// created, removed, renamed away, its attributes (a touch) changed.
constexpr uint32_t kFileEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB;

FileSignature SignatureOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

LanguageSettingFollower::LanguageSettingFollower(Read read, Switch switchTo)
    : read_(std::move(read)), switch_(std::move(switchTo)), seen_(read_()) {}

void LanguageSettingFollower::Check() {
  std::optional<std::string> value = read_();
  if (value == seen_) return;
  seen_ = value;
  switch_(value.value_or(""));
}

std::optional<std::string> ReadLanguageSetting() {
  std::optional<PlistValue> value = ReadPreference(kApplicationDomain, "uiLanguage");
  if (!value) return std::nullopt;
  const std::string* text = value->as<std::string>();
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

LanguageSettingWatch::LanguageSettingWatch(std::function<void()> changed)
    : path_(PreferencesFile(kApplicationDomain)), signature_(SignatureOf(path_)), changed_(std::move(changed)) {
  notices_ = ScopedFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (notices_.valid() && inotify_add_watch(notices_.get(), FolderOf(path_).c_str(), kFileEvents | IN_ONLYDIR) >= 0) {
    source_ = ReadSource::Create(notices_.get(), [this] { Drain(); });
    return;
  }
  FallBackToLooking();
}

void LanguageSettingWatch::FallBackToLooking() {
  // Cancelled, not destroyed: this may run inside the source's handler.
  if (source_) source_->cancel();
  notices_.reset();
  timer_ = Timer::Every(kLookInterval, [this] { Look(); });
}

LanguageSettingWatch::~LanguageSettingWatch() {
  if (source_) source_->cancel();
}

void LanguageSettingWatch::Drain() {
  const std::string name = NameOf(path_);
  bool ours = false, folderGone = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t got = read(notices_.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // The folder itself went: nothing more will come from this watch.
      if (event->mask & IN_IGNORED) folderGone = true;
      if (event->len > 0 && name == event->name) ours = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  // Drain may not run again once its source is cancelled: the fallback
  // comes last.
  if (ours || folderGone) Look();
  if (folderGone) FallBackToLooking();
}

void LanguageSettingWatch::Look() {
  FileSignature now = SignatureOf(path_);
  if (now == signature_) return;
  signature_ = now;
  changed_();
}

}  // namespace ost::l10n

void OstFollowLanguageSetting() noexcept { ost::ProcessLocalization().FollowSetting(); }

void OstStopFollowingLanguageSetting() noexcept { ost::ProcessLocalization().StopFollowingSetting(); }
