// SPDX-License-Identifier: MIT
#include "localization/gtk/gtk_view_toolkit.h"

#include <cmath>

#include "localization/gtk/gtk_helpers.h"

namespace ost::views {
namespace gtk {

// A call waiting for a widget's first layout. GTK drops the resize that
// moving a child queues while it allocates, so the call waits for the
// first allocation and then for an idle callback, which runs before the
// frame that draws that allocation. A weak reference drops the call with
// the widget.
struct LayoutWait {
  // The toolkit's map that owns this wait; LayoutWaitGone and RunLaidOut take the wait out of it
  // by its widget key.
  std::unordered_map<void*, std::unique_ptr<LayoutWait>>* waits;
  // Also the wait's key in that map. The wait holds no reference to the widget; only the weak
  // reference tracks its lifetime.
  GtkWidget* widget;
  std::function<void()> laidOut;
  // Handler id of the "size-allocate" connection, 0 once it has been disconnected.
  gulong allocated = 0;
  // Source id of the pending idle callback, 0 when none is pending.
  guint idle = 0;
};

}  // namespace gtk

namespace {

using gtk::CText;
using gtk::OwnedText;
using gtk::Text;
using gtk::V;
using gtk::W;

// A spin button is an entry but is excluded here, so it counts only as another control.
bool IsTextField(GtkWidget* widget) {
  return GTK_IS_LABEL(widget) || (GTK_IS_ENTRY(widget) && !GTK_IS_SPIN_BUTTON(widget));
}

// Covers every control kind the toolkit knows, including spin buttons, which pass as entries.
bool IsControl(GtkWidget* widget) {
  return GTK_IS_BUTTON(widget) || GTK_IS_COMBO_BOX(widget) || GTK_IS_LABEL(widget) || GTK_IS_ENTRY(widget) ||
         GTK_IS_TREE_VIEW(widget) || GTK_IS_RANGE(widget) || GTK_IS_SWITCH(widget) || GTK_IS_LEVEL_BAR(widget) ||
         GTK_IS_CALENDAR(widget) || GTK_IS_FILE_CHOOSER_BUTTON(widget) || GTK_IS_MENU_SHELL(widget);
}

// A widget's own size: its size request where set, else its minimum size
// (what a GtkFixed gives it).
void FrameSize(GtkWidget* widget, int& width, int& height) {
  // An unset request dimension reads as -1, and the minimum size is only queried then. For
  // example, a request of (120, -1) with a minimum of 40×24 gives 120×24.
  gtk_widget_get_size_request(widget, &width, &height);
  GtkRequisition minimum{};
  if (width < 0 || height < 0) gtk_widget_get_preferred_size(widget, &minimum, nullptr);
  if (width < 0) width = minimum.width;
  if (height < 0) height = minimum.height;
}

// gtk_container_forall also visits the internal children GTK builds (arrow, label, headers),
// unlike Subviews. The direction travels packed in the gpointer.
void SetDirectionWithin(GtkWidget* widget, gpointer direction) {
  gtk_widget_set_direction(widget, static_cast<GtkTextDirection>(GPOINTER_TO_INT(direction)));
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), SetDirectionWithin, direction);
}

// Weak-reference notify, run as the widget is finalized. There is no signal left to disconnect,
// but the idle source must go. After the erase, `wait` is freed and must not be touched.
void LayoutWaitGone(gpointer data, GObject*) {
  auto* wait = static_cast<gtk::LayoutWait*>(data);
  if (wait->idle) g_source_remove(wait->idle);
  wait->waits->erase(wait->widget);  // deletes `wait`
}

// Stops the wait on a widget that is still alive.
void Detach(gtk::LayoutWait& wait) {
  if (wait.allocated) g_signal_handler_disconnect(wait.widget, wait.allocated);
  if (wait.idle) g_source_remove(wait.idle);
  wait.allocated = 0, wait.idle = 0;
  g_object_weak_unref(G_OBJECT(wait.widget), LayoutWaitGone, &wait);
}

// idle is cleared first so Detach does not remove the source now running; returning
// G_SOURCE_REMOVE ends it. Extracting keeps the wait alive in `owned` until this function returns,
// while the map no longer holds it. laidOut may then call WhenLaidOut for the same widget without
// destroying the running wait.
gboolean RunLaidOut(gpointer data) {
  auto* wait = static_cast<gtk::LayoutWait*>(data);
  wait->idle = 0;
  auto owned = wait->waits->extract(wait->widget);
  Detach(*wait);
  try {
    wait->laidOut();
  } catch (...) {  // nothing is thrown into GLib
  }
  return G_SOURCE_REMOVE;
}

