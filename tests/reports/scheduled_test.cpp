// SPDX-License-Identifier: MIT
// The delayed flush that record: arranges, on the GLib default main context.

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <functional>

#include "platform/files.h"
#include "platform/system_info.h"
#include "reports/automatic_feedback.h"
#include "reports/report_queue.h"
#include "tests/support/file_checks.h"
#include "tests/support/temp_reports.h"
#include "tests/support/wait.h"

namespace ost::test {
namespace {

using namespace std::chrono_literals;

// The delay handed to the feedback's configuration; every wait below is a multiple or fraction of
// it.
constexpr auto kDelay = 300ms;

// An absent queue counts as empty, so a store that was never written reads as zero entries.
size_t QueueSize(const TempReports& reports) { return reports.queue().value_or(PlistArray{}).size(); }

// setUp prepares the store before the feedback object exists; result is what record returns, and
// scheduled is whether a flush is pending afterwards.
struct ScheduleCase {
  const char* name;
  std::function<void(TempReports&)> setUp;
  bool result;
  bool scheduled;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

// A fixed clock reading handed to the configuration, so entry times in the set-ups are
// predictable.
const double kNow = 1765000000;

const ScheduleCase kScheduleCases[] = {
    {"Recorded", [](TempReports& reports) { reports.setConsent(true); }, true, true},
    {"AbsorbedBySentEntry",
     [](TempReports& reports) {
       reports.setConsent(true);
       // The queue already holds an A entry marked sent five seconds before kNow; recording A
       // still succeeds and still arranges a flush.
       reports.store().changeCreatingFolder([](PlistArray& queue) {
         MergeOccurrence(queue, {"A", Version(), PlatformString(), kNow - 10}, NewEntryId());
         Set(*queue.back().as<PlistDict>(), "sent", kNow - 5);
         return true;
       });
     },
     true, true},
    {"NoConsent", [](TempReports& reports) { reports.setConsent(false); }, false, false},
    {"FolderCannotBeMade",
     [](TempReports& reports) {
       reports.setConsent(true);
       // A plain file where the data folder belongs keeps the folder from being made, so record
       // fails and nothing is arranged.
       WriteWholeFile(reports.root() + "/data", "a file where a folder should be");
     },
     false, false},
};

class ScheduleTest : public testing::TestWithParam<ScheduleCase> {
 protected:
  TempReports reports_;
};

TEST_P(ScheduleTest, RecordSchedulesOnlyWhatItRecorded) {
  const ScheduleCase& c = GetParam();
  c.setUp(reports_);
  // Built after setUp so it sees the case's consent and folder state.
  OstAutomaticFeedback feedback(reports_.store(), reports_.configuration(kDelay, [] { return kNow; }));
  EXPECT_FALSE(feedback.scheduled());
  EXPECT_EQ(feedback.record("A"), c.result);
  EXPECT_EQ(feedback.scheduled(), c.scheduled);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScheduleTest, testing::ValuesIn(kScheduleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Records within the delay share the one flush arranged by the first. The
// flush is seen through its effect: with consent withdrawn meanwhile, it
// empties the queue.
TEST(DelayedFlush, OneFlushPerDelayStartingAtTheFirstRecord) {
  TempReports reports;
  reports.setConsent(true);
  OstAutomaticFeedback feedback(reports.store(), reports.configuration(kDelay));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(feedback.record("A"));
  ASSERT_TRUE(feedback.scheduled());
  for (const char* code : {"A", "B", "C"}) {
    // A predicate that is never true just runs the main loop for a quarter delay; three rounds
    // reach about 225ms, still inside the first 300ms delay.
    RunLoopUntil([] { return false; }, kDelay / 4);
    ASSERT_TRUE(feedback.record(code));
    ASSERT_TRUE(feedback.scheduled());
  }
  // Four records but three entries: the second A merges into the first.
  ASSERT_EQ(QueueSize(reports), 3u);
  reports.setConsent(false);

  ASSERT_TRUE(RunLoopUntil([&] { return !feedback.scheduled(); }, 10 * kDelay)) << "the delayed flush never ran";
  EXPECT_GE(std::chrono::steady_clock::now() - start, kDelay);
  // Between 300ms and 450ms from the first record; had the last record at about 225ms restarted
  // the timer, the flush would land near 525ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kDelay + kDelay / 2) << "a later record moved the flush";
  EXPECT_EQ(QueueSize(reports), 0u) << "the flush did not run";

  // Nothing else is pending: a queue filled now survives several delays.
  ASSERT_TRUE(reports.store().changeExisting([](PlistArray& queue) {
    // Written straight to the store rather than through record, so no flush is arranged for it.
    MergeOccurrence(queue, {"D", "", "", kNow}, NewEntryId());
    return true;
  }));
  RunLoopUntil([] { return false; }, 4 * kDelay);
  EXPECT_EQ(QueueSize(reports), 1u) << "another delayed flush ran";

  // After the flush ran, the next record arranges a new one.
  reports.setConsent(true);
  ASSERT_TRUE(feedback.record("E"));
  EXPECT_TRUE(feedback.scheduled());
  reports.setConsent(false);
  EXPECT_TRUE(RunLoopUntil([&] { return QueueSize(reports) == 0; }, 10 * kDelay));
  EXPECT_FALSE(feedback.scheduled());
}

// With consent withdrawn, any flush would empty the queue, so one remaining entry after three
// delays shows the destroyed object's flush never ran.
TEST(DelayedFlush, DestroyedObjectIsNotFlushed) {
  TempReports reports;
  reports.setConsent(true);
  {
    OstAutomaticFeedback feedback(reports.store(), reports.configuration(kDelay));
    ASSERT_TRUE(feedback.record("A"));
  }
  reports.setConsent(false);
  RunLoopUntil([] { return false; }, 3 * kDelay);
  EXPECT_EQ(QueueSize(reports), 1u);
}

}  // namespace
}  // namespace ost::test
