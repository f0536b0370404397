#pragma once
// The current language for the live switch, inside the localization module.

#include <optional>
#include <string>

#include "localization/language_resolution.h"

namespace ost::l10n {

// The current language code, settled on the first call (concurrent first
// callers wait for that); afterwards one atomic load, without a lock. The
// string never changes and stays valid until the process ends: a caller
// racing a replacement holds the old code or the new one, whole.
const std::string& CurrentLanguageCode();

// Makes `code` the current language; readers are never blocked. Settles
// the current language first, so that a later first settling cannot
// overwrite it.
void ReplaceCurrentLanguage(std::string code);

// The process's settings the current language is settled from: the user
// defaults and the user's preferred languages, read now.
LanguageSettings UserLanguageSettings();

// The resources the module reads its catalogue and tables from; nothing
// when the installation cannot be found (then only the built-in catalogue
// and no table).
std::optional<std::string> LocalizationResources();

}  // namespace ost::l10n
