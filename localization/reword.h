// SPDX-License-Identifier: MIT
#pragma once
// Re-translation of what is on screen after a language switch: each text,
// already in the old language, is traced back to its source string through
// the reverse table and translated again into the new language.

#include <optional>
#include <string>

#include "localization/formatted_translation.h"
#include "localization/translation_record.h"
#include "localization/translation_table.h"
#include "localization/view_toolkit.h"

namespace ost::l10n {

// The reverse of a merged table: each translation to the source string it
// translates. Keys are walked in ascending UTF-16 code-unit order, so when
// several source strings share one translation the first in that order wins.
TranslationTable ReverseTable(const TranslationTable& merged);

// What one switch lends every window and the menu: the reverse table of the
// old language (with its template keys compiled once), the new language's
// translation record, and the "automatic" entry of the language pop-up
// already in the new language. Borrows `newLanguage`, which outlives it.
class Rewording {
 public:
  Rewording(TranslationTable reverse, const TranslationRecord& newLanguage, std::string automaticEntry);
  Rewording(const Rewording&) = delete;
  Rewording& operator=(const Rewording&) = delete;

  // The text in the new language: its source by the reverse table, else by
  // a template key of the reverse table, else the text itself, translated.
  // An absent or empty text comes back unchanged.
  std::optional<std::string> Reword(const std::optional<std::string>& text) const;
  // The same, but from `source` when the text's maker recorded it.
  std::optional<std::string> Reword(const std::optional<std::string>& text,
                                    const std::optional<std::string>& source) const;

  const std::string& automaticEntry() const { return automaticEntry_; }

 private:
  TranslationTable reverse_;
  TemplateIndex templates_;
  const TranslationRecord& newLanguage_;
  std::string automaticEntry_;
};

// Re-translates the tooltip of every view reached under `view`, and the
// titles, labels, placeholders and texts of its pop-ups, buttons, text
// fields, tables, scroll views and tab views; a button's title from its
// recorded source when it has one.
void RewordView(views::ViewToolkit& toolkit, views::View view, const Rewording& rewording);

// Re-translates every item title of `menu` and of its submenus at every
// depth, each from its recorded source when it has one.
void RewordMenu(views::ViewToolkit& toolkit, views::Menu menu, const Rewording& rewording);

}  // namespace ost::l10n
