// SPDX-License-Identifier: MIT
#include "feedback/ui/native_parts.h"

#include <algorithm>

namespace ost::feedback_ui {
namespace {

// Gives the action name each edit command's item carries in the Edit menu spec. Other gives null,
// so ContextMenuTitle offers no title for it.
const char* EditAction(ContextCommand command) {
  switch (command) {
    case ContextCommand::Cut: return "win.cut";
    case ContextCommand::Copy: return "win.copy";
    case ContextCommand::Paste: return "win.paste";
    case ContextCommand::SelectAll: return "win.select-all";
    case ContextCommand::Other: break;
  }
  return nullptr;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::optional<std::string> ContextMenuTitle(ContextCommand command, const MainMenuSpec& menu) {
  const char* action = EditAction(command);
  if (!action) return std::nullopt;
  for (const auto& item : menu.edit) {
    // The first matching item with a non-empty title wins.
    if (std::string_view(item.action) == action && !item.title.empty()) return item.title;
  }
  return std::nullopt;
}

bool PrefersDarkAppearance(bool applicationPrefersDark, std::string_view themeName) {
  return applicationPrefersDark || EndsWith(themeName, "-dark") || EndsWith(themeName, ":dark");
}

// The same colours as feedback.css's --bg, light and dark.
const char* PageBackground(bool dark) { return dark ? "#1d1f23" : "#f5f6f8"; }

Size DialogSize(Size wanted, Size form) {
  // Each side is clamped to 1 through the form's side, with that bound raised to 1 so clamp's high
  // never falls below its low. For example, 900x500 wanted over a 0x400 form gives 1x400.
  return {std::clamp(wanted.width, 1, std::max(1, form.width)), std::clamp(wanted.height, 1, std::max(1, form.height))};
}

std::string MessageCatalogueLanguage(std::string_view code) {
  if (code == "zh-Hans" || code.starts_with("zh-Hans-")) return "zh_CN";
  if (code == "zh-Hant" || code.starts_with("zh-Hant-")) return "zh_TW";
  // Other codes only swap hyphens for underscores, so pt-BR gives pt_BR.
  std::string language(code);
  std::replace(language.begin(), language.end(), '-', '_');
  return language;
}

}  // namespace ost::feedback_ui
