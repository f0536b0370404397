// SPDX-License-Identifier: MIT
#pragma once
// The view toolkit of the walks over GTK 3 widgets, so that right-to-left
// preparation and the language switch work on any GTK window of the process.
//
// How GTK widgets are seen (handles: View = GtkWidget*, Window = GtkWindow*,
// Menu = GMenuModel*):
//
// - text field: GtkLabel (not editable) and GtkEntry (editable unless made
//   read-only; its placeholder text). A spin button is an entry but counts
//   as another control. The string value is the label's or entry's text.
//   Alignment is the horizontal alignment (xalign), which GTK reads from the
//   start side: centre is 0.5, natural is 0, right is 1 left to right and 0
//   right to left. GTK has no writing direction apart from the widget's
//   direction, so the base writing direction sets the widget's direction.
// - button: GtkButton and its subclasses (check, toggle, radio, link and
//   menu buttons). A push button of bezel style 1 is a plain GtkButton with
//   normal relief; every other button has style 0. The title is the
//   button's label; cutting at the tail ellipsizes the label child at its
//   end and turns its wrapping off.
// - pop-up button: GtkComboBox (a button and a control). Its identifier is
//   the widget's name (gtk_widget_set_name); unnamed it has none. Its items
//   are the top-level rows of its model, the title in the entry-text column
//   (column 0 of a GtkComboBoxText); an item "carries a dictionary" when it
//   has an id (the id column). Titles change in GtkListStore and GtkTreeStore
//   models only.
// - table: GtkTreeView with its column titles; reloading resizes the
//   columns and redraws.
// - scroll view: GtkScrolledWindow; its document view is its child, or the
//   child of the GtkViewport GTK puts between them.
// - tab view: GtkNotebook; its items are its pages, the label the page's tab
//   label text, the item's view the page.
// - other controls: ranges (scales, scroll bars), switches, spin buttons,
//   level bars, calendars, file-chooser buttons, and menu bars (they show a
//   menu model, which is reworded as a menu). A control's direction
//   is given to the parts GTK builds inside it as well (a combo box's arrow,
//   a tree view's headers, a button's label), as a control draws its parts.
// - frames: a child of a GtkFixed has a frame the walk can move: its
//   position in the GtkFixed and its size request (its minimum size when it
//   has none). Setting the frame moves it, and sets a changed size as its
//   size request. Other containers lay their children out themselves and
//   mirror them when their direction is right to left, which the walk gives
//   them: their children report their allocation, and setting it does
//   nothing.
// - bounds width: the widget's width request, else its allocated width once
//   GTK has laid it out (also while it is hidden again), else its natural
//   width. A widget without a width request that GTK has not laid out yet
//   has no bounds width: its children are mirrored after its first
//   allocation (in an idle callback, as GTK drops the moves of children
//   made while it allocates). A push button reports its width with its own
//   padding and border replaced by the walk's 20-point margin, so that the
//   room the walk computes for the title is the room GTK leaves the label:
//   a button that sizes itself to its title always fits.
// - fonts: point sizes are read from the widget's style (CSS pixels at the
//   screen's resolution); the system font is the family of the
//   "gtk-font-name" setting, given to a widget through a CSS provider of
//   its own. Titles are measured with Pango in the label's font.
// - windows: GTK's top-level windows (not pop-up windows); the title is the
//   window title, the content view the window's child. A destroyed window
//   is reported when it is finalized.
// - main menu: the menu model handed to SetMainMenu, made from the main menu
//   description. Item titles are the "label" attributes, changed in place
//   when the model is a GMenu (the item is replaced at its position); an
//   item's submenu is its submenu link, or its section link.
// - sources: what RecordTitleSource and RecordMenuItemSource below kept: a
//   GtkButton's object data, a menu item's "ost-source" attribute (carried
//   over when the item is replaced).

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "localization/view_toolkit.h"
#include "platform/gobject_ptr.h"

typedef struct _GMenuModel GMenuModel;
typedef struct _GMenuItem GMenuItem;
typedef struct _GtkWidget GtkWidget;

namespace ost::views {

namespace gtk {
struct LayoutWait;
}

// Records the source string a button's label (a GtkButton) or a menu item's
// label was translated from, for the language switch. Main thread.
void RecordTitleSource(GtkWidget* button, const std::string& source);
void RecordMenuItemSource(GMenuItem* item, const std::string& source);

class GtkViewToolkit final : public ViewToolkit {
 public:
  // After gtk_init. Main thread. Destroying the toolkit drops the calls
  // waiting for a layout.
  GtkViewToolkit();
  ~GtkViewToolkit();
  GtkViewToolkit(const GtkViewToolkit&) = delete;
  GtkViewToolkit& operator=(const GtkViewToolkit&) = delete;

