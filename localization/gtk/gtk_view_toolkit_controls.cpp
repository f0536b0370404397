// SPDX-License-Identifier: MIT
// The GTK adapter's buttons, fonts, pop-ups, tables, tab views and menus.

#include <gio/gio.h>

#include <cmath>

#include "localization/gtk/gtk_helpers.h"
#include "localization/gtk/gtk_view_toolkit.h"

namespace ost::views {
namespace {

using gtk::CText;
using gtk::OwnedText;
using gtk::Text;
using gtk::V;
using gtk::W;

// Key under which SetSystemFont keeps its CSS provider on the widget, so later calls find and
// reload the same provider instead of adding another one.
constexpr const char* kFontProviderKey = "ost-system-font";

using FontPtr = Owned<PangoFontDescription, pango_font_description_free>;

// The family of the "gtk-font-name" setting ("Sans" when unset).
std::string SystemFontFamily(GtkWidget* widget) {
  gchar* name = nullptr;
  g_object_get(gtk_widget_get_settings(widget), "gtk-font-name", &name, nullptr);
  GCharsPtr ownedName(name);
  // Pango parses a setting such as "Cantarell 11" into family "Cantarell" and size 11pt; an unset
  // setting is parsed as "Sans".
  FontPtr description(pango_font_description_from_string(name ? name : "Sans"));
  const char* family = pango_font_description_get_family(description.get());
  // A description string that names only a size, such as "11", yields no family, so "Sans" is used
  // then too.
  return family && *family ? family : "Sans";
}

double ScreenResolution(GtkWidget* widget) {
  // GDK reports -1 when no resolution is set; 96 dpi is assumed then.
  double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(widget));
  return dpi > 0 ? dpi : 96;
}

// The label that shows a button's title: its child, when that is a label.
GtkLabel* TitleLabel(GtkWidget* button) {
  // A button made with a label string has a GtkLabel child; an image button or one holding a box
  // gives null, which every caller checks.
  GtkWidget* child = GTK_IS_BIN(button) ? gtk_bin_get_child(GTK_BIN(button)) : nullptr;
  return GTK_IS_LABEL(child) ? GTK_LABEL(child) : nullptr;
}

// A combo box's model and the row of an item (top level only).
bool ItemRow(GtkWidget* popUp, size_t item, GtkTreeModel*& model, GtkTreeIter& row) {
  if (!GTK_IS_COMBO_BOX(popUp)) return false;
  model = gtk_combo_box_get_model(GTK_COMBO_BOX(popUp));
  // Only top-level rows count; gtk_tree_model_iter_nth_child fails when item is past the last row,
  // so an out-of-range index returns false.
  return model && gtk_tree_model_iter_nth_child(model, &row, nullptr, int(item));
}

std::optional<std::string> StringAt(GtkTreeModel* model, GtkTreeIter& row, int column) {
  // The column index is checked first because a combo box without a text or id column reports -1,
  // and reading a non-string column into a gchar* would be invalid.
  if (column < 0 || column >= gtk_tree_model_get_n_columns(model) ||
      gtk_tree_model_get_column_type(model, column) != G_TYPE_STRING)
    return std::nullopt;
  gchar* text = nullptr;
  gtk_tree_model_get(model, &row, column, &text, -1);
  return OwnedText(text);
}

GtkTreeViewColumn* Column(View table, size_t column) {
  // GTK returns null for an index past the last column, so callers get null for both a wrong
  // widget and a bad index.
  return GTK_IS_TREE_VIEW(W(table)) ? gtk_tree_view_get_column(GTK_TREE_VIEW(W(table)), int(column)) : nullptr;
}

GtkWidget* Page(View tabView, size_t item) {
  // gtk_notebook_get_nth_page returns null when the index is out of range.
  return GTK_IS_NOTEBOOK(W(tabView)) ? gtk_notebook_get_nth_page(GTK_NOTEBOOK(W(tabView)), int(item)) : nullptr;
}

GMenuModel* M(Menu menu) { return G_MENU_MODEL(menu.object); }

}  // namespace

int GtkViewToolkit::BezelStyle(View button) const noexcept {
  GtkWidget* widget = W(button);
  // The exact type comparison leaves out subclasses such as toggle and check buttons; a plain
  // button with no relief also gives 0.
  bool push = G_OBJECT_TYPE(widget) == GTK_TYPE_BUTTON && gtk_button_get_relief(GTK_BUTTON(widget)) == GTK_RELIEF_NORMAL;
  return push ? kPushButtonBezel : 0;
}

