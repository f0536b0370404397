#pragma once
// Test support: a fresh home and configuration folder per test, files in it,
// and an independent property-list reader (Python's plistlib).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_home.h"

namespace ost::test {

// A fresh home per test: HOME, XDG_CONFIG_HOME (its ".config" folder) and
// XDG_RUNTIME_DIR point into it for its lifetime.
// Writes `bytes` to `path` (plainly, not atomically), making its folders.
void WriteWholeFile(const std::string& path, const std::string& bytes);

// Stores "automaticFeedback" as a boolean in the application domain.
void SetConsent(bool consent);

// Runs `python3 -c script args...` (killed after 30 seconds); its standard
// output, or nothing when it did not exit with status 0.
std::optional<std::string> RunPython(const std::string& script, const std::vector<std::string>& args = {});

// The property list at `path` as read by Python's plistlib, as JSON (data
// and dates as their repr); nothing when plistlib rejects it.
std::optional<nlohmann::json> ReadWithPython(const std::string& path);

// The mode bits (07777) of `path`, or -1 when it does not exist.
int ModeOf(const std::string& path);

// Waits for `pid` for at most `seconds`; kills it with SIGKILL when it is
// still running then. The wait status, or -1 on timeout.
int WaitFor(pid_t pid, double seconds);

}  // namespace ost::test
