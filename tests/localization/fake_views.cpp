// SPDX-License-Identifier: MIT
#include "fake_views.h"

#include <algorithm>

namespace ost::l10n::testing {
namespace {

// The handle's object pointer is cast back without any check, so every handle passed to the
// toolkit must wrap a fake of the matching type.
FakeView& V(views::View view) { return *static_cast<FakeView*>(view.object); }
FakeWindow& W(views::Window window) { return *static_cast<FakeWindow*>(window.object); }
FakeMenu& M(views::Menu menu) { return *static_cast<FakeMenu*>(menu.object); }

bool Within(FakeKind kind, std::initializer_list<FakeKind> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

// Returns the stored element rather than the argument, since handles made later must point at the
// stored fake.
FakeView& FakeToolkit::AddView(FakeView view) { return views_.emplace_back(std::move(view)); }
FakeMenu& FakeToolkit::AddMenu(FakeMenu menu) { return menus_.emplace_back(std::move(menu)); }

// Windows are kept in windowStore_ and listed by pointer in windows_; destroying a window removes
// it only from windows_, so the stored object itself is not erased by DestroyWindow.
FakeWindow& FakeToolkit::AddWindow(FakeWindow window) {
  FakeWindow& added = windowStore_.emplace_back(std::move(window));
  windows_.push_back(&added);
  return added;
}

// The observer list is copied before the window's entries are erased, so each observer registered
// for this window is called once, and a second destroy of the same window notifies nobody; entries
// for other windows are left in place.
void FakeToolkit::DestroyWindow(FakeWindow& window) {
  std::erase(windows_, &window);
  auto observers = observers_;
  std::erase_if(observers_, [&](const auto& entry) { return entry.first == &window; });
  for (auto& [observed, observer] : observers)
    if (observed == &window) observer->WindowDestroyed(WindowOf(window));
}

// Models a class hierarchy: a kPopUpButton view is a kControl, a kButton and a kPopUpButton, while
// a kScrollView is only a kScrollView; the final false covers a viewClass value outside the listed
// cases.
bool FakeToolkit::IsKindOf(views::View view, views::ViewClass viewClass) const noexcept {
  using K = FakeKind;
  FakeKind kind = V(view).kind;
  switch (viewClass) {
    case views::ViewClass::kControl:
      return Within(kind, {K::kControl, K::kButton, K::kPopUpButton, K::kTextField, K::kTableView});
    case views::ViewClass::kButton: return Within(kind, {K::kButton, K::kPopUpButton});
    case views::ViewClass::kPopUpButton: return kind == K::kPopUpButton;
    case views::ViewClass::kTextField: return kind == K::kTextField;
    case views::ViewClass::kTableView: return kind == K::kTableView;
    case views::ViewClass::kScrollView: return kind == K::kScrollView;
    case views::ViewClass::kTabView: return kind == K::kTabView;
  }
  return false;
}

std::vector<views::View> FakeToolkit::Subviews(views::View view) const noexcept {
  std::vector<views::View> out;
  for (FakeView* sub : V(view).subviews) out.push_back(ViewOf(*sub));
  return out;
}

views::Rect FakeToolkit::Frame(views::View view) const noexcept { return V(view).frame; }
// Every setter increments writes through the comma operator, while getters leave it alone, so
// tests can count how many changes a pass made.
void FakeToolkit::SetFrame(views::View view, views::Rect frame) noexcept { ++writes, V(view).frame = frame; }
double FakeToolkit::BoundsWidth(views::View view) const noexcept { return V(view).boundsWidth; }
bool FakeToolkit::HasBoundsWidth(views::View view) const noexcept { return V(view).hasBoundsWidth; }
// A view holds at most one pending callback; registering again replaces the earlier one.
void FakeToolkit::WhenLaidOut(views::View view, std::function<void()> laidOut) noexcept {
  layoutWaits_[&V(view)] = std::move(laidOut);
}
// True only when a callback was still waiting for that view.
bool FakeToolkit::CancelWhenLaidOut(views::View view) noexcept { return layoutWaits_.erase(&V(view)) > 0; }

// Records the width first, so the callback sees HasBoundsWidth true; extracting the entry before
// calling it means the callback runs once and may register a new wait without it being erased
// here.
void FakeToolkit::LayOut(FakeView& view, double boundsWidth) {
  view.boundsWidth = boundsWidth;
  view.hasBoundsWidth = true;
  auto waiting = layoutWaits_.extract(&view);
  if (waiting) waiting.mapped()();
}
views::LayoutDirection FakeToolkit::GetLayoutDirection(views::View view) const noexcept { return V(view).direction; }
void FakeToolkit::SetLayoutDirection(views::View view, views::LayoutDirection direction) noexcept {
  ++writes, V(view).direction = direction;
}
std::optional<std::string> FakeToolkit::ToolTip(views::View view) const noexcept { return V(view).toolTip; }
void FakeToolkit::SetToolTip(views::View view, const std::optional<std::string>& toolTip) noexcept {
  ++writes, V(view).toolTip = toolTip;
}

bool FakeToolkit::IsEditable(views::View field) const noexcept { return V(field).editable; }
views::TextAlignment FakeToolkit::Alignment(views::View field) const noexcept { return V(field).alignment; }
void FakeToolkit::SetAlignment(views::View field, views::TextAlignment alignment) noexcept {
  ++writes, V(field).alignment = alignment;
}
void FakeToolkit::SetBaseWritingDirection(views::View field, views::WritingDirection direction) noexcept {
  ++writes, V(field).writing = direction;
}
std::optional<std::string> FakeToolkit::StringValue(views::View field) const noexcept { return V(field).stringValue; }
void FakeToolkit::SetStringValue(views::View field, const std::optional<std::string>& value) noexcept {
  ++writes, V(field).stringValue = value;
}
std::optional<std::string> FakeToolkit::PlaceholderString(views::View field) const noexcept {
  return V(field).placeholder;
}
void FakeToolkit::SetPlaceholderString(views::View field, const std::optional<std::string>& placeholder) noexcept {
  ++writes, V(field).placeholder = placeholder;
}

int FakeToolkit::BezelStyle(views::View button) const noexcept { return V(button).bezel; }
void FakeToolkit::SetTruncatesTitleAtTail(views::View button) noexcept { ++writes, V(button).truncatesTail = true; }
std::optional<std::string> FakeToolkit::Title(views::View button) const noexcept { return V(button).title; }
void FakeToolkit::SetTitle(views::View button, const std::optional<std::string>& title) noexcept {
  ++writes, V(button).title = title;
}
std::optional<double> FakeToolkit::FontPointSize(views::View button) const noexcept { return V(button).fontSize; }
void FakeToolkit::SetSystemFont(views::View button, double pointSize) noexcept {
  ++writes, V(button).fontSize = pointSize, V(button).systemFont = true;
}
double FakeToolkit::TitleWidth(views::View button, std::optional<double> systemFontSize) const noexcept {
  const FakeView& view = V(button);
  // A size passed in wins over the button's own font size, and a button with no font size counts
  // as 0; for example 6.5 per point at 13 points gives 84.5.
  double size = systemFontSize ? *systemFontSize : view.fontSize.value_or(0);
  return view.titleWidthPerPoint * size;
}

std::optional<std::string> FakeToolkit::Identifier(views::View popUp) const noexcept { return V(popUp).identifier; }
size_t FakeToolkit::ItemCount(views::View popUp) const noexcept { return V(popUp).items.size(); }
// Indexes go through at(), so an index past the end throws out_of_range, which inside a noexcept
// function ends the program through std::terminate.
std::optional<std::string> FakeToolkit::ItemTitle(views::View popUp, size_t item) const noexcept {
  return V(popUp).items.at(item).title;
}
void FakeToolkit::SetItemTitle(views::View popUp, size_t item, const std::optional<std::string>& title) noexcept {
  ++writes, V(popUp).items.at(item).title = title;
}
bool FakeToolkit::ItemCarriesDictionary(views::View popUp, size_t item) const noexcept {
  return V(popUp).items.at(item).dictionary;
}

size_t FakeToolkit::ColumnCount(views::View table) const noexcept { return V(table).columns.size(); }
std::optional<std::string> FakeToolkit::ColumnTitle(views::View table, size_t column) const noexcept {
  return V(table).columns.at(column);
}
void FakeToolkit::SetColumnTitle(views::View table, size_t column, const std::optional<std::string>& title) noexcept {
  ++writes, V(table).columns.at(column) = title;
}
void FakeToolkit::ReloadData(views::View table) noexcept { ++writes, ++V(table).reloads; }

views::View FakeToolkit::DocumentView(views::View scrollView) const noexcept {
  FakeView* document = V(scrollView).document;
  // A scroll view with no document gives an empty handle, as do the missing tab views, content
  // views and submenus below.
  return document ? ViewOf(*document) : views::View{};
}

size_t FakeToolkit::TabItemCount(views::View tabView) const noexcept { return V(tabView).tabs.size(); }
std::optional<std::string> FakeToolkit::TabItemLabel(views::View tabView, size_t item) const noexcept {
  return V(tabView).tabs.at(item).label;
}
void FakeToolkit::SetTabItemLabel(views::View tabView, size_t item, const std::optional<std::string>& label) noexcept {
  ++writes, V(tabView).tabs.at(item).label = label;
}
views::View FakeToolkit::TabItemView(views::View tabView, size_t item) const noexcept {
  FakeView* view = V(tabView).tabs.at(item).view;
  return view ? ViewOf(*view) : views::View{};
}

// Only windows not yet destroyed are listed, in the order they were added.
std::vector<views::Window> FakeToolkit::Windows() const noexcept {
  std::vector<views::Window> out;
  for (FakeWindow* window : windows_) out.push_back(WindowOf(*window));
  return out;
}
std::optional<std::string> FakeToolkit::WindowTitle(views::Window window) const noexcept { return W(window).title; }
void FakeToolkit::SetWindowTitle(views::Window window, const std::optional<std::string>& title) noexcept {
  ++writes, W(window).title = title;
}
views::View FakeToolkit::ContentView(views::Window window) const noexcept {
  FakeView* content = W(window).content;
  return content ? ViewOf(*content) : views::View{};
}
// Each registration is a separate entry, so an observer registered twice for one window is called
// twice when it is destroyed.
void FakeToolkit::ObserveDestruction(views::Window window, views::WindowDestructionObserver& observer) noexcept {
  observers_.emplace_back(&W(window), &observer);
}

// mainMenu may be null, which gives an empty menu handle.
views::Menu FakeToolkit::MainMenu() const noexcept { return mainMenu ? MenuOf(*mainMenu) : views::Menu{}; }
size_t FakeToolkit::MenuItemCount(views::Menu menu) const noexcept { return M(menu).items.size(); }
std::optional<std::string> FakeToolkit::MenuItemTitle(views::Menu menu, size_t item) const noexcept {
  return M(menu).items.at(item).title;
}
void FakeToolkit::SetMenuItemTitle(views::Menu menu, size_t item, const std::optional<std::string>& title) noexcept {
  ++writes, M(menu).items.at(item).title = title;
}
std::optional<std::string> FakeToolkit::TitleSource(views::View button) const noexcept { return V(button).titleSource; }
std::optional<std::string> FakeToolkit::MenuItemSource(views::Menu menu, size_t item) const noexcept {
  return M(menu).items.at(item).source;
}
views::Menu FakeToolkit::MenuItemSubmenu(views::Menu menu, size_t item) const noexcept {
  FakeMenu* submenu = M(menu).items.at(item).submenu;
  return submenu ? MenuOf(*submenu) : views::Menu{};
}

}  // namespace ost::l10n::testing