void GtkViewToolkit::SetTruncatesTitleAtTail(View button) noexcept {
  if (GtkLabel* label = TitleLabel(W(button))) {
    // Wrapping is switched off so the title stays on one line and is cut at its end with an
    // ellipsis.
    gtk_label_set_line_wrap(label, FALSE);
    gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
  }
}

std::optional<std::string> GtkViewToolkit::Title(View button) const noexcept {
  GtkWidget* widget = W(button);
  if (GTK_IS_BUTTON(widget)) return Text(gtk_button_get_label(GTK_BUTTON(widget)));
  if (!GTK_IS_COMBO_BOX(widget)) return std::nullopt;
  // -1 means no item is active, which gives an absent title.
  int active = gtk_combo_box_get_active(GTK_COMBO_BOX(widget));
  return active < 0 ? std::nullopt : ItemTitle(button, size_t(active));
}

// An absent title never clears a label, and combo boxes are not handled here: their items change
// through SetItemTitle.
void GtkViewToolkit::SetTitle(View button, const std::optional<std::string>& title) noexcept {
  // A button without a label text (an image, say) keeps its content.
  if (GTK_IS_BUTTON(W(button)) && title && gtk_button_get_label(GTK_BUTTON(W(button))))
    gtk_button_set_label(GTK_BUTTON(W(button)), title->c_str());
}

std::optional<double> GtkViewToolkit::FontPointSize(View button) const noexcept {
  GtkWidget* widget = W(button);
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  PangoFontDescription* given = nullptr;
  // The state-specific font comes back as a copy, which the FontPtr on the next line frees.
  gtk_style_context_get(style, gtk_style_context_get_state(style), GTK_STYLE_PROPERTY_FONT, &given, nullptr);
  FontPtr font(given);
  if (!font) return std::nullopt;
  // Sizes are in Pango units (1024 per point), so 12288 gives 12.
  double size = double(pango_font_description_get_size(font.get())) / PANGO_SCALE;
  // An absolute size is in pixels: 16px at 96 dpi is 16 × 72 / 96 = 12pt.
  if (pango_font_description_get_size_is_absolute(font.get())) size = size * 72 / ScreenResolution(widget);
  return size;
}

void GtkViewToolkit::SetSystemFont(View button, double pointSize) noexcept {
  GtkWidget* widget = W(button);
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(widget), kFontProviderKey));
  // The first call creates the provider at application priority; the widget's data holds its
  // reference and drops it when the widget goes or the key is replaced.
  if (!provider) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(widget), kFontProviderKey, provider, g_object_unref);
  }
  std::string family;
  // Quotes and backslashes are escaped so the family cannot end the CSS string early: A"B becomes
  // A\"B.
  for (char c : SystemFontFamily(widget)) {
    if (c == '"' || c == '\\') family += '\\';
    family += c;
  }
  char size[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(size, sizeof size, "%.4f", pointSize);  // not the locale's decimal comma
  // A size of 13 gives "font-size: 13.0000pt"; style and weight are reset so a bold or italic
  // theme font does not carry over.
  std::string css = "* { font-family: \"" + family + "\"; font-size: " + size +
                    "pt; font-style: normal; font-weight: normal; }";
  // Loading clears the provider's earlier rules, so repeated calls replace the font rather than
  // stacking; parse errors are ignored.
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
}

double GtkViewToolkit::TitleWidth(View button, std::optional<double> systemFontSize) const noexcept {
  std::optional<std::string> title = Title(button);
  GtkWidget* drawing = W(button);
  // Measuring through the label widget gives the layout the label's own context and font.
  if (GtkLabel* label = TitleLabel(drawing)) drawing = GTK_WIDGET(label);
  GObjectPtr<PangoLayout> layout(gtk_widget_create_pango_layout(drawing, title ? title->c_str() : ""));
  // With a size given, the title is measured in the system family at that size instead, e.g. 13pt
  // sets 13 × 1024 = 13312 Pango units.
  if (systemFontSize) {
    FontPtr font(pango_font_description_new());
    pango_font_description_set_family(font.get(), SystemFontFamily(drawing).c_str());
    pango_font_description_set_size(font.get(), int(std::lround(*systemFontSize * PANGO_SCALE)));
    pango_layout_set_font_description(layout.get(), font.get());
  }
  PangoRectangle logical{};
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  // The logical width is in Pango units; an absent title measures as an empty string, giving 0.
  return double(logical.width) / PANGO_SCALE;
}

