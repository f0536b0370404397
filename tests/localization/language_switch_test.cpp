// SPDX-License-Identifier: MIT
// OstSwitchLanguage on an in-memory toolkit with the shipped tables. Each
// case runs on a fresh Localization, installed for the entry points, with
// its own configuration folder and locale variables.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "fake_views.h"
#include "localization/language.h"
#include "localization/language_switch.h"
#include "localization/window_preparation.h"
#include "platform/plist_value.h"
#include "platform/preferences.h"
#include "test_support.h"

namespace ost::l10n {
namespace {

using testing::FakeKind;
using testing::FakeMenu;
using testing::FakeToolkit;
using testing::FakeView;
using testing::FakeWindow;
using views::LayoutDirection;

// A window like one other code builds: a title, a label, a button, an
// editable field holding typed text, a language pop-up, and a main menu.
struct Scene {
  // The member initializers run in the order the members are declared below, not the order written
  // here. So edit is built before menu takes its address, and content before window does. Each
  // member is a reference to the object that AddView, AddMenu or AddWindow returned, so a Scene
  // must not outlive the toolkit it was built on.
  explicit Scene(FakeToolkit& toolkit)
      : content(toolkit.AddView(FakeView{.boundsWidth = 400})),
        label(toolkit.AddView(FakeView{.kind = FakeKind::kTextField, .frame = {10, 10, 100, 20},
                                       .stringValue = "Close"})),
        button(toolkit.AddView(FakeView{.kind = FakeKind::kButton, .frame = {250, 50, 140, 30},
                                        .boundsWidth = 140, .title = "Send Feedback", .fontSize = 13})),
        field(toolkit.AddView(FakeView{.kind = FakeKind::kTextField, .frame = {0, 90, 400, 20}, .editable = true,
                                       .stringValue = "typed", .placeholder = "Copy"})),
        language(toolkit.AddView(FakeView{.kind = FakeKind::kPopUpButton, .frame = {0, 120, 200, 20},
                                          .identifier = "uiLanguage", .items = {{"Automatic (System Default)"}}})),
        edit(toolkit.AddMenu(FakeMenu{{{"Undo"}, {""}, {"Select All"}}})),
        menu(toolkit.AddMenu(FakeMenu{{{"Close"}, {"Edit", &edit}}})),
        window(toolkit.AddWindow(FakeWindow{"Send Feedback", &content})) {
    // Views only become the window's children here, after all of them exist. Setting the toolkit's
    // main menu to this menu is what puts its items, and the Edit submenu reached through them,
    // into the expected re-titled output.
    content.subviews = {&label, &button, &field, &language};
    toolkit.mainMenu = &menu;
  }
  // Flattens the scene into one line: window title, label text with its x and direction, button
  // title with its x, the field's value and placeholder, the pop-up's first item, then the menu's
  // first title and the three Edit items. The empty separator shows as nothing between two commas.
  std::string Describe() const {
    // Frames are truncated to whole numbers so the traces compare as plain text.
    auto x = [](const FakeView& v) { return std::to_string(static_cast<int>(v.frame.x)); };
    // Only the label's direction is printed, as R for right to left and L otherwise.
    auto dir = [](const FakeView& v) { return v.direction == LayoutDirection::kRightToLeft ? "R" : "L"; };
    return *window.title + "|" + *label.stringValue + "@" + x(label) + dir(label) + "|" + *button.title + "@" +
           x(button) + "|" + *field.stringValue + "/" + *field.placeholder + "|" + *language.items[0].title + "|" +
           *menu.items[0].title + "," + *edit.items[0].title + "," + *edit.items[1].title + "," +
           *edit.items[2].title;
  }
  FakeView& content;
  FakeView& label;
  FakeView& button;
  FakeView& field;
  FakeView& language;
  FakeMenu& edit;
  FakeMenu& menu;
  FakeWindow& window;
};

// Runs `body` on a fresh Localization whose language comes from LANGUAGE
// (and `global`), with an in-memory toolkit registered.
std::string WithFreshLocalization(const char* language, const std::function<std::string(FakeToolkit&)>& body,
                                  const PlistDict& global = {}) {
  // Built first, so it is destroyed last. The language comes from LANGUAGE, and `global` seeds the
  // global domain that an empty tag later reads.
  testing::FreshLocalization localization({.language = language, .global = global});
  // Made after the Localization, so gone before it: the prepared windows
  // outlive the toolkit's windows.
  FakeToolkit toolkit;
  // Registers the toolkit for the entry points so that a switch can reach its windows and main
  // menu.
  OstSetViewToolkit(&toolkit);
  std::string result = body(toolkit);
  // Unregistered before the toolkit is destroyed, so the entry points are left without a pointer
  // to a dead toolkit.
  OstSetViewToolkit(nullptr);
  return result;
}

TEST(LanguageSwitch, EnglishArabicHebrewAndBack) {
  std::string out = WithFreshLocalization("en", [](FakeToolkit& toolkit) {
    Scene scene(toolkit);
    std::string trace = scene.Describe() + "\n";
    // Observers see the windows already re-translated.
    OstObserveLanguageSwitch([&](const std::string& code) { trace += code + "=" + *scene.label.stringValue + " "; });
    // "he_IL" is reported afterwards as "he", so the tag is normalized before it becomes the
    // current language.
    for (const char* tag : {"ar", "he_IL", "en"}) {
      OstSwitchLanguage(tag);
      trace += OstCurrentLanguage() + ":" + scene.Describe() + "\n";
    }
    return trace;
  });
  // Mirroring in the 400-wide content puts the label at 400 - 10 - 100 = 290 and the button at 400
  // - 250 - 140 = 10. The field keeps its typed "typed" while its placeholder is translated, and
  // the separator stays empty.
  EXPECT_EQ(out,
            "Send Feedback|Close@10L|Send Feedback@250|typed/Copy|Automatic (System Default)|Close,Undo,,Select All\n"
            "ar=إغلاق ar:إرسال ملاحظات|إغلاق@290R|إرسال ملاحظات@10|typed/نسخ|تلقائي (حسب النظام)|إغلاق,تراجع,,تحديد الكل\n"
            "he=סגירה he:שליחת משוב|סגירה@290R|שליחת משוב@10|typed/העתקה|אוטומטי (לפי המערכת)|סגירה,ביטול,,בחירת הכול\n"
            "en=Close en:Send Feedback|Close@10L|Send Feedback@250|typed/Copy|Automatic (System Default)|Close,Undo,,Select All\n");
}

// In French, Cancel and Undo are both "Annuler": a dialog's dismiss button
// and the Edit menu's Undo, open at once, trace back to one source. Each
// recorded the source it was made from, and keeps its meaning through a
// switch; a text without a recorded source is traced back as before.
TEST(LanguageSwitch, TextsThatShareATranslationKeepTheirSourceThroughASwitch) {
  std::string out = WithFreshLocalization("fr", [](FakeToolkit& toolkit) {
    FakeView& content = toolkit.AddView(FakeView{.boundsWidth = 400});
    // dismiss records 取消 as its source, while save records none, so "Enregistrer" has to be traced
    // back from the French text itself.
    FakeView& dismiss = toolkit.AddView(FakeView{.kind = FakeKind::kButton, .frame = {0, 0, 140, 30}, .boundsWidth = 140,
                                                 .title = "Annuler", .fontSize = 13, .titleSource = "取消"});
    FakeView& save = toolkit.AddView(FakeView{.kind = FakeKind::kButton, .frame = {150, 0, 140, 30},
                                              .boundsWidth = 140, .title = "Enregistrer", .fontSize = 13});
    content.subviews = {&dismiss, &save};
    // The third element of each menu item is its recorded source, so Undo (撤销) and the dismiss
    // button (取消) stay distinct although both read "Annuler".
    FakeMenu& edit = toolkit.AddMenu(FakeMenu{{{"Annuler", nullptr, "撤销"}, {"Copier", nullptr, "复制"}}});
    FakeMenu& menu = toolkit.AddMenu(FakeMenu{{{"Édition", &edit, "编辑"}}});
    toolkit.mainMenu = &menu;
    toolkit.AddWindow(FakeWindow{"Enregistrer l’image du reçu", &content});
    std::string trace;
    // The loop ends on French, so the last line must reproduce the starting texts. The Italian
    // line shows the two meanings meeting again as "Annulla" without being merged.
    for (const char* tag : {"en", "de", "it", "fr"}) {
      OstSwitchLanguage(tag);
      trace += OstCurrentLanguage() + ":" + *dismiss.title + "," + *save.title + "|" + *menu.items[0].title + "," +
               *edit.items[0].title + "," + *edit.items[1].title + "\n";
    }
    return trace;
  });
  EXPECT_EQ(out,
            "en:Cancel,Save|Edit,Undo,Copy\n"
            "de:Abbrechen,Sichern|Bearbeiten,Rückgängig,Kopieren\n"
            "it:Annulla,Salva|Modifica,Annulla,Copia\n"
            "fr:Annuler,Enregistrer|Édition,Annuler,Copier\n");
}

// Three spellings of the language already current.
TEST(LanguageSwitch, TheCurrentLanguageTouchesNothing) {
  for (const char* tag : {"zh-Hans", "zh_CN", "zh-hans"}) {
    SCOPED_TRACE(tag);
    std::string out = WithFreshLocalization("zh-Hans", [tag](FakeToolkit& toolkit) {
      Scene scene(toolkit);
      int observed = 0;
      OstObserveLanguageSwitch([&](const std::string&) { ++observed; });
      OstSwitchLanguage(tag);
      // toolkit.writes counts changes made to the fake views. Zero writes and zero observer calls
      // mean the switch did nothing at all.
      return OstCurrentLanguage() + " " + std::to_string(toolkit.writes) + " " + std::to_string(observed);
    });
    EXPECT_EQ(out, "zh-Hans 0 0");
  }
}

// The Localization starts in Japanese, and an empty tag re-reads the user's preference. "fr-FR"
// settles as "fr", and "he_IL:fr" settles as "he" from its first entry.
TEST(LanguageSwitch, AnEmptyTagFollowsTheUsersFirstLanguage) {
  struct Case {
    const char* name;
    PlistDict global;
    const char* environment;
    const char* expected;
  };
  const Case cases[] = {
      {"the first of AppleLanguages", {{"AppleLanguages", PlistArray{PlistValue("fr-FR"), PlistValue("ar")}}}, "he",
       "fr"},
      {"without it, the locale settings", {}, "he_IL:fr", "he"},
      {"nothing at all gives English", {}, "", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = WithFreshLocalization(
        "ja",
        [&c](FakeToolkit&) {
          // Set inside the body, after the Localization is made, so the switch reads the variable
          // as it is now rather than as it was at start-up.
          setenv("LANGUAGE", c.environment, 1);
          OstSwitchLanguage("");
          return OstCurrentLanguage();
        },
        c.global);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(LanguageSwitch, APreparedWindowIsNotPreparedAgain) {
  std::string out = WithFreshLocalization("en", [](FakeToolkit& toolkit) {
    Scene scene(toolkit);
    // Preparing once before the switch means the window is already prepared when "fa" mirrors it.
    OstPrepareWindowUI(testing::WindowOf(scene.window));
    OstSwitchLanguage("fa");
    // 290 shows the label was mirrored into the 400-wide content by the switch to a right-to-left
    // language.
    std::string trace = std::to_string(static_cast<int>(scene.label.frame.x)) + " ";
    int writes = toolkit.writes;
    // Preparing the window a second time must leave toolkit.writes unchanged.
    OstPrepareWindowUI(testing::WindowOf(scene.window));
    return trace + std::to_string(toolkit.writes - writes);
  });
  EXPECT_EQ(out, "290 0");
}

TEST(LanguageSwitch, WithoutAToolkitOnlyTheLanguageChanges) {
  std::string out = WithFreshLocalization("en", [](FakeToolkit&) {
    // Removes the toolkit the helper registered. The language and the right-to-left flag still
    // change, and observers are still called with "ar".
    OstSetViewToolkit(nullptr);
    std::string observed;
    OstObserveLanguageSwitch([&](const std::string& code) { observed = code; });
    OstSwitchLanguage("ar");
    return OstCurrentLanguage() + (OstRightToLeftUI() ? " rtl " : " ltr ") + observed;
  });
  EXPECT_EQ(out, "ar rtl ar");
}

}  // namespace
}  // namespace ost::l10n
