#include "feedback/main_menu.h"

#include "localization/translation.h"

namespace ost {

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

}  // namespace ost
