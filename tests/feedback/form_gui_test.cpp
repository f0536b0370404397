// SPDX-License-Identifier: MIT
// The feedback form in the real companion, under Xvfb: a temporary
// installation of this build with a fixture page of the test's own, driven
// by a real parent. The pages report what they see by relaying requests
// through the companion to the reference service on this build's feedback
// address; the test reads what the service stored.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "feedback/bridge_rules.h"
#include "platform/files.h"
#include "platform/plist_value.h"
#include "platform/preferences.h"
#include "platform/scoped_dir.h"
#include "platform/temp_folder.h"
#include "tests/feedback/voice_test_support.h"
#include "tests/support/command_output.h"
#include "tests/support/gui_session.h"
#include "tests/support/install_tree.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/real_processes.h"
#include "tests/support/report_entries.h"
#include "tests/support/sound_server.h"

namespace ost {
namespace {

using namespace std::chrono_literals;

// A 1×1 PNG image.
constexpr unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49,
    0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d, 0xb0,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The processes below `root`, and whether each runs WebKit's web process
// (inside the sandbox they are grandchildren, below bubblewrap).
std::vector<std::pair<pid_t, bool>> Descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (ScopedDir proc{opendir("/proc")}) {
    while (dirent* entry = readdir(proc.get())) {
      pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
      size_t end = stat.rfind(')');
      if (end == std::string::npos) continue;
      int parent = 0;
      if (std::sscanf(stat.c_str() + end + 1, " %*c %d", &parent) == 1) children.emplace(parent, pid);
    }
  }
  std::vector<std::pair<pid_t, bool>> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    pid_t pid = pending.back();
    pending.pop_back();
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) {
      pending.push_back(it->second);
      std::string command = ReadFile("/proc/" + std::to_string(it->second) + "/cmdline").value_or("");
      std::string program = command.substr(0, command.find('\0'));
      found.emplace_back(it->second, program.ends_with("/WebKitWebProcess") || program == "WebKitWebProcess");
    }
  }
  return found;
}

std::vector<pid_t> WebProcesses(pid_t root) {
  std::vector<pid_t> found;
  for (auto [pid, web] : Descendants(root))
    if (web) found.push_back(pid);
  return found;
}

// Two loopback ports free at the moment.
std::pair<int, int> FreePorts() {
  int ports[2] = {0, 0};
  ScopedFd sockets[2];
  for (int i = 0; i < 2; ++i) {
    sockets[i] = ScopedFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(sockets[i].get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(sockets[i].get(), reinterpret_cast<sockaddr*>(&address), &size) == 0)
      ports[i] = ntohs(address.sin_port);
  }
  return {ports[0], ports[1]};
}

// Whether something accepts connections on the loopback port.
bool Listening(int port) {
  ScopedFd connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

class FormGuiTest : public ::testing::Test {
 protected:
  // Installs the build with the fixture page `page` as its Feedback folder
  // and starts the reference service.
  void install(const std::string& page) {
    std::string folder = pages.file("Feedback");
    test::CopyTree(std::string(OSTRELLE_TEST_PAGES) + "/" + page, folder);
    test::CopyTree(std::string(OSTRELLE_TEST_PAGES) + "/common", folder);
    tree = std::make_unique<test::InstallTree>(test::InstallTree::Options{{}, folder});
    service = std::make_unique<test::ReferenceService>(OSTRELLE_REFERENCE_PORT, home.path() + "/service");
    ASSERT_TRUE(service->running());
  }
  // Installs the build with its own feedback page.
  void installRealPage() {
    tree = std::make_unique<test::InstallTree>();
    service = std::make_unique<test::ReferenceService>(OSTRELLE_REFERENCE_PORT, home.path() + "/service");
    ASSERT_TRUE(service->running());
  }
  // Waits until the screen shows `colour` ("#RRGGBB"); the histogram seen.
  std::string waitForColour(const std::string& colour, std::chrono::milliseconds timeout = 30s) {
    std::string shot = pages.file("screen.png"), histogram;
    waitFor([&] {
      test::ScreenShot(shot);
      histogram = test::CommandOutput("convert " + shot + " -format %c histogram:info:-");
      return histogram.find(colour) != std::string::npos;
    }, timeout);
    return histogram;
  }
  void start() {
    parent = std::make_unique<test::ParentWithCompanion>(tree->companion());
    ASSERT_TRUE(parent->started());
  }
  // The descriptions the page reported, oldest first.
  std::vector<std::string> reported() const {
    std::vector<std::string> found;
    for (const auto& line : test::StoredReports(home.path() + "/service")) {
      auto report = nlohmann::json::parse(line, nullptr, false);
      if (report.is_object() && report["feedback"].is_object() && report["feedback"]["description"].is_string())
        found.push_back(report["feedback"]["description"]);
    }
    std::reverse(found.begin(), found.end());
    return found;
  }
  size_t count(const std::string& description) const {
    auto all = reported();
    return std::count(all.begin(), all.end(), description);
  }
  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }
  bool waitForReport(const std::string& description, std::chrono::milliseconds timeout = 30s) const {
    return waitFor([&] { return count(description) > 0; }, timeout);
  }
  // Whether the feedback window (titled "... · Ostrelle") is on screen.
  bool windowMapped() const { return !windowTitle().empty(); }
  // The feedback window's title (UTF-8), or "" when it is not on screen.
  std::string windowTitle() const { return test::ShownWindowTitle("Ostrelle"); }
  // The companion's one web process, once there is exactly one; 0 after
  // the timeout.
  pid_t waitForWebProcess(pid_t other = 0) const {
    pid_t found = 0;
    waitFor([&] {
      auto all = WebProcesses(parent->companionPid());
      found = all.size() == 1 && all[0] != other ? all[0] : 0;
      return found != 0;
    });
    return found;
  }
  // Writes "uiLanguage" into the companion's preference file, replacing it
  // as the application does.
  void setLanguageSetting(const std::string& tag) const {
    std::string file = home.configDir() + "/" + kApplicationDomain + ".plist";
    CreateDirectoryTree(home.configDir(), 0700);
    ASSERT_TRUE(AtomicWriteFile(file, WritePlistXml(PlistValue(PlistDict{{"uiLanguage", PlistValue(tag)}}))));
  }

  test::TempHome home;
  test::TempDir pages;
  std::unique_ptr<test::InstallTree> tree;
  std::unique_ptr<test::ReferenceService> service;
  std::unique_ptr<test::ParentWithCompanion> parent;
};

