#pragma once
// A fresh home for one test: HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR point
// into a temporary folder for as long as the object lives (child processes
// inherit them), and the queue file and the consent preference can be set
// and read there.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/plist_value.h"
#include "tests/upload/test_server.h"

namespace ost::test {

class TestHome {
 public:
  TestHome();
  ~TestHome();

  const std::string& path() const { return dir_.path(); }
  void setConsent(bool consent) const;
  // Writes the queue file, making the report folder.
  void writeQueue(const PlistArray& queue) const;
  // The queue file's array; nothing when the file is missing or not an array.
  std::optional<PlistArray> readQueue() const;
  bool reportFolderExists() const;

 private:
  TempDir dir_;
  std::string oldHome_, oldConfig_, oldRuntime_;
};

// A report entry as the companion writes it.
PlistDict Entry(const std::string& id, const std::string& code, int64_t count = 1, int64_t first = 1700000000);
bool IsSent(const PlistValue& entry);

// Runs the GLib default main context until `done` or `timeout`; returns
// `done()`.
bool RunMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Runs the main context for `duration`.
void RunMainLoopFor(std::chrono::milliseconds duration);

}  // namespace ost::test
