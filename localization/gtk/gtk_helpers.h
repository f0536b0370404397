// SPDX-License-Identifier: MIT
#pragma once
// Small helpers shared by the GTK adapter's files.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "localization/view_toolkit.h"
#include "platform/glib_owned.h"

namespace ost::views::gtk {

inline GtkWidget* W(View view) { return GTK_WIDGET(view.object); }
inline View V(GtkWidget* widget) { return View{widget}; }

inline std::optional<std::string> Text(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

// Takes a g_malloc'ed string.
inline std::optional<std::string> OwnedText(gchar* text) { return Text(GCharsPtr(text).get()); }

inline const char* CText(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// Whether GTK has laid the widget out: until it does, a widget holds the
// allocation (-1, -1) 1×1 that GTK gives new widgets, which its windows
// test for in the same way when they are realized.
inline bool IsLaidOut(GtkWidget* widget) {
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  return !(allocation.x == -1 && allocation.y == -1 && allocation.width == 1 && allocation.height == 1);
}

inline bool IsRightToLeft(GtkWidget* widget) { return gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL; }

}  // namespace ost::views::gtk
