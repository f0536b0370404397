// SPDX-License-Identifier: MIT
#pragma once
// Files written and read apart from the code under test: written plainly,
// their modes, and an independent property-list reader (Python's plistlib).
// Tests that include this also get the temporary home and the waiters.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace ost::test {

// Writes `bytes` to `path` (plainly, not atomically), making its folders.
void WriteWholeFile(const std::string& path, const std::string& bytes);

// Runs `python3 -c script args...` (killed after 30 seconds); its standard
// output, or nothing when it did not exit with status 0.
std::optional<std::string> RunPython(const std::string& script, const std::vector<std::string>& args = {});

// The property list at `path` as read by Python's plistlib, as JSON (data
// and dates as their repr); nothing when plistlib rejects it.
std::optional<nlohmann::json> ReadWithPython(const std::string& path);

// The mode bits (07777) of `path`, or -1 when it does not exist.
int ModeOf(const std::string& path);

// The names in `folder` but "." and "..", sorted; none when it cannot be
// read.
std::vector<std::string> FolderNames(const std::string& folder);

}  // namespace ost::test
