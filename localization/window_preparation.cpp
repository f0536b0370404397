#include "localization/window_preparation.h"

#include <unordered_set>

#include "localization/language.h"
#include "localization/right_to_left.h"

namespace ost::l10n {
namespace {

views::ViewToolkit* g_toolkit = nullptr;

// The windows already prepared, by identity. A window leaves the set when
// the toolkit reports it destroyed, so a later window at the same address
// is never taken for a prepared one. Made on the first preparation and kept
// until the process ends (never destroyed: toolkits may report windows
// destroyed while the process ends).
class PreparedWindows final : public views::WindowDestructionObserver {
 public:
  // True when the window was not in the set; it is in it afterwards.
  bool Insert(views::ViewToolkit& toolkit, views::Window window) {
    if (!windows_.insert(window.object).second) return false;
    toolkit.ObserveDestruction(window, *this);
    return true;
  }
  void WindowDestroyed(views::Window window) noexcept override { windows_.erase(window.object); }

 private:
  std::unordered_set<void*> windows_;
};

PreparedWindows& Prepared() {
  static PreparedWindows* prepared = new PreparedWindows;
  return *prepared;
}

}  // namespace
}  // namespace ost::l10n

void OstSetViewToolkit(ost::views::ViewToolkit* toolkit) noexcept { ost::l10n::g_toolkit = toolkit; }

ost::views::ViewToolkit* OstViewToolkit() noexcept { return ost::l10n::g_toolkit; }

void OstPrepareWindowUI(ost::views::Window window) noexcept {
  using namespace ost::l10n;
  PreparedWindows& prepared = Prepared();
  ost::views::ViewToolkit* toolkit = g_toolkit;
  if (!window || !toolkit) return;
  if (!prepared.Insert(*toolkit, window)) return;
  auto direction = OstRightToLeftUI() ? ost::views::LayoutDirection::kRightToLeft
                                      : ost::views::LayoutDirection::kLeftToRight;
  PrepareView(*toolkit, toolkit->ContentView(window), direction,
              direction == ost::views::LayoutDirection::kRightToLeft ? Mirror::kFlip : Mirror::kKeep);
}
