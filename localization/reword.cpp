// SPDX-License-Identifier: MIT
#include "localization/reword.h"

#include <algorithm>

#include "localization/unicode_text.h"

namespace ost::l10n {
namespace {

using views::View;
using views::ViewClass;
using views::ViewToolkit;

// Buttons below 12 points (or without a font) get the 11-point system font;
// larger ones the system font of their size.
constexpr double kSmallButtonFontLimit = 12;
constexpr double kSmallButtonFontSize = 11;

// The "uiLanguage" pop-up only gets item 0 retitled, with the automatic entry; "presetChoice" is
// left whole; elsewhere, items carrying a dictionary keep their titles.
void RewordPopUp(ViewToolkit& toolkit, View popUp, const Rewording& rewording) {
  std::optional<std::string> identifier = toolkit.Identifier(popUp);
  size_t count = toolkit.ItemCount(popUp);
  if (identifier == "uiLanguage") {
    if (count > 0) toolkit.SetItemTitle(popUp, 0, rewording.automaticEntry());
    return;
  }
  if (identifier == "presetChoice") return;
  for (size_t i = 0; i < count; ++i)
    if (!toolkit.ItemCarriesDictionary(popUp, i))
      toolkit.SetItemTitle(popUp, i, rewording.Reword(toolkit.ItemTitle(popUp, i)));
}

// The title comes from the recorded source when there is one. The font is reset by size: none or
// 10 points gives 11, while 13 keeps 13 as the system font.
void RewordButton(ViewToolkit& toolkit, View button, const Rewording& rewording) {
  toolkit.SetTitle(button, rewording.Reword(toolkit.Title(button), toolkit.TitleSource(button)));
  std::optional<double> size = toolkit.FontPointSize(button);
  toolkit.SetSystemFont(button, !size || *size < kSmallButtonFontLimit ? kSmallButtonFontSize : *size);
}

// Editable fields get only their placeholder reworded, so the user's typed value stays;
// non-editable fields get their displayed string reworded.
void RewordTextField(ViewToolkit& toolkit, View field, const Rewording& rewording) {
  if (toolkit.IsEditable(field))
    toolkit.SetPlaceholderString(field, rewording.Reword(toolkit.PlaceholderString(field)));
  else
    toolkit.SetStringValue(field, rewording.Reword(toolkit.StringValue(field)));
}

void RewordTable(ViewToolkit& toolkit, View table, const Rewording& rewording) {
  for (size_t i = 0, count = toolkit.ColumnCount(table); i < count; ++i)
    toolkit.SetColumnTitle(table, i, rewording.Reword(toolkit.ColumnTitle(table, i)));
  // Column titles are reworded here; the rows are only reloaded, not reworded.
  toolkit.ReloadData(table);
}

void RewordTabView(ViewToolkit& toolkit, View tabView, const Rewording& rewording) {
  for (size_t i = 0, count = toolkit.TabItemCount(tabView); i < count; ++i) {
    toolkit.SetTabItemLabel(tabView, i, rewording.Reword(toolkit.TabItemLabel(tabView, i)));
    // Each tab's view is reached only through this call, because RewordView does not walk a tab
    // view's Subviews.
    RewordView(toolkit, toolkit.TabItemView(tabView, i), rewording);
  }
}

}  // namespace

// Sorting by source key makes the winner independent of the table's own order. With "A"→"X" and
// "B"→"X", "A" comes first, and the Find check keeps "X"→"A".
TranslationTable ReverseTable(const TranslationTable& merged) {
  std::vector<const TranslationTable::Entry*> sorted;
  sorted.reserve(merged.size());
  for (const auto& entry : merged.entries()) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  TranslationTable reverse;
  for (const auto* entry : sorted)
    if (!reverse.Find(entry->second)) reverse.Set(entry->second, entry->first);
  return reverse;
}

// templates_ is built from the member reverse_, which is declared before it and so already holds
// the moved table.
Rewording::Rewording(TranslationTable reverse, const TranslationRecord& newLanguage, std::string automaticEntry)
    : reverse_(std::move(reverse)),
      templates_(reverse_),
      newLanguage_(newLanguage),
      automaticEntry_(std::move(automaticEntry)) {}

// Lookup runs in UTF-16: exact reverse match first, then a template key. Failing both, the text
// itself is treated as a source and localized.
std::optional<std::string> Rewording::Reword(const std::optional<std::string>& text) const {
  if (!text || text->empty()) return text;
  std::u16string unit = ToUtf16(*text);
  if (const std::u16string* source = reverse_.Find(unit)) return ToUtf8(newLanguage_.Localize(*source));
  if (std::optional<std::u16string> source = templates_.Translate(unit))
    return ToUtf8(newLanguage_.Localize(*source));
  return newLanguage_.Localize(*text);
}

std::optional<std::string> Rewording::Reword(const std::optional<std::string>& text,
                                             const std::optional<std::string>& source) const {
  // A recorded source is used only when there is a nonempty text, so an absent or empty text stays
  // unchanged even with a source.
  if (!source || !text || text->empty()) return Reword(text);
  return newLanguage_.Localize(*source);
}

// Every view gets its tooltip reworded. Then the first matching kind handles it and returns
// without walking Subviews, so pop-ups are tested before buttons, and a scroll view descends only
// into its document view.
void RewordView(ViewToolkit& toolkit, View view, const Rewording& rewording) {
  if (!view) return;
  toolkit.SetToolTip(view, rewording.Reword(toolkit.ToolTip(view)));
  if (toolkit.IsKindOf(view, ViewClass::kPopUpButton)) return RewordPopUp(toolkit, view, rewording);
  if (toolkit.IsKindOf(view, ViewClass::kButton)) return RewordButton(toolkit, view, rewording);
  if (toolkit.IsKindOf(view, ViewClass::kTextField)) return RewordTextField(toolkit, view, rewording);
  if (toolkit.IsKindOf(view, ViewClass::kTableView)) return RewordTable(toolkit, view, rewording);
  if (toolkit.IsKindOf(view, ViewClass::kScrollView))
    return RewordView(toolkit, toolkit.DocumentView(view), rewording);
  if (toolkit.IsKindOf(view, ViewClass::kTabView)) return RewordTabView(toolkit, view, rewording);
  for (View subview : toolkit.Subviews(view)) RewordView(toolkit, subview, rewording);
}

void RewordMenu(ViewToolkit& toolkit, views::Menu menu, const Rewording& rewording) {
  if (!menu) return;
  for (size_t i = 0, count = toolkit.MenuItemCount(menu); i < count; ++i) {
    // Submenus are walked recursively after their item's title is reworded.
    toolkit.SetMenuItemTitle(menu, i, rewording.Reword(toolkit.MenuItemTitle(menu, i), toolkit.MenuItemSource(menu, i)));
    if (views::Menu submenu = toolkit.MenuItemSubmenu(menu, i)) RewordMenu(toolkit, submenu, rewording);
  }
}

}  // namespace ost::l10n
