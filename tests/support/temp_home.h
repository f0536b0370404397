// SPDX-License-Identifier: MIT
#pragma once
// A fresh home for one test, with the companion's preference and queue files
// in it.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/plist_value.h"
#include "tests/support/temp_dir.h"

namespace ost::test {

// The queue file in `folder`: its entries, or nothing when the file is
// missing or unreadable; and writing it, making the folder.
std::optional<PlistArray> ReadQueueIn(const std::string& folder);
void WriteQueueIn(const std::string& folder, const PlistArray& queue);

// A fresh folder used as HOME, XDG_CONFIG_HOME (home/.config) and
// XDG_RUNTIME_DIR (home/run) for this process and its children, with
// XDG_DATA_HOME unset (the data folder is then home/.local/share); removed
// and the environment restored on destruction. For the tests that run the
// real companion; a test of the report store in this process uses
// TempReports.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string configDir() const { return dir_.file(".config"); }
  // Writes "automaticFeedback" into the application's preference file: the
  // one way the tests and benchmarks give or withdraw consent.
  void setConsent(bool consent) const;
  // The report folder the companion resolves in this home, and the one
  // earlier builds used.
  std::string reportFolder() const;
  std::string formerReportFolder() const;
  std::string queueFile() const;
  std::string lockFile() const;
  // The queue file's entries, or nothing when the file is missing or
  // unreadable.
  std::optional<PlistArray> queue() const;
  // Writes the queue file, making the report folder.
  void writeQueue(const PlistArray& queue) const;
  bool reportFolderExists() const;
  // Hands the home and everything in it to `user` (and the group of the
  // same number), for a companion that runs as that user. False when a
  // file could not be handed over.
  bool handTo(uid_t user) const;
  // Every file and folder under the home other than .config and run.
  std::vector<std::string> createdPaths() const;

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace ost::test