// Disconnecting here makes only the first allocation count. The idle then defers laidOut out of
// the allocation pass.
void FirstAllocation(GtkWidget* widget, GdkRectangle*, gpointer data) {
  auto* wait = static_cast<gtk::LayoutWait*>(data);
  g_signal_handler_disconnect(widget, wait->allocated);
  wait->allocated = 0;
  wait->idle = g_idle_add_full(G_PRIORITY_HIGH_IDLE, RunLaidOut, wait, nullptr);
}

}  // namespace

GtkViewToolkit::GtkViewToolkit() = default;

// Detaching each wait leaves no signal handler, idle source or weak reference pointing at a wait
// freed with the map.
GtkViewToolkit::~GtkViewToolkit() {
  for (auto& [widget, wait] : layoutWaits_) Detach(*wait);
  layoutWaits_.clear();
}

// Takes a reference of its own. Passing null clears the menu, and any previous model is released
// by the reset.
void GtkViewToolkit::SetMainMenu(GMenuModel* menu) {
  mainMenu_.reset(menu ? G_MENU_MODEL(g_object_ref(menu)) : nullptr);
}


// The final return covers values outside the enumeration.
bool GtkViewToolkit::IsKindOf(View view, ViewClass viewClass) const noexcept {
  GtkWidget* widget = W(view);
  switch (viewClass) {
    case ViewClass::kControl: return IsControl(widget);
    case ViewClass::kButton: return GTK_IS_BUTTON(widget) || GTK_IS_COMBO_BOX(widget);
    case ViewClass::kPopUpButton: return GTK_IS_COMBO_BOX(widget);
    case ViewClass::kTextField: return IsTextField(widget);
    case ViewClass::kTableView: return GTK_IS_TREE_VIEW(widget);
    case ViewClass::kScrollView: return GTK_IS_SCROLLED_WINDOW(widget);
    case ViewClass::kTabView: return GTK_IS_NOTEBOOK(widget);
  }
  return false;
}

// Lists only the direct children a container reports, not the internal ones, and an empty list for
// non-containers. GListPtr frees the list, not the widgets.
std::vector<View> GtkViewToolkit::Subviews(View view) const noexcept {
  std::vector<View> out;
  if (!GTK_IS_CONTAINER(W(view))) return out;
  GListPtr children(gtk_container_get_children(GTK_CONTAINER(W(view))));
  for (GList* at = children.get(); at; at = at->next) out.push_back(V(GTK_WIDGET(at->data)));
  return out;
}

// Outside a GtkFixed, the frame is the allocation GTK gave the widget. Inside one, it is the x and
// y child properties with FrameSize's size.
Rect GtkViewToolkit::Frame(View view) const noexcept {
  GtkWidget* widget = W(view);
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (!GTK_IS_FIXED(parent)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    return {double(allocation.x), double(allocation.y), double(allocation.width), double(allocation.height)};
  }
  int x = 0, y = 0, width = 0, height = 0;
  gtk_container_child_get(GTK_CONTAINER(parent), widget, "x", &x, "y", &y, nullptr);
  FrameSize(widget, width, height);
  return {double(x), double(y), double(width), double(height)};
}

// Does nothing outside a GtkFixed. Values are rounded: a frame of (10.4, 20.6, 99.5, 24) becomes
// (10, 21, 100, 24). A size request is written only when the rounded size differs, so a widget at
// its minimum size keeps no request.
void GtkViewToolkit::SetFrame(View view, Rect frame) noexcept {
  GtkWidget* widget = W(view);
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (!GTK_IS_FIXED(parent)) return;
  int width = 0, height = 0;
  FrameSize(widget, width, height);
  int newWidth = int(std::lround(frame.width)), newHeight = int(std::lround(frame.height));
  if (newWidth != width || newHeight != height) gtk_widget_set_size_request(widget, newWidth, newHeight);
  gtk_fixed_move(GTK_FIXED(parent), widget, int(std::lround(frame.x)), int(std::lround(frame.y)));
}

