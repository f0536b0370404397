#include "localization/translation.h"

#include <memory>

#include "localization/language_state.h"
#include "localization/record_shelf.h"
#include "localization/translation_cache.h"

namespace ost::l10n {
namespace {

std::unique_ptr<const TranslationRecord> BuildRecord(const std::string& code) {
  TranslationTable english = ReadLanguage("en");
  TranslationTable own = code == "en" ? english : ReadLanguage(code);
  return std::make_unique<const TranslationRecord>(std::move(english), std::move(own));
}

}  // namespace

const TranslationRecord& CachedRecord(const std::string& code) {
  static RecordShelf records(BuildRecord);
  return records.RecordFor(code);
}

}  // namespace ost::l10n

std::string OstLocalized(std::string_view source) {
  // The language is read once: the whole translation comes from the record
  // of that one language, even when a switch happens meanwhile.
  return ost::l10n::CachedRecord(ost::l10n::CurrentLanguageCode()).Localize(source);
}
