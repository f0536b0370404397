// SPDX-License-Identifier: MIT
#include "platform/preferences.h"

#include "platform/files.h"
#include "platform/system_info.h"

namespace ost {

std::string PreferencesFile(const std::string& domain) {
  auto folder = ConfigDirectory();
  // The domain name gets ".plist" appended, so the global domain ".GlobalPreferences" becomes the
  // hidden file .GlobalPreferences.plist in the configuration folder.
  return folder ? JoinPath(*folder, domain + ".plist") : "";
}

std::optional<PlistValue> ReadPreference(const std::string& domain, const std::string& key) {
  auto root = ReadPlistFile(PreferencesFile(domain));
  if (!root) return std::nullopt;
  const auto* dict = root->as<PlistDict>();
  if (!dict) return std::nullopt;
  const PlistValue* value = Find(*dict, key);
  if (!value) return std::nullopt;
  // A copy is returned because the found value lives inside the parsed root, which is destroyed
  // when this function returns.
  return *value;
}

bool PreferenceIsTrue(const std::optional<PlistValue>& value) {
  if (!value) return false;
  if (auto b = value->as<bool>()) return *b;
  // A number counts only when it equals 1.0 exactly: 1 is true, while 2, 0.5 or 0 are false.
  if (auto n = value->number()) return *n == 1.0;
  return false;
}

}  // namespace ost
