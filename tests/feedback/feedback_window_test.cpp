// SPDX-License-Identifier: MIT
// The feedback window's module, loaded as the companion loads it, showing
// the shipped page under Xvfb: a right click on the page's background offers
// nothing (no Reload that would throw away what was typed), and one in the
// description offers only the editing commands, titled in the UI language;
// before the page paints, the view shows the page's background colour.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "feedback/feedback_ui.h"
#include "tests/feedback/window_module.h"
#include "tests/feedback/arabic_menu.h"
#include "tests/support/wait.h"

// Last: the X headers define names the others use.
#include <gdk/gdkx.h>

namespace ost::feedback_ui {
namespace {

using test::QuietEvents;

using test::RunLoopFor;
using test::RunLoopUntil;
using namespace std::chrono_literals;

struct Shown {
  int menus = 0;
  std::vector<std::pair<int, std::string>> items;  // stock action, label
};

// Runs after the window's own handler when that one leaves a menu to show;
// records it and shows nothing.
gboolean RecordMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto* shown = static_cast<Shown*>(data);
  shown->menus++;
  shown->items.clear();
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
    GtkAction* action = nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    action = webkit_context_menu_item_get_action(item);
    shown->items.emplace_back(webkit_context_menu_item_get_stock_action(item),
                              action ? gtk_action_get_label(action) : "");
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  return TRUE;
}

WebKitWebView* FindView() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* w = windows; w && !view; w = w->next) {
    GtkWidget* child = GTK_IS_BIN(w->data) ? gtk_bin_get_child(GTK_BIN(w->data)) : nullptr;
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return view;
}

// A right click at (x, y) of the view, by the X server's test extension
// (xdotool), as a person's click arrives.
void RightClick(WebKitWebView* view, double x, double y) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  unsigned long id = gdk_x11_window_get_xid(gtk_widget_get_window(toplevel));
  g_autofree char* command = g_strdup_printf("xdotool mousemove --window %lu %d %d click 3", id, static_cast<int>(x),
                                             static_cast<int>(y));
  ASSERT_TRUE(g_spawn_command_line_sync(command, nullptr, nullptr, nullptr, nullptr)) << command;
}

// The value of a numeric script expression in the page; -1 when it fails.
double EvalNumber(WebKitWebView* view, const std::string& expression) {
  struct Call {
    bool done = false;
    double value = -1;
  } call;
  webkit_web_view_evaluate_javascript(
      view, expression.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value) {
          call->value = jsc_value_to_double(value);
          g_object_unref(value);
        }
        call->done = true;
      },
      &call);
  RunLoopUntil([&] { return call.done; }, 30s);
  return call.value;
}

int PageMouseDowns(WebKitWebView* view) { return static_cast<int>(EvalNumber(view, "window.__downs || 0")); }

void Evaluate(WebKitWebView* view, const char* script) {
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

WindowSetup ArabicSetup() {
  WindowSetup setup = test::PageWindowSetup("ar", "إرسال ملاحظات · Ostrelle", test::ArabicMenu());
  setup.dialogs.rightToLeft = true;
  return setup;
}

// The menu on screen: a mapped GtkMenu in one of GTK's pop-up windows.
GtkWidget* ShownMenu() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* menu = nullptr;
  for (GList* w = windows; w && !menu; w = w->next) {
    GtkWidget* child = GTK_IS_BIN(w->data) ? gtk_bin_get_child(GTK_BIN(w->data)) : nullptr;
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) menu = child;
  }
  g_list_free(windows);
  return menu;
}

TEST(FeedbackWindowTest, TheViewShowsThePageBackgroundBeforeThePagePaints) {
  WindowFactory factory = test::LoadWindowFactory();
  ASSERT_NE(factory, nullptr);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  struct Case {
    bool dark;
    const char* colour;  // the page's --bg
  } cases[] = {{false, "rgb(245,246,248)"}, {true, "rgb(29,31,35)"}};
  std::set<WebKitWebView*> seen;
  for (const auto& c : cases) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", c.dark, nullptr);
    QuietEvents events;
    WindowSetup setup = ArabicSetup();
    std::unique_ptr<Window> window(factory(setup, &events));
    ASSERT_NE(window, nullptr);
    // The module's windows stay with GTK: the new view is the one not seen yet.
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* view = nullptr;
    for (GList* w = windows; w; w = w->next) {
      GtkWidget* child = GTK_IS_BIN(w->data) ? gtk_bin_get_child(GTK_BIN(w->data)) : nullptr;
      if (child && WEBKIT_IS_WEB_VIEW(child) && !seen.count(WEBKIT_WEB_VIEW(child))) view = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(windows);
    ASSERT_NE(view, nullptr);
    seen.insert(view);
    GdkRGBA shown{};
    webkit_web_view_get_background_color(view, &shown);
    g_autofree char* text = gdk_rgba_to_string(&shown);
    EXPECT_STREQ(text, c.colour) << (c.dark ? "dark" : "light");
  }
}

