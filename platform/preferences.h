// SPDX-License-Identifier: MIT
#pragma once
// Preference domains: one property list per domain in the configuration
// folder ("cn.local.ostrelle" is $XDG_CONFIG_HOME/cn.local.ostrelle.plist).
// Every read goes to the file afresh; nothing is cached.

#include <optional>
#include <string>

#include "platform/plist_value.h"

namespace ost {

inline constexpr const char* kApplicationDomain = "cn.local.ostrelle";
inline constexpr const char* kGlobalDomain = ".GlobalPreferences";

// The domain's file; "" when there is no configuration folder (no home
// folder), and then every read finds nothing.
std::string PreferencesFile(const std::string& domain);

// The value stored under `key` in `domain`; nothing when the file is
// missing, unreadable, not a dictionary, or lacks the key.
std::optional<PlistValue> ReadPreference(const std::string& domain, const std::string& key);

// Boolean true, or a number equal to 1, counts as true; anything else
// (absent, false, other types) as false.
bool PreferenceIsTrue(const std::optional<PlistValue>& value);

}  // namespace ost
