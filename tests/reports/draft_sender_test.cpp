// The draft sender against a loopback HTTPS server, in a real temporary
// home: oldest first, deleted once taken or refused, kept when the service
// is not reached.

#include "reports/draft_sender.h"

#include <gtest/gtest.h>

#include "reports/draft_store.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_server.h"
#include "tests/support/wait.h"
#include "platform/main_queue.h"

namespace ost {
namespace {

using namespace std::chrono_literals;

std::string Body(const std::string& id) { return R"({"clientEventID":")" + id + R"(","description":"words"})"; }

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const auto& file : ListDrafts()) names.push_back(file.name);
  return names;
}

TEST(DraftSenderTest, SendsOldestFirstDropsWhatWasTakenOrRefusedAndKeepsTheRest) {
  test::TempHome home;
  test::TestHttpsServer server;
  // Saved out of order: the stamps give the order.
  ASSERT_TRUE(SaveDraft(Body("THIRD"), 30).saved);
  ASSERT_TRUE(SaveDraft(Body("FIRST"), 10).saved);
  ASSERT_TRUE(SaveDraft(Body("SECOND"), 20).saved);
  server.setReply([](const httplib::Request& request, httplib::Response& response) {
    if (request.body.find("FIRST") != std::string::npos) response.status = 201, response.set_content(R"({"id":"a"})", "application/json");
    else if (request.body.find("SECOND") != std::string::npos) response.status = 400, response.set_content(R"({"error":"no"})", "application/json");
    else response.status = 503, response.set_content(R"({"error":"busy"})", "application/json");
  });
  // What became of each draft is told by its event id.
  std::vector<std::pair<std::string, DraftReply>> outcomes;
  DraftSender sender({server.baseUrl(), server.caFile(), [](std::function<void()> task) { MainQueueAsync(std::move(task)); },
                      nullptr, [&](const std::string& id, DraftReply reply) { outcomes.emplace_back(id, reply); }});
  sender.send();
  // Each completion comes through the main queue.
  ASSERT_TRUE(test::RunLoopUntil([&] { return server.requestCount() == 3 && !sender.sending(); }, 30s));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, Body("FIRST"));
  EXPECT_EQ(seen[1].body, Body("SECOND"));
  EXPECT_EQ(seen[2].body, Body("THIRD"));
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/feedback/api/feedback");
  EXPECT_EQ(Names(), std::vector<std::string>{DraftFileName(30, "THIRD")});
  using Outcomes = std::vector<std::pair<std::string, DraftReply>>;
  EXPECT_EQ(outcomes, (Outcomes{{"FIRST", DraftReply::Accepted}, {"SECOND", DraftReply::Refused}}));

  // The service back: the rest goes at the next trigger.
  server.setReply([](const httplib::Request&, httplib::Response& response) {
    response.status = 201, response.set_content(R"({"id":"b"})", "application/json");
  });
  sender.send();
  ASSERT_TRUE(test::RunLoopUntil([&] { return Names().empty() && !sender.sending(); }, 30s));
  EXPECT_EQ(server.requestCount(), 4u);
  EXPECT_EQ(outcomes.back(), std::make_pair(std::string("THIRD"), DraftReply::Accepted));
  EXPECT_EQ(outcomes.size(), 3u);
}

TEST(DraftSenderTest, WithoutTheServiceEveryDraftStays) {
  test::TempHome home;
  ASSERT_TRUE(SaveDraft(Body("ONE"), 1).saved);
  bool told = false;
  DraftSender sender({"https://127.0.0.1:1/feedback", "", [](std::function<void()> task) { MainQueueAsync(std::move(task)); },
                      nullptr, [&](const std::string&, DraftReply) { told = true; }});
  sender.send();
  EXPECT_TRUE(sender.sending());
  ASSERT_TRUE(test::RunLoopUntil([&] { return !sender.sending(); }, 30s));
  EXPECT_EQ(Names(), std::vector<std::string>{DraftFileName(1, "ONE")});
  EXPECT_FALSE(told);  // kept: nothing became of it yet
}

// A trigger that comes while a run is under way is not lost: the run that
// stops at a draft the service did not take goes once more. `finished` runs
// once, when the last run ends; at once when nothing waits.
TEST(DraftSenderTest, ATriggerDuringARunThatFailsSendsOnceMoreThenTellsTheEnd) {
  test::TempHome home;
  test::TestHttpsServer server;
  ASSERT_TRUE(SaveDraft(Body("ONE"), 1).saved);
  server.setReply([&](const httplib::Request&, httplib::Response& response) {
    if (server.requestCount() == 1) response.status = 503, response.set_content(R"({"error":"busy"})", "application/json");
    else response.status = 201, response.set_content(R"({"id":"a"})", "application/json");
  });
  DraftSender sender(
      {server.baseUrl(), server.caFile(), [](std::function<void()> task) { MainQueueAsync(std::move(task)); }, nullptr, nullptr});
  int finished = 0;
  sender.send();
  sender.send([&] { ++finished; });
  ASSERT_TRUE(test::RunLoopUntil([&] { return finished > 0; }, 30s));
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_TRUE(Names().empty());
  test::RunLoopFor(200ms);
  EXPECT_EQ(finished, 1);

  sender.send([&] { ++finished; });
  EXPECT_EQ(finished, 2);
  EXPECT_FALSE(sender.sending());
}

}  // namespace
}  // namespace ost
