#pragma once
// Fitting a string to the template keys of a table (keys holding format
// specifiers) and filling the fitting key's translation with the text that
// stands where each specifier stood.

#include <cstdint>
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
// Read-only after construction: safe on any thread.
class TemplateIndex {
 public:
  explicit TemplateIndex(const TranslationTable& table);
  TemplateIndex(TemplateIndex&&) noexcept = default;

  std::optional<std::u16string> Translate(std::u16string_view input) const;
  size_t size() const { return templates_.size(); }

 private:
  struct Template {
    std::vector<std::u16string> runs;
    CompiledTemplate pattern;
    std::u16string translation;
    std::vector<Span> translationSpecifiers;
  };
  std::optional<std::u16string> TryTemplate(const Template& entry, std::u16string_view input) const;

  std::vector<Template> templates_;                                  // table order
  std::unordered_map<char16_t, std::vector<uint32_t>> byFirstUnit_;  // of a non-empty head
  std::vector<uint32_t> emptyHead_;
};

// The filled-in translation of `input` by the first fitting template key of
// `table`, or nothing. Builds the table's index: callers translating many
// strings with one table keep a TemplateIndex instead.
std::optional<std::u16string> FormattedTranslation(std::u16string_view input, const TranslationTable& table);

}  // namespace ost::l10n
