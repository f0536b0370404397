#include "localization/translation.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "localization/language.h"
#include "localization/translation_cache.h"

namespace ost::l10n {

const TranslationRecord& CachedRecord(const std::string& code) {
  // The cache and its lock. Records are never changed or removed, so a
  // reference is used after the lock is released.
  static std::mutex cacheLock;
  static std::unordered_map<std::string, std::unique_ptr<const TranslationRecord>> cache;
  std::lock_guard lock(cacheLock);
  auto& record = cache[code];
  if (!record) {
    TranslationTable english = ReadLanguage("en");
    TranslationTable own = code == "en" ? english : ReadLanguage(code);
    record = std::make_unique<const TranslationRecord>(std::move(english), std::move(own));
  }
  return *record;
}

}  // namespace ost::l10n

std::string OstLocalized(std::string_view source) {
  // The language lock is taken and released inside OstCurrentLanguage,
  // before the cache lock: the two are never held together.
  std::string code = OstCurrentLanguage();
  return ost::l10n::CachedRecord(code).Localize(source);
}
