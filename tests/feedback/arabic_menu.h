// SPDX-License-Identifier: MIT
#pragma once
// The window's menus as the Arabic tables give them: the fixture of the
// tests of the window's native parts, as tables and in a real window.

#include "feedback/main_menu.h"

namespace ost::test {

inline MainMenuSpec ArabicMenu() {
  return MainMenuSpec{{{"إغلاق", "win.close", "<Control>w"}},
                      "تحرير",
                      {{"تراجع", "win.undo", "<Control>z"},
                       {"قص", "win.cut", "<Control>x"},
                       {"نسخ", "win.copy", "<Control>c"},
                       {"لصق", "win.paste", "<Control>v"},
                       {"تحديد الكل", "win.select-all", "<Control>a"}}};
}

}  // namespace ost::test