std::optional<std::string> GtkViewToolkit::Identifier(View popUp) const noexcept {
  GtkWidget* widget = W(popUp);
  const char* name = gtk_widget_get_name(widget);
  // GTK reports the type name when no name was set, so that name counts as no identifier.
  if (!name || g_strcmp0(name, G_OBJECT_TYPE_NAME(widget)) == 0) return std::nullopt;
  return std::string(name);
}

size_t GtkViewToolkit::ItemCount(View popUp) const noexcept {
  if (!GTK_IS_COMBO_BOX(W(popUp))) return 0;
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(W(popUp)));
  // Only top-level rows are counted; a non-combo widget or one without a model gives 0.
  return model ? size_t(gtk_tree_model_iter_n_children(model, nullptr)) : 0;
}

std::optional<std::string> GtkViewToolkit::ItemTitle(View popUp, size_t item) const noexcept {
  GtkTreeModel* model = nullptr;
  GtkTreeIter row;
  if (!ItemRow(W(popUp), item, model, row)) return std::nullopt;
  // The entry text column is -1 for a combo box without one, which makes StringAt return nothing.
  return StringAt(model, row, gtk_combo_box_get_entry_text_column(GTK_COMBO_BOX(W(popUp))));
}

void GtkViewToolkit::SetItemTitle(View popUp, size_t item, const std::optional<std::string>& title) noexcept {
  GtkTreeModel* model = nullptr;
  GtkTreeIter row;
  if (!ItemRow(W(popUp), item, model, row)) return;
  int column = gtk_combo_box_get_entry_text_column(GTK_COMBO_BOX(W(popUp)));
  // Nothing is written when there is neither a readable current title nor a new one.
  if (!StringAt(model, row, column) && !title) return;
  // Checked again because the line above lets a present title through even for an invalid column.
  if (column < 0 || gtk_tree_model_get_column_type(model, column) != G_TYPE_STRING) return;
  // Only list and tree stores are written; other models, such as filtered ones, stay unchanged.
  if (GTK_IS_LIST_STORE(model)) gtk_list_store_set(GTK_LIST_STORE(model), &row, column, CText(title), -1);
  else if (GTK_IS_TREE_STORE(model)) gtk_tree_store_set(GTK_TREE_STORE(model), &row, column, CText(title), -1);
}

bool GtkViewToolkit::ItemCarriesDictionary(View popUp, size_t item) const noexcept {
  GtkTreeModel* model = nullptr;
  GtkTreeIter row;
  if (!ItemRow(W(popUp), item, model, row)) return false;
  // A combo box without an id column (-1) or an out-of-range item gives false.
  return StringAt(model, row, gtk_combo_box_get_id_column(GTK_COMBO_BOX(W(popUp)))).has_value();
}

size_t GtkViewToolkit::ColumnCount(View table) const noexcept {
  return GTK_IS_TREE_VIEW(W(table)) ? gtk_tree_view_get_n_columns(GTK_TREE_VIEW(W(table))) : 0;
}

std::optional<std::string> GtkViewToolkit::ColumnTitle(View table, size_t column) const noexcept {
  GtkTreeViewColumn* at = Column(table, column);
  return at ? Text(gtk_tree_view_column_get_title(at)) : std::nullopt;
}

void GtkViewToolkit::SetColumnTitle(View table, size_t column, const std::optional<std::string>& title) noexcept {
  // An out-of-range column or a non-table widget is ignored.
  if (GtkTreeViewColumn* at = Column(table, column)) gtk_tree_view_column_set_title(at, CText(title));
}

void GtkViewToolkit::ReloadData(View table) noexcept {
  if (!GTK_IS_TREE_VIEW(W(table))) return;
  // Autosizing recomputes column widths for the current titles and contents, and the queued draw
  // repaints them.
  gtk_tree_view_columns_autosize(GTK_TREE_VIEW(W(table)));
  gtk_widget_queue_draw(W(table));
}

size_t GtkViewToolkit::TabItemCount(View tabView) const noexcept {
  return GTK_IS_NOTEBOOK(W(tabView)) ? size_t(gtk_notebook_get_n_pages(GTK_NOTEBOOK(W(tabView)))) : 0;
}

std::optional<std::string> GtkViewToolkit::TabItemLabel(View tabView, size_t item) const noexcept {
  GtkWidget* page = Page(tabView, item);
  // GTK returns null when the tab label is not a GtkLabel, so custom tab widgets report no label.
  return page ? Text(gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(W(tabView)), page)) : std::nullopt;
}

