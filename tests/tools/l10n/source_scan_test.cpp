// SPDX-License-Identifier: MIT
// Finding the source strings in C++ text: literals read as the compiler
// reads them.

#include <gtest/gtest.h>

#include "tools/l10n/source_scan.h"

namespace ost::l10n {
namespace {

TEST(SourceScan, NamedCases) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;  // "value@line"
  } cases[] = {
      {"plain", R"(x = OstLocalized("复制");)", {"复制@1"}},
      {"spaces and lines", "x = OstLocalized (\n  \"复制\"\n);", {"复制@1"}},
      {"adjacent literals joined", R"(OstLocalized("错误：" u8"文件" "不存在"))", {"错误：文件不存在@1"}},
      {"simple escapes", R"(OstLocalized("a\tb\n\"c\"\\\?\'"))", {"a\tb\n\"c\"\\?'@1"}},
      {"\\u and \\U escapes", R"(OstLocalized("\u590d\u5236\U0001F600"))", {"复制😀@1"}},
      {"\\x escapes are bytes", R"(OstLocalized("\xe5\xa4\x8d\xe5\x88\xb6"))", {"复制@1"}},
      {"\\x takes every hex digit", R"(OstLocalized("\x41" "B\x4a"))", {"ABJ@1"}},
      {"octal escapes", R"(OstLocalized("\345\244\215\0610"))", {"复10@1"}},
      {"raw literal", R"t(OstLocalized(R"(复制 \n "x")"))t", {"复制 \\n \"x\"@1"}},
      {"raw literal with a delimiter", R"t(OstLocalized(R"d()" 复制)d"))t", {")\" 复制@1"}},
      {"u8 raw literal over lines", "OstLocalized(u8R\"(第一行\n第二行)\");\nOstLocalized(\"下\");",
       {"第一行\n第二行@1", "下@3"}},
      {"a suffix", R"(OstLocalized("复制"sv))", {"复制@1"}},
      {"a raw literal does not open a comment", "auto s = R\"(// \" /*)\"; OstLocalized(\"剪切\");", {"剪切@1"}},
      {"comments left out", "// OstLocalized(\"注释\")\n/* OstLocalized(\"块\") */ OstLocalized(\"真\")", {"真@2"}},
      {"a comment continued by a backslash", "// note \\\nOstLocalized(\"隐藏\");\nOstLocalized(\"显示\");",
       {"显示@3"}},
      {"digit separators", "int n = 1'000; OstLocalized(\"千\"); char c = '\"';  OstLocalized(\"后\");",
       {"千@1", "后@1"}},
      {"a literal in a string", R"t(auto s = "OstLocalized(\"假\")"; OstLocalized("真");)t", {"真@1"}},
      {"wide and UTF-16 literals are no source strings", R"(OstLocalized(L"宽"); OstLocalized(u"十六");)", {}},
      {"not only literals", R"(OstLocalized("前" + name); OstLocalized(name); OstLocalized())", {}},
      {"another function", R"(MyOstLocalized("别的"); OstLocalizedX("别的");)", {}},
      {"an unknown escape", R"(OstLocalized("\q"))", {}},
      {"an unterminated literal", "OstLocalized(\"开\n\");", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    // location reads "f.cpp:N", and substr(6) drops the six characters of "f.cpp:", so "f.cpp:3"
    // becomes "3".
    for (const auto& s : ScanSourceText(c.text, "f.cpp")) found.push_back(s.text + "@" + s.location.substr(6));
    // Vectors compare in order, so an extra, missing or reordered string fails the row.
    EXPECT_EQ(found, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ost::l10n