TEST_F(FormGuiTest, TheByteMShowsTheWindowWithThePageDrawn) {
  install("show");
  start();
  parent->command("send m");
  ASSERT_TRUE(waitForReport("ready:Ostrelle:"));
  ASSERT_TRUE(waitFor([&] { return windowMapped(); }, 10s));
  // The fixture page's background colour is on screen: the web view drew it.
  std::string histogram = waitForColour("#1D6B4F", 10s);
  EXPECT_NE(histogram.find("#1D6B4F"), std::string::npos) << histogram.substr(0, 2000);
}

// An upgrade renames a new page and a new web process extension over the
// installed ones after the companion started: the form still shows the page
// it started with (its colour on screen, its report through the extension
// it started with), never the new page (another colour) nor the new
// extension (a file that does not load). The copies go when the companion
// ends.
TEST_F(FormGuiTest, AnUpgradeAfterStartDoesNotChangeTheShownPageOrExtension) {
  install("show");
  start();
  std::string page = *ReadFile(tree->feedbackFolder() + "/index.html");
  std::string replaced = page;
  replaced.replace(replaced.find("#1d6b4f"), 7, "#6b1d4f");
  replaced.replace(replaced.find("\"ready:\""), 8, "\"upgraded:\"");
  tree->replaceFile("share/ostrelle/Feedback/index.html", replaced);
  tree->replaceFile("lib/ostrelle/feedback-web-extension/libost_feedback_web_extension.so", "not a shared object\n");

  parent->command("send m");
  std::string histogram = waitForColour("#1D6B4F", 30s);
  EXPECT_NE(histogram.find("#1D6B4F"), std::string::npos) << histogram.substr(0, 2000);
  EXPECT_EQ(histogram.find("#6B1D4F"), std::string::npos) << histogram.substr(0, 2000);
  EXPECT_TRUE(waitForReport("ready:Ostrelle:")) << testing::PrintToString(reported());
  EXPECT_EQ(count("upgraded:Ostrelle:"), 0u);

  // Once the parent is reaped, the companion is the test's child.
  parent->command("exit 0");
  ASSERT_TRUE(parent->waitParent(10s).has_value());
  ASSERT_TRUE(parent->waitCompanion(15s).has_value());
  for (const auto& item : std::filesystem::directory_iterator(home.path() + "/run"))
    EXPECT_FALSE(item.path().filename().string().starts_with("ostrelle-run-")) << item.path();
}

TEST_F(FormGuiTest, AKindStoredBeforeThePageIsReadyIsAnnouncedOnceAndTheShownAgainPageKeepsItsText) {
  install("show");
  start();
  // "e" stores "runtime" before the page has loaded; the fixture closes the
  // window when it hears a kind.
  parent->command("send e");
  ASSERT_TRUE(waitForReport("kind:runtime"));
  ASSERT_TRUE(waitFor([&] { return !windowMapped(); }, 10s));
  parent->command("send m");
  // Shown again: no reload (one load), the text typed before closing kept.
  ASSERT_TRUE(waitForReport("visible:typed before closing:1"));
  EXPECT_EQ(count("kind:runtime"), 1u);
  EXPECT_EQ(count("ready:Ostrelle:"), 1u);
  // Closing without the quit wish leaves the companion running.
  EXPECT_EQ(kill(parent->companionPid(), 0), 0);
}

TEST_F(FormGuiTest, ACrashWithoutConsentShowsTheFormAndClosingItEndsTheCompanionWithStatus0) {
  install("show");
  start();
  parent->command("crash " + std::to_string(SIGSEGV));
  ASSERT_TRUE(waitForReport("kind:crash"));
  auto status = parent->waitCompanion(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exitedWith(0)) << status;
}

// A page whose script never answers the close question holds neither the
// window nor, after a crash, the companion for long: the close goes ahead
// after the short wait for the page, not after the person's minute.
TEST_F(FormGuiTest, APageThatNeverAnswersTheCloseQuestionDoesNotHoldTheCompanion) {
  install("silent");
  start();
  parent->command("crash " + std::to_string(SIGSEGV));
  ASSERT_TRUE(waitForReport("kind:crash"));
  ASSERT_TRUE(waitFor([&] { return windowMapped(); }, 10s));
  ASSERT_TRUE(waitForColour("#4F1D6B").find("#4F1D6B") != std::string::npos);
  ASSERT_TRUE(test::FocusWindow("Ostrelle"));
  // The window's own close: Ctrl+W under X11, the compositor's close
  // request (the ×) under Wayland.
  if (test::CurrentGui() == test::GuiKind::Wayland)
    test::CommandOutput("timeout 10 swaymsg '[title=\"Ostrelle\"] kill' >/dev/null 2>&1");
  else
    test::PressKeys({"ctrl+w"});
  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitForReport("close requested", 10s)) << testing::PrintToString(reported());
  auto status = parent->waitCompanion(20s);
  ASSERT_TRUE(status.has_value()) << "still running 20 s after the close";
  EXPECT_TRUE(status->exitedWith(0)) << status;
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
}

