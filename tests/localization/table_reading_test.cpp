// SPDX-License-Identifier: MIT
// Reading translation table files: what counts as a table, which members
// are kept, and tables far larger and deeper than any shipped.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "localization/translation_table.h"
#include "localization/unicode_text.h"
#include "test_support.h"

namespace ost::l10n {
namespace {

using Entries = std::vector<std::pair<std::u16string, std::u16string>>;

// entries() keeps file order, which lets the cases check order as well as content.
Entries EntriesOf(const TranslationTable& table) { return table.entries(); }

// Nested(2, "\"x\"") gives [["x"]].
std::string Nested(size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Only members of a single top-level object whose values are strings are kept. A repeated key
// keeps the place of its first occurrence and takes the last value, and it is dropped if that last
// value is not a string. Input that is not exactly one well-formed object gives an empty table, as
// do trailing text, ill-formed UTF-8 and nesting cut short. Deep nesting inside a dropped value is
// skipped, and the next member is still read.
TEST(TableReading, NamedCases) {
  struct Case {
    const char* name;
    std::string bytes;
    Entries expected;
  } cases[] = {
      {"empty object", "{}", {}},
      {"members in file order", R"({"关闭": "Close", "复制": "Copy"})", {{u"关闭", u"Close"}, {u"复制", u"Copy"}}},
      {"a repeated key: the last value, in the place of the first",
       R"({"复制": "Kopieren", "关闭": "Schließen", "复制": "Copy"})", {{u"复制", u"Copy"}, {u"关闭", u"Schließen"}}},
      {"a repeated key whose last value is no string is dropped", R"({"复制": "Copy", "关闭": "Close", "复制": 1})",
       {{u"关闭", u"Close"}}},
      {"a repeated key keeps its first place", R"({"复制": null, "关闭": "Close", "复制": "Copy"})",
       {{u"复制", u"Copy"}, {u"关闭", u"Close"}}},
      {"values that are not strings are dropped",
       R"({"a": 1, "b": null, "c": true, "d": [1, "x"], "e": {"f": "g"}, "h": "i", "j": 1.5})", {{u"h", u"i"}}},
      {"members of nested objects are no members", R"({"e": {"f": "g", "h": {"i": "j"}}, "k": "l"})", {{u"k", u"l"}}},
      {"escapes and NUL", R"({"\u590d\u5236\n": "a\u0000b", "😀": "\ud83d\ude00"})",
       {{u"复制\n", std::u16string(u"a\0b", 3)}, {u"😀", u"😀"}}},
      {"a member nested 200,000 deep", R"({"a": )" + Nested(200000, "\"x\"") + R"(, "b": "c"})", {{u"b", u"c"}}},
      {"an array at the top", R"(["复制", "Copy"])", {}},
      {"a string at the top", R"("复制")", {}},
      {"not JSON", "{ broken", {}},
      {"trailing text", R"({"复制": "Copy"} x)", {}},
      {"two objects", R"({"复制": "Copy"}{"关闭": "Close"})", {}},
      {"cut short", R"({"复制": "Copy", "关闭": )", {}},
      {"unclosed nesting 1,000,000 deep", R"({"a": )" + std::string(1000000, '['), {}},
      {"ill-formed UTF-8", "{\"\xff\": \"x\"}", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(EntriesOf(ParseTranslationTable(c.bytes)), c.expected) << c.name;
}

TEST(TableReading, VisitsRepeatedKeys) {
  std::vector<std::string> keys;
  // The visitor sees every member in file order, repeats included, with a null value for anything
  // that is not a string.
  EXPECT_TRUE(VisitTableMembers(R"({"a": "1", "b": 2, "a": "3"})",
                                [&](std::string key, const std::string* value) { keys.push_back(key + (value ? "" : "!")); }));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b!", "a"}));
}

// A table of 100,000 keys, with repeats, read from a file: every key, in
// file order, each with its last value. The reader takes a single pass;
// the cost per key as tables grow is shown by the lookup benchmark.
TEST(TableReading, ALargeTable) {
  constexpr size_t kKeys = 100000;
  std::string bytes = "{";
  Entries expected;
  for (size_t i = 0; i < kKeys; ++i) {
    // 7919 shares no factor with 100,000, so i × 7919 % 100000 takes each value once. That gives
    // 100,000 distinct keys, not in numeric order.
    std::string key = "键" + std::to_string(i * 7919 % kKeys);
    std::string value = "value " + std::to_string(i);
    bytes += (i ? ",\n" : "\n") + nlohmann::json(key).dump() + ": " + nlohmann::json(value).dump();
    expected.emplace_back(ToUtf16(key), ToUtf16(value));
    if (i % 1000 == 999) {  // the key of 500 members before, again
      // At i = 999 this repeats the key of member 499, and expected keeps that key's first place
      // while taking the later value.
      size_t again = i - 500;
      std::string later = "later " + std::to_string(i);
      bytes += ",\n" + nlohmann::json(ToUtf8(expected[again].first)).dump() + ": " + nlohmann::json(later).dump();
      expected[again].second = ToUtf16(later);
    }
  }
  bytes += "\n}";
  testing::TempDir dir;
  dir.write("xx.json", bytes);
  // ReadLanguage reads xx.json from the directory. A size equal to kKeys shows that the repeats
  // added no entries.
  TranslationTable table = ReadLanguage("xx", dir.path());
  ASSERT_EQ(table.size(), kKeys);
  EXPECT_TRUE(table.entries() == expected);
  for (const auto& [key, value] : expected) ASSERT_TRUE(table.Find(key) && *table.Find(key) == value) << ToUtf8(key);
}

}  // namespace
}  // namespace ost::l10n
