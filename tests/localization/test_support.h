// SPDX-License-Identifier: MIT
#pragma once
// Helpers for the localization tests: temporary folders, tables written
// as the resources write them, a fresh Localization per case, and child
// processes for running programs.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "localization/localization.h"
#include "localization/translation_table.h"
#include "platform/plist_value.h"
#include "platform/user_defaults.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

namespace ost::l10n::testing {

using ost::test::TempDir;

TranslationTable Table(const std::vector<std::pair<std::u16string, std::u16string>>& entries);

// One case's language world: a configuration folder holding the given
// application and global domains, the locale variables given (the others
// empty, which counts as unset), user defaults with the argument domain of
// `arguments`, and a fresh Localization on them, installed for the entry
// points (OstLocalized, OstSwitchLanguage, ...) while this lives. Everything
// is put back when it goes. Main thread.
class FreshLocalization {
 public:
  struct Setup {
    std::vector<std::string> arguments;  // after the program name
    std::string language, lcAll, lang;   // LANGUAGE, LC_ALL, LANG
    PlistDict application, global;       // preference domains
  };
  explicit FreshLocalization(const Setup& setup);
  // For the config folder's path, and for later writes to it.
  const TempDir& config() const { return config_; }
  Localization& operator*() { return localization_; }
  Localization* operator->() { return &localization_; }
  UserDefaults& defaults() { return defaults_; }

 private:
  TempDir config_;
  test::ScopedEnvironment environment_;
  UserDefaults defaults_;
  Localization localization_;
  InstalledLocalization installed_;
};

struct ChildResult {
  bool finished = false;  // exited within the time limit
  int exitCode = -1;
  std::string output;     // what the child wrote
};

// Runs `body` in a forked child and collects the text it returns. A child that runs longer than
// `timeoutSeconds` is killed and reported as not finished.
ChildResult RunInChild(const std::function<std::string()>& body, int timeoutSeconds = 30);

}  // namespace ost::l10n::testing
