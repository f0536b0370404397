// Durable writes of the report queue, with fsync observed and made to fail
// by the probe this program links (fsync_probe.h).

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/files.h"
#include "reports/automatic_feedback.h"
#include "reports/report_queue.h"
#include "tests/platform/fsync_probe.h"
#include "tests/support/file_checks.h"

namespace ost::test {
namespace {

int64_t CountOfOnlyEntry() {
  auto root = ReadPlistFile(QueueFilePath());
  const auto* queue = root ? root->as<PlistArray>() : nullptr;
  if (!queue || queue->size() != 1 || !queue->front().as<PlistDict>()) return -1;
  const PlistValue* count = Find(*queue->front().as<PlistDict>(), "count");
  return count && count->as<int64_t>() ? *count->as<int64_t>() : -1;
}

class DurableWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.setConsent(true);
    FsyncProbe::reset();
  }
  void TearDown() override { FsyncProbe::reset(); }

  TempHome home_;
  OstAutomaticFeedback feedback_{{std::chrono::hours(1), {}}};
};

// Each folder the first record creates is flushed into its parent, so that
// a power cut cannot lose the folders and with them the queue; later records
// flush only the report folder.
TEST_F(DurableWrites, AFirstRecordFlushesEveryFolderItCreatesIntoItsParent) {
  ASSERT_TRUE(feedback_.record("A"));
  std::vector<std::string> flushed = FsyncProbe::foldersFlushed();
  std::sort(flushed.begin(), flushed.end());
  const std::string library = home_.path() + "/Library";
  const std::string support = library + "/Application Support";
  const std::string domain = support + "/cn.local.ostrelle";
  EXPECT_EQ(flushed, (std::vector<std::string>{home_.path(), library, support, domain, ReportFolder()}));
  EXPECT_EQ(FsyncProbe::foldersFlushed().back(), ReportFolder()) << "the queue's rename is flushed last";

  FsyncProbe::reset();
  ASSERT_TRUE(feedback_.record("A"));
  EXPECT_EQ(FsyncProbe::foldersFlushed(), std::vector<std::string>{ReportFolder()});
}

// When the queue file was renamed into place but the folder flush failed,
// the report is filed: record: says so, and the entry is there for the next
// record and the upload.
TEST_F(DurableWrites, ARenamedQueueCountsAsWrittenWhenTheFolderFlushFails) {
  FsyncProbe::failFolders = true;
  EXPECT_TRUE(feedback_.record("A"));
  EXPECT_EQ(CountOfOnlyEntry(), 1);
  EXPECT_TRUE(feedback_.record("A"));
  EXPECT_EQ(CountOfOnlyEntry(), 2);
}

}  // namespace
}  // namespace ost::test
