// SPDX-License-Identifier: MIT
#pragma once
// Fitting a string to the template keys of a table (keys holding format
// specifiers) and filling the fitting key's translation with the text that
// stands where each specifier stood.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "localization/format_template.h"
#include "localization/translation_table.h"

namespace ost::l10n {

// The template keys of one table, with their patterns compiled once. Keys
// are tried in the table's order; a key whose translation has a different
// number of specifiers, or whose pattern does not compile, never fits.
// Before any regular expression runs, a key is passed over when the input
// cannot hold its literal text: the head must begin the input, the tail end
// it (or end it before one final line terminator), and the runs between
// must occur in order with room for one code unit per specifier.
// The patterns are compiled at the first Translate or size, not when the
// index is made: compiling needs the Unicode module (unicode_module.h),
// which a process that never fits a template then never loads. Safe on any
// thread; once compiled, the index is read without a lock.
class TemplateIndex {
 public:
  explicit TemplateIndex(const TranslationTable& table);
  TemplateIndex(TemplateIndex&&) noexcept = default;

  std::optional<std::u16string> Translate(std::u16string_view input) const;
  size_t size() const { return compiled().templates.size(); }

 private:
  struct Template {
    std::vector<std::u16string> runs;
    CompiledTemplate pattern;
    std::u16string translation;
    std::vector<Span> translationSpecifiers;
  };
  struct Compiled {
    std::vector<Template> templates;                                  // table order
    std::unordered_map<char16_t, std::vector<uint32_t>> byFirstUnit;  // of a non-empty head
    std::vector<uint32_t> emptyHead;
  };
  // The keys holding a "%" and their translations, in table order, until
  // they are compiled.
  struct Pending {
    std::vector<std::pair<std::u16string, std::u16string>> candidates;
    std::once_flag once;
    Compiled compiled;
  };
  const Compiled& compiled() const;
  static std::optional<std::u16string> TryTemplate(const Template& entry, std::u16string_view input);

  std::unique_ptr<Pending> pending_;  // compiled in place by the first use
};

// The filled-in translation of `input` by the first fitting template key of
// `table`, or nothing. Builds the table's index: callers translating many
// strings with one table keep a TemplateIndex instead.
std::optional<std::u16string> FormattedTranslation(std::u16string_view input, const TranslationTable& table);

}  // namespace ost::l10n