// The form's window in Arabic, shown and loaded, for the context menu's
// tests: `window` and its web view `view`.
class ContextMenuGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WindowFactory factory = test::LoadWindowFactory();
    ASSERT_NE(factory, nullptr);
    WindowSetup setup = ArabicSetup();
    window.reset(factory(setup, &events));
    ASSERT_NE(window, nullptr);
    window->show();
    ASSERT_TRUE(RunLoopUntil([&] { return events.loaded; }, 60s));
    view = FindView();
    ASSERT_NE(view, nullptr);
  }

  QuietEvents events;
  std::unique_ptr<Window> window;
  WebKitWebView* view = nullptr;
};

TEST_F(ContextMenuGuiTest, OnlyTheEditingCommandsInTheUiLanguage) {
  Shown shown;
  g_signal_connect_after(view, "context-menu", G_CALLBACK(RecordMenu), &shown);
  Evaluate(view, "window.__downs = 0; document.addEventListener('mousedown', function () { window.__downs++; });"
                 "document.getElementById('description').value = 'نص مكتوب'; window.scrollTo(0, 0);");

  // Inside the description, with its text selected.
  Evaluate(view, "var d = document.getElementById('description'); d.focus(); d.select();");
  double x = EvalNumber(view, "document.getElementById('description').getBoundingClientRect().left + 40");
  double y = EvalNumber(view, "document.getElementById('description').getBoundingClientRect().top + 20");
  RightClick(view, x, y);
  ASSERT_TRUE(RunLoopUntil([&] { return shown.menus >= 1; }, 30s)) << "no menu in the description";
  std::vector<std::pair<int, std::string>> expected = {{WEBKIT_CONTEXT_MENU_ACTION_CUT, "قص"},
                                                       {WEBKIT_CONTEXT_MENU_ACTION_COPY, "نسخ"},
                                                       {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "لصق"},
                                                       {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "تحديد الكل"}};
  EXPECT_EQ(shown.items, expected);

  // The page's background, beside the heading: no menu at all.
  int downs = PageMouseDowns(view);
  RightClick(view, 8, 8);
  ASSERT_TRUE(RunLoopUntil([&] { return PageMouseDowns(view) > downs; }, 30s)) << "the click did not reach the page";
  RunLoopFor(2s);  // a menu's way back from the web process
  EXPECT_EQ(shown.menus, 1) << "a menu on the background, first item " << (shown.items.empty() ? -1 : shown.items[0].first);
  window->close();
}

// In a right-to-left UI language the menu itself is laid out right to
// left: its items' labels start at its right edge.
TEST_F(ContextMenuGuiTest, TheMenuOfARightToLeftLanguageIsMirrored) {
  Evaluate(view, "var d = document.getElementById('description'); d.value = 'نص مكتوب'; window.scrollTo(0, 0);"
                 "d.focus(); d.select();");
  double x = EvalNumber(view, "document.getElementById('description').getBoundingClientRect().left + 40");
  double y = EvalNumber(view, "document.getElementById('description').getBoundingClientRect().top + 20");
  RightClick(view, x, y);
  GtkWidget* menu = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] { return (menu = ShownMenu()) != nullptr; }, 30s)) << "no menu shown";
  RunLoopFor(300ms);  // laid out
  EXPECT_EQ(gtk_widget_get_direction(menu), GTK_TEXT_DIR_RTL);
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  ASSERT_NE(items, nullptr);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(items->data));
  g_list_free(items);
  ASSERT_TRUE(label && GTK_IS_LABEL(label));
  GtkAllocation itemBox{}, labelBox{};
  gtk_widget_get_allocation(gtk_widget_get_parent(label), &itemBox);
  gtk_widget_get_allocation(label, &labelBox);
  EXPECT_EQ(gtk_widget_get_direction(label), GTK_TEXT_DIR_RTL);
  // The room kept for a check mark is on the item's right, where a
  // right-to-left menu's items begin; the text itself keeps to the right.
  EXPECT_LT(labelBox.x - itemBox.x, itemBox.x + itemBox.width - (labelBox.x + labelBox.width))
      << "label " << labelBox.x << "+" << labelBox.width << " in item " << itemBox.x << "+" << itemBox.width;
  int textX = 0, textY = 0;
  gtk_label_get_layout_offsets(GTK_LABEL(label), &textX, &textY);
  PangoRectangle text{};
  pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label)), nullptr, &text);
  EXPECT_LT(labelBox.x + labelBox.width - (textX + text.width), textX - labelBox.x)
      << "text " << textX << "+" << text.width << " in label " << labelBox.x << "+" << labelBox.width;
  gtk_menu_shell_cancel(GTK_MENU_SHELL(menu));
  window->close();
}

}  // namespace
}  // namespace ost::feedback_ui
