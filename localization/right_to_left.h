// SPDX-License-Identifier: MIT
#pragma once
// The right-to-left walk over a view tree, shared by window preparation and
// the language switch.

#include "localization/view_toolkit.h"

namespace ost::l10n {

enum class Mirror { kKeep, kFlip };

// Title fitting: the margin taken from a push button's width, the least
// width left, the font size a button without a font is measured in, and the
// least font size shrinking gives.
inline constexpr double kTitleMargin = views::kPushButtonTitleMargin;
inline constexpr double kLeastTitleWidth = 20;
inline constexpr double kMeasuringFontSize = 11;
inline constexpr double kLeastFontSize = 9;

// Sets the layout direction of `view` and every view the walk reaches below
// it, the writing direction and alignment of text fields, fits push-button
// titles, and with Mirror::kFlip moves every subview to the mirror place
// inside its parent (never `view` itself); a parent without its width yet
// mirrors its subviews when it is first laid out. Scroll views pass their
// direction to their document view and stop; other controls are not
// entered; a tab view walks its items' views without moving them.
void PrepareView(views::ViewToolkit& toolkit, views::View view, views::LayoutDirection direction, Mirror mirror);

}  // namespace ost::l10n
