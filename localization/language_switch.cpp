// SPDX-License-Identifier: MIT
#include "localization/language_switch.h"

#include <optional>
#include <string>
#include <vector>

#include "localization/language.h"
#include "localization/localization.h"
#include "localization/reword.h"
#include "localization/right_to_left.h"
#include "localization/translation.h"
#include "platform/user_defaults.h"

namespace ost::l10n {
namespace {

using views::LayoutDirection;

LayoutDirection DirectionOf(bool rightToLeft) {
  return rightToLeft ? LayoutDirection::kRightToLeft : LayoutDirection::kLeftToRight;
}

// Both tables are read from the resources again, not taken from the cache.
TranslationTable ReverseTableOf(const std::string& language) {
  return ReverseTable(MergeTables(ReadLanguage("en"), ReadLanguage(language)));
}

void RewordWindows(views::ViewToolkit& toolkit, const Rewording& rewording, LayoutDirection direction,
                   Mirror mirror) {
  // A copy of the list: windows that open or close during the pass do not
  // disturb it.
  const std::vector<views::Window> windows = toolkit.Windows();
  for (views::Window window : windows) {
    toolkit.SetWindowTitle(window, rewording.Reword(toolkit.WindowTitle(window)));
    views::View content = toolkit.ContentView(window);
    RewordView(toolkit, content, rewording);
    PrepareView(toolkit, content, direction, mirror);
  }
}

}  // namespace
}  // namespace ost::l10n

namespace ost {

void Localization::SwitchLanguage(std::string_view tag) noexcept {
  using namespace l10n;
  // Reading the current language first also settles it, so that the store
  // below is never overwritten by a first settling.
  const std::string oldLanguage = CurrentLanguage();
  const bool wasRightToLeft = RightToLeftUI();
  const std::vector<std::string> preferred = PreferredLanguages();
  std::optional<std::string_view> chosen;
  if (!tag.empty()) chosen = tag;
  else if (!preferred.empty()) chosen = preferred.front();
  std::string newLanguage = OstResolveLanguage(chosen);
  if (newLanguage == oldLanguage) return;

  TranslationTable reverse = ReverseTableOf(oldLanguage);
  ReplaceLanguage(newLanguage);
  const bool isRightToLeft = RightToLeftUI();
  const views::LayoutDirection direction = DirectionOf(isRightToLeft);

  if (views::ViewToolkit* toolkit = toolkit_) {
    Rewording rewording(std::move(reverse), RecordFor(newLanguage), Localized("自动（跟随系统）"));
    RewordWindows(*toolkit, rewording, direction, isRightToLeft != wasRightToLeft ? Mirror::kFlip : Mirror::kKeep);
    RewordMenu(*toolkit, toolkit->MainMenu(), rewording);
  }
  // A copy: an observer may add another.
  const auto observers = observers_;
  for (const auto& observer : observers) observer(newLanguage);
}

void Localization::ObserveSwitch(std::function<void(const std::string& code)> observer) {
  observers_.push_back(std::move(observer));
}

}  // namespace ost

void OstSwitchLanguage(std::string_view tag) noexcept { ost::ProcessLocalization().SwitchLanguage(tag); }

void OstObserveLanguageSwitch(std::function<void(const std::string& code)> observer) {
  ost::ProcessLocalization().ObserveSwitch(std::move(observer));
}
