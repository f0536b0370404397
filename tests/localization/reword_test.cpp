// SPDX-License-Identifier: MIT
// Re-translation after a switch: the reverse table, Reword, and the walks
// over an in-memory view tree and menu.

#include <gtest/gtest.h>

#include "fake_views.h"
#include "localization/reword.h"
#include "localization/unicode_text.h"
#include "test_support.h"

namespace ost::l10n {
namespace {

using testing::FakeItem;
using testing::FakeKind;
using testing::FakeMenu;
using testing::FakeToolkit;
using testing::FakeView;
using testing::Table;
using testing::ViewOf;

// ReverseTable maps each translation back to a source, and when several sources share one
// translation the source first in UTF-16 code-unit order is kept. 乙 is U+4E59 and 甲 is U+7532, so
// 乙 wins the first case, and 关闭 wins as a prefix of 关闭窗口.
TEST(ReverseTable, FirstSourceInCodeUnitOrderWins) {
  struct Case {
    const char* name;
    TranslationTable merged;
    std::u16string text;
    std::u16string source;
  };
  const Case cases[] = {
      {"two sources share one translation", Table({{u"甲", u"Shared"}, {u"乙", u"Shared"}}), u"Shared", u"乙"},
      {"a prefix sorts first", Table({{u"关闭窗口", u"Close"}, {u"关闭", u"Close"}}), u"Close", u"关闭"},
      // Code-unit order, not code-point order: a surrogate pair (D83D ...)
      // sorts before U+FF1A.
      {"code units, not code points", Table({{u"：", u"Mark"}, {u"😀", u"Mark"}}), u"Mark", u"😀"},
      {"a translation equal to its key", Table({{u"Ostrelle", u"Ostrelle"}}), u"Ostrelle", u"Ostrelle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TranslationTable reverse = ReverseTable(c.merged);
    // The ASSERT ends this case before the dereference when Find has no entry.
    ASSERT_TRUE(reverse.Find(c.text));
    EXPECT_EQ(*reverse.Find(c.text), c.source);
  }
}

// The old language is English, the new one Arabic (laid over English).
struct Languages {
  // Two sources, 甲 and 乙, share the English "Same", so tracing "Same" back has to pick one of
  // them. 粘贴 has an English text but no Arabic one.
  TranslationTable english = Table({{u"关闭", u"Close"},
                                    {u"复制", u"Copy"},
                                    {u"粘贴", u"Paste"},
                                    {u"甲", u"Same"},
                                    {u"乙", u"Same"},
                                    {u"已删除 %d 个文件", u"Deleted %d files"},
                                    {u"自动（跟随系统）", u"Automatic"}});
  TranslationTable arabic = Table({{u"关闭", u"إغلاق"},
                                   {u"复制", u"نسخ"},
                                   {u"甲", u"ألف"},
                                   {u"乙", u"باء"},
                                   {u"已删除 %d 个文件", u"حُذفت %d ملفات"},
                                   {u"自动（跟随系统）", u"تلقائي"}});
  TranslationRecord newLanguage{english, arabic};
  // As the cases below show, on-screen text is traced back through the reversed old table and the
  // source is then translated with the new record. The third argument is the same text the Arabic
  // table gives 自动（跟随系统）.
  Rewording rewording{ReverseTable(english), newLanguage, "تلقائي"};
};

// A template keeps its argument. "Deleted 3 files" matches "Deleted %d files", goes back to 已删除 %d
// 个文件 and comes out as the Arabic template with 3 in place of %d. Text that is already a source,
// such as 复制, is translated directly, and "Same" gives باء because 乙 won the reverse lookup.
TEST(Reword, NamedCases) {
  Languages languages;
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"traced back and translated", "Close", "إغلاق"},
      {"new language lacks it: English again", "Paste", "Paste"},
      {"shared translation restores the first source", "Same", "باء"},
      {"template text traced back with its argument", "Deleted 3 files", "حُذفت 3 ملفات"},
      {"a source string still on screen is translated", "复制", "نسخ"},
      {"unknown text goes through unchanged", "Hello", "Hello"},
      {"empty stays empty", "", ""},
      {"absent stays absent", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are optional because absent input has to stay absent rather than turn into an
    // empty string.
    EXPECT_EQ(languages.rewording.Reword(c.text), c.expected);
  }
}

// Each view below tests one rule of the walk: which properties are reworded, which are left alone,
// and which children are visited.
TEST(RewordView, EveryKindOfView) {
  Languages languages;
  FakeToolkit toolkit;
  auto add = [&](FakeView view) -> FakeView& { return toolkit.AddView(std::move(view)); };
  FakeView& root = add({.toolTip = "Copy"});
  // A pop-up identified as uiLanguage has its tooltip reworded, but only its first item changes.
  // "Close" in its second item is expected to stay in English, and its font size stays 10.
  FakeView& language = add({.kind = FakeKind::kPopUpButton, .toolTip = "Close", .fontSize = 10,
                            .identifier = "uiLanguage", .items = {{"Automatic"}, {"Close"}}});
  FakeView& emptyLanguage = add({.kind = FakeKind::kPopUpButton, .identifier = "uiLanguage"});
  // A presetChoice pop-up keeps every item title.
  FakeView& preset = add({.kind = FakeKind::kPopUpButton, .identifier = "presetChoice",
                          .items = {{"Close"}, {"Copy", true}}});
  // In a plain pop-up, items flagged true, absent titles and empty titles pass through unchanged,
  // and the pop-up is not switched to the system font.
  FakeView& other = add({.kind = FakeKind::kPopUpButton, .fontSize = 10,
                         .items = {{"Close"}, {"Copy", true}, {std::nullopt}, {""}}});
  // In these cases buttons get the system font at no less than 11 pt: 10 rises to 11, 13 and 12
  // stay, and a button with no size gets 11.
  FakeView& small = add({.kind = FakeKind::kButton, .title = "Close", .fontSize = 10});
  FakeView& large = add({.kind = FakeKind::kButton, .title = "Copy", .fontSize = 13});
  FakeView& fontless = add({.kind = FakeKind::kButton, .title = ""});
  FakeView& inButton = add({.toolTip = "Close"});
  // A subview of a button is not visited, so its tooltip stays "Close".
  small.subviews.push_back(&inButton);
  // In an editable field only the placeholder is reworded, and the value is left as it is.
  FakeView& field = add({.kind = FakeKind::kTextField, .editable = true, .stringValue = "Close",
                         .placeholder = "Copy"});
  // A non-editable field rewords its value, here through the template with 12, but not its
  // placeholder.
  FakeView& label = add({.kind = FakeKind::kTextField, .stringValue = "Deleted 12 files", .placeholder = "Copy"});
  // Column titles are reworded and an absent one stays absent. The table is expected to be
  // reloaded exactly once.
  FakeView& table = add({.kind = FakeKind::kTableView, .columns = {"Close", std::nullopt, "Copy"}});
  FakeView& document = add({});
  FakeView& inDocument = add({.kind = FakeKind::kTextField, .stringValue = "Copy"});
  document.subviews.push_back(&inDocument);
  // Both the scroll view's own tooltip and the views inside its document view are reworded.
  FakeView& scroll = add({.kind = FakeKind::kScrollView, .toolTip = "Close", .document = &document});
  FakeView& page = add({});
  FakeView& onPage = add({.kind = FakeKind::kButton, .title = "Close", .fontSize = 12});
  page.subviews.push_back(&onPage);
  // Tab labels are reworded and each tab's view is walked. An absent label and a null view are
  // passed over.
  FakeView& tabs = add({.kind = FakeKind::kTabView, .tabs = {{"Copy", &page}, {std::nullopt, nullptr}}});
  FakeView& group = add({});
  FakeView& nested = add({.kind = FakeKind::kTextField, .stringValue = "Copy"});
  group.subviews.push_back(&nested);
  // Only these views are the root's subviews, so inButton and inDocument can be reached only
  // through their own parents.
  root.subviews = {&language, &emptyLanguage, &preset, &other, &small, &large, &fontless, &field, &label,
                   &table, &scroll, &tabs, &group};

  RewordView(toolkit, ViewOf(root), languages.rewording);

  EXPECT_EQ(root.toolTip, "نسخ");
  EXPECT_EQ(language.toolTip, "إغلاق");
  EXPECT_EQ(language.items[0].title, "تلقائي");
  EXPECT_EQ(language.items[1].title, "Close");
  EXPECT_EQ(language.fontSize, 10);
  EXPECT_TRUE(emptyLanguage.items.empty());
  EXPECT_EQ(preset.items[0].title, "Close");
  EXPECT_EQ(preset.items[1].title, "Copy");
  EXPECT_EQ(other.items[0].title, "إغلاق");
  EXPECT_EQ(other.items[1].title, "Copy");
  EXPECT_FALSE(other.items[2].title);
  EXPECT_EQ(other.items[3].title, "");
  EXPECT_FALSE(other.systemFont);
  EXPECT_EQ(small.title, "إغلاق");
  EXPECT_EQ(small.fontSize, 11);
  EXPECT_TRUE(small.systemFont);
  EXPECT_EQ(inButton.toolTip, "Close");
  EXPECT_EQ(large.title, "نسخ");
  EXPECT_EQ(large.fontSize, 13);
  EXPECT_TRUE(large.systemFont);
  EXPECT_EQ(fontless.title, "");
  EXPECT_EQ(fontless.fontSize, 11);
  EXPECT_EQ(field.stringValue, "Close");
  EXPECT_EQ(field.placeholder, "نسخ");
  EXPECT_EQ(label.stringValue, "حُذفت 12 ملفات");
  EXPECT_EQ(label.placeholder, "Copy");
  EXPECT_EQ(table.columns, (std::vector<std::optional<std::string>>{"إغلاق", std::nullopt, "نسخ"}));
  EXPECT_EQ(table.reloads, 1);
  EXPECT_EQ(scroll.toolTip, "إغلاق");
  EXPECT_EQ(inDocument.stringValue, "نسخ");
  EXPECT_EQ(tabs.tabs[0].label, "نسخ");
  EXPECT_FALSE(tabs.tabs[1].label);
  EXPECT_EQ(onPage.title, "إغلاق");
  EXPECT_EQ(onPage.fontSize, 12);
  EXPECT_EQ(nested.stringValue, "نسخ");
}

// Submenus are reworded at every depth, including one hanging from an item with no title. "Paste"
// falls back to English because the Arabic table lacks it.
TEST(RewordMenu, SubmenusAtEveryDepth) {
  Languages languages;
  FakeToolkit toolkit;
  FakeMenu& deepest = toolkit.AddMenu({{{"Copy"}}});
  FakeMenu& middle = toolkit.AddMenu({{{"Paste"}, {"Close", &deepest}}});
  FakeMenu& edit = toolkit.AddMenu({{{"Copy"}, {""}, {"Same", &middle}}});
  FakeMenu& main = toolkit.AddMenu({{{"Close"}, {std::nullopt, &edit}}});
  RewordMenu(toolkit, testing::MenuOf(main), languages.rewording);
  EXPECT_EQ(main.items[0].title, "إغلاق");
  EXPECT_FALSE(main.items[1].title);
  EXPECT_EQ(edit.items[0].title, "نسخ");
  EXPECT_EQ(edit.items[1].title, "");
  EXPECT_EQ(edit.items[2].title, "باء");
  EXPECT_EQ(middle.items[0].title, "Paste");
  EXPECT_EQ(middle.items[1].title, "إغلاق");
  EXPECT_EQ(deepest.items[0].title, "نسخ");
}

}  // namespace
}  // namespace ost::l10n
