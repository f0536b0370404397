// SPDX-License-Identifier: MIT
#include "localization/translation.h"

#include "localization/localization.h"
#include "localization/translation_cache.h"

namespace ost::l10n {

namespace {

// English is always read. For "en" that same table is also the language's own, so the merge lays
// English over itself. A language without a file reads as empty and leaves the record English
// alone.
std::unique_ptr<const TranslationRecord> BuildRecord(const std::string& code) {
  TranslationTable english = ReadLanguage("en");
  TranslationTable own = code == "en" ? english : ReadLanguage(code);
  return std::make_unique<const TranslationRecord>(std::move(english), std::move(own));
}

}  // namespace

TranslationCache::TranslationCache() : records_(BuildRecord) {}

const TranslationRecord& CachedRecord(const std::string& code) { return ProcessLocalization().RecordFor(code); }

void ReplaceCurrentLanguage(std::string code) { ProcessLocalization().ReplaceLanguage(std::move(code)); }

}  // namespace ost::l10n

// Translates through the record of the process's current language.
std::string OstLocalized(std::string_view source) { return ost::ProcessLocalization().Localized(source); }
