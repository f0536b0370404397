// SPDX-License-Identifier: MIT
// Whether anything waits for a later flush, from how the last flush chain
// ended and the drafts the last run left.

#include <gtest/gtest.h>

#include "reports/waiting_sends.h"

namespace ost {
namespace {

TEST(WaitingSendsTest, SomethingWaitsWhileAnEntryMayStillGoOrADraftIsLeft) {
  struct Case {
    const char* name;
    WaitingSends waiting;
    bool waits;
  };
  const std::vector<Case> cases = {
      {"nothing unsent, no draft", {FlushEnd::NothingUnsent, 0}, false},
      {"consent withdrawn, no draft", {FlushEnd::Withdrawn, 0}, false},
      {"an upload failed", {FlushEnd::Failed, 0}, true},
      {"another companion sends the rest", {FlushEnd::SentElsewhere, 0}, true},
      {"the queue could not be read", {FlushEnd::Unreadable, 0}, true},
      {"nothing unsent, one draft left", {FlushEnd::NothingUnsent, 1}, true},
      {"consent withdrawn, drafts left", {FlushEnd::Withdrawn, 3}, true},
      {"an upload failed and drafts left", {FlushEnd::Failed, 2}, true},
      {"before anything ended", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SomethingWaits(c.waiting), c.waits) << c.name;
}

}  // namespace
}  // namespace ost
