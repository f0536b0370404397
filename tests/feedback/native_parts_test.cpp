// The feedback window's native decisions as tables.
#include "feedback/ui/native_parts.h"

#include <gtest/gtest.h>

#include "tests/feedback/arabic_menu.h"

namespace ost::feedback_ui {
namespace {

using test::ArabicMenu;

TEST(NativePartsTest, TheContextMenuKeepsOnlyEditingInTheUiLanguage) {
  struct Case {
    ContextCommand command;
    std::optional<std::string> title;
  } cases[] = {{ContextCommand::Cut, "قص"},
               {ContextCommand::Copy, "نسخ"},
               {ContextCommand::Paste, "لصق"},
               {ContextCommand::SelectAll, "تحديد الكل"},
               {ContextCommand::Other, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ContextMenuTitle(c.command, ArabicMenu()), c.title);
  // No menu yet (nothing translated): nothing is offered rather than English.
  EXPECT_EQ(ContextMenuTitle(ContextCommand::Copy, MainMenuSpec{}), std::nullopt);
}

TEST(NativePartsTest, TheBackgroundBeforeThePageFollowsTheDarkSettings) {
  struct Case {
    bool prefersDark;
    const char* theme;
    bool dark;
  } cases[] = {{false, "Adwaita", false}, {true, "Adwaita", true}, {false, "Adwaita-dark", true},
               {false, "Adwaita:dark", true}, {false, "darkness", false}, {false, "", false}};
  for (const auto& c : cases) EXPECT_EQ(PrefersDarkAppearance(c.prefersDark, c.theme), c.dark) << c.theme;
  EXPECT_STREQ(PageBackground(true), "#1d1f23");
  EXPECT_STREQ(PageBackground(false), "#f5f6f8");
}

TEST(NativePartsTest, ADialogIsNoLargerThanTheForm) {
  struct Case {
    Size wanted, form, result;
  } cases[] = {{{900, 700}, {740, 680}, {740, 680}}, {{600, 500}, {740, 680}, {600, 500}},
               {{800, 400}, {740, 680}, {740, 400}}, {{300, 900}, {740, 680}, {300, 680}}};
  for (const auto& c : cases) {
    Size size = DialogSize(c.wanted, c.form);
    EXPECT_EQ(size.width, c.result.width);
    EXPECT_EQ(size.height, c.result.height);
  }
}

}  // namespace
}  // namespace ost::feedback_ui
