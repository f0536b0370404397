// SPDX-License-Identifier: MIT
// The walks with the real GTK adapter on the gallery, under Xvfb: switching
// between English, Arabic and Hebrew mirrors the positioned children once,
// sets every widget's direction, restores every position, and translates
// titles, tooltips, placeholders, column titles, tab labels and menus.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "localization/gtk/gtk_view_toolkit.h"
#include "localization/language.h"
#include "localization/language_switch.h"
#include "localization/translation.h"
#include "localization/window_preparation.h"
#include "platform/glib_owned.h"
#include "platform/gobject_ptr.h"
#include "tests/support/temp_dir.h"
#include "tools/gallery/gallery_capture.h"
#include "tools/gallery/gallery_window.h"

namespace ost::gallery {
namespace {

struct Place {
  int x, y, width, height;
  bool operator==(const Place&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Place& p) {
  return out << "(" << p.x << "," << p.y << " " << p.width << "x" << p.height << ")";
}

using Places = std::map<GtkWidget*, Place>;

// Where each child of the gallery's two GtkFixed containers stands.
Places PositionedChildren(const GalleryWindow& gallery) {
  Places places;
  for (GtkWidget* fixed : {gallery.fixed, gallery.pageFixed}) {
    GListPtr children(gtk_container_get_children(GTK_CONTAINER(fixed)));
    for (GList* at = children.get(); at; at = at->next) {
      GtkWidget* child = GTK_WIDGET(at->data);
      Place place{};
      gtk_container_child_get(GTK_CONTAINER(fixed), child, "x", &place.x, "y", &place.y, nullptr);
      gtk_widget_get_size_request(child, &place.width, &place.height);
      places[child] = place;
    }
  }
  return places;
}

int ParentWidth(const GalleryWindow& gallery, GtkWidget* child) {
  int width = 0;
  gtk_widget_get_size_request(gtk_widget_get_parent(child), &width, nullptr);
  EXPECT_TRUE(gtk_widget_get_parent(child) == gallery.fixed || gtk_widget_get_parent(child) == gallery.pageFixed);
  return width;
}

// Every widget the walk reaches: the content, the containers, every
// positioned child, the notebook's pages, and the scrolled area's document.
std::vector<GtkWidget*> ReachedWidgets(const GalleryWindow& gallery) {
  std::vector<GtkWidget*> widgets{gtk_bin_get_child(GTK_BIN(gallery.window)), gallery.fixed, gallery.notebook,
                                  gtk_widget_get_parent(gallery.table), gallery.table, gallery.scrolledArea,
                                  gtk_widget_get_parent(gallery.scrolledLabel), gallery.pageFixed};
  for (const auto& [child, place] : PositionedChildren(gallery)) widgets.push_back(child);
  return widgets;
}

void ExpectDirection(const GalleryWindow& gallery, GtkTextDirection direction) {
  for (GtkWidget* widget : ReachedWidgets(gallery))
    EXPECT_EQ(gtk_widget_get_direction(widget), direction) << G_OBJECT_TYPE_NAME(widget);
  // Inside a scroll view's document nothing is touched.
  EXPECT_EQ(gtk_widget_get_direction(gallery.scrolledLabel), gtk_widget_get_default_direction());
}

// GTK really put each child where its frame says (the page in view).
void ExpectAllocated(const GalleryWindow& gallery) {
  GtkAllocation fixed, child;
  gtk_widget_get_allocation(gallery.fixed, &fixed);
  for (const auto& [widget, place] : PositionedChildren(gallery)) {
    if (gtk_widget_get_parent(widget) != gallery.fixed) continue;
    gtk_widget_get_allocation(widget, &child);
    EXPECT_EQ(child.x - fixed.x, place.x) << G_OBJECT_TYPE_NAME(widget);
  }
}

class GalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OstSetViewToolkit(&toolkit_);
    OstSwitchLanguage("en");
    gallery_ = BuildGallery();
    toolkit_.SetMainMenu(G_MENU_MODEL(gallery_.mainMenu));
    OstPrepareWindowUI(views::Window{gallery_.window});
    ASSERT_TRUE(WaitForDraw(gallery_.window));
  }
  void TearDown() override {
    gtk_widget_destroy(gallery_.window);
    Settle();
    toolkit_.SetMainMenu(nullptr);
    OstSetViewToolkit(nullptr);
  }
  void SwitchTo(const char* code) {
    OstSwitchLanguage(code);
    ASSERT_EQ(OstCurrentLanguage(), code);
    ASSERT_TRUE(WaitForDraw(gallery_.window));
  }

