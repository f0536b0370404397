// SPDX-License-Identifier: MIT
#pragma once
// The Wayland display's socket as the sandboxed web process must see it.
// WebKit binds $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY into its sandbox itself,
// which misses a WAYLAND_DISPLAY given as an absolute path (libwayland
// accepts one): the web process then cannot reach the display, exits at
// start, and the form never shows.

#include <optional>
#include <string>

namespace ost::feedback_ui {

// The socket path to add to the sandbox for `waylandDisplay` (the value of
// WAYLAND_DISPLAY, or null when unset): the value itself when it is an
// absolute path, nothing otherwise (WebKit's own binding covers a name).
inline std::optional<std::string> DisplaySocketForSandbox(const char* waylandDisplay) {
  if (!waylandDisplay || waylandDisplay[0] != '/') return std::nullopt;
  return std::string(waylandDisplay);
}

}  // namespace ost::feedback_ui
