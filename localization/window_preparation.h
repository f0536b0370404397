#pragma once
// Right-to-left preparation of windows built by other code, for the current
// UI language ("ar", "he" and "fa" are laid out right to left).

#include "localization/view_toolkit.h"

// Prepares `window` of the registered toolkit once: the first call for a
// window records it and walks its content view for the current language,
// mirroring positions when that language is right to left. Later calls for
// the same window do nothing, even after a language switch; a destroyed
// window is forgotten. An absent window, or no registered toolkit, does
// nothing. Main thread.
void OstPrepareWindowUI(ost::views::Window window) noexcept;
