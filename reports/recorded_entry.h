// SPDX-License-Identifier: MIT
#pragma once
// Which report entry an occurrence went into, so that the feedback the user
// writes about a crash can name the automatic report filed for it.

#include <optional>
#include <string>

#include "platform/plist_value.h"
#include "reports/report_queue.h"

namespace ost {

// The "id" of the entry that holds `occurrence` after the merge step ran on
// `queue`: the newest entry of the same code, version and platform first seen
// less than 600 seconds before the occurrence (the one the merge raised,
// absorbed into, or appended). Nothing when there is none (the merge did not
// run or did not write).
std::optional<std::string> RecordedEntryId(const PlistArray& queue, const Occurrence& occurrence);

}  // namespace ost
