// SPDX-License-Identifier: MIT
// The fast lookup (hash, automaton, template index) against the
// step-by-step one, over many generated tables and strings: results must be
// equal.

#include <gtest/gtest.h>

#include <random>

#include "localization/formatted_translation.h"
#include "localization/straightforward_lookup.h"
#include "localization/translation_record.h"
#include "localization/unicode_text.h"
#include "test_support.h"

namespace ost::l10n {
namespace {

// Pieces that overlap, nest, hold specifiers, regex syntax, prefixes, line
// terminators and surrogate pairs, so that generated keys collide often.
const std::u16string kPieces[] = {u"文", u"件", u"夹", u"新", u"删除", u"和", u"A", u"B", u"AB", u"%", u"%d",
                                  u"%@", u"%%", u"% d", u".", u"(", u"\\E", u"错误：", u"恢复失败：", u"：", u"\n",
                                  u"\r\n", u"\r", u"\u2028", u"\v", u"\u0085", u" ", u"😀", u"\uFF1A", u"$", u"^"};

class Generator {
 public:
  // Each generator owns a recorder-free mt19937 seeded from `seed`, so the seed printed by a
  // failing assertion rebuilds the same tables and strings.
  explicit Generator(uint32_t seed) : random_(seed) {}

  std::u16string Text(int maxPieces) {
    std::u16string text;
    // Between is inclusive at both ends, so a text has 0 to maxPieces pieces and may be empty; for
    // example Text(4) might join u"删除" and u"%d".
    int n = Between(0, maxPieces);
    for (int i = 0; i < n; ++i) text += kPieces[Between(0, std::size(kPieces) - 1)];
    return text;
  }

  TranslationTable MakeTable(int entries) {
    TranslationTable table;
    for (int i = 0; i < entries; ++i) {
      std::u16string key = Text(4);
      // One value in three is random text; the others are the key followed by "→", so those values
      // always differ from their key.
      std::u16string value = Chance(3) ? Text(3) : key + u"→";
      table.Set(std::move(key), std::move(value));
    }
    return table;
  }

  // A string made from the table's keys and random pieces, or a key with
  // its specifiers filled.
  std::u16string Source(const TranslationTable& table) {
    const auto& entries = table.entries();
    std::u16string text;
    int n = Between(1, 4);
    for (int i = 0; i < n; ++i) {
      // Each of the one to four parts is, with probability one half, a key of the table and
      // otherwise up to two random pieces; an empty table gives only random pieces.
      if (!entries.empty() && Chance(2)) {
        std::u16string key = entries[Between(0, entries.size() - 1)].first;
        // Each specifier span is, with probability one half, overwritten by the same number of '甲'
        // characters, so the key keeps its length and the offsets of the later spans stay valid.
        for (const Span& s : FindSpecifiers(key))
          if (Chance(2)) key.replace(s.start, s.end - s.start, std::u16string(s.end - s.start, u'甲'));
        text += key;
      } else {
        text += Text(2);
      }
    }
    return text;
  }

  // True when a draw from 0 to oneIn - 1 is 0; Chance(3) is true one time in three.
  bool Chance(int oneIn) { return Between(0, oneIn - 1) == 0; }
  size_t Between(size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(random_); }

 private:
  std::mt19937 random_;
};

TEST(Differential, FastLookupEqualsStepByStep) {
  size_t compared = 0, changed = 0;
  // 400 seeds × 40 strings give 16,000 comparisons, each checked once on UTF-16 input and once on
  // UTF-8 input against the UTF-8 form of the same expected result.
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    Generator generate(seed);
    TranslationRecord record(generate.MakeTable(static_cast<int>(generate.Between(0, 30))),
                             generate.MakeTable(static_cast<int>(generate.Between(0, 10))));
    for (int i = 0; i < 40; ++i) {
      std::u16string source = generate.Source(record.values());
      std::u16string expected = straightforward::Localize(source, record.values(), record.keys());
      ASSERT_EQ(record.Localize(std::u16string_view(source)), expected)
          << "seed " << seed << " source \"" << ToUtf8(source) << "\"";
      ASSERT_EQ(record.Localize(std::string_view(ToUtf8(source))), ToUtf8(expected)) << "seed " << seed;
      ++compared;
      if (expected != source) ++changed;
    }
  }
  // At least a quarter of the strings must come out changed, so the test cannot pass on input that
  // neither lookup touches.
  EXPECT_GT(changed, compared / 4) << "the generated strings should mostly be translated";
}

TEST(Differential, TemplateIndexEqualsStepByStep) {
  size_t fitted = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    // Multiplying by 7919 puts every seed at 7919 or above, apart from the 1 to 400 of the test
    // above, so the two tests draw different tables.
    Generator generate(seed * 7919);
    TranslationTable table = generate.MakeTable(static_cast<int>(generate.Between(1, 25)));
    TemplateIndex index(table);
    for (int i = 0; i < 40; ++i) {
      std::u16string input = generate.Source(table);
      auto expected = straightforward::FormattedTranslation(input, table);
      // Both sides must agree on the result, including both giving nothing when no template fits.
      ASSERT_EQ(index.Translate(input), expected) << "seed " << seed << " input \"" << ToUtf8(input) << "\"";
      if (expected) ++fitted;
    }
  }
  // Of the 12,000 inputs, at least 500 must fit a template.
  EXPECT_GT(fitted, 500u) << "the generated inputs should often fit a template";
}

}  // namespace
}  // namespace ost::l10n
