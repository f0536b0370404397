// SPDX-License-Identifier: MIT
// The HTTP session against a real loopback HTTPS server.

#include "platform/http_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

#include "tests/support/test_server.h"

namespace ost {
namespace {

using namespace std::chrono_literals;
using test::TestHttpsServer;

// Collects one completion and checks that there is exactly one.
struct Outcome {
  // Only the first completion fulfils the promise, because a second set_value would throw; later
  // calls are still counted, so tests can assert calls == 1.
  std::promise<HttpResponse> promise;
  std::future<HttpResponse> future = promise.get_future();
  std::atomic<int> calls{0};
  std::thread::id thread;

  HttpSession::Completion completion() {
    return [this](HttpResponse response) {
      // Records the thread that ran the completion, for tests that care where completions run.
      thread = std::this_thread::get_id();
      if (calls++ == 0) promise.set_value(std::move(response));
    };
  }
  // On timeout it records a failure and returns a default response so the test goes on; future.get
  // works once, so each Outcome is waited on once.
  HttpResponse wait(std::chrono::milliseconds timeout = 10s) {
    if (future.wait_for(timeout) != std::future_status::ready) {
      ADD_FAILURE() << "no completion";
      return {};
    }
    return future.get();
  }
};

class HttpSessionTest : public ::testing::Test {
 protected:
  // baseUrl carries a path prefix: a request for /api/feedback reaches the server as
  // /feedback/api/feedback.
  HttpRequest get(const std::string& path = "/x") { return HttpRequest{server.baseUrl() + path, "GET", {}, {}}; }
  // Options are the CA file and the idle timeout; the total-limit test passes a third value.
  HttpSession::Options options(std::chrono::milliseconds idle = 25s) { return {server.caFile(), idle}; }

  TestHttpsServer server;
};

TEST_F(HttpSessionTest, SendsMethodHeadersAndBodyAndReturnsTheReply) {
  server.setReply([](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_content("created", "text/plain");
  });
  HttpSession session(options());
  HttpRequest request{server.baseUrl() + "/api/feedback", "POST", {{"Content-Type", "application/json"}}, "{\"a\":1}"};
  Outcome outcome;
  // The 100 is the cap on kept body bytes, the same role it has in the cap test below.
  session.start(request, 100, outcome.completion());
  HttpResponse response = outcome.wait();
  EXPECT_EQ(response.error, HttpError::None);
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "created");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/feedback/api/feedback");
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
  auto type = seen[0].headers.find("Content-Type");
  ASSERT_NE(type, seen[0].headers.end());
  EXPECT_EQ(type->second, "application/json");
  // The session adds no credentials of its own to the request.
  EXPECT_EQ(seen[0].headers.count("Cookie"), 0u);
  EXPECT_EQ(seen[0].headers.count("Authorization"), 0u);
}

TEST_F(HttpSessionTest, RedirectsAreNotFollowed) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    // A fresh server per status, so requestCount counts only this status's requests.
    TestHttpsServer fresh;
    fresh.setReply([status](const httplib::Request& req, httplib::Response& res) {
      // Any other path answers "followed": a followed redirect would show up as a second request
      // and that body.
      if (req.path != "/feedback/from") {
        res.status = 200;
        res.set_content("followed", "text/plain");
        return;
      }
      res.status = status;
      res.set_header("Location", "/feedback/to");
      res.set_content("moved", "text/plain");
    });
    HttpSession session({fresh.caFile(), 25s});
    Outcome outcome;
    session.start({fresh.baseUrl() + "/from", "POST", {}, "body"}, 100, outcome.completion());
    HttpResponse response = outcome.wait();
    EXPECT_EQ(response.error, HttpError::None);
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.body, "moved");
    EXPECT_EQ(fresh.requestCount(), 1u);
  }
}

