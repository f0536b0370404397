// SPDX-License-Identifier: MIT
#include "localization/language_setting.h"

#include <sys/stat.h>

#include <chrono>

#include "localization/localization.h"
#include "platform/main_queue.h"
#include "platform/preferences.h"

namespace ost::l10n {
namespace {

constexpr std::chrono::milliseconds kLookInterval{500};

FileSignature SignatureOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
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

LanguageSettingWatch::LanguageSettingWatch(LanguageSettingFollower::Switch switchTo)
    : path_(PreferencesFile(kApplicationDomain)),
      signature_(SignatureOf(path_)),
      follower_(ReadLanguageSetting, std::move(switchTo)),
      timer_(Timer::Every(kLookInterval, [this] { Look(); })) {}

void LanguageSettingWatch::Look() {
  FileSignature now = SignatureOf(path_);
  if (now == signature_) return;
  signature_ = now;
  follower_.Check();
}

}  // namespace ost::l10n

void OstFollowLanguageSetting() noexcept { ost::ProcessLocalization().FollowSetting(); }

