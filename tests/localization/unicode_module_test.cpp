// SPDX-License-Identifier: MIT
// ICU lives in the Unicode module, which a process loads only when a
// translation first needs it: making a language's record and looking up
// whole keys map none of ICU's libraries; fitting a template and lower-casing
// non-ASCII text load it, and give the same results as before. A program
// of its own, so that no other test has loaded the module first.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "localization/translation_record.h"
#include "localization/unicode_text.h"

namespace ost::l10n {
namespace {

bool MapsIcu() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/libicuuc.so") != std::string::npos || line.find("/libicui18n.so") != std::string::npos)
      return true;
  return false;
}

TranslationTable TableOf(std::initializer_list<TranslationTable::Entry> entries) {
  TranslationTable table;
  for (const auto& [key, value] : entries) table.Set(key, value);
  return table;
}

TEST(UnicodeModule, LoadedWhenATranslationFirstNeedsIt) {
  ASSERT_FALSE(MapsIcu()) << "ICU is mapped before anything was translated";

  // The message prefixes are keys, as in every shipped table.
  TranslationTable english = TableOf({{u"错误：", u"Error: "},
                                      {u"恢复失败：", u"Recovery failed: "},
                                      {u"关闭", u"Close"},
                                      {u"已下载%d个文件", u"Downloaded %d files"}});
  TranslationTable german = TableOf({{u"关闭", u"Schließen"}, {u"已下载%d个文件", u"%d Dateien geladen"}});
  TranslationRecord record(english, german);
  EXPECT_EQ(record.Localize(std::string_view("关闭")), "Schließen");
  EXPECT_EQ(LowerCase("zh-Hant-TW"), "zh-hant-tw");
  EXPECT_FALSE(MapsIcu()) << "a record and whole-key lookups loaded ICU";

  EXPECT_EQ(record.Localize(std::string_view("已下载12个文件")), "12 Dateien geladen");
  EXPECT_TRUE(MapsIcu()) << "a template was fitted without ICU";
  EXPECT_EQ(LowerCase("ÄRGER İ"), "ärger i̇");
}

}  // namespace
}  // namespace ost::l10n
