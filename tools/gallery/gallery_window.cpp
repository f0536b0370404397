// SPDX-License-Identifier: MIT
#include "tools/gallery/gallery_window.h"

#include <string>

#include "localization/language.h"
#include "localization/language_switch.h"
#include "localization/translation.h"
#include "platform/gobject_ptr.h"

namespace ost::gallery {
namespace {

// The size request is all the size a child of the GtkFixed gets, since the container lays nothing
// out itself; x and y are pixel offsets from its top-left corner.
void Place(GtkWidget* fixed, GtkWidget* child, int x, int y, int width, int height) {
  gtk_widget_set_size_request(child, width, height);
  gtk_fixed_put(GTK_FIXED(fixed), child, x, y);
}

// xalign places the text inside the label's width: 0 at the left, 0.5 centred, 1 at the right, as
// the three top labels in BuildFixed use.
GtkWidget* Label(const std::string& text, float xalign) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), xalign);
  return label;
}

void SetFontSize(GtkWidget* widget, int points) {
  // Each call makes a provider for this one widget's style context, at application priority so it
  // wins over the theme's font size; the style context keeps its own reference, so dropping this
  // function's reference on return leaves the CSS in force.
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  std::string css = "* { font-size: " + std::to_string(points) + "pt; }";
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The first item follows the system; the others name the catalogue's
// languages, each with its code as id.
GtkWidget* LanguagePopUp() {
  // The automatic item is appended without an id, so picking it makes gtk_combo_box_get_active_id
  // return null and the handler passes an empty code to OstSwitchLanguage.
  GtkWidget* popUp = gtk_combo_box_text_new();
  gtk_widget_set_name(popUp, "uiLanguage");
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(popUp), OstLocalized("自动（跟随系统）").c_str());
  std::string current = OstCurrentLanguage();
  int active = 0, index = 1;
  // Entries without a code are skipped and do not advance index, so index stays equal to the
  // item's position; e.g. catalogue [fr, (no code), de] with current "de" gives fr at 1, de at 2,
  // active 2, and a current language not listed leaves the automatic item active.
  for (const auto& entry : OstLanguages()) {
    if (!entry.code) continue;
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(popUp), entry.code->c_str(), entry.name.value_or(*entry.code).c_str());
    if (*entry.code == current) active = index;
    ++index;
  }
  // Set before the "changed" handler is connected, so showing the current language does not itself
  // switch the language.
  gtk_combo_box_set_active(GTK_COMBO_BOX(popUp), active);
  // The unary plus turns the capture-free lambda into a plain function pointer, which G_CALLBACK
  // needs.
  g_signal_connect(popUp, "changed", G_CALLBACK(+[](GtkComboBox* box, gpointer) {
                     const char* code = gtk_combo_box_get_active_id(box);
                     OstSwitchLanguage(code ? code : "");
                   }),
                   nullptr);
  return popUp;
}

// An item whose id is null gets no id, so its active id reads back as null; the first item is
// always selected.
GtkWidget* TextPopUp(const char* name, std::initializer_list<std::pair<const char*, const char*>> items) {
  GtkWidget* popUp = gtk_combo_box_text_new();
  if (name) gtk_widget_set_name(popUp, name);
  for (const auto& [id, source] : items)
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(popUp), id, OstLocalized(source).c_str());
  gtk_combo_box_set_active(GTK_COMBO_BOX(popUp), 0);
  return popUp;
}

// The buttons land in gallery.pushButtons in the order the calls are made, which is their
// left-to-right order in BuildFixed.
GtkWidget* PushButton(GalleryWindow& gallery, const char* source, int points) {
  GtkWidget* button = gtk_button_new_with_label(OstLocalized(source).c_str());
  SetFontSize(button, points);
  gallery.pushButtons.push_back(button);
  return button;
}

void BuildFixed(GalleryWindow& g) {
  // The fixed area is 460 by 206 and kept at the start edge so it does not stretch with the
  // window; the widest rows end at x 450 (e.g. the right label 290 + 160), leaving a 10-pixel
  // margin.
  g.fixed = gtk_fixed_new();
  gtk_widget_set_size_request(g.fixed, 460, 206);
  gtk_widget_set_halign(g.fixed, GTK_ALIGN_START);
  // The assignment inside the call both stores the label in the struct and places it.
  Place(g.fixed, g.leftLabel = Label(OstLocalized("编辑"), 0), 10, 10, 130, 24);
  gtk_widget_set_tooltip_text(g.leftLabel, OstLocalized("复制").c_str());
  Place(g.fixed, g.centredLabel = Label(OstLocalized("粘贴"), 0.5f), 150, 10, 130, 24);
  Place(g.fixed, g.rightLabel = Label(OstLocalized("撤销"), 1), 290, 10, 160, 24);
  g.entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(g.entry), OstLocalized("反馈请求无效").c_str());
  Place(g.fixed, g.entry, 10, 44, 200, 30);
  Place(g.fixed, g.languagePopUp = LanguagePopUp(), 220, 44, 230, 30);
  // Three buttons with different widths and font sizes (13, 10, 15 points) on one row at y 84.
  Place(g.fixed, PushButton(g, "提交反馈", 13), 10, 84, 90, 34);
  Place(g.fixed, PushButton(g, "关闭", 10), 110, 84, 200, 34);
  Place(g.fixed, PushButton(g, "撤销", 15), 320, 84, 130, 34);
  Place(g.fixed, g.checkBox = gtk_check_button_new_with_label(OstLocalized("全选").c_str()), 10, 128, 140, 24);
  // The preset pop-up has two items and no ids; the other pop-up mixes one item without an id and
  // one with the id "paste".
  Place(g.fixed, g.presetPopUp = TextPopUp("presetChoice", {{nullptr, "剪切"}, {nullptr, "复制"}}), 160, 124, 140, 30);
  Place(g.fixed, g.otherPopUp = TextPopUp(nullptr, {{nullptr, "剪切"}, {"paste", "粘贴"}}), 310, 124, 140, 30);
  // Range 0 to 100 in steps of 1, starting at 30.
  g.slider = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
  gtk_range_set_value(GTK_RANGE(g.slider), 30);
  gtk_widget_set_tooltip_text(g.slider, OstLocalized("撤销").c_str());
  Place(g.fixed, g.slider, 10, 164, 200, 34);
  // This label is kept in no field; it wraps inside its 230 by 40 box.
  GtkWidget* longLabel = Label(OstLocalized("反馈服务暂不可用"), 0);
  gtk_label_set_line_wrap(GTK_LABEL(longLabel), TRUE);
  Place(g.fixed, longLabel, 220, 160, 230, 40);
}