TEST_F(FormGuiTest, MessagesFromFramesAndOtherDocumentsHaveNoEffect) {
  install("frames");
  start();
  parent->command("send m");
  // The about:blank frame posted through its own bridge, yet only the main
  // frame's report arrived. The srcdoc frame and the frame of another file
  // are subframe loads, which the navigation policy refuses: they never ran.
  ASSERT_TRUE(waitFor([&] {
    auto all = reported();
    return std::any_of(all.begin(), all.end(), [](const std::string& d) { return d.starts_with("frames done:"); });
  }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(reported(), std::vector<std::string>{"frames done:blank"});
}

TEST_F(FormGuiTest, ALargeMessageArrivesWholeAndOnlyFromTheMainFrame) {
  install("large");
  start();
  parent->command("send m");
  ASSERT_TRUE(waitForReport("large done", 60s));
  std::string expected = "large:";
  for (int i = 0; i < 100000; ++i) expected += "a\"\\\u00e9\u4e2d\U0001F600\n\t</>";
  auto all = reported();
  EXPECT_EQ(std::count(all.begin(), all.end(), expected), 1) << all.size() << " reports";
  for (const auto& description : all) EXPECT_FALSE(description.starts_with("from about:blank")) << description.size();
}

// The peak resident memory of process `pid` (VmHWM), in KiB; -1 unread.
long PeakMemoryKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return -1;
}

TEST_F(FormGuiTest, StringsTooLongForAnyMemberAreRefusedWithoutTheCompanionReadingThem) {
  ASSERT_NO_FATAL_FAILURE(install("oversize"));
  start();
  parent->command("send m");
  ASSERT_TRUE(waitForReport("ready"));
  long before = PeakMemoryKiB(parent->companionPid());
  ASSERT_GT(before, 0);
  // The kind makes the page post a 200 MB receipt and a 150 MiB body.
  parent->command("send e");
  ASSERT_TRUE(waitForReport("oversize:400:string", 120s)) << testing::PrintToString(reported());
  // Received, mapped or decoded, the body alone would raise the peak by
  // 150 MiB and more; refused unread, it raises it by nothing like that.
  long after = PeakMemoryKiB(parent->companionPid());
  EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " KiB after";
}

// How many descriptors process `pid` has open.
size_t OpenDescriptors(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
  return error ? 0 : static_cast<size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

// Keeps one process stopped (SIGSTOP) until resumed or destroyed:
// connections to it are made, and never answered. Never signals anything
// but a single process of its own id.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid > 0 && kill(pid, SIGSTOP) == 0 ? pid : -1) {}
  ~Stopped() { resume(); }
  bool stopped() const { return pid_ > 0; }
  void resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

bool HoldsReport(const std::optional<PlistArray>& queue, const std::string& code) {
  if (!queue) return false;
  return std::any_of(queue->begin(), queue->end(), [&](const PlistValue& entry) {
    const auto* dict = entry.as<PlistDict>();
    const PlistValue* found = dict ? Find(*dict, "code") : nullptr;
    return found && found->as<std::string>() && *found->as<std::string>() == code;
  });
}

// The page fires 2,000 requests at a service that does not answer, in a
// companion with as many descriptors as a common default gives (1,024);
// meanwhile the parent reports a failure. The report is filed and uploaded,
// and the page has an answer to every request: at once (503) for all but
// those the relay keeps in flight.
TEST_F(FormGuiTest, APageFloodingTheRelayLeavesTheCompanionItsOwnReports) {
  constexpr int kRelays = 2000;
  home.setConsent(true);
  ASSERT_NO_FATAL_FAILURE(install("relays"));
  ASSERT_TRUE(service && service->running() && service->pid() > 0);
  ASSERT_TRUE(AtomicWriteFile(tree->feedbackFolder() + "/scenario.js",
                              "window.relays = {count: " + std::to_string(kRelays) + "};"));
  Stopped silentService(service->pid());
  ASSERT_TRUE(silentService.stopped());
  start();
  rlimit descriptors{};
  ASSERT_EQ(prlimit(parent->companionPid(), RLIMIT_NOFILE, nullptr, &descriptors), 0);
  descriptors.rlim_cur = 1024;
  ASSERT_EQ(prlimit(parent->companionPid(), RLIMIT_NOFILE, &descriptors, nullptr), 0);
  parent->command("send m");
  // The first answer came (the relay refused a request), or the companion
  // ran out of descriptors.
  std::string shot = pages.file("screen.png");
  ASSERT_TRUE(waitFor([&] {
    if (OpenDescriptors(parent->companionPid()) >= 1000) return true;
    test::CommandOutput("import -window root " + shot);
    return test::CommandOutput("convert " + shot + " -format %c histogram:info:-").find("#2A6FDB") != std::string::npos;
  }, 60s));
  parent->command("send i");
  EXPECT_TRUE(waitFor([&] { return HoldsReport(home.queue(), "HELPER_INSTALL_FAILED"); }, 20s));
  silentService.resume();
  EXPECT_TRUE(waitFor([&] {
    auto stored = test::StoredReports(home.path() + "/service");
    return std::any_of(stored.begin(), stored.end(),
                       [](const std::string& line) { return line.find("HELPER_INSTALL_FAILED") != std::string::npos; });
  }, 45s));
  std::string tally;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& text : reported())
      if (text.starts_with("relays:")) tally = text;
    return !tally.empty();
  }, 45s)) << testing::PrintToString(reported());
  int answered = 0, refused = 0;
  ASSERT_EQ(std::sscanf(tally.c_str(), "relays:%d:%d", &answered, &refused), 2) << tally;
  EXPECT_EQ(answered, kRelays);
  EXPECT_GE(refused, kRelays - static_cast<int>(feedback::kRelaysInFlight)) << tally;
}

