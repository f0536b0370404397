// SPDX-License-Identifier: MIT
#pragma once
// The desktop a GUI test runs on, driven as a person would: an X server
// (Xvfb, through tests/support/with_xvfb) or a Wayland compositor (sway,
// through tests/support/with_wayland). Which one comes from the environment the wrapper set:
// Wayland when GDK_BACKEND is "wayland" and WAYLAND_DISPLAY is set.
//
// X11 goes through xwininfo, xprop, xdotool, xclip and ImageMagick's import;
// Wayland through swaymsg, wtype, wl-paste and grim. Every command has a
// timeout, so a hung tool fails the test rather than hanging it.

#include <string>
#include <vector>

namespace ost::test {

enum class GuiKind { X11, Wayland };

GuiKind CurrentGui();

// The title of the first window on screen whose title contains `part`;
// "" when none is shown.
std::string ShownWindowTitle(const std::string& part);

// Gives the keyboard focus to the window whose title contains `part`.
bool FocusWindow(const std::string& part);

// A left click at (x, y) pixels from the top left corner of the content of
// the window whose title contains `part` (below any title bar the window
// draws itself).
void ClickInWindow(const std::string& part, int x, int y);

// Key presses, one after the other, in xdotool's names: "Tab", "Return",
// "ctrl+a".
void PressKeys(const std::vector<std::string>& keys);

// Types `text` (letters, digits, spaces) into the focused window.
void TypeText(const std::string& text);

// The text selected last, after a select-all and copy ("ctrl+a ctrl+c"):
// under X11 the clipboard's text, under Wayland the primary selection's.
std::string SelectedText();

// What the desktop knows the window whose title contains `part` by: under
// X11 its class's two names (WM_CLASS: instance, class), under Wayland its
// app id. Empty when no such window is shown.
std::vector<std::string> WindowIdentity(const std::string& part);

// A PNG of the whole screen at `path`.
bool ScreenShot(const std::string& path);

// A PNG of the window whose title contains `part`, as on screen (with what
// it draws around its content; under X11 without a window manager that is
// nothing).
bool WindowShot(const std::string& part, const std::string& path);

}  // namespace ost::test
