// SPDX-License-Identifier: MIT
// Drafts end to end: the real companion under a real parent, the shipped
// page in the real window under Xvfb (keys typed with xdotool, the page's
// text read back through the clipboard), and the reference service on this
// build's feedback address.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/plist_value.h"
#include "platform/preferences.h"
#include "reports/draft_store.h"
#include "reports/report_queue.h"
#include "tests/support/command_output.h"
#include "tests/support/gui_session.h"
#include "tests/support/install_tree.h"
#include "tests/support/real_processes.h"
#include "tests/support/temp_home.h"

namespace ost {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kTitle = "Send Feedback · Ostrelle";
constexpr const char* kTyped = "The export dialog froze and took my notes with it";
constexpr const char* kSaved = "Saved. It will be sent when the service can be reached.";
constexpr const char* kQuestion = "Keep what you wrote?";

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class DraftGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // English, and no consent: a crash shows the form.
    std::string file = home.configDir() + "/" + kApplicationDomain + ".plist";
    CreateDirectoryTree(home.configDir(), 0700);
    ASSERT_TRUE(AtomicWriteFile(file, WritePlistXml(PlistValue(PlistDict{{"uiLanguage", PlistValue("en")}}))));
  }
  void startService() {
    service = std::make_unique<test::ReferenceService>(OSTRELLE_REFERENCE_PORT, home.path() + "/service");
    ASSERT_TRUE(service->running());
  }
  void start() {
    parent = std::make_unique<test::ParentWithCompanion>(tree.companion());
    ASSERT_TRUE(parent->started());
  }
  // Waits for the window and gives it the keyboard.
  void focusWindow() {
    std::string window;
    ASSERT_TRUE(WaitFor([&] {
      window = test::CommandOutput(std::string("timeout 10 xdotool search --onlyvisible --name '") + kTitle + "' 2>/dev/null");
      return !window.empty();
    })) << "no window";
    windowId = window.substr(0, window.find('\n'));
    test::CommandOutput("timeout 10 xdotool windowfocus --sync " + windowId);
  }
  bool windowVisible() const {
    return !test::CommandOutput(std::string("timeout 10 xdotool search --onlyvisible --name '") + kTitle + "' 2>/dev/null")
                .empty();
  }
  // Whether the screen shows `colour` ("#RRGGBB") within the timeout.
  bool waitForColour(const std::string& colour) const {
    std::string shot = home.path() + "/screen.png";
    return WaitFor([&] {
      test::CommandOutput("import -window root " + shot);
      return test::CommandOutput("convert " + shot + " -format %c histogram:info:-").find(colour) != std::string::npos;
    });
  }
  // A click on the page's heading: nothing has the focus, so Ctrl+A selects
  // the page's text, and Tab starts again from the first control.
  void clickHeading() const {
    test::CommandOutput("timeout 10 xdotool mousemove --window " + windowId + " 40 30 click 1");
  }
  static void keys(const std::string& names) { test::CommandOutput("timeout 20 xdotool key --delay 60 " + names); }
  static void type(const std::string& text) {
    test::CommandOutput("timeout 30 xdotool type --delay 30 '" + text + "'");
  }
  // All the text the page shows, as the clipboard receives it.
  static std::string pageText() {
    keys("ctrl+a ctrl+c");
    return test::CommandOutput("timeout 5 xclip -o -selection clipboard 2>/dev/null");
  }
  static bool waitForPageText(const std::string& part, std::string& seen) {
    return WaitFor([&] { return (seen = pageText()).find(part) != std::string::npos; }, 30s);
  }
  std::vector<json> stored() const {
    std::vector<json> found;
    for (const auto& line : test::StoredReports(home.path() + "/service")) found.push_back(json::parse(line, nullptr, false));
    return found;
  }
  // What the service stored once the application started again (and its
  // companion with it), after at most 30 s.
  std::vector<json> storedAfterTheNextStart() {
    parent.reset();
    start();
    std::vector<json> reports;
    WaitFor([&] { return !(reports = stored()).empty(); }, 30s);
    return reports;
  }
  // The draft files' contents, oldest first.
  static std::vector<std::string> drafts() {
    DraftStore store(ReportFolder());
    std::vector<std::string> bodies;
    for (const auto& file : store.list()) bodies.push_back(ReadFile(JoinPath(store.folder(), file.name)).value_or(""));
    return bodies;
  }

  test::TempHome home;
  test::InstallTree tree;
  std::unique_ptr<test::ReferenceService> service;
  std::unique_ptr<test::ParentWithCompanion> parent;
  std::string windowId;
};

