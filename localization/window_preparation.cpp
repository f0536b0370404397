// SPDX-License-Identifier: MIT
#include "localization/window_preparation.h"

#include "localization/localization.h"
#include "localization/right_to_left.h"

namespace ost::l10n {

void PreparedWindows::Prepare(views::ViewToolkit& toolkit, views::Window window, bool rightToLeft) noexcept {
  if (!window) return;
  // The insert fails for a window already recorded, so later calls return before a second
  // destruction observer is registered or the content view is walked again.
  if (!windows_.insert(window.object).second) return;
  toolkit.ObserveDestruction(window, *this);
  // Layout direction and mirroring both follow `rightToLeft`: left to right keeps positions as
  // they are.
  auto direction = rightToLeft ? views::LayoutDirection::kRightToLeft : views::LayoutDirection::kLeftToRight;
  PrepareView(toolkit, toolkit.ContentView(window), direction, rightToLeft ? Mirror::kFlip : Mirror::kKeep);
}

}  // namespace ost::l10n

namespace ost {

void Localization::PrepareWindow(views::Window window) noexcept {
  // Nothing is recorded here, so a window skipped for lack of a toolkit is still prepared by a
  // call made after one is set.
  if (!window || !toolkit_) return;
  prepared_.Prepare(*toolkit_, window, RightToLeftUI());
}

}  // namespace ost

void OstSetViewToolkit(ost::views::ViewToolkit* toolkit) noexcept { ost::ProcessLocalization().SetViewToolkit(toolkit); }

ost::views::ViewToolkit* OstViewToolkit() noexcept { return ost::ProcessLocalization().ViewToolkit(); }

void OstPrepareWindowUI(ost::views::Window window) noexcept { ost::ProcessLocalization().PrepareWindow(window); }
