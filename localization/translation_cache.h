// SPDX-License-Identifier: MIT
#pragma once
// The translation cache: one record per language code, built on first need
// and kept as long as the cache.

#include <string>

#include "localization/record_shelf.h"
#include "localization/translation_record.h"

namespace ost::l10n {

class TranslationCache {
 public:
  TranslationCache();
  TranslationCache(const TranslationCache&) = delete;
  TranslationCache& operator=(const TranslationCache&) = delete;

  // The record of `code`, built from the module's resources the first time
  // (callers wait for that build); afterwards found without a lock. Records
  // are never changed or removed, so the reference stays valid as long as
  // the cache. Any thread.
  const TranslationRecord& RecordFor(std::string_view code) { return records_.RecordFor(code); }

 private:
  RecordShelf records_;
};

// The record of `code` in the process's localization (see localization.h).
const TranslationRecord& CachedRecord(const std::string& code);

}  // namespace ost::l10n
