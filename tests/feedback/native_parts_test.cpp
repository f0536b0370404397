// SPDX-License-Identifier: MIT
// The feedback window's native decisions as tables.
#include "feedback/ui/native_parts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "tests/feedback/arabic_menu.h"

namespace ost::feedback_ui {
namespace {

using test::ArabicMenu;

// A missing file reads as an empty string, which then fails the parse or regex assertions below
// rather than throwing here.
std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// English titles capitalise their words; the button does not.
std::string AsciiLower(std::string text) {
  // Only ASCII letters are folded, so the bytes of UTF-8 text in other languages stay untouched.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

TEST(NativePartsTest, TheContextMenuKeepsOnlyEditingInTheUiLanguage) {
  struct Case {
    ContextCommand command;
    std::optional<std::string> title;
  } cases[] = {{ContextCommand::Cut, "قص"},
               {ContextCommand::Copy, "نسخ"},
               {ContextCommand::Paste, "لصق"},
               {ContextCommand::SelectAll, "تحديد الكل"},
               {ContextCommand::Other, std::nullopt}};
  // ArabicMenu supplies the translated titles. Any command outside the four editing ones gets no
  // entry at all.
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
  // Either the explicit preference or a theme name marked dark with "-dark" or ":dark" turns on
  // dark. "darkness" shows that merely containing the word is not enough.
  for (const auto& c : cases) EXPECT_EQ(PrefersDarkAppearance(c.prefersDark, c.theme), c.dark) << c.theme;
  // These are the colours painted before the page loads, so they are compared as exact strings.
  EXPECT_STREQ(PageBackground(true), "#1d1f23");
  EXPECT_STREQ(PageBackground(false), "#f5f6f8");
}

TEST(NativePartsTest, ADialogIsNoLargerThanTheForm) {
  struct Case {
    Size wanted, form, result;
  } cases[] = {{{900, 700}, {740, 680}, {740, 680}}, {{600, 500}, {740, 680}, {600, 500}},
               {{800, 400}, {740, 680}, {740, 400}}, {{300, 900}, {740, 680}, {300, 680}}};
  for (const auto& c : cases) {
    // Each side is clamped to the form on its own. For example, 800×400 wanted in a 740×680 form
    // gives 740×400.
    Size size = DialogSize(c.wanted, c.form);
    EXPECT_EQ(size.width, c.result.width);
    EXPECT_EQ(size.height, c.result.height);
  }
}

TEST(NativePartsTest, GtksOwnTextsAreLookedUpUnderTheSystemsCatalogueNames) {
  struct Case {
    const char* code;
    const char* language;
  } cases[] = {{"de", "de"},       {"ar", "ar"},       {"en", "en"},       {"pt-BR", "pt_BR"},
               {"pt-PT", "pt_PT"}, {"zh-Hans", "zh_CN"}, {"zh-Hant", "zh_TW"}, {"zh-Hant-HK", "zh_TW"}};
  // Region subtags become underscores, and both Chinese scripts map to the catalogue names zh_CN
  // and zh_TW, with zh-Hant-HK sharing zh_TW.
  for (const auto& c : cases) EXPECT_EQ(MessageCatalogueLanguage(c.code), c.language) << c.code;
}

// The save dialog's title and the page's button that opens it say the same
// words in every shipped language (the button adds its ellipsis).
TEST(NativePartsTest, TheSaveDialogIsTitledAsThePagesButtonSaysInEveryLanguage) {
  // The share folder is fixed at build time through this macro.
  std::string share = OSTRELLE_TEST_SHARE_DIR;
  auto languages = nlohmann::json::parse(ReadText(share + "/languages.json"), nullptr, false);
  ASSERT_TRUE(languages.is_array());
  ASSERT_FALSE(languages.empty());
  // Captures the quoted text after the saveReceipt key in the page's JavaScript. Because of [^"]*,
  // an escaped quote would end the capture early.
  std::regex button(R"re("saveReceipt"\s*:\s*"([^"]*)")re");
  for (const auto& language : languages) {
    std::string code = language.value("code", "");
    SCOPED_TRACE(code);
    auto table = nlohmann::json::parse(ReadText(share + "/" + code + ".json"), nullptr, false);
    std::string page = ReadText(share + "/Feedback/i18n/" + code + ".js");
    std::smatch found;
    // An ASSERT here ends the whole test, so the first language with a missing button stops the
    // check of the rest.
    ASSERT_TRUE(std::regex_search(page, found, button));
    std::string words = found[1];
    // The ellipsis and the space before it (plain or no-break).
    for (const char* end : {"…", "...", " ", "\u00a0", "\u202f", "\xc2\xa0", "\xe2\x80\xaf"})
      while (words.ends_with(end)) words.resize(words.size() - std::strlen(end));
    // The catalogue key is fixed across languages; only its translated value differs per file.
    ASSERT_TRUE(table.is_object() && table["保存回执图片"].is_string());
    // The catalogue value converts from JSON to a string for AsciiLower. The comparison ignores
    // only ASCII case, since titles capitalise words and the button does not.
    EXPECT_EQ(AsciiLower(table["保存回执图片"]), AsciiLower(words));
  }
}

}  // namespace
}  // namespace ost::feedback_ui
