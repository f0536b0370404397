// SPDX-License-Identifier: MIT
#include "reports/recorded_entry.h"

#include "reports/entry_fields.h"

namespace ost {

std::optional<std::string> RecordedEntryId(const PlistArray& queue, const Occurrence& o) {
  // Walks from the end so the newest matching entry wins; `i-- > 0` stops after index 0 without
  // unsigned wraparound, and an empty queue returns nothing.
  for (size_t i = queue.size(); i-- > 0;) {
    const auto* entry = queue[i].as<PlistDict>();
    if (!entry || !StringIs(*entry, "code", o.code) || !StringIs(*entry, "version", o.version) ||
        !StringIs(*entry, "platform", o.platform))
      continue;
    const PlistValue* first = Find(*entry, "first");
    auto since = first ? first->number() : std::nullopt;
    // An entry with no numeric "first", or one outside the merge window, is skipped, and the
    // search goes on.
    if (!since || !WithinMergeWindow(*since, o.now)) continue;
    const std::string* id = StringOf(*entry, "id");
    // A match without a string "id" is passed over too, so an older match can still answer.
    if (id) return *id;
  }
  return std::nullopt;
}

}  // namespace ost