TEST_F(FormGuiTest, AFollowedServiceLinkOpensTheBrowserAndNothingNavigates) {
  // The default browser is a script that writes down what it was given.
  std::string opened = home.path() + "/opened";
  std::string applications = home.path() + "/.local/share/applications";
  CreateDirectoryTree(applications, 0700);
  std::ofstream(applications + "/test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=/bin/sh -c 'echo \"$1\" >> " << opened
      << "' sh %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
  CreateDirectoryTree(home.configDir(), 0700);
  std::ofstream(home.configDir() + "/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
         "x-scheme-handler/http=test-browser.desktop\n";
  install("links");
  start();
  parent->command("send m");
  ASSERT_TRUE(waitForReport("links done:still here:index.html"));
  ASSERT_TRUE(waitFor([&] { return ReadFile(opened).has_value(); }, 10s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(ReadFile(opened).value_or(""), "https://127.0.0.1/feedback/status\n");
}

TEST_F(FormGuiTest, ThePageCannotReadFilesOutsideItsFolder) {
  install("files");
  std::string png(reinterpret_cast<const char*>(kPng), sizeof kPng);
  ASSERT_TRUE(AtomicWriteFile(tree->feedbackFolder() + "/inside.png", png));
  ASSERT_TRUE(AtomicWriteFile(tree->root() + "/share/ostrelle/outside.png", png));
  // A file the page names by its absolute path: only the extension's folder
  // check keeps it out, wherever the page is served from.
  std::string known = home.path() + "/known-outside.png";
  ASSERT_TRUE(AtomicWriteFile(known, png));
  std::string page = *ReadFile(tree->feedbackFolder() + "/index.html");
  page.replace(page.find("KNOWN_OUTSIDE"), 13, known);
  ASSERT_TRUE(AtomicWriteFile(tree->feedbackFolder() + "/index.html", page));
  start();
  parent->command("send m");
  EXPECT_TRUE(waitForReport("files:inside=loaded,outside=refused,absolute=refused,known=refused"))
      << testing::PrintToString(reported());
}

// With no private folder to copy the page into (no usable runtime folder,
// no temporary folder), the form still shows, from the installed files.
TEST_F(FormGuiTest, WithoutAPrivateFolderTheFormShowsTheInstalledPage) {
  install("show");
  {
    test::ScopedEnvironment unusable({{"XDG_RUNTIME_DIR", "/nonexistent-ostrelle-runtime"},
                                      {"TMPDIR", "/nonexistent-ostrelle-tmp"}});
    start();
  }
  parent->command("send m");
  EXPECT_TRUE(waitForReport("ready:Ostrelle:")) << testing::PrintToString(reported());
  std::string histogram = waitForColour("#1D6B4F", 30s);
  EXPECT_NE(histogram.find("#1D6B4F"), std::string::npos) << histogram.substr(0, 2000);
}

// File URLs with a query or a fragment load the file they name, in the
// page and as the page itself; names that leave the folder stay refused.
TEST_F(FormGuiTest, QueriesAndFragmentsOfFileUrlsAreNotPartOfTheFileName) {
  install("query");
  std::string png(reinterpret_cast<const char*>(kPng), sizeof kPng);
  ASSERT_TRUE(AtomicWriteFile(tree->feedbackFolder() + "/inside.png", png));
  // A real folder to climb out of.
  ASSERT_TRUE(CreateDirectoryTree(tree->feedbackFolder() + "/sub", 0755));
  ASSERT_TRUE(AtomicWriteFile(tree->root() + "/share/ostrelle/outside.png", png));
  start();
  parent->command("send m");
  EXPECT_TRUE(waitForReport("query:inside.png?v=1=loaded,inside.png#part=loaded,sub/../inside.png?v=2=loaded,"
                            "../outside.png?v=1=refused,sub%2F..%2F..%2Foutside.png=refused,"
                            "%2e%2e/outside.png?v=1=refused"))
      << testing::PrintToString(reported());
  EXPECT_TRUE(waitForReport("loaded again:?q=1#top")) << testing::PrintToString(reported());
}

// Print, script dialogs and permissions are not the page's to ask for: each
// returns at once and nothing appears beside the form.
TEST_F(FormGuiTest, ThePageCanOpenNoDialogOfItsOwn) {
  install("requests");
  start();
  parent->command("send m");
  EXPECT_TRUE(waitForReport("requests:alert=undefined,confirm=false,prompt=null,print=returned,notification=denied"))
      << testing::PrintToString(reported());
  // The only window on screen is the form.
  std::string windows = test::CommandOutput("timeout 10 xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null");
  EXPECT_EQ(windows, windowTitle() + "\n") << windows;
}

// The form shown is the focused window: its page has the focus, and the
// description the page focused shows it (its ring, its caret), under X11
// and Wayland alike.
TEST_F(FormGuiTest, TheShownFormHasTheFocusItsDescriptionShows) {
  install("focus");
  start();
  parent->command("send m");
  ASSERT_TRUE(waitFor([&] { return windowMapped(); }, 30s));
  ASSERT_TRUE(test::FocusWindow("Ostrelle"));
  EXPECT_TRUE(waitForReport("focus:true:text:true", 15s)) << testing::PrintToString(reported());
}

// The window is known to the desktop by the name of the desktop entry the
// installation ships (its X11 class, its Wayland app id), which gives task
// switchers its name and icon.
TEST_F(FormGuiTest, TheWindowIsKnownByItsDesktopEntry) {
  install("show");
  std::vector<std::string> entries;
  for (const auto& item : std::filesystem::directory_iterator(std::string(OSTRELLE_TEST_BUILD_DIR) + "/share/applications"))
    if (item.path().extension() == ".desktop") entries.push_back(item.path().stem());
  ASSERT_EQ(entries.size(), 1u);
  std::string icon = std::string(OSTRELLE_TEST_BUILD_DIR) + "/share/icons/hicolor/scalable/apps/" + entries[0] + ".svg";
  EXPECT_TRUE(std::filesystem::exists(icon)) << icon;
  start();
  parent->command("send m");
  ASSERT_TRUE(waitFor([&] { return windowMapped(); }, 30s));
  std::vector<std::string> identity = test::WindowIdentity("Ostrelle");
  ASSERT_FALSE(identity.empty());
  for (const auto& name : identity) EXPECT_EQ(name, entries[0]);
}

// With WebKit's remote inspector named in the environment, WebKit would
// list the form to any local user on those ports: nothing listens there,
// and none of WebKit's processes has the variables.
TEST_F(FormGuiTest, TheFormIsNeverOpenToTheRemoteInspector) {
  auto [inspector, http] = FreePorts();
  ASSERT_TRUE(inspector > 0 && http > 0);
  test::ScopedEnvironment variables(std::vector<std::pair<std::string, std::string>>{
      {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector)},
      {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(http)}});
  install("show");
  start();
  parent->command("send m");
  ASSERT_TRUE(waitForReport("ready:Ostrelle:"));
  ASSERT_GT(waitForWebProcess(), 0);
  int webRead = 0;
  for (auto [pid, web] : Descendants(parent->companionPid())) {
    auto environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    if (!environment) continue;
    webRead += web;
    EXPECT_EQ(environment->find("WEBKIT_INSPECTOR"), std::string::npos) << "process " << pid;
  }
  EXPECT_EQ(webRead, 1);
  EXPECT_FALSE(Listening(inspector));
  EXPECT_FALSE(Listening(http));
}

// The web process is killed: the page is loaded again in a new one, and a
// kind sent afterwards reaches it.
TEST_F(FormGuiTest, TheFormOutlivesItsWebProcess) {
  install("reload");
  ASSERT_TRUE(AtomicWriteFile(tree->feedbackFolder() + "/large.bin", std::string(16 << 20, 'x')));
  start();
  parent->command("send m");
  ASSERT_TRUE(waitForReport("loaded"));
  pid_t first = waitForWebProcess();
  ASSERT_GT(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_GT(waitForWebProcess(first), 0) << "no new web process";
  parent->command("send e");
  EXPECT_TRUE(waitForReport("kind:runtime")) << testing::PrintToString(reported());
  EXPECT_EQ(count("loaded"), 2u);
  EXPECT_EQ(count("kind:runtime"), 1u);
}

// A page that could not load is not ready: the kind sent meanwhile is kept,
// and announced once the page does load. The page shown first loads; then
// its index in the copy the form shows becomes a link to a file outside
// the folder and its web process ends: the reload's request is refused by
// the extension, and WebKit finishes with an empty document in the page's
// place. Once the index is a file again and the web process is replaced,
// the page loads and hears the kind once.
TEST_F(FormGuiTest, APageThatFailedToLoadIsNotReady) {
  install("reload");
  ASSERT_TRUE(AtomicWriteFile(tree->feedbackFolder() + "/large.bin", std::string(16 << 20, 'x')));
  std::string page = *ReadFile(tree->feedbackFolder() + "/index.html");
  start();
  parent->command("send m");
  ASSERT_TRUE(waitForReport("loaded"));
  std::string shown;
  for (const auto& item : std::filesystem::directory_iterator(home.path() + "/run"))
    if (item.path().filename().string().starts_with("ostrelle-run-")) shown = item.path().string() + "/page/Feedback";
  ASSERT_FALSE(shown.empty());
  std::string index = shown + "/index.html", outside = home.path() + "/outside.html";
  ASSERT_TRUE(AtomicWriteFile(outside, page));
  ASSERT_EQ(unlink(index.c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), index.c_str()), 0);

  pid_t first = waitForWebProcess();
  ASSERT_GT(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  pid_t second = waitForWebProcess(first);
  ASSERT_GT(second, 0);
  parent->command("send e");
  std::this_thread::sleep_for(3s);  // the refused load ends meanwhile
  EXPECT_EQ(count("loaded"), 1u);
  EXPECT_EQ(count("kind:runtime"), 0u);

  ASSERT_EQ(unlink(index.c_str()), 0);
  ASSERT_TRUE(AtomicWriteFile(index, page));
  ASSERT_EQ(kill(second, SIGKILL), 0);
  EXPECT_TRUE(waitForReport("kind:runtime")) << testing::PrintToString(reported());
  EXPECT_EQ(count("loaded"), 2u);
  EXPECT_EQ(count("kind:runtime"), 1u);
}

// The build's own page. Its light background (#F5F6F8) shows it drew; the
// crash notice (#FFF5E0) appears only when "crash" was announced.
TEST_F(FormGuiTest, TheRealPageIsShownByTheByteM) {
  installRealPage();
  start();
  parent->command("send m");
  std::string histogram = waitForColour("#F5F6F8");
  EXPECT_NE(histogram.find("#F5F6F8"), std::string::npos) << histogram.substr(0, 2000);
  EXPECT_EQ(histogram.find("#FFF5E0"), std::string::npos);
}

TEST_F(FormGuiTest, ACrashWithoutConsentShowsTheRealPageWithTheCrashNotice) {
  installRealPage();
  start();
  parent->command("crash " + std::to_string(SIGSEGV));
  std::string histogram = waitForColour("#FFF5E0");
  EXPECT_NE(histogram.find("#FFF5E0"), std::string::npos) << histogram.substr(0, 2000);
  // The form stays until the user closes it.
  EXPECT_FALSE(parent->waitCompanion(1s).has_value());
}

// Pictures of the real 740 × 680 window after a crash, as on screen (not a
// capture of the page), in a left-to-right, a right-to-left and a CJK
// language, light and dark, under X11 or Wayland, whichever the test runs
// on: the crash heading's colour shows the announcement arrived, the picture
// is the drawn page, and dark is dark from the first picture. Named
// crash-window-<x11|wayland>-<language>-<light|dark>.png in the build's
// screenshot folder, or in OSTRELLE_SCREENSHOT_DIR
// (tests/feedback/update_window_screenshots keeps them in
// docs/screenshots/window).
TEST_F(FormGuiTest, TheCrashFormIsPhotographedAsTheRealWindow) {
  const char* given = std::getenv("OSTRELLE_SCREENSHOT_DIR");
  std::string folder = given && *given ? given : OSTRELLE_TEST_SCREENSHOT_DIR;
  CreateDirectoryTree(folder, 0755);
  std::string gui = test::CurrentGui() == test::GuiKind::Wayland ? "wayland" : "x11";
  struct Case {
    const char* language;
    bool dark;
    const char* crashColour;  // the heading's background, --warn-soft
  } cases[] = {{"en", false, "#FFF5E0"}, {"ar", false, "#FFF5E0"}, {"ja", false, "#FFF5E0"},
               {"en", true, "#3A3022"},  {"ar", true, "#3A3022"},  {"ja", true, "#3A3022"}};
  for (const auto& c : cases) {
    std::string name = std::string(c.language) + (c.dark ? "-dark" : "-light");
    // Dark as a dark desktop gives it: GTK's theme, and GTK's own settings
    // file with the dark preference WebKit follows.
    test::ScopedEnvironment theme(
        std::vector<std::pair<std::string, std::string>>{{"GTK_THEME", c.dark ? "Adwaita:dark" : "Adwaita"}});
    CreateDirectoryTree(home.configDir() + "/gtk-3.0", 0700);
    std::ofstream(home.configDir() + "/gtk-3.0/settings.ini")
        << "[Settings]\ngtk-application-prefer-dark-theme=" << (c.dark ? 1 : 0) << "\n";
    setLanguageSetting(c.language);
    installRealPage();
    start();
    parent->command("crash " + std::to_string(SIGSEGV));
    ASSERT_TRUE(waitFor([&] { return windowMapped(); }, 20s)) << name;
    std::string histogram = waitForColour(c.crashColour);
    ASSERT_NE(histogram.find(c.crashColour), std::string::npos) << name << histogram.substr(0, 2000);
    std::string shot = folder + "/crash-window-" + gui + "-" + name + ".png";
    // Drawn: the picture has the page's many colours (text, notice), not
    // the plain background of a window not yet painted.
    ASSERT_TRUE(waitFor([&] {
      return test::WindowShot("Ostrelle", shot) &&
             std::atoi(test::CommandOutput("identify -format %k " + shot).c_str()) > 500;
    }, 30s)) << name;
    std::this_thread::sleep_for(1s);  // the last frame of the page's first layout; the fonts settle
    ASSERT_TRUE(test::WindowShot("Ostrelle", shot)) << name;
    // The window itself: its 740x680, nothing of the screen around it.
    EXPECT_EQ(test::CommandOutput("identify -format %wx%h " + shot), "740x680") << name;
    std::string mean = test::CommandOutput("convert " + shot + " -colorspace Gray -format '%[fx:mean]' info:");
    if (c.dark)
      EXPECT_LT(std::atof(mean.c_str()), 0.35) << name;
    else
      EXPECT_GT(std::atof(mean.c_str()), 0.7) << name;
    parent.reset();
    service.reset();
    tree.reset();
  }
}

// The screen recorded at 25 frames a second, scaled to 640 × 480, into
// f0000.png, f0001.png, … of a folder, until stopped (X11).
class ScreenRecording {
 public:
  explicit ScreenRecording(const std::string& folder) {
    std::string location = "location=" + folder + "/f%04d.png";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "ximagesrc", "use-damage=false", "show-pointer=false", "!",
             "video/x-raw,framerate=25/1", "!", "videoconvert", "!", "videoscale", "!",
             "video/x-raw,width=640,height=480", "!", "pngenc", "compression-level=1", "!", "multifilesink",
             location.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~ScreenRecording() { stop(); }
  ScreenRecording(const ScreenRecording&) = delete;
  ScreenRecording& operator=(const ScreenRecording&) = delete;
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The crash window, frame by frame as the screen showed it: from the first
// frame with the page drawn (more than the few colours of the window's
// background), every frame is the crash form, its notice (#FFF5E0) in
// view; none is the generic form.
TEST_F(FormGuiTest, TheCrashWindowsFirstDrawnFrameIsTheCrashForm) {
  if (test::CurrentGui() != test::GuiKind::X11) GTEST_SKIP() << "the screen is recorded from X11";
  setLanguageSetting("en");
  installRealPage();
  std::string frames = pages.file("frames");
  CreateDirectoryTree(frames, 0755);
  start();
  ScreenRecording recording(frames);
  std::this_thread::sleep_for(500ms);  // the recording under way
  parent->command("crash " + std::to_string(SIGSEGV));
  ASSERT_TRUE(waitFor([&] { return windowMapped(); }, 20s));
  std::string shot = pages.file("window.png");
  ASSERT_TRUE(waitFor([&] {
    return test::WindowShot("Ostrelle", shot) && std::atoi(test::CommandOutput("identify -format %k " + shot).c_str()) > 500;
  }, 30s));
  std::this_thread::sleep_for(1500ms);  // the frames after the first drawn one
  recording.stop();
  // Each frame's colour count, in order.
  std::string counts = test::CommandOutput("cd '" + frames + "' && identify -format '%f %k\\n' f*.png");
  std::vector<std::string> drawn;
  size_t recorded = 0;
  for (size_t at = 0, end; at < counts.size(); at = end + 1) {
    end = std::min(counts.find('\n', at), counts.size());
    std::string line = counts.substr(at, end - at);
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    ++recorded;
    if (std::atoi(line.c_str() + space + 1) > 500) drawn.push_back(line.substr(0, space));
  }
  ASSERT_GT(recorded, 10u) << counts.substr(0, 500);
  ASSERT_FALSE(drawn.empty()) << "no frame with the page drawn";
  for (const auto& frame : drawn) {
    std::string histogram = test::CommandOutput("convert '" + frames + "/" + frame + "' -format %c histogram:info:-");
    EXPECT_NE(histogram.find("#FFF5E0"), std::string::npos) << frame << " of " << drawn.size() << " drawn, from "
                                                              << drawn.front();
  }
}

// Pictures of the real window after a crash, on through a send the service
// was not there for and a send that got through, in a left-to-right, a
// right-to-left and a CJK language: the failed send says so in the page's
// own words (the companion kept the words as a draft meanwhile), and the
// screen after the send offers the restart. Named
// <failed|sent>-window-<x11|wayland>-<language>-light.png beside the crash
// pictures.
TEST_F(FormGuiTest, TheCrashFormIsPhotographedThroughAFailedAndASuccessfulSend) {
  const char* given = std::getenv("OSTRELLE_SCREENSHOT_DIR");
  std::string folder = given && *given ? given : OSTRELLE_TEST_SCREENSHOT_DIR;
  CreateDirectoryTree(folder, 0755);
  std::string gui = test::CurrentGui() == test::GuiKind::Wayland ? "wayland" : "x11";
  std::string drafts = home.reportFolder() + "/Drafts";
  for (const char* language : {"en", "ar", "ja"}) {
    test::ScopedEnvironment theme(std::vector<std::pair<std::string, std::string>>{{"GTK_THEME", "Adwaita"}});
    setLanguageSetting(language);
    installRealPage();
    start();
    parent->command("crash " + std::to_string(SIGSEGV));
    ASSERT_TRUE(waitFor([&] { return windowMapped(); }, 20s)) << language;
    std::string histogram = waitForColour("#FFF5E0");
    ASSERT_NE(histogram.find("#FFF5E0"), std::string::npos) << language << histogram.substr(0, 2000);
    std::string title = windowTitle();
    ASSERT_TRUE(test::FocusWindow(title)) << language;
    // The caret is in the description: typed, then sent with Ctrl+Return
    // while the service is away.
    service.reset();
    test::TypeText("It closed while I was saving 42 pages.");
    test::PressKeys({"ctrl+Return"});
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(drafts) && !std::filesystem::is_empty(drafts); }, 30s))
        << language << ": the failed send was not kept";
    std::this_thread::sleep_for(1s);  // the page's status drawn
    std::string failed = folder + "/failed-window-" + gui + "-" + language + "-light.png";
    ASSERT_TRUE(test::WindowShot("Ostrelle", failed)) << language;
    EXPECT_EQ(test::CommandOutput("identify -format %wx%h " + failed), "740x680") << language;
    // The service is back: the same words go, and the success screen shows.
    service = std::make_unique<test::ReferenceService>(OSTRELLE_REFERENCE_PORT, home.path() + "/service");
    ASSERT_TRUE(service->running());
    ASSERT_TRUE(test::FocusWindow(title)) << language;
    test::PressKeys({"ctrl+Return"});
    histogram = waitForColour("#E7F5EC");  // the success mark's disc, --ok-soft
    ASSERT_NE(histogram.find("#E7F5EC"), std::string::npos) << language << histogram.substr(0, 2000);
    std::this_thread::sleep_for(1s);  // the receipt and the status drawn
    std::string sent = folder + "/sent-window-" + gui + "-" + language + "-light.png";
    ASSERT_TRUE(test::WindowShot("Ostrelle", sent)) << language;
    EXPECT_EQ(test::CommandOutput("identify -format %wx%h " + sent), "740x680") << language;
    EXPECT_EQ(reported(), std::vector<std::string>{"It closed while I was saving 42 pages."}) << language;
    parent.reset();
    service.reset();
    tree.reset();
    std::filesystem::remove_all(home.path() + "/service");
    std::filesystem::remove_all(drafts);
  }
}

// The shipped page in the real companion, used as a person would: keys
// typed into the focused window, the page's text read back by selecting it
// all and copying it.
class ShippedPageTypingTest : public FormGuiTest {
 protected:
  static constexpr const char* kTyped = "Export to folder does nothing 42";
  // Shows the form and gives its window the keyboard focus.
  void showForm() {
    setLanguageSetting("en");
    start();
    parent->command("send m");
    ASSERT_TRUE(waitFor([&] { return windowTitle() == "Send Feedback · Ostrelle"; }, 10s)) << windowTitle();
    std::string histogram = waitForColour("#F5F6F8");
    ASSERT_NE(histogram.find("#F5F6F8"), std::string::npos) << histogram.substr(0, 2000);
    ASSERT_TRUE(test::FocusWindow(kTitle));
  }
  // A click on the page's heading: nothing has the focus, and Tab starts
  // again from the page's first control.
  void clickHeading() const { test::ClickInWindow(kTitle, 40, 30); }
  static void keys(const std::string& names) {
    std::vector<std::string> list;
    for (size_t at = 0, end; at < names.size(); at = end + 1) {
      end = std::min(names.find(' ', at), names.size());
      if (end > at) list.push_back(names.substr(at, end - at));
    }
    test::PressKeys(list);
  }
  // From the page's first control: the second kind, the description, then
  // over the other controls to the send button, which Return presses.
  void fillAndSend() {
    // The form shows with the caret in the description. Back into the
    // kinds of feedback, none chosen yet, lands on the last ("Other"); two
    // up is "Malfunction"; then the description again.
    keys("shift+Tab Up Up Tab");
    test::TypeText(kTyped);
    keys(kTabsToSend);
  }
  // From the description over the contact, the two attachment buttons, the
  // voice button, the diagnostics box and Close.
  static constexpr const char* kTabsToSend = "Tab Tab Tab Tab Tab Tab Tab Return";
  // All the text the page shows, selected and copied.
  std::string pageText() const {
    keys("ctrl+a ctrl+c");
    return test::SelectedText();
  }
  bool waitForPageText(const std::vector<std::string>& parts, std::string& seen) const {
    return waitFor([&] {
      seen = pageText();
      return std::all_of(parts.begin(), parts.end(), [&](const auto& p) { return seen.find(p) != std::string::npos; });
    }, 20s);
  }
  std::vector<nlohmann::json> stored() const {
    std::vector<nlohmann::json> found;
    for (const auto& line : test::StoredReports(home.path() + "/service"))
      found.push_back(nlohmann::json::parse(line, nullptr, false));
    return found;
  }
  static constexpr const char* kTitle = "Send Feedback · Ostrelle";
};

TEST_F(ShippedPageTypingTest, TheTypedFeedbackIsStoredAndTheSuccessScreenShowsItsStatus) {
  installRealPage();
  showForm();
  fillAndSend();
  std::vector<nlohmann::json> reports;
  ASSERT_TRUE(waitFor([&] { return !(reports = stored()).empty(); }, 20s));
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].is_object()) << reports[0];
  EXPECT_EQ(reports[0]["feedback"]["description"], kTyped) << reports[0];
  EXPECT_EQ(reports[0]["feedback"]["type"], "功能异常") << reports[0];
  EXPECT_EQ(reports[0]["type"], "功能异常") << reports[0];
  // The success screen names the stored id and the status it read back.
  std::string seen;
  std::string id = reports[0]["id"].is_string() ? reports[0]["id"].get<std::string>() : "?";
  EXPECT_TRUE(waitForPageText({"Thank you!", id, "Received"}, seen)) << seen;
}

TEST_F(ShippedPageTypingTest, WithoutTheServiceTheErrorShowsAndTheKeptTextIsSentOnceItIsBack) {
  tree = std::make_unique<test::InstallTree>();
  showForm();
  fillAndSend();
  std::string seen;
  // The companion kept the words as a draft, and the page says so.
  EXPECT_TRUE(waitForPageText({"Saved. It will be sent when the service can be reached."}, seen)) << seen;
  EXPECT_EQ(seen.find("Thank you!"), std::string::npos) << seen;
  // The form stays open with the text in it, and the keyboard on Send: with
  // the service back, Return sends what was typed before. (No click to
  // start again from the first control: under Wayland a click on the
  // heading leaves the focus where it was.)
  EXPECT_FALSE(parent->waitCompanion(0ms).has_value());
  service = std::make_unique<test::ReferenceService>(OSTRELLE_REFERENCE_PORT, home.path() + "/service");
  ASSERT_TRUE(service->running());
  keys("Return");
  std::vector<nlohmann::json> reports;
  ASSERT_TRUE(waitFor([&] { return !(reports = stored()).empty(); }, 20s));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["feedback"]["description"], kTyped) << reports[0];
  EXPECT_TRUE(waitForPageText({"Thank you!", "Received"}, seen)) << seen;
  // The words arrived: their draft is gone, so they are never sent twice.
  std::string drafts = home.reportFolder() + "/Drafts";
  auto draftFiles = [&] {
    size_t count = 0;
    for (const auto& item : std::filesystem::directory_iterator(drafts))
      if (item.path().filename().string().starts_with("draft-")) ++count;
    return count;
  };
  EXPECT_TRUE(waitFor([&] { return draftFiles() == 0; }, 10s)) << draftFiles();
}

