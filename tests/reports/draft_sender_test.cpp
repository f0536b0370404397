// SPDX-License-Identifier: MIT
// The draft sender against a loopback HTTPS server, on a real temporary
// report folder: oldest first, deleted once taken, kept aside once refused,
// kept when not taken, and one draft that does not get through holds back
// no other.

#include "reports/draft_sender.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "platform/files.h"
#include "platform/main_queue.h"
#include "platform/scoped_fd.h"
#include "reports/draft_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tests/support/wait.h"

namespace ost {
namespace {

using namespace std::chrono_literals;

std::string Body(const std::string& id) { return R"({"clientEventID":")" + id + R"(","description":"words"})"; }

void Reply(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

bool Mentions(const httplib::Request& request, const std::string& id) {
  return request.body.find("\"" + id + "\"") != std::string::npos;
}

class DraftSenderTest : public ::testing::Test {
 protected:
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& file : store.list()) found.push_back(file.name);
    return found;
  }
  DraftSender::Configuration configuration(const std::string& url, const std::string& ca) {
    return {store, url, ca, [](std::function<void()> task) { MainQueueAsync(std::move(task)); }, nullptr,
            [this] { return clock; }};
  }
  // Sends one run to its end.
  bool run(DraftSender& sender) {
    bool ended = false;
    sender.send([&] { ended = true; });
    return test::RunLoopUntil([&] { return ended; }, 60s);
  }

  test::TempDir reports;
  DraftStore store{reports.path()};
  DraftSender::Clock::time_point clock = DraftSender::Clock::now();
  test::TestHttpsServer server;
};

TEST_F(DraftSenderTest, SendsOldestFirstDropsWhatWasTakenSetsAsideWhatWasRefusedAndKeepsTheRest) {
  // Saved out of order: the stamps give the order.
  ASSERT_TRUE(store.save(Body("THIRD"), 30, DraftKind::Kept).saved);
  ASSERT_TRUE(store.save(Body("FIRST"), 10, DraftKind::Kept).saved);
  ASSERT_TRUE(store.save(Body("SECOND"), 20, DraftKind::FailedSend).saved);
  server.setReply([](const httplib::Request& request, httplib::Response& response) {
    if (Mentions(request, "FIRST")) Reply(response, 201, R"({"id":"a"})");
    else if (Mentions(request, "SECOND")) Reply(response, 400, R"({"error":"no"})");
    else Reply(response, 503, R"({"error":"busy"})");
  });
  // What became of each draft is told by its event id.
  std::vector<std::pair<std::string, DraftReply>> outcomes;
  DraftSender::Configuration withOutcomes = configuration(server.baseUrl(), server.caFile());
  withOutcomes.outcome = [&](const std::string& id, DraftReply reply) { outcomes.emplace_back(id, reply); };
  // And the end of each run, with the drafts it left.
  std::vector<size_t> left;
  withOutcomes.ended = [&](size_t drafts) { left.push_back(drafts); };
  DraftSender sender(std::move(withOutcomes));
  ASSERT_TRUE(run(sender));
  EXPECT_EQ(left, std::vector<size_t>{1});
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, Body("FIRST"));
  EXPECT_EQ(seen[1].body, Body("SECOND"));
  EXPECT_EQ(seen[2].body, Body("THIRD"));
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/feedback/api/feedback");
  EXPECT_EQ(names(), std::vector<std::string>{DraftFileName(30, "THIRD")});
  // The refused words wait to be offered back.
  EXPECT_EQ(ReadFile(JoinPath(store.refusedFolder(), DraftFileName(20, "SECOND"))), Body("SECOND"));
  using Outcomes = std::vector<std::pair<std::string, DraftReply>>;
  EXPECT_EQ(outcomes, (Outcomes{{"FIRST", DraftReply::Accepted}, {"SECOND", DraftReply::Refused}}));