// Tried in order: width request, allocation once laid out, natural width. For a push button with a
// 100-wide allocation, 8+8 padding and 1+1 border, the result is 100 − 18 +
// kPushButtonTitleMargin.
double GtkViewToolkit::BoundsWidth(View view) const noexcept {
  GtkWidget* widget = W(view);
  int width = -1;
  gtk_widget_get_size_request(widget, &width, nullptr);
  if (width < 0 && gtk::IsLaidOut(widget)) width = gtk_widget_get_allocated_width(widget);
  if (width < 0) gtk_widget_get_preferred_width(widget, nullptr, &width);
  if (BezelStyle(view) != kPushButtonBezel) return width;
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GtkStateFlags state = gtk_style_context_get_state(style);
  GtkBorder padding{}, border{};
  gtk_style_context_get_padding(style, state, &padding);
  gtk_style_context_get_border(style, state, &border);
  return width - (padding.left + padding.right + border.left + border.right) + kPushButtonTitleMargin;
}

// True exactly when one of BoundsWidth's first two sources applies.
bool GtkViewToolkit::HasBoundsWidth(View view) const noexcept {
  int width = -1;
  gtk_widget_get_size_request(W(view), &width, nullptr);
  return width >= 0 || gtk::IsLaidOut(W(view));
}

// Any earlier wait on the same widget is cancelled first, so a widget has at most one. Connecting
// after lets GTK's own size-allocate handling run before FirstAllocation.
void GtkViewToolkit::WhenLaidOut(View view, std::function<void()> laidOut) noexcept {
  CancelWhenLaidOut(view);
  auto wait = std::make_unique<gtk::LayoutWait>(gtk::LayoutWait{&layoutWaits_, W(view), std::move(laidOut)});
  wait->allocated = g_signal_connect_after(wait->widget, "size-allocate", G_CALLBACK(FirstAllocation), wait.get());
  g_object_weak_ref(G_OBJECT(wait->widget), LayoutWaitGone, wait.get());
  layoutWaits_[view.object] = std::move(wait);
}

// Detaching before erasing means nothing refers to the wait once it is deleted.
bool GtkViewToolkit::CancelWhenLaidOut(View view) noexcept {
  auto found = layoutWaits_.find(view.object);
  if (found == layoutWaits_.end()) return false;
  Detach(*found->second);
  layoutWaits_.erase(found);
  return true;
}

LayoutDirection GtkViewToolkit::GetLayoutDirection(View view) const noexcept {
  return gtk::IsRightToLeft(W(view)) ? LayoutDirection::kRightToLeft : LayoutDirection::kLeftToRight;
}

// Controls pass the direction to all their inner parts. Other widgets change only themselves;
// their children are visited as views of their own.
void GtkViewToolkit::SetLayoutDirection(View view, LayoutDirection direction) noexcept {
  GtkTextDirection value = direction == LayoutDirection::kRightToLeft ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR;
  if (IsControl(W(view))) SetDirectionWithin(W(view), GINT_TO_POINTER(value));
  else gtk_widget_set_direction(W(view), value);
}

std::optional<std::string> GtkViewToolkit::ToolTip(View view) const noexcept {
  return OwnedText(gtk_widget_get_tooltip_text(W(view)));
}

void GtkViewToolkit::SetToolTip(View view, const std::optional<std::string>& toolTip) noexcept {
  gtk_widget_set_tooltip_text(W(view), CText(toolTip));
}

bool GtkViewToolkit::IsEditable(View field) const noexcept {
  return GTK_IS_ENTRY(W(field)) && gtk_editable_get_editable(GTK_EDITABLE(W(field)));
}

// xalign counts from the start side. So 0.5 (±0.01) is centre, anything below 0.99 natural, and
// about 1 means right in left-to-right or left in right-to-left. For example, 0.3 reads as
// natural.
TextAlignment GtkViewToolkit::Alignment(View field) const noexcept {
  GtkWidget* widget = W(field);
  double x = GTK_IS_LABEL(widget) ? gtk_label_get_xalign(GTK_LABEL(widget))
             : GTK_IS_ENTRY(widget) ? gtk_entry_get_alignment(GTK_ENTRY(widget))
                                    : 0;
  if (std::fabs(x - 0.5) < 0.01) return TextAlignment::kCenter;
  if (x < 0.99) return TextAlignment::kNatural;
  return gtk::IsRightToLeft(widget) ? TextAlignment::kLeft : TextAlignment::kRight;
}