// Voice notes in the real companion, recording from a sound server the test
// starts; the page's language is Simplified Chinese, whose messages are the
// source strings themselves.
class VoiceGuiTest : public FormGuiTest {
 protected:
  void SetUp() override { setenv("LANGUAGE", "zh_CN", 1); }
  void TearDown() override {
    unsetenv("LANGUAGE");
    unsetenv("PULSE_SERVER");
  }
  // Installs the voice page playing `scenario` and starts the companion
  // against `soundServer`, then shows the form.
  void run(const std::string& scenario, const std::string& soundServer) {
    install("voice");
    ASSERT_TRUE(AtomicWriteFile(tree->feedbackFolder() + "/scenario.js", "window.voiceScenario = \"" + scenario + "\";"));
    setenv("PULSE_SERVER", soundServer.c_str(), 1);
    start();
    parent->command("send m");
  }
  std::vector<std::string> voiceCalls() const {
    std::vector<std::string> found;
    for (const auto& text : reported())
      if (text.rfind("voice:", 0) == 0) found.push_back(text);
    return found;
  }
  std::vector<std::string> filesLeft() const {
    auto folder = UserTemporaryDirectory();
    return folder ? test::RecordingFiles(*folder) : std::vector<std::string>{};
  }

  test::SoundServer sound;
};