  // The service back: the rest goes once its wait is over.
  server.setReply([](const httplib::Request&, httplib::Response& response) { Reply(response, 201, R"({"id":"b"})"); });
  clock += DraftSender::kFirstRetryWait;
  ASSERT_TRUE(run(sender));
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(server.requestCount(), 4u);
  EXPECT_EQ(outcomes.back(), std::make_pair(std::string("THIRD"), DraftReply::Accepted));
  EXPECT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(left, (std::vector<size_t>{1, 0}));
}

// A draft the service answers but does not take stays; the run goes on with
// the drafts after it, and it is tried again only after its wait.
TEST_F(DraftSenderTest, ADraftThatDoesNotGetThroughHoldsBackNoOtherAndWaitsBeforeItsNextTry) {
  struct Case {
    const char* name;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"500", 500, R"({"error":"broken"})"}, {"403", 403, R"({"error":"forbidden"})"},
      {"404", 404, R"({"error":"missing"})"}, {"422", 422, R"({"error":"unprocessable"})"},
      {"200 without an id", 200, R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    DraftStore drafts(folder.path());
    ASSERT_TRUE(drafts.save(Body("STUCK"), 1, DraftKind::Kept).saved);
    ASSERT_TRUE(drafts.save(Body("LATER1"), 2, DraftKind::Kept).saved);
    ASSERT_TRUE(drafts.save(Body("LATER2"), 3, DraftKind::Kept).saved);
    test::TestHttpsServer service;
    service.setReply([&](const httplib::Request& request, httplib::Response& response) {
      if (Mentions(request, "STUCK")) Reply(response, c.status, c.body);
      else Reply(response, 201, R"({"id":"x"})");
    });
    auto now = DraftSender::Clock::now();
    DraftSender sender({drafts, service.baseUrl(), service.caFile(),
                        [](std::function<void()> task) { MainQueueAsync(std::move(task)); }, nullptr,
                        [&] { return now; }});
    bool ended = false;
    auto runOnce = [&] {
      ended = false;
      sender.send([&] { ended = true; });
      return test::RunLoopUntil([&] { return ended; }, 60s);
    };
    ASSERT_TRUE(runOnce());
    EXPECT_EQ(service.requestCount(), 3u);
    ASSERT_EQ(drafts.list().size(), 1u);
    EXPECT_EQ(drafts.list()[0].name, DraftFileName(1, "STUCK"));
    // Waits: a minute after the first failure, then twice as long.
    const std::pair<std::chrono::seconds, size_t> steps[] = {
        {0s, 3}, {59s, 3}, {1s, 4}, {119s, 4}, {1s, 5}, {239s, 5}, {1s, 6}};
    for (const auto& [advance, requests] : steps) {
      now += advance;
      ASSERT_TRUE(runOnce());
      EXPECT_EQ(service.requestCount(), requests) << "after " << advance.count() << " s more";
    }
  }
}

TEST(DraftSenderRetryTest, TheWaitDoublesUpToAnHour) {
  const std::pair<int, std::chrono::seconds> waits[] = {
      {0, 0s}, {1, 60s}, {2, 120s}, {3, 240s}, {6, 1920s}, {7, 3600s}, {8, 3600s}, {1000, 3600s}};
  for (const auto& [failures, wait] : waits) EXPECT_EQ(DraftSender::RetryWait(failures), wait) << failures;
}

// A service that refuses everything: every draft is kept aside (the newest
// few), none is lost without a trace of its words.
TEST_F(DraftSenderTest, DraftsRefusedAtALaterSendAreKeptAsideNotDeleted) {
  const size_t drafts = kRefusedLimits.count + 2;
  for (size_t i = 0; i < drafts; ++i)
    ASSERT_TRUE(store.save(Body("R" + std::to_string(i)), 10 + i, DraftKind::Kept).saved);
  server.setReply([](const httplib::Request&, httplib::Response& response) {
    Reply(response, 400, R"({"error":"invalid"})");
  });
  DraftSender sender(configuration(server.baseUrl(), server.caFile()));
  ASSERT_TRUE(run(sender));
  EXPECT_EQ(server.requestCount(), drafts);
  EXPECT_TRUE(names().empty());
  auto oldest = store.oldestRefused();
  ASSERT_TRUE(oldest.has_value());
  EXPECT_EQ(oldest->eventId, "R" + std::to_string(drafts - kRefusedLimits.count));
  EXPECT_EQ(oldest->description, "words");
  for (size_t i = drafts - kRefusedLimits.count; i < drafts; ++i)
    EXPECT_TRUE(ReadFile(JoinPath(store.refusedFolder(), DraftFileName(10 + i, "R" + std::to_string(i)))).has_value())
        << i;
}