GtkWidget* Table(GalleryWindow& g) {
  // Two string columns; each of the three rows gets its name in column 0 and "42" in column 1,
  // position -1 appending and the trailing -1 ending the column/value pairs.
  GObjectPtr<GtkListStore> rows(gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING));
  for (const char* name : {"Ostrelle", "A-7", "B-12"})
    gtk_list_store_insert_with_values(rows.get(), nullptr, -1, 0, name, 1, "42", -1);
  g.table = gtk_tree_view_new_with_model(GTK_TREE_MODEL(rows.get()));
  int column = 0;
  // column++ binds the first header to model column 0 and the second to column 1.
  for (const char* source : {"剪切", "粘贴"}) {
    gtk_tree_view_append_column(GTK_TREE_VIEW(g.table),
                                gtk_tree_view_column_new_with_attributes(OstLocalized(source).c_str(),
                                                                         gtk_cell_renderer_text_new(), "text",
                                                                         column++, nullptr));
  }
  gtk_widget_set_tooltip_text(g.table, OstLocalized("剪切").c_str());
  // The tree view goes straight into the scrolled window, as it scrolls by itself.
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), g.table);
  return scroll;
}

GtkWidget* ScrolledArea(GalleryWindow& g) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(box), g.scrolledLabel = Label(OstLocalized("录音已完成，可试听"), 0));
  gtk_container_add(GTK_CONTAINER(box), Label(OstLocalized("录音失败或超过大小限制"), 0));
  g.scrolledArea = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(g.scrolledArea), box);  // through a GtkViewport
  return g.scrolledArea;
}

GtkWidget* FixedPage(GalleryWindow& g) {
  g.pageFixed = gtk_fixed_new();
  // The third page's content is 440 by 60, with its one label placed at 20, 10.
  gtk_widget_set_size_request(g.pageFixed, 440, 60);
  Place(g.pageFixed, g.pageLabel = Label(OstLocalized("全选"), 0), 20, 10, 150, 24);
  return g.pageFixed;
}

void BuildNotebook(GalleryWindow& g) {
  g.notebook = gtk_notebook_new();
  // Width -1 leaves the width unset; only the height is fixed at 150.
  gtk_widget_set_size_request(g.notebook, -1, 150);
  gtk_notebook_append_page(GTK_NOTEBOOK(g.notebook), Table(g), gtk_label_new(OstLocalized("编辑").c_str()));
  gtk_notebook_append_page(GTK_NOTEBOOK(g.notebook), ScrolledArea(g), gtk_label_new(OstLocalized("复制").c_str()));
  gtk_notebook_append_page(GTK_NOTEBOOK(g.notebook), FixedPage(g), gtk_label_new(OstLocalized("全选").c_str()));
}

GMenu* MainMenu() {
  // The edit items get no action; only the close item is bound, to "win.close".
  GObjectPtr<GMenu> edit(g_menu_new());
  for (const char* source : {"撤销", "剪切", "复制", "粘贴", "全选"})
    g_menu_append(edit.get(), OstLocalized(source).c_str(), nullptr);
  GMenu* menu = g_menu_new();
  g_menu_append(menu, OstLocalized("关闭").c_str(), "win.close");
  // The parent menu keeps its own reference to the submenu, so dropping edit's local reference at
  // return does not free it.
  g_menu_append_submenu(menu, OstLocalized("编辑").c_str(), G_MENU_MODEL(edit.get()));
  return menu;
}

}  // namespace

GalleryWindow BuildGallery() {
  GalleryWindow g;
  g.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g.window), OstLocalized("提交反馈").c_str());
  g.mainMenu = MainMenu();
  // The window takes the menu's only reference and releases it with g_object_unref when the window
  // is finalized, so gallery.mainMenu is a borrowed pointer.
  g_object_set_data_full(G_OBJECT(g.window), "ost-main-menu", g.mainMenu, g_object_unref);
  // Both builders fill the fields g.fixed and g.notebook, so they must run before those widgets
  // are added to the box below.
  BuildFixed(g);
  BuildNotebook(g);
  // From top to bottom: the menu bar, the positioned area, the notebook, with 8 pixels of spacing
  // and border.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  gtk_container_add(GTK_CONTAINER(box), gtk_menu_bar_new_from_model(G_MENU_MODEL(g.mainMenu)));
  gtk_container_add(GTK_CONTAINER(box), g.fixed);
  gtk_container_add(GTK_CONTAINER(box), g.notebook);
  gtk_container_add(GTK_CONTAINER(g.window), box);
  // The struct holds pointers only, so returning it by value copies no widget; the window is not
  // yet shown.
  return g;
}

void FollowLanguage(const GalleryWindow& gallery, const std::string& code) {
  // Picking the item again resolves to the current language: no switch.
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(gallery.languagePopUp), code.c_str());
}

}  // namespace ost::gallery