TEST_F(VoiceGuiTest, VoiceThenVoiceHandsThePageAnMp4Note) {
  ASSERT_TRUE(sound.running());
  run("handover", sound.address());
  ASSERT_TRUE(waitForReport("recording", 60s)) << testing::PrintToString(reported());
  std::string prefix = "voice:录音已完成，可试听:data:audio/mp4;base64,";
  ASSERT_TRUE(waitFor([&] { return !voiceCalls().empty(); }, 60s)) << testing::PrintToString(reported());
  auto calls = voiceCalls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].rfind(prefix, 0), 0u) << calls[0].substr(0, 200);
  auto bytes = test::DataUrlBytes(calls[0].substr(std::string("voice:录音已完成，可试听:").size()));
  ASSERT_TRUE(bytes);
  std::string description = test::DescribeMedia(pages.write("note.m4a", *bytes));
  EXPECT_NE(description.find("container format: ISO MP4/M4A"), std::string::npos) << description;
  EXPECT_NE(description.find("audio codec: MPEG-4 AAC"), std::string::npos) << description;
  EXPECT_NE(description.find("rate=(int)22050"), std::string::npos) << description;
  EXPECT_NE(description.find("channels=(int)1"), std::string::npos) << description;
  EXPECT_EQ(filesLeft(), std::vector<std::string>{});
}

