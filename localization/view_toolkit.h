// SPDX-License-Identifier: MIT
#pragma once
// The view toolkit as the right-to-left preparation and the live language
// switch see it: exactly what they read and write of views, windows and the
// main menu, and nothing else. The walks live in the localization module and
// never see a toolkit type; an adapter (the GTK one in localization/gtk/, an
// in-memory tree in the tests) gives this interface real objects.
//
// Objects are named by opaque handles that the toolkit gives meaning to (a
// GtkWidget* in the GTK adapter). A handle is only used while its object is
// alive, within one walk on the main thread; the walks keep none, except the
// windows they prepared, which they forget when told of their destruction.
//
// The adapter may live in another loaded module than the walks: every
// method is noexcept and speaks only standard types, so nothing but plain
// values and these interfaces crosses the boundary.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ost::views {

template <class Tag>
struct Handle {
  void* object = nullptr;
  explicit operator bool() const { return object != nullptr; }
  bool operator==(const Handle&) const = default;
};
using View = Handle<struct ViewTag>;
using Window = Handle<struct WindowTag>;
using Menu = Handle<struct MenuTag>;

// The classes the walks tell apart. Subclasses count: a pop-up button is a
// button and a control; text fields, buttons and tables are controls.
enum class ViewClass { kControl, kButton, kPopUpButton, kTextField, kTableView, kScrollView, kTabView };

enum class LayoutDirection { kLeftToRight = 0, kRightToLeft = 1 };
// The base writing direction of a text field; the natural one is never set.
enum class WritingDirection { kLeftToRight = 0, kRightToLeft = 1 };
enum class TextAlignment { kLeft = 0, kRight = 1, kCenter = 2, kJustified = 3, kNatural = 4 };

// A frame in the parent's coordinates, in points (GTK: logical pixels).
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The bezel style of a standard push button; no other style is fitted.
inline constexpr int kPushButtonBezel = 1;
// What title fitting takes from a push button's bounds width for its bezel;
// the rest is the room for the title.
inline constexpr double kPushButtonTitleMargin = 20;

// Told once when a window it was registered for is destroyed.
class WindowDestructionObserver {
 public:
  virtual void WindowDestroyed(Window window) noexcept = 0;

 protected:
  ~WindowDestructionObserver() = default;
};

// Every method is called on the main thread. A method asked about a view of
// another class than it applies to answers nothing, zero or false, and a
// setter then does nothing.
class ViewToolkit {
 public:
  // --- every view
  virtual bool IsKindOf(View view, ViewClass viewClass) const noexcept = 0;
  virtual std::vector<View> Subviews(View view) const noexcept = 0;
  virtual Rect Frame(View view) const noexcept = 0;
  virtual void SetFrame(View view, Rect frame) noexcept = 0;
  virtual double BoundsWidth(View view) const noexcept = 0;
  // Whether the view has its bounds width yet. A view that is neither given
  // a width nor laid out has none: a window built before it is shown gets
  // its widths from the layout that showing it runs.
  virtual bool HasBoundsWidth(View view) const noexcept = 0;
  // Calls `laidOut` once, on the main thread, when `view` has first been
  // laid out and has its bounds width, after the layout is over (so that
  // frames set then take effect). A view holds one such call at a time: a
  // new one replaces the one waiting. The call is dropped, never made, when
  // the view goes away first or the toolkit is destroyed.
  virtual void WhenLaidOut(View view, std::function<void()> laidOut) noexcept = 0;
  // Drops the call waiting on `view`; true when there was one.
  virtual bool CancelWhenLaidOut(View view) noexcept = 0;
  virtual LayoutDirection GetLayoutDirection(View view) const noexcept = 0;
  virtual void SetLayoutDirection(View view, LayoutDirection direction) noexcept = 0;
  virtual std::optional<std::string> ToolTip(View view) const noexcept = 0;
  virtual void SetToolTip(View view, const std::optional<std::string>& toolTip) noexcept = 0;

  // --- text fields
  virtual bool IsEditable(View field) const noexcept = 0;
  virtual TextAlignment Alignment(View field) const noexcept = 0;
  virtual void SetAlignment(View field, TextAlignment alignment) noexcept = 0;
  virtual void SetBaseWritingDirection(View field, WritingDirection direction) noexcept = 0;
  virtual std::optional<std::string> StringValue(View field) const noexcept = 0;
  virtual void SetStringValue(View field, const std::optional<std::string>& value) noexcept = 0;
  virtual std::optional<std::string> PlaceholderString(View field) const noexcept = 0;
  virtual void SetPlaceholderString(View field, const std::optional<std::string>& placeholder) noexcept = 0;