// A crash without consent: the form shows with the crash announced, the user
// types and closes, keeps the words, and the companion ends with status 0.
// The next start sends them; the service stores them with the kind, the
// report code and the time of the crash.
TEST_F(DraftGuiTest, WordsKeptOnCloseAfterACrashAreSentAtTheNextStart) {
  startService();
  start();
  int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  parent->command("crash " + std::to_string(SIGSEGV));
  // The crash notice's colour: the kind was announced, which also put the
  // caret in the description.
  ASSERT_TRUE(waitForColour("#FFF5E0"));
  focusWindow();
  type(kTyped);
  // Ctrl+A in the description selects what it holds: the words went in.
  std::string seen;
  ASSERT_TRUE(waitForPageText(kTyped, seen)) << seen;
  keys("ctrl+w");
  ASSERT_TRUE(waitForPageText(kQuestion, seen)) << seen;
  EXPECT_TRUE(windowVisible());
  // The question's focus is on "Keep to send later".
  keys("Return");
  auto status = parent->waitCompanion(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exitedWith(0)) << status;
  int64_t after = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();

  // Kept, not sent: the service has nothing yet.
  auto kept = drafts();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0].find(kTyped), std::string::npos) << kept[0];
  EXPECT_TRUE(stored().empty());

  // The next start of the application sends it.
  std::vector<json> reports = storedAfterTheNextStart();
  ASSERT_EQ(reports.size(), 1u);
  const json& feedback = reports[0]["feedback"];
  ASSERT_TRUE(feedback.is_object()) << reports[0];
  EXPECT_EQ(feedback["description"], kTyped) << feedback;
  EXPECT_EQ(feedback["type"], "闪退或卡顿") << feedback;
  ASSERT_TRUE(feedback["incident"].is_object()) << feedback;
  EXPECT_EQ(feedback["incident"]["kind"], "crash") << feedback;
  EXPECT_EQ(feedback["incident"]["code"], "SIGNAL_11") << feedback;
  ASSERT_TRUE(feedback["incident"]["time"].is_number_integer()) << feedback;
  EXPECT_GE(feedback["incident"]["time"].get<int64_t>(), before);
  EXPECT_LE(feedback["incident"]["time"].get<int64_t>(), after);
  // No automatic report was filed without consent.
  EXPECT_FALSE(feedback["incident"].contains("reportClientEventID")) << feedback;
  EXPECT_TRUE(WaitFor([] { return drafts().empty(); }, 10s));
}

// With the service down a send fails: the page says the words are kept, and
// the draft is the exact body the page sent. Closing then asks nothing (the
// words are kept already) and the draft stays; changed words are asked
// about, and discarding them deletes nothing kept before.
TEST_F(DraftGuiTest, ASendThatFailsIsKeptAndClosingAsksOnlyAboutChangedWords) {
  start();
  parent->command("send m");
  // The shipped page's background: it drew.
  ASSERT_TRUE(waitForColour("#F5F6F8"));
  focusWindow();
  // From the first control: the second kind, then the description.
  clickHeading();
  keys("Tab Down Tab");
  type(kTyped);
  keys("ctrl+Return");
  std::string seen;
  clickHeading();
  ASSERT_TRUE(waitForPageText(kSaved, seen)) << seen;
  auto kept = drafts();
  ASSERT_EQ(kept.size(), 1u);
  json body = json::parse(kept[0], nullptr, false);
  ASSERT_TRUE(body.is_object()) << kept[0];
  EXPECT_EQ(body["description"], kTyped);
  EXPECT_TRUE(body["clientEventID"].is_string());

  keys("ctrl+w");
  EXPECT_TRUE(WaitFor([&] { return !windowVisible(); }, 10s));
  EXPECT_EQ(drafts(), kept);
  // Closed without the quit wish: the companion stays.
  EXPECT_FALSE(parent->waitCompanion(0ms).has_value());

  // Shown again with the words; changed, they are asked about.
  parent->command("send m");
  focusWindow();
  clickHeading();
  keys("Tab Tab");
  keys("ctrl+End");
  type(" again");
  keys("ctrl+w");
  ASSERT_TRUE(waitForPageText(kQuestion, seen)) << seen;
  EXPECT_NE(seen.find("Your changes since it was saved have not been sent."), std::string::npos) << seen;
  // "Discard" comes before "Keep to send later".
  keys("shift+Tab Return");
  EXPECT_TRUE(WaitFor([&] { return !windowVisible(); }, 10s));
  EXPECT_EQ(drafts(), kept);
}

// The crash path as a person lives it, under X11 and under Wayland: the
// real companion, the shipped page, keys typed into the real window.
class CrashCloseGuiTest : public DraftGuiTest {
 protected:
  static constexpr const char* kFirst = "The export froze";
  static constexpr const char* kSecond = " and then the window vanished with my notes";
  static constexpr const char* kSent = "Sent. Your feedback reached the service.";

