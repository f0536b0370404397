// SPDX-License-Identifier: MIT
#pragma once
// A report folder of one test's own: a fresh temporary folder, the report
// store on it, and the consent the test gives, handed to the automatic
// feedback as its consent test. Nothing here touches the environment.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/plist_value.h"
#include "reports/automatic_feedback.h"
#include "reports/report_store.h"
#include "tests/support/temp_dir.h"

namespace ost::test {

class TempReports {
 public:
  TempReports();
  TempReports(const TempReports&) = delete;
  TempReports& operator=(const TempReports&) = delete;

  // The temporary folder; the report folder is data/cn.local.ostrelle/
  // AutomaticFeedback in it, made by the first recording.
  const std::string& root() const { return dir_.path(); }
  const std::string& folder() const { return store_.folder(); }
  std::string queueFile() const { return store_.queueFile(); }
  std::string lockFile() const { return store_.lockFile(); }
  ReportStore& store() { return store_; }

  // The answer of the consent test from now on (none at first).
  void setConsent(bool consent) const { *consent_ = consent; }
  // The automatic feedback's configuration with this consent and the given
  // delay and clock (nothing: the real one).
  OstAutomaticFeedback::Configuration configuration(std::chrono::milliseconds flushDelay = std::chrono::hours(1),
                                                    std::function<double()> now = {}) const;

  // The queue file's entries, or nothing when the file is missing or
  // unreadable.
  std::optional<PlistArray> queue() const;
  // Writes the queue file, making the report folder.
  void writeQueue(const PlistArray& queue) const;
  bool folderExists() const;

 private:
  TempDir dir_;
  ReportStore store_;
  std::shared_ptr<bool> consent_ = std::make_shared<bool>(false);
};

}  // namespace ost::test
