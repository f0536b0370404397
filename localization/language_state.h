#pragma once
// The current language for the live switch, inside the localization module.

#include <string>

namespace ost::l10n {

// Stores `code` as the current language under the language lock. Settles
// the current language first, so that a later first settling cannot
// overwrite it.
void ReplaceCurrentLanguage(std::string code);

// The resources the module reads its catalogue and tables from.
std::string LocalizationResources();

}  // namespace ost::l10n