TEST_F(VoiceGuiTest, ClearVoiceDuringARecordingSendsNothingAndLeavesNoFile) {
  ASSERT_TRUE(sound.running());
  run("clear", sound.address());
  // The recording file shows while the page holds the note for a second.
  EXPECT_TRUE(waitFor([&] { return filesLeft().size() == 1; }, 60s));
  ASSERT_TRUE(waitForReport("recording", 60s)) << testing::PrintToString(reported());
  ASSERT_TRUE(waitForReport("cleared", 60s)) << testing::PrintToString(reported());
  EXPECT_EQ(voiceCalls(), std::vector<std::string>{});
  EXPECT_EQ(filesLeft(), std::vector<std::string>{});
}

TEST_F(VoiceGuiTest, ClosingTheWindowDuringARecordingLeavesNoFile) {
  ASSERT_TRUE(sound.running());
  run("close", sound.address());
  EXPECT_TRUE(waitFor([&] { return filesLeft().size() == 1; }, 60s));
  ASSERT_TRUE(waitForReport("recording", 60s)) << testing::PrintToString(reported());
  // The close asked the page to reset its voice control.
  ASSERT_TRUE(waitForReport("reset", 60s)) << testing::PrintToString(reported());
  EXPECT_EQ(voiceCalls(), std::vector<std::string>{});
  EXPECT_EQ(filesLeft(), std::vector<std::string>{});
}

