// SPDX-License-Identifier: MIT
#pragma once
// The companion's private folder of this run: copies of installed files
// that must stay as they were when the companion started (the feedback page,
// its web process extension) live there while it runs. Any thread.

#include <optional>
#include <string>

namespace ost {

// A folder of its own made at the first call ("ostrelle-run-" and six
// letters or digits, mode 0700) in the per-user temporary folder, and
// removed with its content when the process ends through EndProcess. The
// same folder at every later call. Nothing when it cannot be made; the next
// call tries again.
std::optional<std::string> RunFolder();

// Whether files in `folder` can be mapped for execution, i.e. its file
// system is not mounted noexec: a module copied there can be loaded.
bool AllowsExecution(const std::string& folder);

}  // namespace ost