TEST_F(HttpSessionTest, RunsTransfersAtOnceAndCompletionsOneAtATimeOffTheMainThread) {
  // The server answers only once all four requests are in: that happens only
  // when the session runs them at the same time.
  constexpr size_t kTransfers = 4;
  // Each handler blocks until all four requests have arrived, for up to 5s; transfers run one
  // after another would each get "alone" after the wait.
  server.setReply([this](const httplib::Request&, httplib::Response& res) {
    bool all = server.waitForRequests(kTransfers, 5s);
    res.set_content(all ? "together" : "alone", "text/plain");
  });
  HttpSession session(options());
  std::atomic<int> inside{0}, overlaps{0}, done{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::vector<std::string> bodies;
  std::promise<void> all;
  for (size_t i = 0; i < kTransfers; ++i) {
    session.start(get(), 100, [&](HttpResponse response) {
      // inside counts completions running at once; overlaps stays 0 only if completions are
      // serialised, and the 20ms sleep widens the window for catching an overlap.
      if (inside++ != 0) ++overlaps;
      std::this_thread::sleep_for(20ms);
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        bodies.push_back(response.body);
      }
      --inside;
      if (++done == static_cast<int>(kTransfers)) all.set_value();
    });
  }
  ASSERT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(overlaps, 0);
  // One completion thread for all four, and not the test's own thread.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(bodies, std::vector<std::string>(kTransfers, "together"));
}

TEST_F(HttpSessionTest, KeepsAtMostTheCapAndStillReportsTheStatus) {
  const std::string reply(100, 'r');
  server.setReply([&](const httplib::Request&, httplib::Response& res) {
    res.status = 202;
    res.set_content(reply, "text/plain");
  });
  struct Case {
    size_t cap;
    HttpError error;
    size_t kept;
  };
  // The reply is 100 bytes: caps 101 and 100 keep all of it; caps 99 and 1 keep exactly the cap
  // and report TooLarge. The status is 202 in every case, since the headers arrived before the cap
  // was hit.
  for (Case c : {Case{101, HttpError::None, 100}, Case{100, HttpError::None, 100}, Case{99, HttpError::TooLarge, 99},
                 Case{1, HttpError::TooLarge, 1}}) {
    SCOPED_TRACE(c.cap);
    HttpSession session(options());
    Outcome outcome;
    session.start(get(), c.cap, outcome.completion());
    HttpResponse response = outcome.wait();
    EXPECT_EQ(response.error, c.error);
    EXPECT_EQ(response.status, 202);
    EXPECT_EQ(response.body.size(), c.kept);
  }
}

TEST_F(HttpSessionTest, AnEndlessReplyIsCutOffAtTheCap) {
  // The server would send 4 GiB; the client stops reading at the cap, so the
  // server's writes fail long before that.
  std::atomic<uint64_t> offered{0};
  std::atomic<bool> clientGone{false};
  server.setReply([&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      static const std::string chunk(64 * 1024, ' ');
      // 4ull << 30 is 4 GiB in 64 KiB chunks; sink.write fails once the client has closed, and
      // clientGone is set only when that happens before the whole 4 GiB.
      if (offered >= (4ull << 30) || !sink.write(chunk.data(), chunk.size())) {
        clientGone = offered < (4ull << 30);
        return false;
      }
      offered += chunk.size();
      return true;
    });
  });
  HttpSession session(options());
  Outcome outcome;
  // 65537 is one 64 KiB chunk plus one byte, so the second chunk overflows the cap.
  session.start(get(), 65537, outcome.completion());
  HttpResponse response = outcome.wait(30s);
  EXPECT_EQ(response.error, HttpError::TooLarge);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.size(), 65537u);
  // The server finds the connection gone after at most its socket buffers.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!clientGone && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(clientGone);
  // 64 MiB is a loose bound over the 4 GiB offered, leaving room for socket buffers.
  EXPECT_LT(offered.load(), 64ull << 20);
}

TEST_F(HttpSessionTest, TimesOutWhenNoDataMovesButNotWhileItDoes) {
  HttpSession session(options(400ms));

  // The held reply moves no data, so only the 400ms idle timeout can end it, within 3s.
  server.setReply(server.holdUntilReleased());
  Outcome silent;
  auto started = std::chrono::steady_clock::now();
  session.start(get("/silent"), 100, silent.completion());
  HttpResponse response = silent.wait();
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(response.error, HttpError::TimedOut);
  EXPECT_GE(waited, 400ms);
  EXPECT_LT(waited, 3s);

  // A reply trickling in for three times the timeout keeps the transfer
  // alive.
  server.setReply([](const httplib::Request&, httplib::Response& res) {
    // Each byte arrives after 100ms: 12 bytes take about 1.2s, three times the idle timeout, with
    // no gap longer than 400ms. The 13th call ends the reply.
    res.set_chunked_content_provider("text/plain", [count = 0](size_t, httplib::DataSink& sink) mutable {
      std::this_thread::sleep_for(100ms);
      if (++count > 12) {
        sink.done();
        return true;
      }
      return sink.write("x", 1);
    });
  });
  Outcome trickle;
  session.start(get("/trickle"), 100, trickle.completion());
  response = trickle.wait();
  EXPECT_EQ(response.error, HttpError::None);
  EXPECT_EQ(response.body, std::string(12, 'x'));
}

