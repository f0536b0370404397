// SPDX-License-Identifier: MIT
// The files of the report folder: what a write leaves behind and what the
// clean-up of abandoned writes may remove.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/scoped_dir.h"
#include "reports/automatic_feedback.h"
#include "reports/report_queue.h"
#include "tests/support/file_checks.h"
#include "tests/support/temp_reports.h"

namespace ost::test {
namespace {

// A write killed before its rename leaves "queue.plist.ostrelle-write-"
// plus six letters or digits; the next write under the lock removes exactly
// such files and nothing a person or another program put beside the queue.
TEST(AbandonedWrites, OnlyTheWritersOwnTemporaryFilesAreRemoved) {
  TempReports reports;
  reports.setConsent(true);
  const std::vector<std::string> others = {
      "queue.plist.ABCDEF",                       // the shape of a mkstemp name
      "queue.plist.backup",                       // six characters after the dot
      "queue.plist.ostrelle-write-Ab12C",         // one character short
      "queue.plist.ostrelle-write-Ab12Cde",       // one character too many
      "queue.plist.ostrelle-write-Ab-2Cd",        // not a letter or digit
      "queue.plist.ostrelle-write-Ab12Cd.keep",
      "other.plist.ostrelle-write-Ab12Cd",
  };
  const std::vector<std::string> abandoned = {"queue.plist.ostrelle-write-Ab12Cd", "queue.plist.ostrelle-write-zz9900"};
  for (const auto& name : others) WriteWholeFile(JoinPath(reports.folder(), name), "kept");
  for (const auto& name : abandoned) WriteWholeFile(JoinPath(reports.folder(), name), "<?xml");

  OstAutomaticFeedback feedback(reports.store(), reports.configuration());
  ASSERT_TRUE(feedback.record("A"));

  std::vector<std::string> expected = others;
  expected.insert(expected.end(), {"queue.lock", "queue.plist"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderNames(reports.folder()), expected);
  for (const auto& name : others) EXPECT_EQ(ReadFile(JoinPath(reports.folder(), name)), "kept") << name;
}

}  // namespace
}  // namespace ost::test
