// SPDX-License-Identifier: MIT
// The right-to-left walk over an in-memory view tree, and window
// preparation with the process's language (each in a child process).

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>

#include "fake_views.h"
#include "localization/right_to_left.h"
#include "localization/window_preparation.h"
#include "test_support.h"

namespace ost::views {
// Lets GoogleTest print a Rect in failure messages. It has to sit in ost::views so that
// argument-dependent lookup finds it next to Rect.
void PrintTo(const Rect& rect, std::ostream* out) {
  *out << "(" << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height << ")";
}
}  // namespace ost::views

namespace ost::l10n {
namespace {

using testing::FakeKind;
using testing::FakeToolkit;
using testing::FakeView;
using testing::ViewOf;
using views::LayoutDirection;
using views::Rect;
using views::TextAlignment;
using views::WritingDirection;

constexpr auto kRtl = LayoutDirection::kRightToLeft;
constexpr auto kLtr = LayoutDirection::kLeftToRight;

using Scene = std::map<std::string, FakeView*>;

// One walk case: build adds views to a fresh toolkit and records the ones to check by name,
// PrepareView runs on the returned root with the direction and mirror, and check reads only the
// named views.
struct WalkCase {
  const char* name;
  LayoutDirection direction;
  Mirror mirror;
  std::function<FakeView&(FakeToolkit&, Scene&)> build;  // gives the root
  std::function<void(const Scene&)> check;
};

// The scene keeps a pointer to the toolkit's copy, so checks read the very views the walk changed.
// The toolkit therefore has to outlive every use of the scene.
FakeView& Named(FakeToolkit& toolkit, Scene& scene, const std::string& name, FakeView view) {
  FakeView& added = toolkit.AddView(std::move(view));
  scene[name] = &added;
  return added;
}

// A bezel-style-1 button titled "Send" whose title measures fontSize times titleWidthPerPoint, so
// 13 pt at 10 per point measures 130.
FakeView PushButton(double width, std::optional<double> fontSize, double titleWidthPerPoint) {
  return FakeView{.kind = FakeKind::kButton, .frame = {0, 0, width, 30}, .boundsWidth = width, .bezel = 1,
                  .title = "Send", .fontSize = fontSize, .titleWidthPerPoint = titleWidthPerPoint};
}

// A root holding one button, for the title-fitting cases.
std::function<FakeView&(FakeToolkit&, Scene&)> OneButton(FakeView button) {
  // The button is captured by value, so each call of build adds a fresh copy.
  return [button](FakeToolkit& toolkit, Scene& scene) -> FakeView& {
    FakeView& root = toolkit.AddView(FakeView{.boundsWidth = 400});
    root.subviews.push_back(&Named(toolkit, scene, "button", button));
    return root;
  };
}

// The cases cover mirroring, alignment and writing direction for text fields, title fitting for
// bezel-style-1 buttons, and where the walk stops going deeper.
std::vector<WalkCase> Cases() {
  return {
      {"mirror at 10/100 in 400, below too, the root stays", kRtl, Mirror::kFlip,
       [](FakeToolkit& toolkit, Scene& scene) -> FakeView& {
         // Mirroring moves a child to width − x − w within its parent. The box at 10, 100 wide, in
         // 400 goes to 290, and inner at 5, 30 wide, in the box's 100 goes to 65. The root's own
         // frame stays, but every named view takes the direction.
         FakeView& root = Named(toolkit, scene, "root", {.frame = {7, 8, 400, 300}, .boundsWidth = 400});
         FakeView& box = Named(toolkit, scene, "box", {.frame = {10, 20, 100, 50}, .boundsWidth = 100});
         FakeView& inner = Named(toolkit, scene, "inner", {.frame = {5, 6, 30, 10}, .boundsWidth = 30});
         box.subviews.push_back(&inner);
         root.subviews.push_back(&box);
         return root;
       },
       [](const Scene& scene) {
         EXPECT_EQ(scene.at("root")->frame, (Rect{7, 8, 400, 300}));
         EXPECT_EQ(scene.at("box")->frame, (Rect{290, 20, 100, 50}));
         EXPECT_EQ(scene.at("inner")->frame, (Rect{65, 6, 30, 10}));
         for (const auto& [name, view] : scene) EXPECT_EQ(view->direction, kRtl) << name;
       }},
      {"the parent's bounds width, not its frame width", kRtl, Mirror::kFlip,
       [](FakeToolkit& toolkit, Scene& scene) -> FakeView& {
         // The frame is 500 wide but the bounds are 400, and the child lands at 400 − 10 − 100 =
         // 290, so the walk mirrors against the bounds width.
         FakeView& root = toolkit.AddView(FakeView{.frame = {0, 0, 500, 100}, .boundsWidth = 400});
         root.subviews.push_back(&Named(toolkit, scene, "child", {.frame = {10, 0, 100, 20}}));
         return root;
       },
       [](const Scene& scene) { EXPECT_EQ(scene.at("child")->frame.x, 290); }},
      {"right to left without mirroring keeps positions", kRtl, Mirror::kKeep,
       [](FakeToolkit& toolkit, Scene& scene) -> FakeView& {
         // With Mirror::kKeep only the direction changes.
         FakeView& root = toolkit.AddView(FakeView{.boundsWidth = 400});
         root.subviews.push_back(&Named(toolkit, scene, "child", {.frame = {10, 0, 100, 20}}));
         return root;
       },
       [](const Scene& scene) {
         EXPECT_EQ(scene.at("child")->frame, (Rect{10, 0, 100, 20}));
         EXPECT_EQ(scene.at("child")->direction, kRtl);
       }},
      {"left to right: direction 0, uncentred labels natural, fields keep theirs", kLtr, Mirror::kKeep,
       [](FakeToolkit& toolkit, Scene& scene) -> FakeView& {
         // The root's right-to-left direction is not in the scene, so it is not checked. Each
         // named view has to come out left to right in both layout and writing direction.
         FakeView& root = toolkit.AddView(FakeView{.boundsWidth = 400, .direction = kRtl});
         for (auto& [name, view] : std::vector<std::pair<std::string, FakeView>>{
                  {"right label", {.kind = FakeKind::kTextField, .direction = kRtl, .alignment = TextAlignment::kRight}},
                  {"centred label", {.kind = FakeKind::kTextField, .alignment = TextAlignment::kCenter}},
                  {"field", {.kind = FakeKind::kTextField, .editable = true, .alignment = TextAlignment::kRight}}})
           root.subviews.push_back(&Named(toolkit, scene, name, view));
         return root;
       },
       [](const Scene& scene) {
         // Left to right makes a right-aligned label natural, keeps a centred one, and leaves an
         // editable field's alignment alone.
         EXPECT_EQ(scene.at("right label")->alignment, TextAlignment::kNatural);
         EXPECT_EQ(scene.at("centred label")->alignment, TextAlignment::kCenter);
         EXPECT_EQ(scene.at("field")->alignment, TextAlignment::kRight);
         for (const auto& [name, view] : scene) {
           EXPECT_EQ(view->direction, kLtr) << name;
           EXPECT_EQ(view->writing, WritingDirection::kLeftToRight) << name;
         }
       }},
      {"right to left: labels right, centred kept, editable keeps alignment", kRtl, Mirror::kFlip,
       [](FakeToolkit& toolkit, Scene& scene) -> FakeView& {
         FakeView& root = toolkit.AddView(FakeView{.boundsWidth = 400});
         for (auto& [name, view] : std::vector<std::pair<std::string, FakeView>>{
                  {"label", {.kind = FakeKind::kTextField, .alignment = TextAlignment::kLeft}},
                  {"centred label", {.kind = FakeKind::kTextField, .alignment = TextAlignment::kCenter}},
                  {"field", {.kind = FakeKind::kTextField, .editable = true, .alignment = TextAlignment::kNatural}}})
           root.subviews.push_back(&Named(toolkit, scene, name, view));
         return root;
       },
       [](const Scene& scene) {
         // Right to left makes a left-aligned label right-aligned, while centred labels and
         // editable fields keep theirs.
         EXPECT_EQ(scene.at("label")->alignment, TextAlignment::kRight);
         EXPECT_EQ(scene.at("centred label")->alignment, TextAlignment::kCenter);
         EXPECT_EQ(scene.at("field")->alignment, TextAlignment::kNatural);
         for (const auto& [name, view] : scene) EXPECT_EQ(view->writing, WritingDirection::kRightToLeft) << name;
       }},
      {"120 wide, 130 at 13 pt: 10 pt and the title as tooltip", kLtr, Mirror::kKeep, OneButton(PushButton(120, 13, 10)),
       [](const Scene& scene) {
         // Title fitting leaves the button's width less 20 as room, with 20 as the least, so 120
         // leaves 100 while 30 and 10 both leave 20. A title measuring more is scaled to fontSize
         // × room / measured, here 13 × 100 / 130 = 10, and it gets the system font, the title as
         // tooltip and tail truncation.
         const FakeView& button = *scene.at("button");
         EXPECT_DOUBLE_EQ(*button.fontSize, 10);
         EXPECT_TRUE(button.systemFont);
         EXPECT_EQ(button.toolTip, "Send");
         EXPECT_TRUE(button.truncatesTail);
       }},
      {"30 wide leaves 20; 13 pt measuring 100 gives the 9-point floor", kLtr, Mirror::kKeep,
       OneButton(PushButton(30, 13, 100.0 / 13)),
       [](const Scene& scene) {
         // 13 × 20 / 100 = 2.6, which the 9-point floor raises to 9.
         EXPECT_DOUBLE_EQ(*scene.at("button")->fontSize, 9);
         EXPECT_EQ(scene.at("button")->toolTip, "Send");
       }},
      {"10 wide also leaves 20", kLtr, Mirror::kKeep, OneButton(PushButton(10, 13, 25.0 / 13)),
       [](const Scene& scene) { EXPECT_DOUBLE_EQ(*scene.at("button")->fontSize, 13 * 20.0 / 25); }},
      {"a title that fits keeps font and tooltip", kRtl, Mirror::kKeep,
       OneButton([] {
         // A title measuring exactly the 100 available counts as fitting, so font and tooltip
         // stay, though tail truncation is still turned on.
         FakeView button = PushButton(120, 13, 100.0 / 13);
         button.toolTip = "earlier";
         return button;
       }()),
       [](const Scene& scene) {
         const FakeView& button = *scene.at("button");
         EXPECT_EQ(button.fontSize, 13);
         EXPECT_FALSE(button.systemFont);
         EXPECT_EQ(button.toolTip, "earlier");
         EXPECT_TRUE(button.truncatesTail);
       }},
      {"a button without a font is measured at 11 pt", kLtr, Mirror::kKeep, OneButton(PushButton(120, std::nullopt, 10)),
       [](const Scene& scene) { EXPECT_DOUBLE_EQ(*scene.at("button")->fontSize, 11 * 100.0 / 110); }},
      {"another bezel style only gets its direction", kRtl, Mirror::kKeep,
       OneButton([] {
         // With bezel style 2 nothing is fitted, even though 30 wide cannot hold a title measuring
         // 1300.
         FakeView button = PushButton(30, 13, 100);
         button.bezel = 2;
         return button;
       }()),
       [](const Scene& scene) {
         const FakeView& button = *scene.at("button");
         EXPECT_EQ(button.direction, kRtl);
         EXPECT_EQ(button.fontSize, 13);
         EXPECT_FALSE(button.truncatesTail);
         EXPECT_FALSE(button.toolTip);
       }},
      {"a pop-up of bezel style 1 is fitted too", kLtr, Mirror::kKeep,
       OneButton([] {
         // Fitting follows bezel style 1, not the view being a plain button.
         FakeView button = PushButton(120, 13, 10);
         button.kind = FakeKind::kPopUpButton;
         return button;
       }()),
       [](const Scene& scene) { EXPECT_DOUBLE_EQ(*scene.at("button")->fontSize, 10); }},
      {"a scroll view hands its direction to the document view and stops", kRtl, Mirror::kFlip,
       [](FakeToolkit& toolkit, Scene& scene) -> FakeView& {
         // The scroll view itself is mirrored: at 0, 200 wide, in 400 it goes to 200. Its document
         // view takes the direction but is neither moved nor walked further, so the label inside
         // keeps its frame, the default direction and no writing direction.
         FakeView& root = toolkit.AddView(FakeView{.boundsWidth = 400});
         FakeView& scroll = Named(toolkit, scene, "scroll", {.kind = FakeKind::kScrollView, .frame = {0, 0, 200, 100}});
         FakeView& document = Named(toolkit, scene, "document", {.frame = {0, 0, 200, 300}, .boundsWidth = 200});
         FakeView& label = Named(toolkit, scene, "label", {.kind = FakeKind::kTextField, .frame = {10, 0, 50, 20}});
         document.subviews.push_back(&label);
         scroll.document = &document;
         scroll.subviews.push_back(&document);
         root.subviews.push_back(&scroll);
         return root;
       },
       [](const Scene& scene) {
         EXPECT_EQ(scene.at("scroll")->frame.x, 200);
         EXPECT_EQ(scene.at("document")->direction, kRtl);
         EXPECT_EQ(scene.at("document")->frame, (Rect{0, 0, 200, 300}));
         EXPECT_EQ(scene.at("label")->direction, kLtr);
         EXPECT_EQ(scene.at("label")->frame, (Rect{10, 0, 50, 20}));
         EXPECT_FALSE(scene.at("label")->writing);
       }},
      {"tab item views are walked and mirrored inside, not moved", kRtl, Mirror::kFlip,
       [](FakeToolkit& toolkit, Scene& scene) -> FakeView& {
         // A tab view is the root here. Each tab's page takes the direction and its children are
         // mirrored within the page's 300 (300 − 10 − 100 = 190). The page itself stays put, and
         // the tab view's own subviews are not visited.
         FakeView& tabs = Named(toolkit, scene, "tabs", {.kind = FakeKind::kTabView, .boundsWidth = 400});
         FakeView& page = Named(toolkit, scene, "page", {.frame = {4, 30, 300, 200}, .boundsWidth = 300});
         FakeView& child = Named(toolkit, scene, "child", {.frame = {10, 0, 100, 20}});
         FakeView& stray = Named(toolkit, scene, "tab view's own subview", {.frame = {1, 2, 3, 4}});
         page.subviews.push_back(&child);
         tabs.tabs.push_back({"One", &page});
         tabs.subviews.push_back(&stray);
         return tabs;
       },
       [](const Scene& scene) {
         EXPECT_EQ(scene.at("page")->frame, (Rect{4, 30, 300, 200}));
         EXPECT_EQ(scene.at("page")->direction, kRtl);
         EXPECT_EQ(scene.at("child")->frame.x, 190);
         EXPECT_EQ(scene.at("child")->direction, kRtl);
         EXPECT_EQ(scene.at("tab view's own subview")->frame, (Rect{1, 2, 3, 4}));
         EXPECT_EQ(scene.at("tab view's own subview")->direction, kLtr);
       }},
      {"other controls get their direction only", kRtl, Mirror::kFlip,
       [](FakeToolkit& toolkit, Scene& scene) -> FakeView& {
         // Generic controls and table views take the direction, but their subviews are neither
         // walked nor moved.
         FakeView& root = toolkit.AddView(FakeView{.boundsWidth = 400});
         FakeView& slider = Named(toolkit, scene, "slider", {.kind = FakeKind::kControl, .frame = {0, 0, 100, 20},
                                                              .boundsWidth = 100});
         FakeView& table = Named(toolkit, scene, "table", {.kind = FakeKind::kTableView, .frame = {0, 40, 100, 20},
                                                            .boundsWidth = 100});
         FakeView& knob = Named(toolkit, scene, "knob", {.frame = {0, 0, 10, 10}});
         FakeView& cell = Named(toolkit, scene, "cell", {.frame = {0, 0, 10, 10}});
         slider.subviews.push_back(&knob);
         table.subviews.push_back(&cell);
         root.subviews = {&slider, &table};
         return root;
       },
       [](const Scene& scene) {
         EXPECT_EQ(scene.at("slider")->direction, kRtl);
         EXPECT_EQ(scene.at("table")->direction, kRtl);
         EXPECT_EQ(scene.at("knob")->direction, kLtr);
         EXPECT_EQ(scene.at("knob")->frame.x, 0);
         EXPECT_EQ(scene.at("cell")->direction, kLtr);
       }},
  };
}

TEST(PrepareView, NamedCases) {
  // Each case gets its own toolkit and scene, so nothing carries over between cases.
  for (const WalkCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    FakeToolkit toolkit;
    Scene scene;
    FakeView& root = c.build(toolkit, scene);
    PrepareView(toolkit, ViewOf(root), c.direction, c.mirror);
    c.check(scene);
  }
}

TEST(PrepareView, FlippingTwiceRestoresEveryPosition) {
  FakeToolkit toolkit;
  FakeView& root = toolkit.AddView(FakeView{.boundsWidth = 400});
  FakeView& box = toolkit.AddView(FakeView{.frame = {13, 2, 170, 90}, .boundsWidth = 170});
  FakeView& a = toolkit.AddView(FakeView{.frame = {0, 0, 33, 10}});
  FakeView& b = toolkit.AddView(FakeView{.frame = {250.5, 7, 149.5, 10}});
  box.subviews.push_back(&a);
  root.subviews = {&box, &b};
  PrepareView(toolkit, ViewOf(root), kRtl, Mirror::kFlip);
  EXPECT_EQ(b.frame.x, 0);
  PrepareView(toolkit, ViewOf(root), kLtr, Mirror::kFlip);
  EXPECT_EQ(box.frame, (Rect{13, 2, 170, 90}));
  EXPECT_EQ(a.frame, (Rect{0, 0, 33, 10}));
  EXPECT_EQ(b.frame, (Rect{250.5, 7, 149.5, 10}));
}

// A parent not laid out yet (a window prepared before it is shown) mirrors
// its subviews against the width it is laid out at. Steps: F flips (right
// to left, then back), K walks without mirroring, L lays the root out 400
// wide. The box is laid out from the start, so its own subview is mirrored
// at each flip.
struct LayoutCase {
  const char* name;
  const char* steps;
  double boxX;
  size_t waits;
};

// Flips made before the layout net out. An even count leaves the box at 10 and clears the wait,
// and an odd count mirrors it once, to 400 − 10 − 100 = 290, when the root is laid out.
TEST(PrepareView, ParentNotLaidOutMirrorsOnceLaidOut) {
  const LayoutCase cases[] = {
      {"nothing moves before the layout", "F", 10, 1},
      {"mirrored against the laid-out width", "FL", 290, 0},
      {"a switch back before the layout cancels the wait", "FFL", 10, 0},
      {"three flips before the layout are one", "FFFL", 290, 0},
      {"laid out, then switched back: exactly as before", "FLF", 10, 0},
      {"there and back after the layout", "FLFF", 290, 0},
      {"a walk without mirroring waits for nothing", "KL", 10, 0},
      {"a flip after a walk without mirroring", "KFL", 290, 0},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeToolkit toolkit;
    // hasBoundsWidth false marks the root as not laid out yet, so the box cannot be mirrored until
    // LayOut gives the root 400.
    FakeView& root = toolkit.AddView(FakeView{.hasBoundsWidth = false});
    FakeView& box = toolkit.AddView(FakeView{.frame = {10, 20, 100, 50}, .boundsWidth = 100});
    FakeView& inner = toolkit.AddView(FakeView{.frame = {5, 6, 30, 10}});
    box.subviews.push_back(&inner);
    root.subviews.push_back(&box);
    // An odd flip count means right to left, and a K step reuses the current direction.
    int flips = 0;
    for (const char* step = c.steps; *step; ++step) {
      if (*step == 'L') toolkit.LayOut(root, 400);
      else if (*step == 'F') PrepareView(toolkit, ViewOf(root), ++flips % 2 ? kRtl : kLtr, Mirror::kFlip);
      else PrepareView(toolkit, ViewOf(root), flips % 2 ? kRtl : kLtr, Mirror::kKeep);
    }
    EXPECT_EQ(box.frame, (Rect{c.boxX, 20, 100, 50}));
    // The box has bounds from the start, so inner follows every flip: 100 − 5 − 30 = 65 after an
    // odd count, and 5 after an even one.
    EXPECT_EQ(inner.frame, (Rect{flips % 2 ? 65.0 : 5.0, 6, 30, 10}));
    EXPECT_EQ(box.direction, flips % 2 ? kRtl : kLtr);
    EXPECT_EQ(toolkit.LayoutWaits(), c.waits);
  }
}

// A default View is absent, and the walk has to leave the toolkit's write count at zero.
TEST(PrepareView, AbsentViewIsNothing) {
  FakeToolkit toolkit;
  PrepareView(toolkit, views::View{}, kRtl, Mirror::kFlip);
  EXPECT_EQ(toolkit.writes, 0);
}

// OstPrepareWindowUI on a fresh Localization whose language comes from
// LANGUAGE.
std::string PrepareWithFreshLocalization(const char* language,
                                         const std::function<std::string(FakeToolkit&)>& body) {
  // FreshLocalization sets LANGUAGE to the given code for the Localization it builds.
  testing::FreshLocalization localization({.language = language});
  // Made after the Localization, so gone before it.
  FakeToolkit toolkit;
  // The window calls below use the toolkit installed here. It is unset before the toolkit goes out
  // of scope, so no dangling pointer stays installed.
  OstSetViewToolkit(&toolkit);
  std::string result = body(toolkit);
  OstSetViewToolkit(nullptr);
  return result;
}

// The frame's x truncated to an integer, then R or L for the layout direction, for example 290R.
std::string Describe(const FakeView& view) {
  return std::to_string(static_cast<int>(view.frame.x)) + (view.direction == kRtl ? "R" : "L");
}

// Arabic prepares right to left with mirroring: the content view keeps x 3 and the child goes to
// 400 − 10 − 100 = 290. A second call on the same window writes nothing. Once the window is
// destroyed, the same address is prepared again and flips the child back to 10, while its
// direction stays right to left.
TEST(PrepareWindow, OncePerWindowAndForgottenWhenDestroyed) {
  std::string out = PrepareWithFreshLocalization("ar", [](FakeToolkit& toolkit) {
    std::string trace;
    OstPrepareWindowUI(views::Window{});  // absent: nothing, but the set exists
    FakeView& content = toolkit.AddView(FakeView{.frame = {3, 0, 400, 300}, .boundsWidth = 400});
    FakeView& child = toolkit.AddView(FakeView{.frame = {10, 0, 100, 20}});
    content.subviews.push_back(&child);
    auto& window = toolkit.AddWindow({"W", &content});
    OstPrepareWindowUI(testing::WindowOf(window));
    trace += Describe(content) + "," + Describe(child) + ";";
    int writes = toolkit.writes;
    OstPrepareWindowUI(testing::WindowOf(window));
    trace += std::to_string(toolkit.writes - writes) + ";";
    // The same address after destruction is a new window.
    toolkit.DestroyWindow(window);
    OstPrepareWindowUI(testing::WindowOf(window));
    trace += Describe(child) + ";";
    // A window with no content view has to be accepted, and it adds nothing to the trace.
    auto& empty = toolkit.AddWindow({"no content", nullptr});
    OstPrepareWindowUI(testing::WindowOf(empty));
    return trace;
  });
  EXPECT_EQ(out, "3R,290R;0;10R;");
}

// German is left to right, so content and label take that direction and the label keeps x 10. The
// label's alignment is reported as the enum's integer value.
TEST(PrepareWindow, LeftToRightKeepsPositions) {
  std::string out = PrepareWithFreshLocalization("de", [](FakeToolkit& toolkit) {
    FakeView& content = toolkit.AddView(FakeView{.boundsWidth = 400, .direction = kRtl});
    FakeView& label = toolkit.AddView(FakeView{.kind = FakeKind::kTextField, .frame = {10, 0, 100, 20},
                                               .direction = kRtl, .alignment = TextAlignment::kRight});
    content.subviews.push_back(&label);
    OstPrepareWindowUI(testing::WindowOf(toolkit.AddWindow({"W", &content})));
    return Describe(content) + "," + Describe(label) + "," +
           std::to_string(static_cast<int>(label.alignment));
  });
  EXPECT_EQ(out, "0L,10L,4");
}

}  // namespace
}  // namespace ost::l10n
