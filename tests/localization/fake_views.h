// SPDX-License-Identifier: MIT
#pragma once
// An in-memory view toolkit for the tests of the walks: plain records of
// what the walks read and write, a count of every write, and windows whose
// destruction the test decides.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "localization/view_toolkit.h"

namespace ost::l10n::testing {

enum class FakeKind { kView, kControl, kButton, kPopUpButton, kTextField, kTableView, kScrollView, kTabView };

struct FakeView;

struct FakeItem {
  std::optional<std::string> title;
  bool dictionary = false;  // represented object is a dictionary
};

struct FakeTab {
  std::optional<std::string> label;
  FakeView* view = nullptr;
};

struct FakeView {
  FakeKind kind = FakeKind::kView;
  std::vector<FakeView*> subviews;
  views::Rect frame;
  double boundsWidth = 0;
  bool hasBoundsWidth = true;  // false: not laid out yet (see LayOut)
  views::LayoutDirection direction = views::LayoutDirection::kLeftToRight;
  std::optional<std::string> toolTip;
  // text fields
  bool editable = false;
  views::TextAlignment alignment = views::TextAlignment::kNatural;
  std::optional<views::WritingDirection> writing;  // never set: nothing
  std::optional<std::string> stringValue, placeholder;
  // buttons
  int bezel = 0;
  bool truncatesTail = false;
  std::optional<std::string> title;
  std::optional<double> fontSize;  // nothing: no font
  bool systemFont = false;
  double titleWidthPerPoint = 0;  // the title's width is this times the font size
  // pop-ups
  std::optional<std::string> identifier;
  std::vector<FakeItem> items;
  // tables
  std::vector<std::optional<std::string>> columns;
  int reloads = 0;
  // scroll views and tab views
  FakeView* document = nullptr;
  std::vector<FakeTab> tabs;
  // the source a button's title was made from, when its maker recorded it
  std::optional<std::string> titleSource;
};

struct FakeMenu;
struct FakeMenuItem {
  std::optional<std::string> title;
  FakeMenu* submenu = nullptr;
  std::optional<std::string> source;  // recorded by its maker
};
struct FakeMenu {
  std::vector<FakeMenuItem> items;
};

struct FakeWindow {
  std::optional<std::string> title;
  FakeView* content = nullptr;
};

class FakeToolkit final : public views::ViewToolkit {
 public:
  // Owned by the toolkit; references stay valid while it lives.
  FakeView& AddView(FakeView view);
  FakeView& AddView(FakeKind kind) { return AddView(FakeView{.kind = kind}); }
  FakeMenu& AddMenu(FakeMenu menu);
  // A window of the application (in the window list).
  FakeWindow& AddWindow(FakeWindow window);
  // Takes the window out of the list and tells its observers.
  void DestroyWindow(FakeWindow& window);
  // Lays `view` out at `boundsWidth`, then makes the call waiting on it.
  void LayOut(FakeView& view, double boundsWidth);
  // How many views hold a call waiting for their layout.
  size_t LayoutWaits() const { return layoutWaits_.size(); }

  FakeMenu* mainMenu = nullptr;
  int writes = 0;  // every setter call

