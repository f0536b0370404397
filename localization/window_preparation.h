// SPDX-License-Identifier: MIT
#pragma once
// Right-to-left preparation of windows built by other code, for the current
// UI language ("ar", "he" and "fa" are laid out right to left).

#include <unordered_set>

#include "localization/view_toolkit.h"

namespace ost::l10n {

// The windows already prepared, by identity. A window leaves the set when
// the toolkit reports it destroyed, so a later window at the same address
// is never taken for a prepared one. The set must outlive the toolkit's
// windows it observes.
class PreparedWindows final : public views::WindowDestructionObserver {
 public:
  // Prepares `window` of `toolkit` once, for the direction given: the first
  // call for a window records it and walks its content view, mirroring
  // positions when right to left. Later calls for the same window do
  // nothing. An absent window does nothing.
  void Prepare(views::ViewToolkit& toolkit, views::Window window, bool rightToLeft) noexcept;
  void WindowDestroyed(views::Window window) noexcept override { windows_.erase(window.object); }

 private:
  std::unordered_set<void*> windows_;
};

}  // namespace ost::l10n

// Prepares `window` of the registered toolkit once: the first call for a
// window records it and walks its content view for the current language,
// mirroring positions when that language is right to left. Later calls for
// the same window do nothing, even after a language switch; a destroyed
// window is forgotten. An absent window, or no registered toolkit, does
// nothing. Main thread. Forwards to the process's Localization.
void OstPrepareWindowUI(ost::views::Window window) noexcept;