// Justified has no xalign of its own and maps to 0, like natural. Left and right flip with the
// widget's direction.
void GtkViewToolkit::SetAlignment(View field, TextAlignment alignment) noexcept {
  GtkWidget* widget = W(field);
  bool rightToLeft = gtk::IsRightToLeft(widget);
  float x = 0;
  switch (alignment) {
    case TextAlignment::kCenter: x = 0.5f; break;
    case TextAlignment::kLeft: x = rightToLeft ? 1 : 0; break;
    case TextAlignment::kRight: x = rightToLeft ? 0 : 1; break;
    case TextAlignment::kJustified:
    case TextAlignment::kNatural: x = 0; break;
  }
  if (GTK_IS_LABEL(widget)) gtk_label_set_xalign(GTK_LABEL(widget), x);
  else if (GTK_IS_ENTRY(widget)) gtk_entry_set_alignment(GTK_ENTRY(widget), x);
}

void GtkViewToolkit::SetBaseWritingDirection(View field, WritingDirection direction) noexcept {
  gtk_widget_set_direction(W(field), direction == WritingDirection::kRightToLeft ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
}

// Widgets that are neither label nor entry have no string value.
std::optional<std::string> GtkViewToolkit::StringValue(View field) const noexcept {
  GtkWidget* widget = W(field);
  if (GTK_IS_LABEL(widget)) return Text(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_ENTRY(widget)) return Text(gtk_entry_get_text(GTK_ENTRY(widget)));
  return std::nullopt;
}

// None is written as the empty string.
void GtkViewToolkit::SetStringValue(View field, const std::optional<std::string>& value) noexcept {
  GtkWidget* widget = W(field);
  const char* text = value ? value->c_str() : "";
  if (GTK_IS_LABEL(widget)) gtk_label_set_text(GTK_LABEL(widget), text);
  else if (GTK_IS_ENTRY(widget)) gtk_entry_set_text(GTK_ENTRY(widget), text);
}

std::optional<std::string> GtkViewToolkit::PlaceholderString(View field) const noexcept {
  return GTK_IS_ENTRY(W(field)) ? Text(gtk_entry_get_placeholder_text(GTK_ENTRY(W(field)))) : std::nullopt;
}

void GtkViewToolkit::SetPlaceholderString(View field, const std::optional<std::string>& placeholder) noexcept {
  if (GTK_IS_ENTRY(W(field))) gtk_entry_set_placeholder_text(GTK_ENTRY(W(field)), CText(placeholder));
}

// GTK may put a GtkViewport between the scrolled window and its child, so that layer is skipped.
View GtkViewToolkit::DocumentView(View scrollView) const noexcept {
  if (!GTK_IS_SCROLLED_WINDOW(W(scrollView))) return {};
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(W(scrollView)));
  if (GTK_IS_VIEWPORT(child)) child = gtk_bin_get_child(GTK_BIN(child));
  return child ? V(child) : View{};
}

// gtk_window_list_toplevels also returns pop-up windows, which the type test drops. Windows are
// not referenced.
std::vector<Window> GtkViewToolkit::Windows() const noexcept {
  std::vector<Window> out;
  GListPtr toplevels(gtk_window_list_toplevels());
  for (GList* at = toplevels.get(); at; at = at->next)
    if (gtk_window_get_window_type(GTK_WINDOW(at->data)) == GTK_WINDOW_TOPLEVEL) out.push_back(Window{at->data});
  return out;
}

std::optional<std::string> GtkViewToolkit::WindowTitle(Window window) const noexcept {
  return Text(gtk_window_get_title(GTK_WINDOW(window.object)));
}

void GtkViewToolkit::SetWindowTitle(Window window, const std::optional<std::string>& title) noexcept {
  gtk_window_set_title(GTK_WINDOW(window.object), CText(title));
}

View GtkViewToolkit::ContentView(Window window) const noexcept {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window.object));
  return child ? V(child) : View{};
}

// The captureless lambda converts to the C notify function. It fires at finalization, so the
// GObject it gets serves only as an identity. The observer is held by address until then.
void GtkViewToolkit::ObserveDestruction(Window window, WindowDestructionObserver& observer) noexcept {
  g_object_weak_ref(
      G_OBJECT(window.object),
      [](gpointer data, GObject* gone) { static_cast<WindowDestructionObserver*>(data)->WindowDestroyed(Window{gone}); },
      &observer);
}

}  // namespace ost::views