  views::GtkViewToolkit toolkit_;
  GalleryWindow gallery_;
};

TEST_F(GalleryTest, MirrorsOnceAndRestoresEveryPosition) {
  const Places english = PositionedChildren(gallery_);
  ASSERT_EQ(english.size(), 14u);
  ExpectDirection(gallery_, GTK_TEXT_DIR_LTR);
  ExpectAllocated(gallery_);

  SwitchTo("ar");
  const Places arabic = PositionedChildren(gallery_);
  for (const auto& [widget, before] : english) {
    SCOPED_TRACE(G_OBJECT_TYPE_NAME(widget));
    const Place expected{ParentWidth(gallery_, widget) - (before.x + before.width), before.y, before.width,
                         before.height};
    EXPECT_EQ(arabic.at(widget), expected);
  }
  ExpectDirection(gallery_, GTK_TEXT_DIR_RTL);
  ExpectAllocated(gallery_);

  SwitchTo("he");
  EXPECT_EQ(PositionedChildren(gallery_), arabic);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(gallery_.window)), "שליחת משוב");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gallery_.leftLabel)), "עריכה");
  ExpectDirection(gallery_, GTK_TEXT_DIR_RTL);

  SwitchTo("en");
  EXPECT_EQ(PositionedChildren(gallery_), english);
  ExpectDirection(gallery_, GTK_TEXT_DIR_LTR);
  ExpectAllocated(gallery_);
}

std::string ItemText(GtkWidget* popUp, int item) {
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(popUp));
  GtkTreeIter row;
  if (!gtk_tree_model_iter_nth_child(model, &row, nullptr, item)) return "(none)";
  gchar* given = nullptr;
  gtk_tree_model_get(model, &row, 0, &given, -1);
  GCharsPtr text(given);
  std::string out = text ? text.get() : "";
  return out;
}

std::string MenuLabel(GMenuModel* menu, int item) {
  gchar* given = nullptr;
  g_menu_model_get_item_attribute(menu, item, G_MENU_ATTRIBUTE_LABEL, "s", &given);
  GCharsPtr label(given);
  std::string out = label ? label.get() : "";
  return out;
}

std::string Tooltip(GtkWidget* widget) {
  GCharsPtr text(gtk_widget_get_tooltip_text(widget));
  std::string out = text ? text.get() : "(none)";
  return out;
}