  // --- buttons
  virtual int BezelStyle(View button) const noexcept = 0;
  // Wrapping off, and a title too wide for the button cut at its tail.
  virtual void SetTruncatesTitleAtTail(View button) noexcept = 0;
  virtual std::optional<std::string> Title(View button) const noexcept = 0;
  virtual void SetTitle(View button, const std::optional<std::string>& title) noexcept = 0;
  // The point size of the button's font; nothing when it has no font.
  virtual std::optional<double> FontPointSize(View button) const noexcept = 0;
  // Gives the button the system font of `pointSize`.
  virtual void SetSystemFont(View button, double pointSize) noexcept = 0;
  // The width of the button's current title drawn in its own font (nothing)
  // or in the system font of the given size.
  virtual double TitleWidth(View button, std::optional<double> systemFontSize) const noexcept = 0;

  // --- pop-up buttons and their items (in order)
  virtual std::optional<std::string> Identifier(View popUp) const noexcept = 0;
  virtual size_t ItemCount(View popUp) const noexcept = 0;
  virtual std::optional<std::string> ItemTitle(View popUp, size_t item) const noexcept = 0;
  virtual void SetItemTitle(View popUp, size_t item, const std::optional<std::string>& title) noexcept = 0;
  // Whether the item's represented object is a dictionary.
  virtual bool ItemCarriesDictionary(View popUp, size_t item) const noexcept = 0;

  // --- tables and their columns (in order)
  virtual size_t ColumnCount(View table) const noexcept = 0;
  virtual std::optional<std::string> ColumnTitle(View table, size_t column) const noexcept = 0;
  virtual void SetColumnTitle(View table, size_t column, const std::optional<std::string>& title) noexcept = 0;
  virtual void ReloadData(View table) noexcept = 0;

  // --- scroll views
  virtual View DocumentView(View scrollView) const noexcept = 0;

  // --- tab views and their items (in order)
  virtual size_t TabItemCount(View tabView) const noexcept = 0;
  virtual std::optional<std::string> TabItemLabel(View tabView, size_t item) const noexcept = 0;
  virtual void SetTabItemLabel(View tabView, size_t item, const std::optional<std::string>& label) noexcept = 0;
  virtual View TabItemView(View tabView, size_t item) const noexcept = 0;

  // --- the application's windows
  virtual std::vector<Window> Windows() const noexcept = 0;
  virtual std::optional<std::string> WindowTitle(Window window) const noexcept = 0;
  virtual void SetWindowTitle(Window window, const std::optional<std::string>& title) noexcept = 0;
  virtual View ContentView(Window window) const noexcept = 0;
  // Tells `observer` once when `window` is destroyed. The observer outlives
  // the toolkit's windows.
  virtual void ObserveDestruction(Window window, WindowDestructionObserver& observer) noexcept = 0;

  // --- the main menu and its items (in order)
  virtual Menu MainMenu() const noexcept = 0;
  virtual size_t MenuItemCount(Menu menu) const noexcept = 0;
  virtual std::optional<std::string> MenuItemTitle(Menu menu, size_t item) const noexcept = 0;
  virtual void SetMenuItemTitle(Menu menu, size_t item, const std::optional<std::string>& title) noexcept = 0;
  virtual Menu MenuItemSubmenu(Menu menu, size_t item) const noexcept = 0;

  // --- sources
  // The source string a button's title or a menu item's title was
  // translated from, when whoever made it recorded it; nothing otherwise.
  // The switch translates a recorded source again rather than tracing the
  // shown text back, which is ambiguous where two sources share a
  // translation (French "Annuler" is both Undo and Cancel). A toolkit that
  // records none keeps these.
  virtual std::optional<std::string> TitleSource(View button) const noexcept {
    (void)button;
    return std::nullopt;
  }
  virtual std::optional<std::string> MenuItemSource(Menu menu, size_t item) const noexcept {
    (void)menu, (void)item;
    return std::nullopt;
  }

 protected:
  ~ViewToolkit() = default;
};

}  // namespace ost::views

// The toolkit whose windows and main menu the language switch walks, and
// which OstPrepareWindowUI prepares windows of; none at start. The toolkit
// stays alive while it is set. Main thread.
void OstSetViewToolkit(ost::views::ViewToolkit* toolkit) noexcept;
ost::views::ViewToolkit* OstViewToolkit() noexcept;
