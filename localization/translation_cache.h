#pragma once
// The translation cache: one record per language code, built on first need
// and kept as long as the cache.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "localization/translation_record.h"

namespace ost::l10n {

class TranslationCache {
 public:
  TranslationCache() = default;
  TranslationCache(const TranslationCache&) = delete;
  TranslationCache& operator=(const TranslationCache&) = delete;

  // The record of `code`, built from the module's resources under the cache
  // lock the first time. Records are never changed or removed, so the
  // reference stays valid as long as the cache. Any thread.
  const TranslationRecord& RecordFor(const std::string& code);

 private:
  std::mutex lock_;
  std::unordered_map<std::string, std::unique_ptr<const TranslationRecord>> records_;
};

// The record of `code` in the process's localization (see localization.h).
const TranslationRecord& CachedRecord(const std::string& code);

}  // namespace ost::l10n
