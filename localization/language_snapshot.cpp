// SPDX-License-Identifier: MIT
#include "localization/language_snapshot.h"

#include <algorithm>

namespace ost::l10n {

void LanguageSnapshot::Replace(std::string_view code) {
  std::lock_guard lock(writers_);
  auto kept = std::find(codes_.begin(), codes_.end(), code);
  if (kept == codes_.end()) kept = codes_.emplace_after(codes_.before_begin(), code);
  // Release: a reader that loads the pointer sees the string's bytes.
  current_.store(&*kept, std::memory_order_release);
}

}  // namespace ost::l10n
