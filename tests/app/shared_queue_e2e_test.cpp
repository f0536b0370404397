// SPDX-License-Identifier: MIT
// Real companions sharing one home's report queue, and the order of a crash's
// report: under real parents, against a loopback HTTPS server on this
// build's feedback address.

#include <signal.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "reports/report_queue.h"
#include "tests/support/companion_harness.h"
#include "tests/support/report_entries.h"

namespace ost::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string EventId(const SeenRequest& request) {
  json body = json::parse(request.body, nullptr, false);
  return body.is_object() ? body.value("clientEventID", "?") : "?";
}

std::map<std::string, int> PostsPerId(const TestHttpsServer& server) {
  std::map<std::string, int> posts;
  for (const auto& request : server.requests()) ++posts[EventId(request)];
  return posts;
}

std::string EntryField(const PlistValue& entry, const char* key) {
  const auto* dict = entry.as<PlistDict>();
  const PlistValue* value = dict ? Find(*dict, key) : nullptr;
  return value && value->as<std::string>() ? *value->as<std::string>() : "";
}

bool AllSent(const TempHome& home, size_t entries) {
  auto queue = home.queue();
  if (!queue || queue->size() != entries) return false;
  for (const auto& entry : *queue)
    if (!IsSent(entry)) return false;
  return true;
}

// Takes each upload after `delay`, long enough for the companions' uploads
// to overlap.
TestHttpsServer::Reply TakenAfter(std::chrono::milliseconds delay) {
  return [delay](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(delay);
    res.status = 201;
    res.set_content(R"({"id":"stored"})", "application/json");
  };
}

// Eight companions (of eight applications, say) start in one home while its
// queue holds reports: each report reaches the service once.
TEST(SharedQueue, EightCompanionsInOneHomePostEachReportOnce) {
  auto server = TestHttpsServer::AtFeedbackAddress();
  server->setReply(TakenAfter(300ms));
  TempHome home;
  home.setConsent(true);
  constexpr int kEntries = 16;
  PlistArray queue;
  std::map<std::string, int> once;
  for (int i = 0; i < kEntries; ++i) {
    std::string id = NewEntryId();
    queue.emplace_back(Entry(id, "CONTROL_FAILED_" + std::to_string(i)));
    once[id] = 1;
  }
  home.writeQueue(queue);

  // Each starts uploading as soon as it runs, while those before it upload.
  std::vector<std::unique_ptr<ParentProcess>> parents;
  for (int i = 0; i < 8; ++i) parents.push_back(std::make_unique<ParentProcess>());
  ASSERT_TRUE(WaitUntil([&] { return AllSent(home, kEntries); }, 30s))
      << WritePlistXml(PlistValue(home.queue().value_or(PlistArray{})));
  // Nothing more goes out once all are sent.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(PostsPerId(*server), once);
  for (auto& parent : parents) {
    parent->exitWith(0);
    EXPECT_TRUE(parent->waitForCompanion(10s));
  }
}

// A companion killed in the middle of an upload leaves its claim behind with
// nothing holding it: the next companion to flush sends that report.
TEST(SharedQueue, AReportWhoseUploaderWasKilledGoesOutWithAnother) {
  auto server = TestHttpsServer::AtFeedbackAddress();
  server->setReply(server->holdUntilReleased());
  TempHome home;
  home.setConsent(true);
  const std::string id = NewEntryId();
  home.writeQueue({PlistValue(Entry(id, "HELPER_INSTALL_FAILED"))});

  ParentProcess uploader;
  ASSERT_TRUE(server->waitForRequests(1, 10s));
  // The second finds the report claimed and sends nothing.
  ParentProcess other;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(server->requestCount(), 1u);

  kill(uploader.companionPid(), SIGKILL);
  // Its parent's end hands it to the test, which reaps it.
  uploader.exitWith(0);
  ASSERT_TRUE(uploader.waitForCompanion(10s));
  server->setReply(TakenAfter(0ms));
  other.send("u");  // a flush
  ASSERT_TRUE(WaitUntil([&] { return AllSent(home, 1); }, 10s)) << "the report stayed claimed";
  EXPECT_EQ(PostsPerId(*server), (std::map<std::string, int>{{id, 2}}));
  server->release();
}

// After a crash the crash's own report goes first, before older unsent
// reports: the time the companion stays on may let only one through.
TEST(CrashReportFirst, TheCrashsReportIsPostedBeforeOlderOnes) {
  auto server = TestHttpsServer::AtFeedbackAddress();
  server->setReply(TakenAfter(100ms));
  TempHome home;
  home.setConsent(true);
  ParentProcess parent;
  // Queued while this companion ran, so that its flush at start had nothing
  // to send.
  const std::vector<std::string> older = {NewEntryId(), NewEntryId(), NewEntryId()};
  home.writeQueue({PlistValue(Entry(older[0], "HELPER_INSTALL_FAILED")), PlistValue(Entry(older[1], "CONTROL_FAILED")),
                   PlistValue(Entry(older[2], "HELPER_CONNECT_FAILED"))});

  parent.dieFrom(SIGSEGV);
  auto status = parent.waitForCompanion(45s);
  ASSERT_TRUE(status && status->exitedWith(0)) << status;

  auto queue = home.queue();
  ASSERT_TRUE(queue && queue->size() == 4);
  EXPECT_EQ(EntryField((*queue)[3], "code"), "SIGNAL_11");
  auto requests = server->requests();
  std::vector<std::string> posted;
  for (const auto& request : requests) posted.push_back(EventId(request));
  EXPECT_EQ(posted, (std::vector<std::string>{EntryField((*queue)[3], "id"), older[0], older[1], older[2]}));
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].body.find("Automatic report: SIGNAL_11"), std::string::npos) << requests[0].body;
  EXPECT_TRUE(AllSent(home, 4));
}

}  // namespace
}  // namespace ost::test
