/*
 * Builds report entries as plist dictionaries and drives the GLib default main context by polling
 * against a deadline. RunMainLoopFor is RunMainLoopUntil with a condition that never holds, so it
 * always runs to its timeout.
 */
#include "tests/upload/test_home.h"

#include <glib.h>

#include <thread>

#include "platform/files.h"
#include "reports/report_queue.h"

namespace ost::test {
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

// A dictionary holding a "sent" key counts as sent, whatever that key's value; any other kind of
// value is not sent.
bool IsSent(const PlistValue& entry) {
  const auto* dict = entry.as<PlistDict>();
  return dict && Find(*dict, "sent");
}

bool RunMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The iteration does not block; when it dispatched nothing, a 1 ms sleep keeps the loop from
    // spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void RunMainLoopFor(std::chrono::milliseconds duration) {
  RunMainLoopUntil([] { return false; }, duration);
}

}  // namespace ost::test
