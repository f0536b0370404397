#include "localization/language_setting.h"

#include <sys/stat.h>

#include <chrono>

#include "localization/language_switch.h"
#include "platform/main_queue.h"
#include "platform/preferences.h"

namespace ost::l10n {
namespace {

constexpr std::chrono::milliseconds kLookInterval{500};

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

}  // namespace ost::l10n

void OstFollowLanguageSetting() noexcept {
  using namespace ost::l10n;
  static bool following = false;
  if (following) return;
  following = true;
  // Kept until the process ends, as the windows are.
  static const std::string path = ost::PreferencesFile(ost::kApplicationDomain);
  static FileSignature signature = SignatureOf(path);
  static LanguageSettingFollower follower(ReadLanguageSetting, [](const std::string& tag) { OstSwitchLanguage(tag); });
  ost::Timer::Every(kLookInterval, [] {
    FileSignature now = SignatureOf(path);
    if (now == signature) return;
    signature = now;
    follower.Check();
  }).detach();
}
