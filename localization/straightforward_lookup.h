// SPDX-License-Identifier: MIT
#pragma once
// Lookup done step by step, with no index: every template key's pattern is
// built and compiled at each call, every replacement key is tested for
// containment one by one. It gives the results the fast lookup must give,
// and serves as its check in the tests and its baseline in the benchmarks.
// Its prefix rule recurses once per message prefix, as the rule is stated:
// for texts of a few thousand prefixes at most. Not linked into the
// companion.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "localization/translation_table.h"

namespace ost::l10n::straightforward {

std::optional<std::u16string> FormattedTranslation(std::u16string_view input, const TranslationTable& table);

// `keys` are the replacement keys of `values` (ReplacementKeys).
std::u16string Localize(std::u16string_view source, const TranslationTable& values,
                        const std::vector<std::u16string>& keys);

// UTF-8 in and out, as OstLocalized.
std::string Localize(std::string_view source, const TranslationTable& values,
                     const std::vector<std::u16string>& keys);

}  // namespace ost::l10n::straightforward
