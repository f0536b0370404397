// The delayed flush that record: arranges, on the GLib default main context.

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <functional>

#include "platform/files.h"
#include "platform/system_info.h"
#include "reports/automatic_feedback.h"
#include "reports/report_queue.h"
#include "tests/reports/temp_home.h"

namespace ost::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kDelay = 300ms;

// Runs the default main context until `done` or `timeout`; whether `done`.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
  while (!done() && g_get_monotonic_time() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
  return done();
}

size_t QueueSize() {
  auto root = ReadPlistFile(QueueFilePath());
  auto* queue = root ? root->as<PlistArray>() : nullptr;
  return queue ? queue->size() : 0;
}

struct ScheduleCase {
  const char* name;
  std::function<void(const TempHome&)> setUp;
  bool result;
  bool scheduled;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

const double kNow = 1765000000;

const ScheduleCase kScheduleCases[] = {
    {"Recorded", [](const TempHome&) { SetConsent(true); }, true, true},
    {"AbsorbedBySentEntry",
     [](const TempHome&) {
       SetConsent(true);
       WithReports(true, [](PlistArray& queue) {
         MergeOccurrence(queue, {"A", Version(), PlatformString(), kNow - 10}, NewEntryId());
         Set(*queue.back().as<PlistDict>(), "sent", kNow - 5);
         return true;
       });
     },
     true, true},
    {"NoConsent", [](const TempHome&) { SetConsent(false); }, false, false},
    {"FolderCannotBeMade",
     [](const TempHome& home) {
       SetConsent(true);
       WriteWholeFile(home.path() + "/Library", "a file where a folder should be");
     },
     false, false},
};

class ScheduleTest : public testing::TestWithParam<ScheduleCase> {
 protected:
  TempHome home_;
};

TEST_P(ScheduleTest, RecordSchedulesOnlyWhatItRecorded) {
  const ScheduleCase& c = GetParam();
  c.setUp(home_);
  OstAutomaticFeedback feedback({kDelay, [] { return kNow; }});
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
  TempHome home;
  SetConsent(true);
  OstAutomaticFeedback feedback({kDelay, {}});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(feedback.record("A"));
  ASSERT_TRUE(feedback.scheduled());
  for (const char* code : {"A", "B", "C"}) {
    RunUntil([] { return false; }, kDelay / 4);
    ASSERT_TRUE(feedback.record(code));
    ASSERT_TRUE(feedback.scheduled());
  }
  ASSERT_EQ(QueueSize(), 3u);
  SetConsent(false);

  ASSERT_TRUE(RunUntil([&] { return !feedback.scheduled(); }, 10 * kDelay)) << "the delayed flush never ran";
  EXPECT_GE(std::chrono::steady_clock::now() - start, kDelay);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kDelay + kDelay / 2) << "a later record moved the flush";
  EXPECT_EQ(QueueSize(), 0u) << "the flush did not run";

  // Nothing else is pending: a queue filled now survives several delays.
  ASSERT_TRUE(WithReports(false, [](PlistArray& queue) {
    MergeOccurrence(queue, {"D", "", "", kNow}, NewEntryId());
    return true;
  }));
  RunUntil([] { return false; }, 4 * kDelay);
  EXPECT_EQ(QueueSize(), 1u) << "another delayed flush ran";

  // After the flush ran, the next record arranges a new one.
  SetConsent(true);
  ASSERT_TRUE(feedback.record("E"));
  EXPECT_TRUE(feedback.scheduled());
  SetConsent(false);
  EXPECT_TRUE(RunUntil([&] { return QueueSize() == 0; }, 10 * kDelay));
  EXPECT_FALSE(feedback.scheduled());
}

TEST(DelayedFlush, DestroyedObjectIsNotFlushed) {
  TempHome home;
  SetConsent(true);
  {
    OstAutomaticFeedback feedback({kDelay, {}});
    ASSERT_TRUE(feedback.record("A"));
  }
  SetConsent(false);
  RunUntil([] { return false; }, 3 * kDelay);
  EXPECT_EQ(QueueSize(), 1u);
}

}  // namespace
}  // namespace ost::test