// A reply that trickles in keeps the idle timeout from firing, but not the
// session's total limit, which counts from the start however data moves.
// The limit holds for every request of the session, not only the first.
TEST_F(HttpSessionTest, TheTotalLimitEndsAReplyThatTricklesForEver) {
  server.setReply(server.trickle(100ms));
  // Idle timeout 400ms, total limit 1500ms; a byte every 100ms keeps the idle timer quiet, so only
  // the total limit can stop it.
  HttpSession session({server.caFile(), 400ms, 1500ms});
  for (const char* path : {"/first", "/second"}) {
    SCOPED_TRACE(path);
    Outcome outcome;
    auto started = std::chrono::steady_clock::now();
    // The cap of 100000 is far above what arrives in 1.5s, so TooLarge cannot end the transfer
    // first.
    session.start(get(path), 100000, outcome.completion());
    HttpResponse response = outcome.wait(10s);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(response.error, HttpError::TimedOut);
    EXPECT_EQ(response.status, 200);
    // Data moved all along: more than the idle timeout's worth of it.
    EXPECT_GE(response.body.size(), 5u);
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 5s);
  }

  // A reply that completes within the limit is not touched by it.
  server.setReply([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "text/plain"); });
  Outcome quick;
  session.start(get("/quick"), 100, quick.completion());
  HttpResponse response = quick.wait();
  EXPECT_EQ(response.error, HttpError::None);
  EXPECT_EQ(response.body, "{}");
}

TEST_F(HttpSessionTest, CancelCompletesOnceWithCancelled) {
  server.setReply(server.holdUntilReleased());
  HttpSession session(options());

  Outcome inFlight;
  HttpTask task = session.start(get(), 100, inFlight.completion());
  // Waiting for the server to see the request makes the cancel hit a transfer that is truly in
  // flight.
  ASSERT_TRUE(server.waitForRequests(1, 5s));
  task.cancel();
  EXPECT_EQ(inFlight.wait().error, HttpError::Cancelled);

  Outcome atOnce;
  // Cancelled right after start, possibly before any request is sent; it must still complete once.
  session.start(get(), 100, atOnce.completion()).cancel();
  EXPECT_EQ(atOnce.wait().error, HttpError::Cancelled);

  // Releasing lets the held handler answer, and the second cancel hits a finished task; the 200ms
  // sleep gives any late extra completion time to show up in calls.
  server.release();
  task.cancel();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(inFlight.calls, 1);
  EXPECT_EQ(atOnce.calls, 1);
}

TEST_F(HttpSessionTest, DestroyingTheSessionCancelsWhatIsInFlight) {
  server.setReply(server.holdUntilReleased());
  Outcome outcome;
  {
    HttpSession session(options());
    session.start(get(), 100, outcome.completion());
    ASSERT_TRUE(server.waitForRequests(1, 5s));
  }
  // The count is already 1 when the destructor has returned: destruction completes in-flight
  // transfers before it ends.
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.wait(0ms).error, HttpError::Cancelled);
}

TEST_F(HttpSessionTest, RefusesAServerItDoesNotTrust) {
  server.setReply([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "text/plain"); });
  // Another authority, and the system's store, which knows nothing of the
  // test's authority.
  for (const std::string& ca : {server.otherCaFile(), std::string()}) {
    SCOPED_TRACE(ca);
    HttpSession session({ca, 25s});
    Outcome outcome;
    session.start(get(), 100, outcome.completion());
    HttpResponse response = outcome.wait();
    EXPECT_EQ(response.error, HttpError::Transport);
    EXPECT_EQ(response.status, 0);
  }
  // Zero requests: TLS verification failed before any HTTP request reached the server.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpSessionTest, RefusesPlainHttpAndUnreachableServers) {
  HttpSession session(options());
  // Plain http, a port nothing listens on, and an unparsable URL all end in HttpError::Transport.
  for (const std::string& url : {std::string("http://127.0.0.1:1/feedback"), std::string("https://127.0.0.1:1/x"),
                                 std::string("not a url")}) {
    SCOPED_TRACE(url);
    Outcome outcome;
    session.start({url, "GET", {}, {}}, 100, outcome.completion());
    EXPECT_EQ(outcome.wait().error, HttpError::Transport);
  }
}

}  // namespace
}  // namespace ost
