#pragma once
// The main menu: Close, and an Edit menu with Undo, Cut, Copy, Paste and
// Select All, so that the usual shortcuts work inside the feedback form. It
// is a menu model with actions and accelerators, attached to the feedback
// window when that is built; it is never shown as a menu bar.

#include <gio/gio.h>

#include <string>
#include <vector>

namespace ost {

struct MenuItemSpec {
  std::string title;  // translated
  const char* action;
  const char* accelerator;
};

struct MainMenuSpec {
  std::vector<MenuItemSpec> application;  // the untitled first menu
  std::string editTitle;                   // translated
  std::vector<MenuItemSpec> edit;
};

// The menu's items in order, each title translated once, now.
MainMenuSpec MakeMainMenuSpec();

// Builds the model and keeps it as the process's main menu (a new reference).
GMenuModel* BuildMainMenu(const MainMenuSpec& spec);

// The main menu built at start, or null before that. Not owned.
GMenuModel* MainMenu();

}  // namespace ost