  // The application's main menu model (referenced; none by default).
  void SetMainMenu(GMenuModel* menu);

  bool IsKindOf(View view, ViewClass viewClass) const noexcept override;
  std::vector<View> Subviews(View view) const noexcept override;
  Rect Frame(View view) const noexcept override;
  void SetFrame(View view, Rect frame) noexcept override;
  double BoundsWidth(View view) const noexcept override;
  bool HasBoundsWidth(View view) const noexcept override;
  void WhenLaidOut(View view, std::function<void()> laidOut) noexcept override;
  bool CancelWhenLaidOut(View view) noexcept override;
  LayoutDirection GetLayoutDirection(View view) const noexcept override;
  void SetLayoutDirection(View view, LayoutDirection direction) noexcept override;
  std::optional<std::string> ToolTip(View view) const noexcept override;
  void SetToolTip(View view, const std::optional<std::string>& toolTip) noexcept override;
  bool IsEditable(View field) const noexcept override;
  TextAlignment Alignment(View field) const noexcept override;
  void SetAlignment(View field, TextAlignment alignment) noexcept override;
  void SetBaseWritingDirection(View field, WritingDirection direction) noexcept override;
  std::optional<std::string> StringValue(View field) const noexcept override;
  void SetStringValue(View field, const std::optional<std::string>& value) noexcept override;
  std::optional<std::string> PlaceholderString(View field) const noexcept override;
  void SetPlaceholderString(View field, const std::optional<std::string>& placeholder) noexcept override;
  int BezelStyle(View button) const noexcept override;
  void SetTruncatesTitleAtTail(View button) noexcept override;
  std::optional<std::string> Title(View button) const noexcept override;
  void SetTitle(View button, const std::optional<std::string>& title) noexcept override;
  std::optional<double> FontPointSize(View button) const noexcept override;
  void SetSystemFont(View button, double pointSize) noexcept override;
  double TitleWidth(View button, std::optional<double> systemFontSize) const noexcept override;
  std::optional<std::string> Identifier(View popUp) const noexcept override;
  size_t ItemCount(View popUp) const noexcept override;
  std::optional<std::string> ItemTitle(View popUp, size_t item) const noexcept override;
  void SetItemTitle(View popUp, size_t item, const std::optional<std::string>& title) noexcept override;
  bool ItemCarriesDictionary(View popUp, size_t item) const noexcept override;
  size_t ColumnCount(View table) const noexcept override;
  std::optional<std::string> ColumnTitle(View table, size_t column) const noexcept override;
  void SetColumnTitle(View table, size_t column, const std::optional<std::string>& title) noexcept override;
  void ReloadData(View table) noexcept override;
  View DocumentView(View scrollView) const noexcept override;
  size_t TabItemCount(View tabView) const noexcept override;
  std::optional<std::string> TabItemLabel(View tabView, size_t item) const noexcept override;
  void SetTabItemLabel(View tabView, size_t item, const std::optional<std::string>& label) noexcept override;
  View TabItemView(View tabView, size_t item) const noexcept override;
  std::vector<Window> Windows() const noexcept override;
  std::optional<std::string> WindowTitle(Window window) const noexcept override;
  void SetWindowTitle(Window window, const std::optional<std::string>& title) noexcept override;
  View ContentView(Window window) const noexcept override;
  void ObserveDestruction(Window window, WindowDestructionObserver& observer) noexcept override;
  Menu MainMenu() const noexcept override;
  size_t MenuItemCount(Menu menu) const noexcept override;
  std::optional<std::string> MenuItemTitle(Menu menu, size_t item) const noexcept override;
  void SetMenuItemTitle(Menu menu, size_t item, const std::optional<std::string>& title) noexcept override;
  Menu MenuItemSubmenu(Menu menu, size_t item) const noexcept override;
  std::optional<std::string> TitleSource(View button) const noexcept override;
  std::optional<std::string> MenuItemSource(Menu menu, size_t item) const noexcept override;

 private:
  GObjectPtr<GMenuModel> mainMenu_;
  // The calls waiting for a widget's first layout, by widget.
  std::unordered_map<void*, std::unique_ptr<gtk::LayoutWait>> layoutWaits_;
};

}  // namespace ost::views
