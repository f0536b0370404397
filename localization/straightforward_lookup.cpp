// SPDX-License-Identifier: MIT
#include "localization/straightforward_lookup.h"

#include <unicode/regex.h>

#include "localization/format_template.h"
#include "localization/translation_record.h"
#include "localization/unicode_text.h"

namespace ost::l10n::straightforward {
namespace {

bool HasIdeographByPattern(std::u16string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
  icu::RegexMatcher matcher(icu::UnicodeString(u"[\\u4e00-\\u9fff]"), input, 0, status);
  return U_SUCCESS(status) && matcher.find(status) && U_SUCCESS(status);
}

enum class PrefixRule { kApply, kSkip };

// Whole-string lookup comes first. With kApply, the first prefix the text starts with is
// translated on its own with kSkip, so a prefix that is not a key cannot peel itself again. The
// rest goes back through kApply, so the recursion deepens by one for each leading prefix.
std::u16string Lookup(std::u16string_view source, const TranslationTable& values,
                      const std::vector<std::u16string>& keys, PrefixRule rule) {
  if (const std::u16string* value = values.Find(source)) return *value;
  if (rule == PrefixRule::kApply) {
    for (std::u16string_view prefix : kMessagePrefixes) {
      if (source.starts_with(prefix))
        return Lookup(prefix, values, keys, PrefixRule::kSkip) +
               Lookup(source.substr(prefix.size()), values, keys, PrefixRule::kApply);
    }
  }
  std::u16string working(source);
  // Format templates are tried only for text with an ideograph. A filled template still goes
  // through phrase replacement below.
  if (HasIdeographByPattern(source)) {
    if (auto filled = straightforward::FormattedTranslation(source, values)) working = std::move(*filled);
  }
  // Keys come in ReplacementKeys order, longer first, and each is tried once by containment. Find
  // is not null-checked, so `keys` must all be keys of `values`. A replacement may bring in text
  // that a later key then matches.
  for (const auto& key : keys) {
    if (working.find(key) != std::u16string::npos) working = ReplaceAll(working, key, *values.Find(key));
  }
  return working;
}

}  // namespace

// Entries are tried in table order, and each template key's pattern is compiled on every call. The
// first key with specifiers whose pattern matches `input`, and whose translation has as many
// specifiers, gives the result.
std::optional<std::u16string> FormattedTranslation(std::u16string_view input, const TranslationTable& table) {
  SpecifierFinder finder;
  for (const auto& [key, value] : table.entries()) {
    if (key.find(u'%') == std::u16string::npos) continue;
    std::vector<Span> specifiers = finder.Find(key);
    if (specifiers.empty()) continue;
    auto pattern = CompiledTemplate::Compile(TemplatePattern(LiteralRuns(key, specifiers)));
    if (!pattern) continue;
    auto captures = pattern->Match(input);
    if (!captures) continue;
    std::vector<Span> translationSpecifiers = finder.Find(value);
    // A translation with a different specifier count skips this entry instead of ending the
    // search.
    if (translationSpecifiers.size() != specifiers.size()) continue;
    return FillTranslation(value, translationSpecifiers, input, *captures);
  }
  return std::nullopt;
}

std::u16string Localize(std::u16string_view source, const TranslationTable& values,
                        const std::vector<std::u16string>& keys) {
  return Lookup(source, values, keys, PrefixRule::kApply);
}

std::string Localize(std::string_view source, const TranslationTable& values,
                     const std::vector<std::u16string>& keys) {
  return ToUtf8(Localize(ToUtf16(source), values, keys));
}

}  // namespace ost::l10n::straightforward