// A file planted in the drafts folder as a second link to a file elsewhere
// (or as a symbolic link) is never uploaded, and neither it nor its target
// is touched; the drafts beside it go as usual.
TEST_F(DraftSenderTest, ALinkPlantedAmongTheDraftsIsNeverSent) {
  ASSERT_TRUE(store.save(Body("REAL"), 5, DraftKind::Kept).saved);
  const std::string secret = reports.write("private/notes.json", Body("PRIVATE"));
  const std::string hard = JoinPath(store.folder(), DraftFileName(1, "HARD"));
  const std::string soft = JoinPath(store.folder(), DraftFileName(2, "SOFT"));
  ASSERT_EQ(link(secret.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), soft.c_str()), 0);
  server.setReply([](const httplib::Request&, httplib::Response& response) { Reply(response, 201, R"({"id":"a"})"); });
  DraftSender sender(configuration(server.baseUrl(), server.caFile()));
  ASSERT_TRUE(run(sender));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, Body("REAL"));
  EXPECT_EQ(ReadFile(hard), Body("PRIVATE"));
  EXPECT_EQ(ReadFile(secret), Body("PRIVATE"));
  struct stat info {};
  EXPECT_EQ(lstat(soft.c_str(), &info), 0);
}

// A listener on a loopback port that resets every connection it accepts:
// a send through it reaches no service.
class ResettingListener {
 public:
  ResettingListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_.get(), 4) != 0 ||
        getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/feedback"; }
  // Accepts one connection within `timeout`, runs `whileOpen`, resets it.
  bool resetOne(std::chrono::milliseconds timeout, const std::function<void()>& whileOpen = {}) {
    pollfd waiting{fd_.get(), POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return false;
    ScopedFd connection(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) return false;
    if (whileOpen) whileOpen();
    linger reset{1, 0};
    setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    return true;
  }

 private:
  ScopedFd fd_;
  int port_ = 0;
};

// A send that reaches no service ends the run (the service is down: the
// rest wait), and its draft goes after the others in the next run, so that
// a draft that cannot get through for reasons of its own holds none back.
TEST_F(DraftSenderTest, ASendThatReachesNoServiceEndsTheRunAndItsDraftGoesLastNextTime) {
  ASSERT_TRUE(store.save(Body("OLDER"), 1, DraftKind::Kept).saved);
  ASSERT_TRUE(store.save(Body("NEWER"), 2, DraftKind::Kept).saved);
  ResettingListener listener;
  DraftSender sender(configuration(listener.url(), ""));
  // Which draft the sender holds while its connection is open.
  auto claimedNow = [&] {
    std::vector<std::string> claimed;
    for (const auto& file : store.list()) {
      ScopedFd probe(open(JoinPath(store.folder(), file.name).c_str(), O_RDONLY | O_CLOEXEC));
      if (flock(probe.get(), LOCK_EX | LOCK_NB) != 0) claimed.push_back(file.name);
    }
    return claimed;
  };
  for (const char* first : {"OLDER", "NEWER", "OLDER"}) {
    SCOPED_TRACE(first);
    bool ended = false;
    sender.send([&] { ended = true; });
    std::vector<std::string> claimed;
    ASSERT_TRUE(listener.resetOne(10s, [&] { claimed = claimedNow(); }));
    EXPECT_EQ(claimed, std::vector<std::string>{DraftFileName(first[0] == 'O' ? 1 : 2, first)});
    ASSERT_TRUE(test::RunLoopUntil([&] { return ended; }, 30s));
    // No second send in this run.
    EXPECT_FALSE(listener.resetOne(300ms));
  }
  EXPECT_EQ(store.list().size(), 2u);
}

