#pragma once
// The translation cache: one record per language code, built on first need
// and kept until the process ends.

#include <string>

#include "localization/translation_record.h"

namespace ost::l10n {

// The record of `code`, built from the module's resources the first time
// (callers wait for that build); afterwards found without a lock. The
// reference stays valid until the process ends.
const TranslationRecord& CachedRecord(const std::string& code);

}  // namespace ost::l10n
