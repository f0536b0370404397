#include "tests/upload/test_home.h"

#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <thread>

#include "platform/files.h"
#include "reports/report_queue.h"

namespace ost::test {
namespace {

std::string Swap(const char* name, const std::string& value) {
  const char* old = getenv(name);
  std::string previous = old ? old : "";
  setenv(name, value.c_str(), 1);
  return previous;
}

void Restore(const char* name, const std::string& value) {
  if (value.empty()) unsetenv(name);
  else setenv(name, value.c_str(), 1);
}

}  // namespace

TestHome::TestHome() {
  std::string config = dir_.file("config");
  std::string runtime = dir_.file("runtime");
  mkdir(config.c_str(), 0700);
  mkdir(runtime.c_str(), 0700);
  oldHome_ = Swap("HOME", dir_.path());
  oldConfig_ = Swap("XDG_CONFIG_HOME", config);
  oldRuntime_ = Swap("XDG_RUNTIME_DIR", runtime);
}

TestHome::~TestHome() {
  Restore("HOME", oldHome_);
  Restore("XDG_CONFIG_HOME", oldConfig_);
  Restore("XDG_RUNTIME_DIR", oldRuntime_);
}

void TestHome::setConsent(bool consent) const {
  PlistDict preferences;
  Set(preferences, "automaticFeedback", consent);
  AtomicWriteFile(dir_.file("config/cn.local.ostrelle.plist"), WritePlistXml(PlistValue(preferences)));
}

void TestHome::writeQueue(const PlistArray& queue) const {
  CreateDirectoryTree(ReportFolder(), 0700);
  AtomicWriteFile(QueueFilePath(), WritePlistXml(PlistValue(queue)), 0600);
}

std::optional<PlistArray> TestHome::readQueue() const {
  auto root = ReadPlistFile(QueueFilePath());
  if (!root || !root->as<PlistArray>()) return std::nullopt;
  return *root->as<PlistArray>();
}

bool TestHome::reportFolderExists() const {
  struct stat st {};
  return stat(ReportFolder().c_str(), &st) == 0;
}

PlistDict Entry(const std::string& id, const std::string& code, int64_t count, int64_t first) {
  PlistDict entry;
  Set(entry, "id", id);
  Set(entry, "code", code);
  Set(entry, "version", "1.0.0");
  Set(entry, "platform", "Linux 6.1.0");
  Set(entry, "first", first);
  Set(entry, "count", count);
  return entry;
}

bool IsSent(const PlistValue& entry) {
  const auto* dict = entry.as<PlistDict>();
  return dict && Find(*dict, "sent");
}

bool RunMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void RunMainLoopFor(std::chrono::milliseconds duration) {
  RunMainLoopUntil([] { return false; }, duration);
}

}  // namespace ost::test
