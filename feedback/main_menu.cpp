// SPDX-License-Identifier: MIT
#include "feedback/main_menu.h"

#include "localization/translation.h"

namespace ost {
namespace {

// Keeps the untranslated source beside its translation, so that a later language switch can
// translate the title again from the source rather than from whatever it reads now.
MenuItemSpec Item(const char* source, const char* action, const char* accelerator) {
  return {OstLocalized(source), action, accelerator, source};
}

}  // namespace

MainMenuSpec MakeMainMenuSpec() {
  // Members in declaration order: the application section, the translated Edit title, the Edit
  // items, then the Edit title's source.
  return MainMenuSpec{
      {Item("关闭", "win.close", "<Control>w")},
      OstLocalized("编辑"),
      {
          Item("撤销", "win.undo", "<Control>z"),
          Item("剪切", "win.cut", "<Control>x"),
          Item("复制", "win.copy", "<Control>c"),
          Item("粘贴", "win.paste", "<Control>v"),
          Item("全选", "win.select-all", "<Control>a"),
      },
      "编辑",
  };
}

}  // namespace ost