  // Crashes the parent and waits for the crash form, drawn, with the
  // keyboard; the caret is then in the description.
  void crashAndShowForm() {
    start();
    parent->command("crash " + std::to_string(SIGSEGV));
    ASSERT_TRUE(WaitFor([&] { return !test::ShownWindowTitle(kTitle).empty(); })) << "no window";
    std::string shot = home.path() + "/screen.png";
    // The crash notice's colour: the kind was announced.
    ASSERT_TRUE(WaitFor([&] {
      test::ScreenShot(shot);
      return test::CommandOutput("convert " + shot + " -format %c histogram:info:-").find("#FFF5E0") != std::string::npos;
    }));
    ASSERT_TRUE(test::FocusWindow(kTitle));
  }
  static void press(std::vector<std::string> names) { test::PressKeys(names); }
  // What select-all and copy give where the focus is: the whole page from a
  // button, the field's text from a text field.
  static std::string selected() {
    press({"ctrl+a", "ctrl+c"});
    return test::SelectedText();
  }
  static bool waitForSelected(const std::string& part, std::string& seen, std::chrono::milliseconds timeout = 30s) {
    return WaitFor([&] { return (seen = selected()).find(part) != std::string::npos; }, timeout);
  }
  static bool companionShown() { return !test::ShownWindowTitle(kTitle).empty(); }
  // Closes the window as the person does: Ctrl+W under X11, the window's ×
  // (the compositor's close request) under Wayland, where GTK matches no
  // accelerator for the test's virtual keyboard.
  static void closeWindow() {
    if (test::CurrentGui() == test::GuiKind::Wayland)
      test::CommandOutput(std::string("timeout 10 swaymsg '[title=\"") + kTitle + "\"] kill' >/dev/null 2>&1");
    else
      press({"ctrl+w"});
  }
};

// Crash, type, Escape: the question; Escape again: back to the form, the
// caret where it was; more words; close, keep: the companion ends, and the
// next start sends every word.
TEST_F(CrashCloseGuiTest, EscapeReturnsToTheFormAndEveryWordTypedIsKept) {
  startService();
  crashAndShowForm();
  test::TypeText(kFirst);
  press({"Escape"});
  std::string seen;
  // The question has the focus (on "Keep to send later"): select-all takes
  // the page.
  ASSERT_TRUE(waitForSelected(kQuestion, seen)) << seen;
  // Back to the description with the caret after the words: what is typed
  // next follows them, and select-all there takes the field's words alone.
  press({"Escape"});
  test::TypeText(kSecond);
  ASSERT_TRUE(waitForSelected(std::string(kFirst) + kSecond, seen)) << seen;
  EXPECT_EQ(seen, std::string(kFirst) + kSecond);
  closeWindow();
  ASSERT_TRUE(waitForSelected(kQuestion, seen)) << seen;
  EXPECT_TRUE(companionShown());
  press({"Return"});
  auto status = parent->waitCompanion(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exitedWith(0)) << status;
  auto kept = drafts();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(json::parse(kept[0], nullptr, false)["description"], std::string(kFirst) + kSecond) << kept[0];
  EXPECT_TRUE(stored().empty());

  std::vector<json> reports = storedAfterTheNextStart();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["feedback"]["description"], std::string(kFirst) + kSecond) << reports[0];
  EXPECT_EQ(reports[0]["feedback"]["incident"]["code"], "SIGNAL_11") << reports[0];
}

// Crash, send while the service is down: kept. The service comes back and
// the companion's next run of the drafts (at most a minute after its start)
// delivers them: the page says so, and closing asks nothing.
TEST_F(CrashCloseGuiTest, ADraftDeliveredLaterIsSaidSentAndClosingAsksNothing) {
  crashAndShowForm();
  test::TypeText(kFirst);
  press({"ctrl+Return"});
  // From the description over the contact to a button: select-all then
  // takes the page.
  press({"Tab", "Tab"});
  std::string seen;
  ASSERT_TRUE(waitForSelected(kSaved, seen)) << seen;
  ASSERT_EQ(drafts().size(), 1u);
  startService();
  ASSERT_TRUE(waitForSelected(kSent, seen, 90s)) << seen;
  EXPECT_EQ(seen.find(kSaved), std::string::npos) << seen;
  std::vector<json> reports = stored();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["feedback"]["description"], kFirst) << reports[0];
  EXPECT_TRUE(drafts().empty());
  // Closing asks nothing: the window goes and the companion ends.
  closeWindow();
  auto status = parent->waitCompanion(15s);
  ASSERT_TRUE(status.has_value()) << selected();
  EXPECT_TRUE(status->exitedWith(0)) << status;
  EXPECT_TRUE(drafts().empty());
  EXPECT_EQ(stored().size(), 1u);
}

}  // namespace
}  // namespace ost
