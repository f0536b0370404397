// SPDX-License-Identifier: MIT
#pragma once
// Whether anything waits for a later flush: the decision that keeps the
// companion's minute timer running, taken from what the last flush chain and
// the last run of the drafts found when they ended. Free of files, clocks and
// timers.

#include <cstddef>

namespace ost {

// How a flush chain ended.
enum class FlushEnd {
  NothingUnsent,  // no unsent entry is left (or there is no report folder)
  Failed,         // an upload failed, or its entry could not be marked sent
  SentElsewhere,  // unsent entries are left, each claimed by another companion
  Unreadable,     // the queue could not be locked or read
  Withdrawn,      // no consent: the queue was emptied
};

// What was left to send, as last found.
struct WaitingSends {
  FlushEnd queue = FlushEnd::NothingUnsent;  // how the last flush chain ended
  size_t drafts = 0;                         // the drafts in the folder after the last run
};

// Whether a later flush has something to try: an entry left unsent (after a
// failure, in a queue that could not be read, or being sent by another
// companion, which may end before the service took it) or a draft (one the
// service did not take yet, one waiting out its back-off, one kept since).
bool SomethingWaits(const WaitingSends& waiting);

}  // namespace ost
