// SPDX-License-Identifier: MIT
// Starting the crashed application again from the feedback form: the real
// companion under a real parent program, a fixture page that always asks
// for the restart, and the reference service storing what the page saw. The
// parent, when started again, writes down how it was started.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "tests/support/install_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/real_processes.h"
#include "tests/support/temp_home.h"

namespace ost {
namespace {

using namespace std::chrono_literals;

// A variable of the session the companion was started in, and one the
// companion sets for its own window (which a restart must not pass on).
constexpr const char* kSessionVariable = "OSTRELLE_TEST_SESSION=from the session";
constexpr const char* kCompanionVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The companion waits on its event loop, with its parent watch armed.
bool CompanionReady(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  auto tasks = std::distance(std::filesystem::directory_iterator(proc + "/task", error),
                             std::filesystem::directory_iterator());
  auto syscall = ReadFile(proc + "/syscall");
  return !error && tasks >= 2 && syscall && (syscall->starts_with("7 ") || syscall->starts_with("271 "));
}

// The test parent program, started by the test in `folder` with
// `arguments`; it starts the companion of `tree`.
class TestParent {
 public:
  TestParent(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (chdir(folder.c_str()) != 0) _exit(126);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toParent_ = ScopedFd(in[1]);
    ScopedFd fromParent(out[0]);
    std::string line;
    char c;
    pollfd p{fromParent.get(), POLLIN, 0};
    while (poll(&p, 1, 15000) == 1 && read(fromParent.get(), &c, 1) == 1 && c != '\n') line += c;
    if (line.rfind("companion ", 0) == 0) companion_ = atoi(line.c_str() + 10);
  }
  ~TestParent() {
    for (pid_t* pid : {&pid_, &companion_})
      if (*pid > 0) {
        kill(*pid, SIGKILL);
        test::WaitForExit(*pid, 5s);
      }
  }
  void command(const std::string& line) {
    std::string text = line + "\n";
    ssize_t n = write(toParent_.get(), text.data(), text.size());
    (void)n;
  }
  pid_t companion() const { return companion_; }
  // How the parent ended after the command "crash".
  std::optional<test::ExitStatus> crash() {
    command("crash");
    auto status = test::WaitForExit(pid_, 10s);
    if (status) pid_ = -1;
    return status;
  }
  std::optional<test::ExitStatus> waitCompanion(std::chrono::milliseconds timeout) {
    auto status = test::WaitForExit(companion_, timeout);
    if (status) companion_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1, companion_ = -1;
  ScopedFd toParent_;
};

// The report of the restarted parent: its lines grouped by their first word.
std::multimap<std::string, std::string> ReadStartReport(const std::string& path) {
  std::multimap<std::string, std::string> found;
  std::istringstream lines(ReadFile(path).value_or(""));
  std::string line;
  while (std::getline(lines, line)) {
    size_t space = line.find(' ');
    found.emplace(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
  }
  return found;
}

std::vector<std::string> Values(const std::multimap<std::string, std::string>& report, const std::string& key) {
  std::vector<std::string> values;
  auto [first, last] = report.equal_range(key);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

class ReopenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getenv(kCompanionVariable), nullptr) << "the test's own session sets it";
    putenv(const_cast<char*>(kSessionVariable));
    std::string page = pages.file("Feedback");
    test::CopyTree(std::string(OSTRELLE_TEST_PAGES) + "/reopen", page);
    test::CopyTree(std::string(OSTRELLE_FEEDBACK_TEST_PAGES) + "/common", page);
    tree = std::make_unique<test::InstallTree>(test::InstallTree::Options{{}, page});
    service = std::make_unique<test::ReferenceService>(OSTRELLE_REFERENCE_PORT, home.path() + "/service");
    ASSERT_TRUE(service->running());
    std::filesystem::create_directories(folder.file("work folder"));
  }
  void TearDown() override { unsetenv("OSTRELLE_TEST_SESSION"); }

  // Starts the test parent from `program` with the test's arguments.
  void start(const std::string& program) {
    arguments = {"reopen-test-parent", report(), tree->companion(), "an argument with spaces", "--last"};
    parent = std::make_unique<TestParent>(program, arguments, folder.file("work folder"));
    ASSERT_GT(parent->companion(), 0);
    ASSERT_TRUE(WaitFor([&] { return CompanionReady(parent->companion()); }, 20s));
  }
  std::string report() const { return folder.file("started"); }
  // What the page reported, oldest first.
  std::vector<std::string> pageSaw() const {
    std::vector<std::string> found;
    for (const auto& line : test::StoredReports(home.path() + "/service")) {
      auto stored = nlohmann::json::parse(line, nullptr, false);
      if (stored.is_object() && stored["feedback"].is_object() && stored["feedback"]["description"].is_string())
        found.push_back(stored["feedback"]["description"]);
    }
    std::reverse(found.begin(), found.end());
    return found;
  }
  bool waitForPage(const std::vector<std::string>& expected) const {
    return WaitFor([&] { return pageSaw() == expected; }, 30s);
  }

