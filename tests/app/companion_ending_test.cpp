// SPDX-License-Identifier: MIT
// How the real companion ends while it uploads: under a real parent, against
// a loopback HTTPS server on this build's feedback address that keeps the
// upload open.

#include <signal.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "reports/report_queue.h"
#include "tests/support/companion_harness.h"
#include "tests/support/report_entries.h"

namespace ost::test {
namespace {

using namespace std::chrono_literals;

std::string Ending(const std::optional<ExitStatus>& status) {
  if (!status) return "still running";
  if (status->exited) return "exit " + std::to_string(status->code);
  return std::string("signal ") + strsignal(status->signal);
}

// A normal parent exit ends the companion at once with status 0, wherever
// its HTTP worker is in the upload. The companion starts uploading what is
// queued as soon as it starts; its request reaches the server 0 to 40 ms
// after it waits on its event loop. The parent exits at a random moment in
// the first 50 ms: while the worker connects, shakes hands, sends, or reads
// a reply that trickles in. The race with the process's end is narrow, so it
// is run many times.
TEST(CompanionEnding, ANormalParentExitDuringAnUploadAlwaysEndsWithStatusZero) {
  auto server = TestHttpsServer::AtFeedbackAddress();
  TempHome home;
  home.setConsent(true);
  home.writeQueue({PlistValue(Entry(NewEntryId(), "HELPER_INSTALL_FAILED"))});

  const std::chrono::milliseconds intervals[] = {1ms, 20ms, 150ms};
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause(0, 50);
  constexpr int kRuns = 80;
  std::map<std::string, int> endings;
  for (int run = 0; run < kRuns; ++run) {
    server->setReply(server->trickle(intervals[run % std::size(intervals)]));
    ParentProcess parent;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    parent.exitWith(0);
    ++endings[Ending(parent.waitForCompanion(10s))];
  }
  EXPECT_EQ(endings, (std::map<std::string, int>{{"exit 0", kRuns}}));
  // The uploads were real: most reached the server before the parent ended.
  EXPECT_GE(server->requestCount(), static_cast<size_t>(kRuns / 3));
}

// After a crash the companion stays on to send what is queued, but for 30
// seconds at most: a service that trickles its reply, one byte every two
// seconds, never trips the idle timeout. The report stays queued, unsent, for
// a later companion.
TEST(CompanionEnding, TheFlushAfterACrashEndsWithinItsTimeLimit) {
  auto server = TestHttpsServer::AtFeedbackAddress();
  server->setReply(server->trickle(2s));
  TempHome home;
  home.setConsent(true);
  ParentProcess parent;
  parent.dieFrom(SIGSEGV);
  auto crashed = std::chrono::steady_clock::now();
  ASSERT_TRUE(server->waitForRequests(1, 10s)) << "the report was not sent";

  auto status = parent.waitForCompanion(45s);
  auto stayed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - crashed);
  ASSERT_TRUE(status.has_value()) << "the companion still runs " << stayed.count() << " s after the crash";
  EXPECT_EQ(Ending(status), "exit 0");
  // It ended through the limit while the reply still trickled in.
  EXPECT_GE(stayed, 29s);
  EXPECT_EQ(server->requestCount(), 1u);
  auto queue = home.queue();
  ASSERT_TRUE(queue && queue->size() == 1);
  EXPECT_FALSE(IsSent((*queue)[0]));
}

}  // namespace
}  // namespace ost::test
