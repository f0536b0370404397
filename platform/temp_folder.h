// SPDX-License-Identifier: MIT
#pragma once
// The per-user temporary folder: where short-lived files of this user (a
// voice note being recorded) live. Any thread.

#include <optional>
#include <string>

namespace ost {

// $XDG_RUNTIME_DIR when it is a real folder (not a link) owned by this user
// with mode 0700. Otherwise the folder "ostrelle-<uid>" under $TMPDIR (when
// absolute) or /tmp, created with mode 0700 when missing, set back to 0700
// when it is a real folder of this user with another mode, and used only
// when it is then a real folder owned by this user with mode 0700: another
// user can create that name first in a shared /tmp, and then it is refused
// and left as it is. Nothing when no such folder can be had; never a shared
// folder itself.
std::optional<std::string> UserTemporaryDirectory();

// Whether `path` is a folder (not a link) owned by this user whose mode is
// exactly 0700.
bool IsPrivateDirectory(const std::string& path);

}  // namespace ost
