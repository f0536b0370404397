// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "localization/straightforward_lookup.h"
#include "localization/translation_record.h"
#include "localization/unicode_text.h"
#include "test_support.h"

namespace ost::l10n {
namespace {

using testing::Table;

// `english` is the fallback table and `language` the chosen language's table. `name` is printed
// when a case fails.
struct LookupCase {
  const char* name;
  TranslationTable english;
  TranslationTable language;
  std::u16string source;
  std::u16string expected;
};

std::vector<LookupCase> Cases() {
  // Shared by the prefix cases: two message prefixes and a text that may follow them.
  const TranslationTable prefixes =
      Table({{u"错误：", u"Error: "}, {u"恢复失败：", u"Restore failed: "}, {u"文件不存在", u"File not found"}});
  // Some traces: with key "AA", "AAAAA" is replaced left to right without overlap, giving "bbA".
  // With equal-length keys "AB" and "BC", "AB" sorts first, so "ABC" gives "xC". A whole match 文件夹
  // returns 新建 unchanged, but inside 开文件夹 the phrase becomes 新建 and the shorter key then rewrites
  // it to New. "Error %d" is not applied when there are no ideographs, so only "Error" becomes
  // Fehler.
  return {
      {"empty string", prefixes, {}, u"", u""},
      {"empty key", Table({{u"", u"(nothing)"}}), {}, u"", u"(nothing)"},
      {"empty translation", Table({{u"关闭", u""}}), {}, u"关闭", u""},
      {"key with percent matches whole", Table({{u"100%", u"all"}}), {}, u"100%", u"all"},
      {"one code unit key matches whole", Table({{u"关", u"off"}}), {}, u"关", u"off"},
      {"one code unit key is no phrase", Table({{u"关", u"off"}}), {}, u"关闭", u"关闭"},
      {"whole match before the prefix rule", Table({{u"错误：", u"Error: "}, {u"错误：磁盘", u"Disk error"}}), {},
       u"错误：磁盘", u"Disk error"},
      {"error prefix", prefixes, {}, u"错误：文件不存在", u"Error: File not found"},
      {"prefix alone", prefixes, {}, u"错误：", u"Error: "},
      {"prefix with an empty rest", Table({{u"恢复失败：", u"Restore failed: "}}), {}, u"恢复失败：", u"Restore failed: "},
      {"prefixes in a row", prefixes, {}, u"恢复失败：错误：X", u"Restore failed: Error: X"},
      {"prefix that is not a key is translated as a phrase", Table({{u"错误", u"error"}}), {}, u"错误：X", u"error：X"},
      {"prefix that nothing translates stays", Table({}), {}, u"恢复失败：错误：", u"恢复失败：错误："},
      {"longer key first", Table({{u"文件", u"file"}, {u"文件夹", u"folder"}}), {}, u"新文件夹", u"新folder"},
      {"equal lengths in code-unit order", Table({{u"BC", u"y"}, {u"AB", u"x"}}), {}, u"ABC", u"xC"},
      {"later keys search inserted text", Table({{u"文件夹", u"新建"}, {u"新建", u"New"}}), {}, u"文件夹", u"新建"},
      {"inserted text rewritten by a shorter key", Table({{u"文件夹", u"新建"}, {u"新建", u"New"}}), {}, u"开文件夹",
       u"开New"},
      {"occurrences without overlap", Table({{u"AA", u"b"}}), {}, u"AAAAA", u"bbA"},
      {"template then phrases", Table({{u"原因：%@", u"Reason: %@"}, {u"文件夹", u"folder"}}), {}, u"原因：文件夹",
       u"Reason: folder"},
      {"template with a count", Table({{u"已删除 %d 个文件", u"Deleted %d files"}}), {}, u"已删除 3 个文件",
       u"Deleted 3 files"},
      {"no ideographs, no templates", Table({{u"Error %d", u"E%d"}, {u"Error", u"Fehler"}}), {}, u"Error 42",
       u"Fehler 42"},
      {"language over English", Table({{u"复制", u"Copy"}}), Table({{u"复制", u"Copier"}}), u"复制", u"Copier"},
      {"English fallback", Table({{u"复制", u"Copy"}, {u"粘贴", u"Paste"}}), Table({{u"复制", u"复制"}}), u"粘贴",
       u"Paste"},
      {"no language table", Table({{u"复制", u"Copy"}}), {}, u"复制", u"Copy"},
      {"no English table", {}, Table({{u"复制", u"Copier"}}), u"复制", u"Copier"},
      {"no tables", {}, {}, u"复制", u"复制"},
  };
}

// Each case is checked three ways: the UTF-16 lookup, the UTF-8 lookup of the same text, and the
// step-by-step reference lookup over the record's values and keys.
TEST(Lookup, NamedCases) {
  for (const auto& c : Cases()) {
    TranslationRecord record(c.english, c.language);
    // The explicit string_view type picks the UTF-16 overload. The next line picks the UTF-8 one.
    EXPECT_EQ(record.Localize(std::u16string_view(c.source)), c.expected) << c.name;
    EXPECT_EQ(record.Localize(std::string_view(ToUtf8(c.source))), ToUtf8(c.expected)) << "UTF-8: " << c.name;
    EXPECT_EQ(straightforward::Localize(c.source, record.values(), record.keys()), c.expected)
        << "straightforward: " << c.name;
  }
}

// "a" is left out, as in the lookup cases where a one-code-unit key is no phrase, and the key
// holding %d is left out too. Three-unit 文件夹 comes first. Then come the two-unit keys in code-unit
// order: "A" (0x41) before "a" (0x61), the emoji's surrogates from 0xD83D, then the two 0xFF1A
// units.
TEST(Lookup, ReplacementKeysAreLongerFirstThenCodeUnitOrder) {
  TranslationTable table = Table({{u"a", u""}, {u"%d个", u""}, {u"ab", u""}, {u"文件夹", u""}, {u"\uFF1A\uFF1A", u""},
                                  {u"😀", u""}, {u"Ab", u""}});
  // U+FF1A sorts after the surrogates of U+1F600 in UTF-16 (not in UTF-8).
  EXPECT_EQ(ReplacementKeys(table), (std::vector<std::u16string>{u"文件夹", u"Ab", u"ab", u"😀", u"\uFF1A\uFF1A"}));
}

TEST(Lookup, IllFormedUtf8IsDecodedAsReplacementCharacters) {
  TranslationRecord record(Table({{u"复制", u"Copy"}, {u"\uFFFD", u"?"}}), {});
  EXPECT_EQ(record.Localize(std::string_view("\xff")), "?");
  EXPECT_EQ(record.Localize(std::string_view("\xc3复制")), "\xEF\xBF\xBD" "Copy");
}

// en.json holds a duplicate key and a number value. fr.json's root is an array and de.json is not
// valid JSON. xx has no file, and "../en" would leave the folder.
TEST(TranslationTables, ParseAndRead) {
  testing::TempDir dir;
  dir.write("en.json", R"({"复制": "Copy", "数": 3, "关闭": "Close", "复制": "Copy again"})");
  dir.write("fr.json", R"(["not", "an", "object"])");
  dir.write("de.json", "{ broken");
  TranslationTable english = ReadLanguage("en", dir.path());
  ASSERT_NE(english.Find(u"关闭"), nullptr);
  EXPECT_EQ(english.Find(u"数"), nullptr) << "a value that is not a string is dropped";
  // The duplicate key is only required to be present; which of its two values wins is not checked.
  EXPECT_TRUE(english.Find(u"复制"));
  EXPECT_TRUE(ReadLanguage("fr", dir.path()).empty());
  EXPECT_TRUE(ReadLanguage("de", dir.path()).empty());
  EXPECT_TRUE(ReadLanguage("xx", dir.path()).empty());
  EXPECT_TRUE(ReadLanguage("../en", dir.path()).empty()) << "a code is never a path";
}

}  // namespace
}  // namespace ost::l10n
