// SPDX-License-Identifier: MIT
#pragma once
// Waiting for a window to be drawn, and saving what it shows, for the
// gallery's screenshots and the GUI tests (which run under Xvfb).

#include <gtk/gtk.h>

#include <string>

namespace ost::gallery {

// Runs the main loop until `window` has been drawn again after this call
// (it is shown and redrawn), or `timeoutMs` passes. True when drawn.
bool WaitForDraw(GtkWidget* window, int timeoutMs = 5000);

// Runs the main loop until nothing is pending (at most `timeoutMs`).
void Settle(int timeoutMs = 1000);

// Writes the window's content as a PNG file. False when it cannot.
bool SaveScreenshot(GtkWidget* window, const std::string& path);

}  // namespace ost::gallery
