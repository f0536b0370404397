#pragma once
// Upload test helpers: report entries and a main loop with a timeout. The
// test home is TempHome from tests/support.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/plist_value.h"
#include "tests/support/temp_home.h"
#include "tests/upload/test_server.h"

namespace ost::test {

// A report entry as the companion writes it.
PlistDict Entry(const std::string& id, const std::string& code, int64_t count = 1, int64_t first = 1700000000);
bool IsSent(const PlistValue& entry);

// Runs the GLib default main context until `done` or `timeout`; returns
// `done()`.
bool RunMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Runs the main context for `duration`.
void RunMainLoopFor(std::chrono::milliseconds duration);

}  // namespace ost::test
