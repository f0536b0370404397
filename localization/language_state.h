// SPDX-License-Identifier: MIT
#pragma once
// The current language for the live switch, inside the localization module.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "localization/language_resolution.h"
#include "localization/language_snapshot.h"

namespace ost {
class UserDefaults;
}

namespace ost::l10n {

// The current language code of one Localization. Any thread.
class LanguageState {
 public:
  // `settle` gives the code the first Current() or Replace() starts from.
  explicit LanguageState(std::function<std::string()> settle) : settle_(std::move(settle)) {}
  LanguageState(const LanguageState&) = delete;
  LanguageState& operator=(const LanguageState&) = delete;

  // The current code; the first call settles it (concurrent first callers
  // wait for that). Afterwards one atomic load, without a lock. The string
  // never changes and stays valid as long as the state: a caller racing a
  // replacement holds the old code or the new one, whole.
  const std::string& Current();
  // Stores `code` as the current language. Settles first, so that a later
  // first settling cannot overwrite it.
  void Replace(std::string code);

 private:
  void Settle();

  std::function<std::string()> settle_;
  // The once-flag makes the first settling happen once, before any
  // replacement; readers after it never take a lock.
  std::once_flag settled_;
  LanguageSnapshot code_;
};

// Replaces the current language of the process's Localization (see
// localization.h) without touching any window.
void ReplaceCurrentLanguage(std::string code);

// The settings the current language is settled from: `defaults` and the
// user's preferred languages, read now.
LanguageSettings UserLanguageSettings(const UserDefaults& defaults);

// The resources the module reads its catalogue and tables from; nothing
// when the installation cannot be found (then only the built-in catalogue
// and no table).
std::optional<std::string> LocalizationResources();

}  // namespace ost::l10n
