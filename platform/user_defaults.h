// SPDX-License-Identifier: MIT
#pragma once
// User defaults: one value looked up through a search list of domains, the
// argument domain (settings given on the command line, "-uiLanguage zh_TW";
// kept in memory, never saved) first, then the application domain
// ("cn.local.ostrelle") and the global domain (".GlobalPreferences"). The
// two file domains are read afresh at every lookup.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist_value.h"

namespace ost {

class UserDefaults {
 public:
  UserDefaults(PlistDict argumentDomain, std::string applicationDomain);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The first domain of the search list that holds `key`.
  std::optional<PlistValue> ObjectForKey(std::string_view key) const;
  // The value when it is a string, else nothing.
  std::optional<std::string> StringForKey(std::string_view key) const;
  // The value when it is an array whose elements are all strings, else nothing.
  std::optional<std::vector<std::string>> StringArrayForKey(std::string_view key) const;

  // A copy of the argument domain, and its replacement for the rest of the
  // process. Nothing is written to disk.
  PlistDict ArgumentDomain() const;
  void SetArgumentDomain(PlistDict domain);

 private:
  mutable std::mutex mutex_;  // guards argument_ only; held for copies
  PlistDict argument_;
  std::string application_;
};

// The argument domain given by command-line arguments: each "-name value"
// pair sets name to value. A value written as a property list, "(de, fr)"
// for an array of strings or an XML property list, gives that value; any
// other value is a string. Arguments that do not begin with "-" are skipped;
// a trailing "-name" without a value is ignored.
PlistDict ParseArgumentDomain(const std::vector<std::string>& arguments);

// The user's preferred language tags, most preferred first: the global
// domain's "AppleLanguages" when it is an array of strings, else the tags of
// LanguagesFromEnvironment(getenv).
std::vector<std::string> PreferredLanguages();

// The tags of the POSIX locale settings: each entry of LANGUAGE (a colon
// list), then the first non-empty of LC_ALL, LC_MESSAGES and LANG. The codeset
// and modifier are dropped and "_" becomes "-" ("zh_TW.UTF-8" gives "zh-TW");
// "C" and "POSIX" give nothing; repeats are left out.
std::vector<std::string> LanguagesFromEnvironment(
    const std::function<const char*(const char*)>& variable);

}  // namespace ost
