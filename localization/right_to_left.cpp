// SPDX-License-Identifier: MIT
#include "localization/right_to_left.h"

#include <algorithm>

namespace ost::l10n {
namespace {

using views::LayoutDirection;
using views::TextAlignment;
using views::View;
using views::ViewClass;
using views::ViewToolkit;
using views::WritingDirection;

void PrepareTextField(ViewToolkit& toolkit, View field, LayoutDirection direction) {
  bool rightToLeft = direction == LayoutDirection::kRightToLeft;
  toolkit.SetBaseWritingDirection(field, rightToLeft ? WritingDirection::kRightToLeft : WritingDirection::kLeftToRight);
  if (toolkit.IsEditable(field) || toolkit.Alignment(field) == TextAlignment::kCenter) return;
  toolkit.SetAlignment(field, rightToLeft ? TextAlignment::kRight : TextAlignment::kNatural);
}

void MirrorSubview(ViewToolkit& toolkit, View parent, View subview) {
  views::Rect frame = toolkit.Frame(subview);
  frame.x = toolkit.BoundsWidth(parent) - (frame.x + frame.width);
  toolkit.SetFrame(subview, frame);
}

// Whether the subviews of `view` are to be mirrored now. A view without its
// width yet (a window prepared before it is first shown) would mirror them
// against a width it does not have: they are mirrored once it is laid out,
// with the width it and their sizes then have. A second flip while one
// waits cancels it, so a switch back before the layout leaves every
// position as it was.
bool MirrorsNow(ViewToolkit& toolkit, View view, Mirror mirror) {
  if (mirror == Mirror::kKeep) return false;
  if (toolkit.CancelWhenLaidOut(view)) return false;
  if (toolkit.HasBoundsWidth(view)) return true;
  if (!toolkit.Subviews(view).empty())
    toolkit.WhenLaidOut(view, [&toolkit, view] {
      for (View subview : toolkit.Subviews(view)) MirrorSubview(toolkit, view, subview);
    });
  return false;
}

// Fits a push button's title into its width: one proportional step down in
// the system font (never below 9 points), the title as tooltip when cut.
void FitTitle(ViewToolkit& toolkit, View button) {
  toolkit.SetTruncatesTitleAtTail(button);
  double available = std::max(toolkit.BoundsWidth(button) - kTitleMargin, kLeastTitleWidth);
  std::optional<double> own = toolkit.FontPointSize(button);
  double pointSize = own.value_or(kMeasuringFontSize);
  double width = toolkit.TitleWidth(button, own ? std::nullopt : std::optional<double>(kMeasuringFontSize));
  if (!(width > available)) return;
  toolkit.SetSystemFont(button, std::max(pointSize * available / width, kLeastFontSize));
  toolkit.SetToolTip(button, toolkit.Title(button));
}

}  // namespace

void PrepareView(ViewToolkit& toolkit, View view, LayoutDirection direction, Mirror mirror) {
  if (!view) return;
  toolkit.SetLayoutDirection(view, direction);
  if (toolkit.IsKindOf(view, ViewClass::kTextField)) PrepareTextField(toolkit, view, direction);
  if (toolkit.IsKindOf(view, ViewClass::kButton) && toolkit.BezelStyle(view) == views::kPushButtonBezel)
    FitTitle(toolkit, view);
  if (toolkit.IsKindOf(view, ViewClass::kScrollView)) {
    if (View document = toolkit.DocumentView(view))
      toolkit.SetLayoutDirection(document, toolkit.GetLayoutDirection(view));
    return;
  }
  if (toolkit.IsKindOf(view, ViewClass::kControl)) return;
  if (toolkit.IsKindOf(view, ViewClass::kTabView)) {
    for (size_t i = 0, count = toolkit.TabItemCount(view); i < count; ++i)
      PrepareView(toolkit, toolkit.TabItemView(view, i), direction, mirror);
    return;
  }
  // Each subview moves before its own subtree is walked; every level flips
  // its children inside itself, so the whole tree comes out mirrored.
  const bool mirrorsNow = MirrorsNow(toolkit, view, mirror);
  for (View subview : toolkit.Subviews(view)) {
    if (mirrorsNow) MirrorSubview(toolkit, view, subview);
    PrepareView(toolkit, subview, direction, mirror);
  }
}

}  // namespace ost::l10n