TEST_F(DraftSenderTest, WithoutTheServiceEveryDraftStays) {
  ASSERT_TRUE(store.save(Body("ONE"), 1, DraftKind::Kept).saved);
  bool told = false;
  DraftSender::Configuration withOutcome = configuration("https://127.0.0.1:1/feedback", "");
  withOutcome.outcome = [&](const std::string&, DraftReply) { told = true; };
  DraftSender sender(std::move(withOutcome));
  sender.send();
  EXPECT_TRUE(sender.sending());
  ASSERT_TRUE(test::RunLoopUntil([&] { return !sender.sending(); }, 30s));
  EXPECT_EQ(names(), std::vector<std::string>{DraftFileName(1, "ONE")});
  EXPECT_FALSE(told);  // kept: nothing became of it yet
}

// A trigger that comes while a run is under way is not lost: another run
// follows, which sees the drafts kept meanwhile. `finished` runs once, when
// the last run ends; at once when nothing waits.
TEST_F(DraftSenderTest, ATriggerDuringARunSendsWhatWasKeptMeanwhileThenTellsTheEnd) {
  ASSERT_TRUE(store.save(Body("ONE"), 1, DraftKind::Kept).saved);
  server.setReply(server.holdUntilReleased());
  DraftSender::Configuration withEnd = configuration(server.baseUrl(), server.caFile());
  // Told once per last run, with the drafts then left.
  std::vector<size_t> left;
  withEnd.ended = [&](size_t drafts) { left.push_back(drafts); };
  DraftSender sender(std::move(withEnd));
  int finished = 0;
  sender.send();
  ASSERT_TRUE(server.waitForRequests(1, 30s));
  ASSERT_TRUE(store.save(Body("TWO"), 2, DraftKind::Kept).saved);
  sender.send([&] { ++finished; });
  EXPECT_EQ(finished, 0);
  server.setReply([](const httplib::Request&, httplib::Response& response) { Reply(response, 201, R"({"id":"a"})"); });
  server.release();
  ASSERT_TRUE(test::RunLoopUntil([&] { return finished > 0; }, 30s));
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_TRUE(names().empty());
  test::RunLoopFor(200ms);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(left, std::vector<size_t>{0});

  sender.send([&] { ++finished; });
  EXPECT_EQ(finished, 2);
  EXPECT_FALSE(sender.sending());
  EXPECT_EQ(left, (std::vector<size_t>{0, 0}));
}

// Thousands of planted drafts drain in one run, each sent once. (How the
// time grows with their number is a benchmark's figure.)
TEST_F(DraftSenderTest, ThousandsOfDraftsDrainInOneRunEachOnce) {
  constexpr int kDrafts = 3000;
  ASSERT_TRUE(CreateDirectoryTree(store.folder(), 0700));
  for (int i = 0; i < kDrafts; ++i) {
    std::string id = "P" + std::to_string(i);
    std::ofstream(JoinPath(store.folder(), DraftFileName(1000 + i, id))) << Body(id);
  }
  std::mutex mutex;
  std::map<std::string, int> posts;
  server.setReply([&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      ++posts[request.body];
    }
    Reply(response, 201, R"({"id":"a"})");
  });
  DraftSender sender(configuration(server.baseUrl(), server.caFile()));
  bool ended = false;
  sender.send([&] { ended = true; });
  ASSERT_TRUE(test::RunLoopUntil([&] { return ended; }, 240s));
  EXPECT_TRUE(names().empty());
  std::lock_guard lock(mutex);
  EXPECT_EQ(posts.size(), static_cast<size_t>(kDrafts));
  for (const auto& [body, count] : posts) EXPECT_EQ(count, 1) << body;
}

}  // namespace
}  // namespace ost