TEST_F(VoiceGuiTest, NoSoundServerGivesThePermissionMessageAndNoRecording) {
  run("handover", test::NoSoundServerAddress());
  ASSERT_TRUE(waitFor([&] { return !voiceCalls().empty(); }, 60s)) << testing::PrintToString(reported());
  EXPECT_EQ(voiceCalls(), std::vector<std::string>{"voice:无法录音，请检查麦克风权限:"});
  EXPECT_EQ(count("recording"), 0u);
  EXPECT_EQ(filesLeft(), std::vector<std::string>{});
}

TEST_F(FormGuiTest, ChangingTheLanguageSettingSwitchesTheOpenForm) {
  setLanguageSetting("en");
  install("language");
  start();
  parent->command("send m");
  ASSERT_TRUE(waitForReport("ready"));
  ASSERT_TRUE(waitFor([&] { return windowTitle() == "Send Feedback · Ostrelle"; }, 10s)) << windowTitle();
  setLanguageSetting("ar");
  // The page is told, takes the direction, and keeps the typed text.
  EXPECT_TRUE(waitForReport("language:ar:rtl:typed by the user", 10s)) << testing::PrintToString(reported());
  EXPECT_TRUE(waitFor([&] { return windowTitle() == "إرسال ملاحظات · Ostrelle"; }, 10s)) << windowTitle();
  // A rewrite that leaves the language alone switches nothing.
  setLanguageSetting("ar");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(count("language:ar:rtl:typed by the user"), 1u);
  setLanguageSetting("he");
  EXPECT_TRUE(waitForReport("language:he:rtl:typed by the user", 10s));
  EXPECT_TRUE(waitFor([&] { return windowTitle() == "שליחת משוב · Ostrelle"; }, 10s)) << windowTitle();
}

// A closed form follows nothing: the setting changed while it is closed
// reaches neither the page nor the title; shown again, the form reads the
// setting and switches, keeping what the user typed.
TEST_F(FormGuiTest, AClosedFormStopsFollowingTheLanguageSetting) {
  setLanguageSetting("en");
  install("closing");
  start();
  parent->command("send m");
  ASSERT_TRUE(waitForReport("ready"));
  ASSERT_TRUE(waitFor([&] { return !windowMapped(); }, 10s));
  setLanguageSetting("ar");
  // A followed setting is acted on within a second.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(count("language:ar:typed by the user"), 0u) << testing::PrintToString(reported());
  parent->command("send m");
  EXPECT_TRUE(waitForReport("language:ar:typed by the user", 10s)) << testing::PrintToString(reported());
  EXPECT_TRUE(waitFor([&] { return windowTitle() == "إرسال ملاحظات · Ostrelle"; }, 10s)) << windowTitle();
}

// The shipped page, before and after a switch to Arabic; the two pictures
// are kept in docs/screenshots (feedback-switch-before.png and -after.png).
TEST_F(FormGuiTest, TheShippedPageSwitchesToArabic) {
  setLanguageSetting("en");
  tree = std::make_unique<test::InstallTree>();
  service = std::make_unique<test::ReferenceService>(OSTRELLE_REFERENCE_PORT, home.path() + "/service");
  start();
  parent->command("send m");
  ASSERT_TRUE(waitFor([&] { return windowMapped(); }, 10s));
  std::string folder = std::string(OSTRELLE_TEST_SCREENSHOT_DIR);
  CreateDirectoryTree(folder, 0755);
  std::string before = folder + "/feedback-switch-before.png", after = folder + "/feedback-switch-after.png";
  std::this_thread::sleep_for(3s);  // the page renders
  test::WindowShot("Ostrelle", before);
  setLanguageSetting("ar");
  ASSERT_TRUE(waitFor([&] { return windowTitle() == "إرسال ملاحظات · Ostrelle"; }, 10s)) << windowTitle();
  std::this_thread::sleep_for(2s);
  test::WindowShot("Ostrelle", after);
  // The page changed: the two pictures differ in many pixels.
  std::string difference = test::CommandOutput("compare -metric AE " + before + " " + after + " null: 2>&1");
  EXPECT_GT(std::atol(difference.c_str()), 1000) << difference;
}

}  // namespace
}  // namespace ost