void GtkViewToolkit::SetTabItemLabel(View tabView, size_t item, const std::optional<std::string>& label) noexcept {
  GtkWidget* page = Page(tabView, item);
  // The text check also ensures the tab label is a GtkLabel before the cast below.
  if (!page || !gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(W(tabView)), page) || !label) return;
  GtkWidget* tab = gtk_notebook_get_tab_label(GTK_NOTEBOOK(W(tabView)), page);
  gtk_label_set_text(GTK_LABEL(tab), label->c_str());  // keeps the tab label's own settings
}

View GtkViewToolkit::TabItemView(View tabView, size_t item) const noexcept {
  GtkWidget* page = Page(tabView, item);
  // An out-of-range item or a non-notebook widget gives an empty View.
  return page ? V(page) : View{};
}

Menu GtkViewToolkit::MainMenu() const noexcept { return Menu{mainMenu_.get()}; }

size_t GtkViewToolkit::MenuItemCount(Menu menu) const noexcept { return size_t(g_menu_model_get_n_items(M(menu))); }

std::optional<std::string> GtkViewToolkit::MenuItemTitle(Menu menu, size_t item) const noexcept {
  gchar* label = nullptr;
  // The "s" format copies the string; false comes back when the item has no label or a non-string
  // one.
  if (!g_menu_model_get_item_attribute(M(menu), int(item), G_MENU_ATTRIBUTE_LABEL, "s", &label)) return std::nullopt;
  return OwnedText(label);
}

void GtkViewToolkit::SetMenuItemTitle(Menu menu, size_t item, const std::optional<std::string>& title) noexcept {
  // Only a GMenu can be edited; an unchanged title (absent equals absent) skips the replacement
  // and its change signals.
  if (!G_IS_MENU(M(menu)) || MenuItemTitle(menu, item) == title) return;
  // The new item copies every attribute and link of the old one: action, target, submenu and any
  // recorded source.
  GObjectPtr<GMenuItem> replacement(g_menu_item_new_from_model(M(menu), int(item)));
  g_menu_item_set_attribute_value(replacement.get(), G_MENU_ATTRIBUTE_LABEL,
                                  title ? g_variant_new_string(title->c_str()) : nullptr);
  // GMenu has no in-place edit, so the item is removed and the copy is inserted at the same index,
  // keeping its position.
  g_menu_remove(G_MENU(M(menu)), int(item));
  g_menu_insert_item(G_MENU(M(menu)), int(item), replacement.get());
}

Menu GtkViewToolkit::MenuItemSubmenu(Menu menu, size_t item) const noexcept {
  // The parent item keeps the linked model alive; the reference taken here
  // is not needed.
  for (const char* link : {G_MENU_LINK_SUBMENU, G_MENU_LINK_SECTION}) {
    GObjectPtr<GMenuModel> linked(g_menu_model_get_item_link(M(menu), int(item), link));
    if (linked) return Menu{linked.get()};
  }
  return {};
}

namespace {
// Shared by button object data and menu item attributes.
constexpr const char* kSourceKey = "ost-source";
}

void RecordTitleSource(GtkWidget* button, const std::string& source) {
  // Anything that is not a button is ignored; the object owns the copy and frees it on replacement
  // or destruction.
  if (GTK_IS_BUTTON(button))
    g_object_set_data_full(G_OBJECT(button), kSourceKey, g_strdup(source.c_str()), g_free);
}

void RecordMenuItemSource(GMenuItem* item, const std::string& source) {
  // Kept as an item attribute, so it survives the copy SetMenuItemTitle makes.
  g_menu_item_set_attribute(item, kSourceKey, "s", source.c_str());
}

std::optional<std::string> GtkViewToolkit::TitleSource(View button) const noexcept {
  if (!GTK_IS_BUTTON(W(button))) return std::nullopt;
  // Reads back what RecordTitleSource stored; null without a record.
  return Text(static_cast<const char*>(g_object_get_data(G_OBJECT(W(button)), kSourceKey)));
}

std::optional<std::string> GtkViewToolkit::MenuItemSource(Menu menu, size_t item) const noexcept {
  gchar* source = nullptr;
  if (!g_menu_model_get_item_attribute(M(menu), int(item), kSourceKey, "s", &source)) return std::nullopt;
  return OwnedText(source);
}

}  // namespace ost::views
