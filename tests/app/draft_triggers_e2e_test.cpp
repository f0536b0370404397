// SPDX-License-Identifier: MIT
// The triggers that send kept feedback, end to end: the real companion under
// the demo parent, a draft kept in a real temporary home, and the reference
// service on this build's feedback address. The draft's send at start is
// made to fail first (a listener of the test's own resets it), so what
// reaches the reference service afterwards was sent by the trigger under
// test, long before the minute's flush.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/scoped_fd.h"
#include "reports/draft_store.h"
#include "reports/report_queue.h"
#include "tests/support/real_processes.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_server.h"
#include "tests/support/wait.h"

namespace ost {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kDraft =
    R"({"clientEventID":"KEPT-WORDS-1","type":"功能异常","description":"The export froze and ate my notes"})";

ScopedFd ListenOnFeedbackPort() {
  ScopedFd fd = test::HoldLoopbackPort(OSTRELLE_REFERENCE_PORT);
  if (fd.valid() && listen(fd.get(), 4) != 0) return ScopedFd();
  return fd;
}

// Accepts one connection within `timeout` and resets it.
bool ResetOneConnection(int listener, std::chrono::milliseconds timeout) {
  pollfd waiting{listener, POLLIN, 0};
  if (poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return false;
  ScopedFd connection(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection.valid()) return false;
  linger reset{1, 0};
  setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  return true;
}

class DraftTriggerTest : public ::testing::Test {
 protected:
  // A draft waits; the companion starts and its send at start fails.
  void startWithTheFirstSendFailing() {
    ASSERT_TRUE(drafts().save(kDraft, 1, DraftKind::Kept).saved);
    {
      // A listener of the test's own on the service's port, which resets the
      // first connection: the send at start reached the port and failed.
      // The reset leaves no connection behind to hold the port.
      ScopedFd listener = ListenOnFeedbackPort();
      ASSERT_TRUE(listener.valid());
      parent = std::make_unique<test::ParentWithCompanion>();
      ASSERT_TRUE(parent->started());
      ASSERT_TRUE(ResetOneConnection(listener.get(), 30s)) << "the draft was not sent at start";
    }
    ASSERT_EQ(drafts().list().size(), 1u);
    service = std::make_unique<test::ReferenceService>(OSTRELLE_REFERENCE_PORT, serviceData());
    ASSERT_TRUE(service->running());
  }
  std::string serviceData() const { return home.path() + "/service"; }
  // The drafts of the companion's report folder in the test's home.
  static DraftStore drafts() { return DraftStore(ReportFolder()); }
  std::vector<json> stored() const {
    std::vector<json> reports;
    for (const auto& line : test::StoredReports(serviceData())) reports.push_back(json::parse(line, nullptr, false));
    return reports;
  }
  // The stored report whose feedback is the draft, sent as it was kept.
  bool draftStored() const {
    for (const json& report : stored())
      if (report.is_object() && report["feedback"] == json::parse(kDraft)) return true;
    return false;
  }

  test::TempHome home;
  std::unique_ptr<test::ParentWithCompanion> parent;
  std::unique_ptr<test::ReferenceService> service;
};

// The parent's "read the settings again" sends the drafts too, without the
// automatic reports' consent.
TEST_F(DraftTriggerTest, TheByteUSendsTheWaitingDrafts) {
  home.setConsent(false);
  startWithTheFirstSendFailing();
  parent->command("send u");
  // Well within the minute after which the flush timer would send it.
  EXPECT_TRUE(test::RunLoopUntil([&] { return draftStored(); }, 20s)) << stored().size();
  EXPECT_TRUE(test::RunLoopUntil([&] { return drafts().list().empty(); }, 10s));
}

// After a crash whose report was filed the companion sends what is queued
// and ends; the drafts go before it ends.
TEST_F(DraftTriggerTest, AfterAFiledCrashTheDraftsGoBeforeTheCompanionEnds) {
  home.setConsent(true);
  startWithTheFirstSendFailing();
  parent->command("crash " + std::to_string(SIGSEGV));
  // The companion is the test's child once its parent is gone.
  ASSERT_TRUE(parent->waitParent(10s).has_value());
  auto status = parent->waitCompanion(40s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exitedWith(0)) << *status;
  auto reports = stored();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(draftStored());
  bool automatic = false;
  for (const json& report : reports) automatic = automatic || report["feedback"].value("automatic", false);
  EXPECT_TRUE(automatic);
  EXPECT_TRUE(drafts().list().empty());
}

// Two companions in one home (two applications started at once) share the
// drafts: each draft reaches the service once, whichever sent it.
TEST(DraftClaimTest, TwoCompanionsInOneHomeSendEachDraftOnce) {
  test::TempHome home;
  DraftStore drafts(ReportFolder());
  constexpr int kDrafts = 8;
  for (int i = 0; i < kDrafts; ++i)
    ASSERT_TRUE(drafts.save(R"({"clientEventID":"TWICE-)" + std::to_string(i) + R"(","description":"w"})", 1 + i,
                            DraftKind::Kept)
                    .saved);
  auto server = test::TestHttpsServer::AtFeedbackAddress();
  std::mutex mutex;
  std::map<std::string, int> posts;
  server->setReply([&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      ++posts[request.body];
    }
    // Slow enough for both companions to be sending at once.
    std::this_thread::sleep_for(300ms);
    response.status = 201;
    response.set_content(R"({"id":"taken"})", "application/json");
  });
  test::ParentWithCompanion first, second;
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(test::WaitUntil([&] { return drafts.list().empty(); }, 60s)) << drafts.list().size();
  // Anything sent twice would have arrived by now.
  std::this_thread::sleep_for(1s);
  std::lock_guard lock(mutex);
  EXPECT_EQ(posts.size(), static_cast<size_t>(kDrafts));
  for (const auto& [body, count] : posts) EXPECT_EQ(count, 1) << body;
}

}  // namespace
}  // namespace ost
