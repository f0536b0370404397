// SPDX-License-Identifier: MIT
#pragma once
// glibc's gettext over a catalogue equivalent to a translation table: the
// same keys and translations compiled with msgfmt.

#include <string>
#include <utility>
#include <vector>

namespace ost::bench {

// Writes the catalogue as <localeDirectory>/<language>/LC_MESSAGES/<domain>.mo
// and makes gettext use it (C.UTF-8 locale, LANGUAGE=<language>). False when
// msgfmt or the locale is missing, or a probe lookup is not translated.
bool InstallGettextCatalogue(const std::vector<std::pair<std::string, std::string>>& entries,
                             const std::string& localeDirectory, const std::string& language,
                             const std::string& domain);

}  // namespace ost::bench
