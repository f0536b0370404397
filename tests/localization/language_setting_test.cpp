// SPDX-License-Identifier: MIT
// Following "uiLanguage" in the application's preferences: the decision as
// a table, and the timer-driven watch with a real main loop on a fresh
// Localization.

#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>

#include "fake_views.h"
#include "localization/language.h"
#include "localization/language_setting.h"
#include "localization/language_switch.h"
#include "platform/plist_value.h"
#include "platform/preferences.h"
#include "test_support.h"
#include "tests/support/wait.h"

namespace ost::l10n {
namespace {

using testing::FakeKind;
using testing::FakeToolkit;
using testing::FakeView;

TEST(LanguageSettingFollower, SwitchesOnlyWhenTheValueChanges) {
  using Value = std::optional<std::string>;
  struct Case {
    const char* name;
    Value start;
    std::vector<Value> reads;
    std::vector<std::string> switches;
  };
  const Case cases[] = {
      {"unchanged value", "en", {"en", "en"}, {}},
      {"a new value", "en", {"ar"}, {"ar"}},
      {"each change once", "en", {"ar", "ar", "he", "en"}, {"ar", "he", "en"}},
      {"removed: the preferred language", "ar", {std::nullopt}, {""}},
      {"set where there was none", std::nullopt, {std::nullopt, "fa"}, {"fa"}},
      {"emptied", "fa", {""}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t next = 0;
    bool started = false;
    std::vector<std::string> switches;
    LanguageSettingFollower follower(
        [&]() -> Value {
          if (!started) return started = true, c.start;
          return c.reads.at(next++);
        },
        [&](const std::string& tag) { switches.push_back(tag); });
    for (size_t i = 0; i < c.reads.size(); ++i) follower.Check();
    EXPECT_EQ(switches, c.switches);
  }
}

void WriteSetting(const testing::TempDir& config, const PlistDict& values) {
  // Replaced as an application writes it: a new file renamed over the old.
  std::string name = std::string(kApplicationDomain) + ".plist";
  config.write(name + ".new", WritePlistXml(PlistValue(values)));
  rename(config.file(name + ".new").c_str(), config.file(name).c_str());
}

// Runs the main loop until the current language is `code` or 5 s pass.
bool LoopUntilLanguage(const std::string& code) {
  return test::RunLoopUntil([&] { return OstCurrentLanguage() == code; });
}

void LoopFor(int milliseconds) { test::RunLoopFor(std::chrono::milliseconds(milliseconds)); }

TEST(FollowLanguageSetting, AnOpenWindowFollowsTheSetting) {
  testing::FreshLocalization localization({.language = "he"});
  const testing::TempDir& config = localization.config();
  WriteSetting(config, {{"uiLanguage", PlistValue("en")}});
  // Made after the Localization, so gone before it.
  FakeToolkit toolkit;
  OstSetViewToolkit(&toolkit);
  FakeView& label = toolkit.AddView(FakeView{.kind = FakeKind::kTextField, .stringValue = "Close"});
  toolkit.AddWindow({"Send Feedback", &label});
  std::string trace = OstCurrentLanguage() + ";";
  OstFollowLanguageSetting();
  OstFollowLanguageSetting();  // a second start changes nothing
  // Another key changes; the language setting does not.
  WriteSetting(config, {{"uiLanguage", PlistValue("en")}, {"automaticFeedback", PlistValue(true)}});
  LoopFor(1200);
  trace += OstCurrentLanguage() + ";";
  WriteSetting(config, {{"uiLanguage", PlistValue("ar")}});
  trace += (LoopUntilLanguage("ar") ? *label.stringValue : "timed out") + ";";
  // Removed: the user's preferred language (LANGUAGE here).
  WriteSetting(config, {{"automaticFeedback", PlistValue(true)}});
  trace += (LoopUntilLanguage("he") ? *label.stringValue : "timed out") + ";";
  OstSetViewToolkit(nullptr);
  EXPECT_EQ(trace, "en;en;إغلاق;סגירה;");
}

// The watch goes with its Localization: a setting changed afterwards
// switches nothing, and the timer left no source behind to call into it.
TEST(FollowLanguageSetting, TheWatchEndsWithItsLocalization) {
  {
    testing::FreshLocalization localization({.language = "he"});
    WriteSetting(localization.config(), {{"uiLanguage", PlistValue("en")}});
    OstFollowLanguageSetting();
    WriteSetting(localization.config(), {{"uiLanguage", PlistValue("ar")}});
    EXPECT_TRUE(LoopUntilLanguage("ar"));
  }
  testing::FreshLocalization next({.language = "he"});
  EXPECT_EQ(OstCurrentLanguage(), "he");  // settled before the setting changes
  WriteSetting(next.config(), {{"uiLanguage", PlistValue("fa")}});
  LoopFor(1200);
  EXPECT_EQ(OstCurrentLanguage(), "he");
}

// Dispatches of the default main context within `milliseconds`, beside the
// one that ends the wait.
int DispatchesWithin(int milliseconds) {
  bool over = false;
  g_timeout_add(milliseconds, [](gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &over);
  int dispatches = 0;
  while (!over)
    if (g_main_context_iteration(nullptr, TRUE)) ++dispatches;
  return dispatches - 1;
}

// A setting left alone wakes nothing: the folder is watched for the file,
// and the watch arms no timer.
TEST(FollowLanguageSetting, AnUnchangedSettingWakesNothing) {
  testing::FreshLocalization localization({.language = "he"});
  WriteSetting(localization.config(), {{"uiLanguage", PlistValue("en")}});
  OstFollowLanguageSetting();
  EXPECT_EQ(DispatchesWithin(1300), 0);
  // Another file of the folder is not the setting.
  localization.config().write("other.plist", "<plist/>");
  LoopFor(300);
  EXPECT_EQ(OstCurrentLanguage(), "en");
  WriteSetting(localization.config(), {{"uiLanguage", PlistValue("ar")}});
  EXPECT_TRUE(LoopUntilLanguage("ar"));
}

// Stopped, nothing follows: a change is not acted on, and no source is
// left to wake the loop. Followed again, the setting is read at once and a
// change made meanwhile switches; a setting back at the value seen last
// switches nothing.
TEST(FollowLanguageSetting, AStoppedFollowActsOnNothingUntilFollowedAgain) {
  testing::FreshLocalization localization({.language = "he"});
  const testing::TempDir& config = localization.config();
  WriteSetting(config, {{"uiLanguage", PlistValue("en")}});
  std::vector<std::string> switches;
  OstObserveLanguageSwitch([&](const std::string& code) { switches.push_back(code); });
  EXPECT_EQ(OstCurrentLanguage(), "en");  // settled before the setting changes
  OstFollowLanguageSetting();
  OstStopFollowingLanguageSetting();
  WriteSetting(config, {{"uiLanguage", PlistValue("ar")}});
  EXPECT_EQ(DispatchesWithin(1300), 0);
  EXPECT_EQ(OstCurrentLanguage(), "en");
  OstFollowLanguageSetting();
  EXPECT_EQ(OstCurrentLanguage(), "ar");  // read when following starts again
  OstStopFollowingLanguageSetting();
  WriteSetting(config, {{"uiLanguage", PlistValue("fa")}});
  WriteSetting(config, {{"uiLanguage", PlistValue("ar")}});
  OstFollowLanguageSetting();
  WriteSetting(config, {{"uiLanguage", PlistValue("he")}});
  EXPECT_TRUE(LoopUntilLanguage("he"));
  EXPECT_EQ(switches, (std::vector<std::string>{"ar", "he"}));
}

}  // namespace
}  // namespace ost::l10n