TEST_F(GalleryTest, TextsFollowTheLanguage) {
  gtk_entry_set_text(GTK_ENTRY(gallery_.entry), "typed by the user");
  GtkWidget* narrow = gallery_.pushButtons.front();
  SwitchTo("ar");

  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(gallery_.window)), "إرسال ملاحظات");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gallery_.leftLabel)), "تحرير");
  EXPECT_EQ(Tooltip(gallery_.leftLabel), "نسخ");
  EXPECT_EQ(Tooltip(gallery_.slider), "تراجع");
  EXPECT_EQ(Tooltip(gallery_.table), "قص");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(gallery_.entry)), "typed by the user");
  EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(gallery_.entry)), "طلب الملاحظات غير صالح");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gallery_.pushButtons[1])), "إغلاق");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gallery_.checkBox)), "تحديد الكل");
  EXPECT_STREQ(gtk_tree_view_column_get_title(gtk_tree_view_get_column(GTK_TREE_VIEW(gallery_.table), 0)), "قص");
  EXPECT_STREQ(gtk_tree_view_column_get_title(gtk_tree_view_get_column(GTK_TREE_VIEW(gallery_.table), 1)), "لصق");
  GtkNotebook* notebook = GTK_NOTEBOOK(gallery_.notebook);
  EXPECT_STREQ(gtk_notebook_get_tab_label_text(notebook, gtk_notebook_get_nth_page(notebook, 0)), "تحرير");
  EXPECT_STREQ(gtk_notebook_get_tab_label_text(notebook, gtk_notebook_get_nth_page(notebook, 2)), "تحديد الكل");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gallery_.pageLabel)), "تحديد الكل");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gallery_.scrolledLabel)), "اكتمل التسجيل. يمكنك الاستماع إليه");
  // The three pop-up rules.
  EXPECT_EQ(ItemText(gallery_.languagePopUp, 0), "تلقائي (حسب النظام)");
  EXPECT_EQ(ItemText(gallery_.languagePopUp, 1), "简体中文");
  EXPECT_EQ(ItemText(gallery_.presetPopUp, 0), "Cut");
  EXPECT_EQ(ItemText(gallery_.otherPopUp, 0), "قص");
  EXPECT_EQ(ItemText(gallery_.otherPopUp, 1), "Paste");
  // The main menu, in its submenu too.
  GMenuModel* menu = G_MENU_MODEL(gallery_.mainMenu);
  EXPECT_EQ(MenuLabel(menu, 0), "إغلاق");
  EXPECT_EQ(MenuLabel(menu, 1), "تحرير");
  GObjectPtr<GMenuModel> edit(g_menu_model_get_item_link(menu, 1, G_MENU_LINK_SUBMENU));
  ASSERT_TRUE(edit);
  EXPECT_EQ(MenuLabel(edit.get(), 4), "تحديد الكل");
  // The narrow push button's title is cut, and readable in its tooltip.
  EXPECT_EQ(Tooltip(narrow), gtk_button_get_label(GTK_BUTTON(narrow)));
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(narrow));
  EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(label)), PANGO_ELLIPSIZE_END);
  EXPECT_TRUE(gtk_widget_get_tooltip_text(gallery_.pushButtons[1]) == nullptr);
}

// Where a child of a GtkFixed stands: its x there, the x GTK allocated it
// (from the container's left edge) and its allocated width.
struct Placed {
  int x, allocatedX, width;
};

Placed PlacedIn(GtkWidget* fixed, GtkWidget* child) {
  Placed placed{};
  gtk_container_child_get(GTK_CONTAINER(fixed), child, "x", &placed.x, nullptr);
  GtkAllocation container, allocation;
  gtk_widget_get_allocation(fixed, &container);
  gtk_widget_get_allocation(child, &allocation);
  placed.allocatedX = allocation.x - container.x;
  placed.width = allocation.width;
  return placed;
}