  bool IsKindOf(views::View view, views::ViewClass viewClass) const noexcept override;
  std::vector<views::View> Subviews(views::View view) const noexcept override;
  views::Rect Frame(views::View view) const noexcept override;
  void SetFrame(views::View view, views::Rect frame) noexcept override;
  double BoundsWidth(views::View view) const noexcept override;
  bool HasBoundsWidth(views::View view) const noexcept override;
  void WhenLaidOut(views::View view, std::function<void()> laidOut) noexcept override;
  bool CancelWhenLaidOut(views::View view) noexcept override;
  views::LayoutDirection GetLayoutDirection(views::View view) const noexcept override;
  void SetLayoutDirection(views::View view, views::LayoutDirection direction) noexcept override;
  std::optional<std::string> ToolTip(views::View view) const noexcept override;
  void SetToolTip(views::View view, const std::optional<std::string>& toolTip) noexcept override;
  bool IsEditable(views::View field) const noexcept override;
  views::TextAlignment Alignment(views::View field) const noexcept override;
  void SetAlignment(views::View field, views::TextAlignment alignment) noexcept override;
  void SetBaseWritingDirection(views::View field, views::WritingDirection direction) noexcept override;
  std::optional<std::string> StringValue(views::View field) const noexcept override;
  void SetStringValue(views::View field, const std::optional<std::string>& value) noexcept override;
  std::optional<std::string> PlaceholderString(views::View field) const noexcept override;
  void SetPlaceholderString(views::View field, const std::optional<std::string>& placeholder) noexcept override;
  int BezelStyle(views::View button) const noexcept override;
  void SetTruncatesTitleAtTail(views::View button) noexcept override;
  std::optional<std::string> Title(views::View button) const noexcept override;
  void SetTitle(views::View button, const std::optional<std::string>& title) noexcept override;
  std::optional<double> FontPointSize(views::View button) const noexcept override;
  void SetSystemFont(views::View button, double pointSize) noexcept override;
  double TitleWidth(views::View button, std::optional<double> systemFontSize) const noexcept override;
  std::optional<std::string> Identifier(views::View popUp) const noexcept override;
  size_t ItemCount(views::View popUp) const noexcept override;
  std::optional<std::string> ItemTitle(views::View popUp, size_t item) const noexcept override;
  void SetItemTitle(views::View popUp, size_t item, const std::optional<std::string>& title) noexcept override;
  bool ItemCarriesDictionary(views::View popUp, size_t item) const noexcept override;
  size_t ColumnCount(views::View table) const noexcept override;
  std::optional<std::string> ColumnTitle(views::View table, size_t column) const noexcept override;
  void SetColumnTitle(views::View table, size_t column, const std::optional<std::string>& title) noexcept override;
  void ReloadData(views::View table) noexcept override;
  views::View DocumentView(views::View scrollView) const noexcept override;
  size_t TabItemCount(views::View tabView) const noexcept override;
  std::optional<std::string> TabItemLabel(views::View tabView, size_t item) const noexcept override;
  void SetTabItemLabel(views::View tabView, size_t item, const std::optional<std::string>& label) noexcept override;
  views::View TabItemView(views::View tabView, size_t item) const noexcept override;
  std::vector<views::Window> Windows() const noexcept override;
  std::optional<std::string> WindowTitle(views::Window window) const noexcept override;
  void SetWindowTitle(views::Window window, const std::optional<std::string>& title) noexcept override;
  views::View ContentView(views::Window window) const noexcept override;
  void ObserveDestruction(views::Window window, views::WindowDestructionObserver& observer) noexcept override;
  views::Menu MainMenu() const noexcept override;
  size_t MenuItemCount(views::Menu menu) const noexcept override;
  std::optional<std::string> MenuItemTitle(views::Menu menu, size_t item) const noexcept override;
  void SetMenuItemTitle(views::Menu menu, size_t item, const std::optional<std::string>& title) noexcept override;
  views::Menu MenuItemSubmenu(views::Menu menu, size_t item) const noexcept override;
  std::optional<std::string> TitleSource(views::View button) const noexcept override;
  std::optional<std::string> MenuItemSource(views::Menu menu, size_t item) const noexcept override;

 private:
  std::deque<FakeView> views_;
  std::deque<FakeMenu> menus_;
  std::deque<FakeWindow> windowStore_;
  std::vector<FakeWindow*> windows_;
  std::vector<std::pair<FakeWindow*, views::WindowDestructionObserver*>> observers_;
  std::map<FakeView*, std::function<void()>> layoutWaits_;
};

inline views::View ViewOf(FakeView& view) { return views::View{&view}; }
inline views::Window WindowOf(FakeWindow& window) { return views::Window{&window}; }
inline views::Menu MenuOf(FakeMenu& menu) { return views::Menu{&menu}; }

}  // namespace ost::l10n::testing
