/*
 * Turns lists of translated item specs into a GIO menu model with two submenus, each item carrying
 * its action and accelerator. MakeMainMenuSpec supplies the items. BuildMainMenu builds the model
 * and keeps the latest one in a file-level pointer, which MainMenu hands out; MainMenu returns
 * null until BuildMainMenu has run.
 */
#include "app/main_menu.h"

#include "localization/translation.h"

namespace ost {
namespace {
// Holds the process's own reference; each BuildMainMenu releases the old model and replaces it.
GMenuModel* g_main_menu = nullptr;

GMenu* MenuOf(const std::vector<MenuItemSpec>& items) {
  GMenu* menu = g_menu_new();
  for (const auto& spec : items) {
    GMenuItem* item = g_menu_item_new(spec.title.c_str(), spec.action);
    g_menu_item_set_attribute(item, "accel", "s", spec.accelerator);
    g_menu_append_item(menu, item);
    // The menu keeps its own copy of the item, so this reference can be dropped.
    g_object_unref(item);
  }
  return menu;
}
}  // namespace

MainMenuSpec MakeMainMenuSpec() {
  return MainMenuSpec{
      {{OstLocalized("关闭"), "win.close", "<Control>w"}},
      OstLocalized("编辑"),
      {
          {OstLocalized("撤销"), "win.undo", "<Control>z"},
          {OstLocalized("剪切"), "win.cut", "<Control>x"},
          {OstLocalized("复制"), "win.copy", "<Control>c"},
          {OstLocalized("粘贴"), "win.paste", "<Control>v"},
          {OstLocalized("全选"), "win.select-all", "<Control>a"},
      },
  };
}

GMenuModel* BuildMainMenu(const MainMenuSpec& spec) {
  GMenu* bar = g_menu_new();
  GMenu* application = MenuOf(spec.application);
  g_menu_append_submenu(bar, nullptr, G_MENU_MODEL(application));
  GMenu* edit = MenuOf(spec.edit);
  g_menu_append_submenu(bar, spec.editTitle.c_str(), G_MENU_MODEL(edit));
  g_object_unref(application);
  g_object_unref(edit);
  if (g_main_menu) g_object_unref(g_main_menu);
  g_main_menu = G_MENU_MODEL(bar);
  // The caller gets a second reference, separate from the one kept in g_main_menu.
  return G_MENU_MODEL(g_object_ref(bar));
}

GMenuModel* MainMenu() { return g_main_menu; }

}  // namespace ost
