// SPDX-License-Identifier: MIT
#pragma once
// Decisions of the feedback window's native parts, kept free of GTK and
// WebKit so that they are tested without a display: which of the web view's
// context-menu items the form offers and under which title, the colour the
// view shows before the page's first paint, and how large a file dialog may
// be beside the form.

#include <optional>
#include <string>
#include <string_view>

#include "feedback/main_menu.h"

namespace ost::feedback_ui {

// A context-menu item of the web view, by what it does.
enum class ContextCommand { Cut, Copy, Paste, SelectAll, Other };

// The title of the item the form keeps, taken from the translated Edit menu
// (so it is in the UI language); nothing for an item the form leaves out
// (Reload, Back, Inspect, spelling, ... : anything that is not editing).
std::optional<std::string> ContextMenuTitle(ContextCommand command, const MainMenuSpec& menu);

// Whether the page will be drawn dark: the same reading of the GTK settings
// WebKit uses for prefers-color-scheme (the application's dark preference,
// or a theme named "...-dark" or "...:dark").
bool PrefersDarkAppearance(bool applicationPrefersDark, std::string_view themeName);

// The page's background colour (its --bg), as "#rrggbb".
const char* PageBackground(bool dark);

struct Size {
  int width = 0;
  int height = 0;
};

// A dialog opened over the form is at most as large as the form's window.
Size DialogSize(Size wanted, Size form);

// The language list GTK's own texts (the file dialogs' labels, places and
// questions) are looked up in for the UI language `code`, as the LANGUAGE
// variable gives it: the system's message catalogues are named by locale
// ("zh_CN", "pt_BR"), not by the UI language's script ("zh-Hans").
std::string MessageCatalogueLanguage(std::string_view code);

}  // namespace ost::feedback_ui