// A window prepared in Arabic before it is shown, as windows are built: its
// GtkFixed has no width request, so it gets its width from the layout that
// showing the window runs, and the labels are hidden until then. One label
// asks for a width of 100, the other takes its text's.
TEST(PreparedBeforeShown, MirrorsInsideTheWidthItIsShownAtAndBack) {
  views::GtkViewToolkit toolkit;
  OstSetViewToolkit(&toolkit);
  OstSwitchLanguage("ar");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 200);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  GtkWidget* sized = gtk_label_new(OstLocalized("编辑").c_str());
  gtk_widget_set_size_request(sized, 100, -1);
  gtk_fixed_put(GTK_FIXED(fixed), sized, 10, 10);
  GtkWidget* natural = gtk_label_new("Ostrelle 1.0");  // the same text in every language
  gtk_fixed_put(GTK_FIXED(fixed), natural, 10, 50);

  OstPrepareWindowUI(views::Window{window});
  ASSERT_TRUE(WaitForDraw(window));  // shows it
  const int width = gtk_widget_get_allocated_width(fixed);
  EXPECT_GE(width, 600);
  for (GtkWidget* label : {sized, natural}) {
    SCOPED_TRACE(gtk_label_get_text(GTK_LABEL(label)));
    const Placed arabic = PlacedIn(fixed, label);
    EXPECT_EQ(arabic.x, width - (10 + arabic.width));
    EXPECT_EQ(arabic.allocatedX, arabic.x);
    EXPECT_GE(arabic.x, 0);
    EXPECT_LE(arabic.x + arabic.width, width);
  }
  EXPECT_EQ(PlacedIn(fixed, sized).width, 100);

  OstSwitchLanguage("en");
  ASSERT_TRUE(WaitForDraw(window));
  for (GtkWidget* label : {sized, natural}) {
    SCOPED_TRACE(gtk_label_get_text(GTK_LABEL(label)));
    const Placed english = PlacedIn(fixed, label);
    EXPECT_EQ(english.x, 10);
    EXPECT_EQ(english.allocatedX, 10);
  }

  // Hidden, as a closed window is, it keeps the width it was shown at.
  gtk_widget_hide(window);
  OstSwitchLanguage("ar");
  ASSERT_TRUE(WaitForDraw(window));
  EXPECT_EQ(PlacedIn(fixed, sized).x, width - 110);
  gtk_widget_hide(window);
  OstSwitchLanguage("en");
  ASSERT_TRUE(WaitForDraw(window));
  EXPECT_EQ(PlacedIn(fixed, sized).x, 10);
  gtk_widget_destroy(window);
  Settle();
  OstSetViewToolkit(nullptr);
}

// A hidden window holding an empty GtkFixed without a width request.
GtkWidget* WindowWithFixed(GtkWidget*& fixed) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 200);
  fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  return window;
}

// The adapter's wait for a first layout: made once, after the allocation
// and with its width; replaced by a later wait; dropped with its widget and
// with the toolkit (a call or a GLib warning about a gone widget would
// show). GLib's criticals abort here.
TEST(GtkLayoutWait, CalledOnceLaidOutAndDroppedWithWidgetOrToolkit) {
  GLogLevelFlags fatal = g_log_set_always_fatal(G_LOG_LEVEL_CRITICAL);
  auto toolkit = std::make_unique<views::GtkViewToolkit>();
  GtkWidget *fixed = nullptr, *goneFixed = nullptr, *orphanFixed = nullptr;
  GtkWidget* window = WindowWithFixed(fixed);
  GtkWidget* gone = WindowWithFixed(goneFixed);
  GtkWidget* orphan = WindowWithFixed(orphanFixed);
  const views::View view{fixed};
  int replaced = 0, calls = 0, others = 0;
  double seenWidth = 0;

  EXPECT_FALSE(toolkit->HasBoundsWidth(view));
  toolkit->WhenLaidOut(view, [&] { ++replaced; });
  toolkit->WhenLaidOut(view, [&] { ++calls, seenWidth = toolkit->BoundsWidth(view); });
  toolkit->WhenLaidOut(views::View{goneFixed}, [&] { ++others; });
  gtk_widget_destroy(gone);
  {
    views::GtkViewToolkit shortLived;
    shortLived.WhenLaidOut(views::View{orphanFixed}, [&] { ++others; });
  }
  ASSERT_TRUE(WaitForDraw(window));
  ASSERT_TRUE(WaitForDraw(orphan));
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(others, 0);
  EXPECT_EQ(seenWidth, gtk_widget_get_allocated_width(fixed));
  EXPECT_GE(seenWidth, 600);
  EXPECT_TRUE(toolkit->HasBoundsWidth(view));
  EXPECT_FALSE(toolkit->CancelWhenLaidOut(view));

  gtk_window_resize(GTK_WINDOW(window), 700, 200);
  ASSERT_TRUE(WaitForDraw(window));
  EXPECT_EQ(calls, 1);
  toolkit.reset();
  gtk_widget_destroy(window);
  gtk_widget_destroy(orphan);
  Settle();
  g_log_set_always_fatal(fatal);
}

}  // namespace
}  // namespace ost::gallery

int main(int argc, char** argv) {
  // A home of its own, and English from the locale settings.
  ost::test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  setenv("LANGUAGE", "en", 1);
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display: run under tests/support/with_xvfb\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
