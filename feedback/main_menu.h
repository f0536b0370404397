// SPDX-License-Identifier: MIT
#pragma once
// The main menu: Close, and an Edit menu with Undo, Cut, Copy, Paste and
// Select All, so that the usual shortcuts work inside the feedback form.
// The companion keeps it as a description with translated titles, made once
// at start, and hands it to the feedback window's module, which turns it into
// a menu model with actions and accelerators. It is never shown as a menu
// bar. The description is plain data, so the module reads it without linking
// the companion's libraries.
// Keeping GIO out of the always-running process saves about 1.4 MB of
// resident memory.

#include <string>
#include <vector>

namespace ost {

struct MenuItemSpec {
  std::string title;        // translated
  const char* action;       // window action, e.g. "win.close"
  const char* accelerator;  // e.g. "<Control>w"
  const char* source = nullptr;  // what `title` was translated from, for the language switch
};

struct MainMenuSpec {
  std::vector<MenuItemSpec> application;  // the untitled first menu
  std::string editTitle;                   // translated
  std::vector<MenuItemSpec> edit;
  const char* editSource = nullptr;        // what `editTitle` was translated from
};

// The menu's items in order, each title translated now. The companion's
// root makes it once at start and keeps it.
MainMenuSpec MakeMainMenuSpec();

}  // namespace ost
