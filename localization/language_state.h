#pragma once
// The current language for the live switch, inside the localization module.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "localization/language_resolution.h"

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
  // wait for that). Costs one acquisition of the language lock afterwards.
  std::string Current();
  // Stores `code` as the current language. Settles first, so that a later
  // first settling cannot overwrite it.
  void Replace(std::string code);

 private:
  void Settle();

  std::function<std::string()> settle_;
  // The first settling stores without the lock (the once-flag orders it
  // before every reader); later reads and replacements hold the lock only
  // for the copy or the store.
  std::once_flag settled_;
  std::mutex lock_;
  std::string code_;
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
