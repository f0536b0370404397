// SPDX-License-Identifier: MIT
#include "localization/formatted_translation.h"

#include <gtest/gtest.h>

#include "localization/straightforward_lookup.h"
#include "test_support.h"

namespace ost::l10n {
namespace {

using testing::Table;

// One named case: the table to search, the input text, and the translation expected, where nullopt
// means no key of the table fits the input.
struct TemplateCase {
  const char* name;
  TranslationTable table;
  std::u16string input;
  std::optional<std::u16string> expected;
};

// Table order matters: in "first fitting key in table order" the key "%@项" is tried before "共%d项",
// so its argument takes "共3" and the answer is "A 共3". Likewise the "删除%@" key is skipped because
// its translation "Delete" has no specifier, and "删%@" then fits with "除甲".
std::vector<TemplateCase> Cases() {
  return {
      {"count", Table({{u"共%d项", u"%d items"}}), u"共12项", u"12 items"},
      {"argument indexes are not used", Table({{u"%1$@和%2$@", u"%2$@ and %1$@"}}), u"甲和乙", u"甲 and 乙"},
      {"first lazy group takes the least", Table({{u"%@和%@", u"%@|%@"}}), u"甲和乙和丙", u"甲|乙和丙"},
      {"adjacent specifiers", Table({{u"%@%@", u"[%@][%@]"}}), u"abc", u"[a][bc]"},
      {"empty argument does not fit", Table({{u"文件%@已保存", u"File %@ saved"}}), u"文件已保存", std::nullopt},
      {"specifier count mismatch passes to the next key",
       Table({{u"删除%@", u"Delete"}, {u"删%@", u"Remove %@"}}), u"删除甲", u"Remove 除甲"},
      {"translation specifier replaced unchanged", Table({{u"值%f", u"Value %5.1f!"}}), u"值3.14159", u"Value 3.14159!"},
      {"doubled percent must stand in the input", Table({{u"已完成 %d%%", u"Done: %d%%"}}), u"已完成 50%%", u"Done: 50%%"},
      {"single percent does not fit a doubled one", Table({{u"已完成 %d%%", u"Done: %d%%"}}), u"已完成 50%", std::nullopt},
      {"percent space conversion is a specifier", Table({{u"完成%d", u"%d%% done"}}), u"完成5", std::nullopt},
      {"space conversion makes a template key", Table({{u"打折 50% off", u"Sale %o"}}), u"打折 50XYff", u"Sale XY"},
      {"percent without specifier is not a template", Table({{u"100%", u"all"}}), u"100%", std::nullopt},
      {"parentheses match themselves", Table({{u"(%d)", u"[%d]"}}), u"(7)", u"[7]"},
      {"parentheses are not a group", Table({{u"(%d)", u"[%d]"}}), u"7", std::nullopt},
      {"dot matches itself only", Table({{u"1.5x%@", u"%@ at 1.5x"}}), u"125x快", std::nullopt},
      {"dot literal fits", Table({{u"1.5x%@", u"%@ at 1.5x"}}), u"1.5x快", u"快 at 1.5x"},
      {"backslash E in the literal", Table({{u"a\\E(%@)\\Q", u"<%@>"}}), u"a\\E(x)\\Q", u"<x>"},
      {"argument over several lines", Table({{u"原因：%@", u"Reason: %@"}}), u"原因：一\n二\r\n三", u"Reason: 一\n二\r\n三"},
      {"final line feed left out", Table({{u"共%d项", u"%d items"}}), u"共3项\n", u"3 items"},
      {"final CR LF left out", Table({{u"共%d项", u"%d items"}}), u"共3项\r\n", u"3 items"},
      {"two final line feeds do not fit", Table({{u"共%d项", u"%d items"}}), u"共3项\n\n", std::nullopt},
      {"a lone specifier fits anything", Table({{u"%@", u"«%@»"}}), u"任何", u"«任何»"},
      {"reverse direction", Table({{u"%d items", u"共%d项"}}), u"12 items", u"共12项"},
      {"surrogate pair as argument", Table({{u"表情%@", u"emoji %@"}}), u"表情😀", u"emoji 😀"},
      {"first fitting key in table order", Table({{u"%@项", u"A %@"}, {u"共%d项", u"B %d"}}), u"共3项", u"A 共3"},
      {"empty table", Table({}), u"共3项", std::nullopt},
  };
}

// Both implementations run on every case and must agree. The case name is streamed so a failure
// says which case it was.
TEST(FormattedTranslation, NamedCases) {
  for (const auto& c : Cases()) {
    EXPECT_EQ(FormattedTranslation(c.input, c.table), c.expected) << c.name;
    EXPECT_EQ(straightforward::FormattedTranslation(c.input, c.table), c.expected) << "straightforward: " << c.name;
  }
}

// Counts what FindSpecifiers recognises. In "50% off" the "% o" counts as one specifier, as the
// "space conversion makes a template key" case relies on. "%%" counts none, and the forms in "%hd
// %qd %jd %td %p %a %C %S", "%ll" and "%.f" are not counted.
TEST(FormattedTranslation, SpecifierPattern) {
  struct Case {
    std::u16string text;
    size_t count;
  } cases[] = {{u"%d", 1}, {u"%1$@ %2$lld %-08.3f %zu %X", 5}, {u"%%", 0}, {u"%d%% done", 2},
               {u"%hd %qd %jd %td %p %a %C %S", 0}, {u"50% off", 1}, {u"100%", 0}, {u"%ll", 0}, {u"%.f", 0}};
  // The message narrows each char16_t to a char, which reads right only because every case text is
  // ASCII.
  for (const auto& c : cases) EXPECT_EQ(FindSpecifiers(c.text).size(), c.count) << std::string(c.text.begin(), c.text.end());
  // The span covers the whole specifier "%2$5.1f", from the % at index 1 up to index 8, where the
  // trailing b begins.
  EXPECT_EQ(FindSpecifiers(u"a%2$5.1fb"), (std::vector<Span>{{1, 8}}));
}

// Three lazy groups against 2,000 characters backtrack for seconds, twelve
// for ever; the matcher's time limit answers "does not fit" instead.
TEST(FormattedTranslation, CatastrophicTemplateIsBoundedAndDoesNotFit) {
  // The key is twelve "%@和" followed by "结束". An input of 2,000 "和" lacks "结束", so every split of
  // the 和 among the lazy groups has to fail before the answer is known.
  std::u16string key;
  for (int i = 0; i < 12; ++i) key += u"%@和";
  key += u"结束";
  std::u16string value;
  for (int i = 0; i < 12; ++i) value += u"%@ ";
  TranslationTable table = Table({{key, value}});
  std::u16string input(2000, u'和');

  // Builds the matcher from the key by hand: the specifiers are found, the literal runs between
  // them are taken, and a pattern is made from those runs and compiled.
  auto compiled = CompiledTemplate::Compile(TemplatePattern(LiteralRuns(key, FindSpecifiers(key))));
  ASSERT_TRUE(compiled);
  EXPECT_EQ(compiled->Match(input), std::nullopt);
  EXPECT_EQ(straightforward::FormattedTranslation(input, table), std::nullopt);
  EXPECT_EQ(FormattedTranslation(input, table), std::nullopt);
  // Adding "结束" gives the same compiled template an input it fits. This shows the nullopt above
  // comes from the input, not from a template that never matches.
  EXPECT_TRUE(compiled->Match(input + u"结束")) << "the same template still fits where it should";
}

}  // namespace
}  // namespace ost::l10n
