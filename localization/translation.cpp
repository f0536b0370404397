#include "localization/translation.h"

#include "localization/localization.h"
#include "localization/translation_cache.h"

namespace ost::l10n {

const TranslationRecord& TranslationCache::RecordFor(const std::string& code) {
  std::lock_guard lock(lock_);
  auto& record = records_[code];
  if (!record) {
    TranslationTable english = ReadLanguage("en");
    TranslationTable own = code == "en" ? english : ReadLanguage(code);
    record = std::make_unique<const TranslationRecord>(std::move(english), std::move(own));
  }
  return *record;
}

const TranslationRecord& CachedRecord(const std::string& code) { return ProcessLocalization().RecordFor(code); }

void ReplaceCurrentLanguage(std::string code) { ProcessLocalization().ReplaceLanguage(std::move(code)); }

}  // namespace ost::l10n

std::string OstLocalized(std::string_view source) { return ost::ProcessLocalization().Localized(source); }
