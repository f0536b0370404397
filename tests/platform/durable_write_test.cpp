// SPDX-License-Identifier: MIT
// Durable writes of the report queue, with fsync observed and made to fail
// by the probe this program links (fsync_probe.h).

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/files.h"
#include "reports/automatic_feedback.h"
#include "reports/report_queue.h"
#include "tests/platform/fsync_probe.h"
#include "tests/support/file_checks.h"
#include "tests/support/temp_reports.h"

namespace ost::test {
namespace {

int64_t CountOfOnlyEntry(const TempReports& reports) {
  auto root = ReadPlistFile(reports.queueFile());
  const auto* queue = root ? root->as<PlistArray>() : nullptr;
  if (!queue || queue->size() != 1 || !queue->front().as<PlistDict>()) return -1;
  const PlistValue* count = Find(*queue->front().as<PlistDict>(), "count");
  return count && count->as<int64_t>() ? *count->as<int64_t>() : -1;
}

class DurableWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    reports_.setConsent(true);
    FsyncProbe::reset();
  }
  void TearDown() override { FsyncProbe::reset(); }

  TempReports reports_;
  OstAutomaticFeedback feedback_{reports_.store(), reports_.configuration()};
};

// Each folder the first record creates is flushed into its parent, so that
// a power cut cannot lose the folders and with them the queue; later records
// flush only the report folder.
TEST_F(DurableWrites, AFirstRecordFlushesEveryFolderItCreatesIntoItsParent) {
  ASSERT_TRUE(feedback_.record("A"));
  std::vector<std::string> flushed = FsyncProbe::foldersFlushed();
  std::sort(flushed.begin(), flushed.end());
  const std::string data = reports_.root() + "/data";
  const std::string domain = data + "/cn.local.ostrelle";
  EXPECT_EQ(flushed, (std::vector<std::string>{reports_.root(), data, domain, reports_.folder()}));
  EXPECT_EQ(FsyncProbe::foldersFlushed().back(), reports_.folder()) << "the queue's rename is flushed last";

  FsyncProbe::reset();
  ASSERT_TRUE(feedback_.record("A"));
  EXPECT_EQ(FsyncProbe::foldersFlushed(), std::vector<std::string>{reports_.folder()});
}

// When the queue file was renamed into place but the folder flush failed,
// the report is filed: record: says so, and the entry is there for the next
// record and the upload.
TEST_F(DurableWrites, ARenamedQueueCountsAsWrittenWhenTheFolderFlushFails) {
  FsyncProbe::failFolders = true;
  EXPECT_TRUE(feedback_.record("A"));
  EXPECT_EQ(CountOfOnlyEntry(reports_), 1);
  EXPECT_TRUE(feedback_.record("A"));
  EXPECT_EQ(CountOfOnlyEntry(reports_), 2);
}

}  // namespace
}  // namespace ost::test
