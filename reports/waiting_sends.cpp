// SPDX-License-Identifier: MIT
#include "reports/waiting_sends.h"

namespace ost {

bool SomethingWaits(const WaitingSends& waiting) {
  // Any draft left counts as waiting on its own, whatever the queue's ending.
  if (waiting.drafts > 0) return true;
  switch (waiting.queue) {
    case FlushEnd::NothingUnsent:
    case FlushEnd::Withdrawn: return false;
    case FlushEnd::Failed:
    case FlushEnd::SentElsewhere:
    case FlushEnd::Unreadable: return true;
  }
  // Reached only for a value outside the five named endings, which counts as waiting.
  return true;
}

}  // namespace ost
