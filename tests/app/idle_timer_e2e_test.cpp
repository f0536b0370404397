// SPDX-License-Identifier: MIT
// The companion's minute flush timer runs only while something waits to be
// sent. The real companion under the demo parent runs under strace, which
// writes down every poll of the companion's main thread with its timeout:
// GLib polls with the time to its nearest timer, and without one (-1) when
// none is armed. An idle companion with nothing to send has no timer, so it
// wakes for nothing but its input and its parent; an entry the service did
// not take, or a draft, arms it (a poll of at most a minute); once the draft
// is sent, it is gone again. The test holds the feedback service's port, so
// that sends fail until it starts the reference service there.

#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "platform/files.h"
#include "platform/scoped_fd.h"
#include "reports/draft_store.h"
#include "reports/report_queue.h"
#include "tests/support/real_processes.h"
#include "tests/support/report_entries.h"
#include "tests/support/temp_dir.h"

namespace ost {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStrace = "/usr/bin/strace";
constexpr const char* kDraft = R"({"clientEventID":"IDLE-WORDS-1","description":"The export froze"})";

// The timeouts, in milliseconds (-1: none), of the polls thread `thread`
// began, in order, as strace wrote them down. A poll still blocking is
// written down up to its arguments.
std::vector<int64_t> PollTimeouts(const std::string& trace, pid_t thread) {
  static const std::regex kPoll(R"(^(\d+) +poll\(\[.*\], \d+, (-?\d+))");
  static const std::regex kPpoll(R"(^(\d+) +ppoll\(\[.*\], \d+, (NULL|\{tv_sec=(\d+), tv_nsec=(\d+)\}))");
  std::vector<int64_t> timeouts;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, kPoll)) {
      if (std::stol(match[1]) == thread) timeouts.push_back(std::stoll(match[2]));
    } else if (std::regex_search(line, match, kPpoll)) {
      if (std::stol(match[1]) != thread) continue;
      timeouts.push_back(match[2] == "NULL" ? -1 : std::stoll(match[3]) * 1000 + std::stoll(match[4]) / 1000000);
    }
  }
  return timeouts;
}

// A timeout that is the flush timer's: at most a minute, and longer than
// anything else the companion arms (the 3-second delayed flush).
bool IsFlushTimer(int64_t timeout) { return timeout > 3000 && timeout <= 60000; }

class IdleTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kStrace, X_OK) != 0) GTEST_FAIL() << "strace is not installed (scripts/setup installs it)";
    home.setConsent(true);
  }
  void TearDown() override {
    if (!parent) return;
    // The parent's end ends the companion, and strace with them.
    parent->command("exit 0");
    EXPECT_TRUE(parent->waitParent(20s).has_value());
  }

  // The demo parent and its companion, every poll written down.
  void start() {
    parent = std::make_unique<test::ParentWithCompanion>(test::ParentCommand{
        {kStrace, "-f", "-qq", "-e", "trace=poll,ppoll", "-o", traceFile(), test::BinaryPath("ostrelle-demo-parent"),
         "--parent", test::BinaryPath("ostrelle-companion")}});
    ASSERT_TRUE(parent->started());
    // Its start is over once its main thread waits on the loop.
    ASSERT_TRUE(waitForPolls(1)) << "the companion never polled";
  }
  std::string traceFile() const { return folder.file("trace"); }
  std::vector<int64_t> polls() const {
    return PollTimeouts(ReadFile(traceFile()).value_or(""), parent->companionPid());
  }
  bool waitForPolls(size_t count) const {
    return test::WaitUntil([&] { return polls().size() >= count; }, 30s);
  }
  // The byte u, which flushes and sends the drafts; true once the main
  // thread has handled it and waits on the loop again.
  bool sendU() {
    size_t before = polls().size();
    parent->command("send u");
    return waitForPolls(before + 1);
  }
  // Waits for the main thread's latest poll to have a timeout for which
  // `holds`.
  bool waitForLatestPoll(const std::function<bool(int64_t)>& holds) const {
    return test::WaitUntil(
        [&] {
          auto timeouts = polls();
          return !timeouts.empty() && holds(timeouts.back());
        },
        30s);
  }
  static DraftStore drafts() { return DraftStore(ReportFolder()); }

  test::TempHome home;
  test::TempDir folder;
  std::unique_ptr<test::ParentWithCompanion> parent;
};

// Nothing queued, no draft: no poll of the main thread ever has a timeout,
// at start and after the byte u, which finds nothing to send either.
TEST_F(IdleTimerTest, TheIdleCompanionArmsNoTimer) {
  start();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sendU()) << "the byte u was not handled";
  auto timeouts = polls();
  EXPECT_GE(timeouts.size(), 4u);
  EXPECT_EQ(timeouts, std::vector<int64_t>(timeouts.size(), -1));
  EXPECT_FALSE(home.reportFolderExists());
}

// An entry the service did not take (its port, held by the test, refuses)
// is tried again a minute later: the flush timer runs.
TEST_F(IdleTimerTest, AnEntryLeftUnsentArmsTheMinuteTimer) {
  home.writeQueue({test::Entry("LEFT-1", "HELPER_INSTALL_FAILED")});
  ScopedFd port = test::HoldLoopbackPort(OSTRELLE_REFERENCE_PORT);
  ASSERT_TRUE(port.valid());
  start();
  EXPECT_TRUE(waitForLatestPoll(IsFlushTimer)) << ::testing::PrintToString(polls());
  auto queue = home.queue();
  ASSERT_TRUE(queue && queue->size() == 1);
  EXPECT_FALSE(test::IsSent((*queue)[0]));
}

// A draft whose send reached no service arms the timer; once the byte u sent
// it, nothing waits and the timer is gone.
TEST_F(IdleTimerTest, ADraftArmsTheTimerUntilItIsSent) {
  ASSERT_TRUE(drafts().save(kDraft, 1, DraftKind::Kept).saved);
  ScopedFd port = test::HoldLoopbackPort(OSTRELLE_REFERENCE_PORT);
  ASSERT_TRUE(port.valid());
  start();
  ASSERT_TRUE(waitForLatestPoll(IsFlushTimer)) << ::testing::PrintToString(polls());
  ASSERT_EQ(drafts().list().size(), 1u);
  port.reset();

  test::ReferenceService service(OSTRELLE_REFERENCE_PORT, home.path() + "/service");
  ASSERT_TRUE(service.running());
  ASSERT_TRUE(sendU());
  ASSERT_TRUE(test::WaitUntil([&] { return drafts().list().empty(); }, 30s)) << "the draft was not sent";
  EXPECT_EQ(test::StoredReports(home.path() + "/service").size(), 1u);
  EXPECT_TRUE(waitForLatestPoll([](int64_t timeout) { return timeout == -1; })) << ::testing::PrintToString(polls());
  // And it stays so.
  ASSERT_TRUE(sendU());
  EXPECT_EQ(polls().back(), -1);
}

}  // namespace
}  // namespace ost