  test::TempHome home;
  test::TempDir pages, folder;
  std::unique_ptr<test::InstallTree> tree;
  std::unique_ptr<test::ReferenceService> service;
  std::unique_ptr<TestParent> parent;
  std::vector<std::string> arguments;

  // Runs a copy of the program, changes its path with `change` while it
  // runs, and crashes it: what would start now is not what crashed, so it
  // is neither offered nor started.
  void expectNoRestartAfter(const std::function<void(const std::string& path)>& change) {
    std::string copy = folder.file("reopen-test-parent");
    std::filesystem::copy_file(OSTRELLE_REOPEN_TEST_PARENT, copy);
    start(copy);
    change(copy);
    parent->crash();
    // The page's two reports are separate sends: the service may store
    // them in either order.
    std::vector<std::string> expected = {"offered:false:crash", "started:false"};
    ASSERT_TRUE(WaitFor(
        [&] {
          std::vector<std::string> seen = pageSaw();
          std::sort(seen.begin(), seen.end());
          return seen == expected;
        },
        30s))
        << testing::PrintToString(pageSaw());
    ASSERT_TRUE(parent->waitCompanion(30s).has_value());
    EXPECT_FALSE(std::filesystem::exists(report()));
  }
};

TEST_F(ReopenTest, AfterACrashThePageStartsTheParentAgainAsItWasStartedAndDetached) {
  start(OSTRELLE_REOPEN_TEST_PARENT);
  auto crashed = parent->crash();
  ASSERT_TRUE(crashed && crashed->killedBy(SIGSEGV)) << crashed;
  ASSERT_TRUE(waitForPage({"offered:true:crash", "started:true"})) << testing::PrintToString(pageSaw());
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(report()); }, 20s));
  auto started = ReadStartReport(report());
  pid_t pid = atoi(Values(started, "pid").at(0).c_str());
  test::WaitForExit(pid, 5s);

  // Its own program, arguments and working folder.
  EXPECT_EQ(Values(started, "arg"), arguments);
  EXPECT_EQ(Values(started, "cwd"), std::vector<std::string>{folder.file("work folder")});
  // A session of its own, with none of the companion's descriptors (the
  // parent gave the companion descriptor 20 to inherit): only the standard
  // three, on /dev/null.
  EXPECT_EQ(Values(started, "sid"), std::vector<std::string>{std::to_string(pid)});
  EXPECT_EQ(Values(started, "fd"), (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
  // The companion's environment from its start: the session's variable,
  // not the one the companion set for its window.
  auto environment = Values(started, "env");
  EXPECT_NE(std::find(environment.begin(), environment.end(), kSessionVariable), environment.end());
  for (const auto& entry : environment) EXPECT_NE(entry.rfind(std::string(kCompanionVariable) + "=", 0), 0u) << entry;

  // The companion carries on: the form closes as usual and ends it.
  auto status = parent->waitCompanion(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exitedWith(0)) << status;
}


TEST_F(ReopenTest, AParentWhoseProgramWasRemovedIsNotOfferedNorStarted) {
  // An upgrade removing the old version, say.
  expectNoRestartAfter([](const std::string& path) { ASSERT_TRUE(std::filesystem::remove(path)); });
}

TEST_F(ReopenTest, AFilePutInPlaceOfTheProgramIsNeverRun) {
  // A script renamed over the program's file before it crashed.
  std::string marker = folder.file("the script ran");
  expectNoRestartAfter([&](const std::string& path) {
    std::string script = folder.file("replacement");
    std::ofstream(script) << "#!/bin/sh\necho ran > '" << marker << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::rename(script, path);
  });
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ReopenTest, WithoutACrashThePageCannotStartTheParent) {
  start(OSTRELLE_REOPEN_TEST_PARENT);
  // The application announces a problem of its own while it runs.
  parent->command("send e");
  ASSERT_TRUE(waitForPage({"offered:false:runtime", "started:false"})) << testing::PrintToString(pageSaw());
  EXPECT_FALSE(std::filesystem::exists(report()));
  // Closing without the quit wish leaves the companion running.
  EXPECT_EQ(kill(parent->companion(), 0), 0);
}

}  // namespace
}  // namespace ost
