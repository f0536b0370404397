// SPDX-License-Identifier: MIT
// OstFeedbackHost against a double of the window interface, without a
// display. The fetch relay sends to a loopback HTTPS server.

#include "feedback/feedback_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <set>

#include <nlohmann/json.hpp>

#include "feedback/bridge_rules.h"
#include "feedback/draft_bridge.h"
#include "platform/files.h"
#include "reports/draft_store.h"
#include "tests/support/temp_home.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace ost {
namespace {

using namespace std::chrono_literals;
using feedback_ui::NavigationRequest;
using feedback_ui::NavigationType;
using nlohmann::json;

struct FakeWindow : feedback_ui::Window {
  void show() override { visible = true, ++shows; }
  void close() override {
    events->windowClosing();
    visible = false;
  }
  bool isVisible() const override { return visible; }
  void evaluateScript(const std::string& script) override {
    scripts.push_back(script);
    if (log) log->push_back(script);
  }
  void chooseFiles(bool multiple, const std::vector<std::string>& types) override {
    chosen.emplace_back(multiple, types);
  }
  void saveFile(const std::string& name, std::string bytes) override { saved.emplace_back(name, bytes); }
  void openInBrowser(const std::string& uri) override { browsed.push_back(uri); }

  feedback_ui::WindowEvents* events = nullptr;
  std::vector<std::string>* log = nullptr;  // every script evaluated, kept by the test
  bool visible = false;
  int shows = 0;
  std::vector<std::string> scripts, browsed;
  std::vector<std::pair<bool, std::vector<std::string>>> chosen;
  std::vector<std::pair<std::string, std::string>> saved;
};

// The main queue of the test: tasks from any thread, run by the test thread.
class TestQueue {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    changed_.notify_all();
  }
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  // Runs tasks until `done`, at most `timeout`.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      drain();
      std::unique_lock lock(mutex_);
      if (done()) break;
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && tasks_.empty()) return done();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
};

class FeedbackHostTest : public ::testing::Test {
 protected:
  FeedbackHostTest() { resources.write("Feedback/index.html", "<!doctype html>"); }

  std::unique_ptr<OstFeedbackHost> makeHost(const std::string& baseUrl = "https://127.0.0.1:1/feedback",
                                            const std::string& ca = "") {
    FeedbackHostEnvironment environment{
        resources.path(), baseUrl, ca,
        [this](const feedback_ui::WindowSetup& setup, feedback_ui::WindowEvents* events) {
          ++builds;
          lastSetup = setup;
          auto window = std::make_unique<FakeWindow>();
          window->events = events;
          window->log = &evaluated;
          this->window = window.get();
          return window;
        },
        [] { return feedback_ui::WindowSetup{}; },
        [this](std::function<void()> task) { queue.post(std::move(task)); },
        [this](int status) { ended.push_back(status); },
        {},
        {},
        [this](std::chrono::milliseconds delay, std::function<void()> task) {
          timers.push_back(std::move(task));
          timerDelays.push_back(delay);
        },
        {},
        reopenOffer,
        drafts,
        [this] { ++draftsKept; },

        [this](bool shown) { shownTold.push_back(shown); }};
    return std::make_unique<OstFeedbackHost>(environment);
  }
  std::string indexUri() const { return "file://" + resources.file("Feedback/index.html"); }
  void post(OstFeedbackHost& host, const json& message, bool mainFrame = true, std::string uri = "") {
    std::string text = message.dump();
    host.scriptMessageReceived({text, mainFrame, uri.empty() ? indexUri() : uri});
  }
  // Loads the page: commit, then finish.
  void load(OstFeedbackHost& host) {
    host.firstCommitted();
    host.pageFinishedLoading(indexUri());
    queue.drain();
  }
  // The reply script of fetch `id` the page received, or "".
  std::string replyTo(int64_t id) const {
    for (const auto& script : evaluated)
      if (script.starts_with("mirraneNativeResolve({") && script.find("\"id\":" + std::to_string(id) + ",") != std::string::npos)
        return script;
    return std::string();
  }
  // The page sends feedback `body` as fetch `id`; the reply it received.
  std::string sendFromPage(OstFeedbackHost& host, int64_t id, const std::string& body) {
    post(host, {{"action", "fetch"}, {"id", id}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", body}});
    EXPECT_TRUE(queue.runUntil([&] { return !replyTo(id).empty(); }, 30s)) << id;
    return replyTo(id);
  }

  test::TempHome home;
  test::TempDir resources;
  // The drafts, in a report folder of the test's own.
  test::TempDir reports;
  DraftStore drafts{reports.path()};
  // How often the host said it kept a draft.
  int draftsKept = 0;
  std::vector<std::function<void()>> timers;
  std::vector<std::chrono::milliseconds> timerDelays;  // of each timer, in order
  TestQueue queue;
  FakeWindow* window = nullptr;
  std::vector<std::string> evaluated;  // by any window, outliving them
  feedback_ui::WindowSetup lastSetup;
  int builds = 0;
  std::vector<int> ended;
  ReopenOffer reopenOffer;  // none unless a test offers one
  std::vector<bool> shownTold;  // what the host said of the window being on screen
};

// What runs only while the form is on screen (the language setting's
// watch) hears of every show and every close, however it closes.
TEST_F(FeedbackHostTest, EveryShowAndCloseIsTold) {
  auto host = makeHost();
  host->show(std::nullopt, QuitWhenClosed::No);
  load(*host);
  window->close();  // the host's own close (the page's Close)
  host->show("crash", QuitWhenClosed::No);
  post(*host, {{"action", "close"}});
  host->show(std::nullopt, QuitWhenClosed::No);
  EXPECT_FALSE(host->closeRequested());  // the page is asked first
  post(*host, {{"action", "closeAnswer"}, {"keep", true}});
  EXPECT_EQ(shownTold, (std::vector<bool>{true, false, true, false, true, false}));
  // Without a page nothing is shown, and nothing is told.
  shownTold.clear();
  unlink(resources.file("Feedback/index.html").c_str());
  auto pageless = makeHost();
  pageless->show(std::nullopt, QuitWhenClosed::No);
  EXPECT_EQ(shownTold, std::vector<bool>{});
}

TEST_F(FeedbackHostTest, KindsAreAnnouncedOnceWhenThePageIsReady) {
  struct Step {
    std::optional<std::string> kind;
    bool loadAfter = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> announced;
  } cases[] = {
      {"m leaves a stored kind in place", {{"crash"}, {std::nullopt, true}}, {"crash"}},
      {"the later of two kinds before ready wins", {{"crash"}, {"runtime", true}}, {"runtime"}},
      {"a kind while ready is announced at once", {{std::nullopt, true}, {"runtime"}}, {"runtime"}},
      {"a second show without a kind announces nothing", {{"crash", true}, {std::nullopt}}, {"crash"}},
      {"an empty kind is no kind", {{"", true}}, {}},
      {"each show with a kind announces it", {{"crash", true}, {"runtime"}}, {"crash", "runtime"}},
  };
  for (const auto& c : cases) {
    auto host = makeHost();
    for (const auto& step : c.steps) {
      host->show(step.kind, QuitWhenClosed::No);
      if (step.loadAfter) load(*host);
      queue.drain();
    }
    std::vector<std::string> announced;
    for (const auto& script : window->scripts)
      if (script.starts_with("openErrorFeedback(")) announced.push_back(script);
    std::vector<std::string> expected;
    for (const auto& kind : c.announced) expected.push_back("openErrorFeedback({\"kind\":\"" + kind + "\"})");
    EXPECT_EQ(announced, expected) << c.name;
    EXPECT_EQ(builds, 1) << c.name;
    builds = 0;
  }
}

// The restart is offered with a crash only, and started on the page's
// request only while the companion offers it.
TEST_F(FeedbackHostTest, TheRestartIsOfferedWithACrashAndStartedOnlyWhileAvailable) {
  struct Case {
    const char* name;
    std::string kind;
    bool available;
    bool startSucceeds;
    std::string announced;
    int starts;
    std::string answer;
  } cases[] = {
      {"a crash while available", "crash", true, true, R"(openErrorFeedback({"kind":"crash","reopen":true}))", 1,
       "mirraneReopenResult(true)"},
      {"a crash, the start fails", "crash", true, false, R"(openErrorFeedback({"kind":"crash","reopen":true}))", 1,
       "mirraneReopenResult(false)"},
      {"a crash while not available", "crash", false, true, R"(openErrorFeedback({"kind":"crash"}))", 0,
       "mirraneReopenResult(false)"},
      {"a runtime problem", "runtime", true, true, R"(openErrorFeedback({"kind":"runtime"}))", 0,
       "mirraneReopenResult(false)"},
  };
  for (const auto& c : cases) {
    int starts = 0;
    reopenOffer = ReopenOffer{[&] { return c.available; }, [&] {
                                ++starts;
                                return c.startSucceeds;
                              }};
    auto host = makeHost();
    host->show(c.kind, QuitWhenClosed::Yes);
    load(*host);
    // The page asks whatever the announcement offered.
    post(*host, {{"action", "reopen"}});
    queue.drain();
    ASSERT_GE(window->scripts.size(), 2u) << c.name;
    EXPECT_EQ(window->scripts[0], c.announced) << c.name;
    EXPECT_EQ(starts, c.starts) << c.name;
    EXPECT_NE(window->scripts.back().find(c.answer), std::string::npos) << c.name << ": " << window->scripts.back();
  }
  // Without an offer at all (a companion that never learnt how its parent
  // started), nothing starts and nothing breaks.
  reopenOffer = {};
  auto host = makeHost();
  host->show("crash", QuitWhenClosed::Yes);
  load(*host);
  post(*host, {{"action", "reopen"}});
  queue.drain();
  EXPECT_EQ(window->scripts.front(), R"(openErrorFeedback({"kind":"crash"}))");
  EXPECT_NE(window->scripts.back().find("mirraneReopenResult(false)"), std::string::npos);
}

TEST_F(FeedbackHostTest, ScriptsWaitForTheFirstCommitInOrderAndNeverRunInsideTheCaller) {
  auto host = makeHost();
  host->show(std::nullopt, QuitWhenClosed::No);
  host->runJS("a()");
  EXPECT_TRUE(window->scripts.empty());  // queued, not run inside the caller
  std::thread other([&] { host->runJS("b()"); });
  other.join();
  queue.drain();
  EXPECT_TRUE(window->scripts.empty());  // not committed yet
  host->firstCommitted();
  EXPECT_EQ(window->scripts, (std::vector<std::string>{"a()", "b()"}));
  host->runJS("c()");
  queue.drain();
  EXPECT_EQ(window->scripts.back(), "c()");
}

// Work queued for the main thread on behalf of a host that is gone by the
// time it runs finds it gone: nothing reaches the host or its window.
TEST_F(FeedbackHostTest, ScriptsQueuedForAHostThatIsGoneAreDropped) {
  auto host = makeHost();
  host->show(std::nullopt, QuitWhenClosed::No);
  load(*host);
  host->runJS("a()");
  queue.drain();
  host->runJS("late()");
  std::thread other([&] { host->runJS("later()"); });
  other.join();
  host.reset();
  queue.drain();
  EXPECT_EQ(evaluated, (std::vector<std::string>{"a()"}));
}

// Only the index page finishing its load makes the page ready: WebKit
// finishes with an empty document when the page's own request was refused.
TEST_F(FeedbackHostTest, AnotherDocumentFinishingIsNotThePageBeingReady) {
  struct Case {
    const char* name;
    std::string uri;
    bool ready;
  } cases[] = {
      {"the empty document", "about:blank", false},
      {"another file of the folder", "file://" + resources.file("Feedback/other.html"), false},
      {"nothing", "", false},
      {"the index page", indexUri(), true},
      {"the index page with a query", indexUri() + "?q=1#top", true},
  };
  for (const auto& c : cases) {
    auto host = makeHost();
    host->show("crash", QuitWhenClosed::No);
    host->firstCommitted();
    host->pageFinishedLoading(c.uri);
    queue.drain();
    EXPECT_EQ(host->ready(), c.ready) << c.name;
    EXPECT_EQ(host->pendingType().has_value(), !c.ready) << c.name;
  }
}

// The web process ended: the page is gone, so the pending kind waits for
// the page loaded anew, and scripts for its commit.
TEST_F(FeedbackHostTest, AfterTheWebProcessEndedThePendingKindWaitsForTheNewPage) {
  auto host = makeHost();
  host->show(std::nullopt, QuitWhenClosed::No);
  load(*host);
  EXPECT_TRUE(host->webProcessEnded());
  EXPECT_FALSE(host->ready());
  host->show("runtime", QuitWhenClosed::No);
  queue.drain();
  EXPECT_EQ(host->pendingType(), std::optional<std::string>("runtime"));
  host->runJS("a()");
  queue.drain();
  EXPECT_TRUE(window->scripts.empty());  // nothing reaches the dead page
  host->firstCommitted();
  EXPECT_EQ(window->scripts, std::vector<std::string>{"a()"});
  host->pageFinishedLoading(indexUri());
  queue.drain();
  EXPECT_EQ(window->scripts.back(), "openErrorFeedback({\"kind\":\"runtime\"})");
  EXPECT_FALSE(host->pendingType().has_value());
}

// A page that brings its web process down every time is not loaded for
// ever; one that finished loading in between starts the count again.
TEST_F(FeedbackHostTest, APageIsLoadedAgainAFewTimesInARowAfterItsWebProcessEnded) {
  auto host = makeHost();
  host->show(std::nullopt, QuitWhenClosed::No);
  std::vector<bool> reloads;
  for (int i = 0; i <= OstFeedbackHost::kReloadsWithoutPage; ++i) reloads.push_back(host->webProcessEnded());
  std::vector<bool> expected(OstFeedbackHost::kReloadsWithoutPage, true);
  expected.push_back(false);
  EXPECT_EQ(reloads, expected);
  load(*host);
  EXPECT_TRUE(host->webProcessEnded());
}

TEST_F(FeedbackHostTest, ClosingQuitsAfterTheWindowClosedOnceAsked) {
  auto host = makeHost();
  host->show("crash", QuitWhenClosed::Yes);
  host->show(std::nullopt, QuitWhenClosed::No);  // the wish stays
  load(*host);
  window->close();
  EXPECT_TRUE(ended.empty());  // queued behind the close
  queue.drain();
  EXPECT_EQ(ended, std::vector<int>{0});
}

TEST_F(FeedbackHostTest, ClosingWithoutQuittingResetsTheVoiceControlAndShowsAgainWithoutRebuilding) {
  auto host = makeHost();
  host->show(std::nullopt, QuitWhenClosed::No);
  load(*host);
  window->close();
  queue.drain();
  EXPECT_TRUE(ended.empty());
  ASSERT_FALSE(window->scripts.empty());
  EXPECT_NE(window->scripts.back().find("clearVoice()"), std::string::npos);
  host->show(std::nullopt, QuitWhenClosed::No);
  EXPECT_TRUE(host->windowVisible());
  EXPECT_EQ(builds, 1);
}

TEST_F(FeedbackHostTest, AMissingPageShowsNothingAndEndsTheProcessOnlyWithTheQuitWish) {
  unlink(resources.file("Feedback/index.html").c_str());
  auto host = makeHost();
  host->show("runtime", QuitWhenClosed::No);
  EXPECT_EQ(builds, 0);
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(host->pendingType(), "runtime");
  host->show("crash", QuitWhenClosed::Yes);
  EXPECT_EQ(ended, std::vector<int>{0});
  // The page appears later: the next show builds the window.
  resources.write("Feedback/index.html", "<!doctype html>");
  host->show(std::nullopt, QuitWhenClosed::No);
  EXPECT_EQ(builds, 1);
}

TEST_F(FeedbackHostTest, MessagesFromOtherFramesOrDocumentsOrOfTheWrongShapeHaveNoEffect) {
  auto host = makeHost();
  host->show(std::nullopt, QuitWhenClosed::No);
  load(*host);
  struct Case {
    const char* name;
    std::string json;
    bool mainFrame;
    std::string uri;
  } cases[] = {
      {"close from an iframe", R"({"action":"close"})", false, indexUri()},
      {"close from another document", R"({"action":"close"})", true, "file://" + resources.file("Feedback/a.html")},
      {"close from about:blank", R"({"action":"close"})", true, "about:blank"},
      {"a string", R"("close")", true, indexUri()},
      {"an array", R"(["close"])", true, indexUri()},
      {"Close in another case", R"({"action":"Close"})", true, indexUri()},
      {"action not a string", R"({"action":1})", true, indexUri()},
      {"not JSON", "{", true, indexUri()},
  };
  for (const auto& c : cases) {
    host->scriptMessageReceived({c.json, c.mainFrame, c.uri});
    EXPECT_TRUE(window->visible) << c.name;
  }
  post(*host, json{{"action", "close"}});
  EXPECT_FALSE(window->visible);
}

TEST_F(FeedbackHostTest, ReceiptsOpenTheSaveDialogAndLinksTheBrowser) {
  auto host = makeHost("https://127.0.0.1:1/feedback");
  host->show(std::nullopt, QuitWhenClosed::No);
  load(*host);
  post(*host, json{{"action", "saveReceipt"}, {"data", "data:image/png;base64,aGk="}});
  post(*host, json{{"action", "saveReceipt"}, {"data", "data:image/png;base64,a\nGk="}});
  ASSERT_EQ(window->saved.size(), 1u);
  EXPECT_EQ(window->saved[0], (std::pair<std::string, std::string>{"Mirrane-feedback.png", "hi"}));

  EXPECT_FALSE(host->navigationAllowed({"https://127.0.0.1/status", NavigationType::LinkClicked}));
  EXPECT_EQ(window->browsed, std::vector<std::string>{"https://127.0.0.1/status"});
  EXPECT_TRUE(host->navigationAllowed({indexUri() + "#x", NavigationType::Other}));

  host->fileChooserRequested(false);
  ASSERT_EQ(window->chosen.size(), 1u);
  EXPECT_EQ(window->chosen[0].second, (std::vector<std::string>{"mp4", "mov"}));
}

// The relay against a loopback HTTPS server.
class FetchRelayTest : public FeedbackHostTest {
 protected:
  void SetUp() override {
    host = makeHost(server.baseUrl(), server.caFile());
    host->show(std::nullopt, QuitWhenClosed::No);
    load(*host);
  }
  // The replies the page received so far.
  std::vector<json> replies() const {
    std::vector<json> found;
    for (const auto& script : window->scripts) {
      constexpr std::string_view call = "mirraneNativeResolve(";
      if (!script.starts_with(call)) continue;
      found.push_back(json::parse(script.substr(call.size(), script.size() - call.size() - 1)));
    }
    return found;
  }
  json awaitReply() {
    size_t before = replies().size();
    EXPECT_TRUE(queue.runUntil([&] { return replies().size() > before; }, 20s));
    auto all = replies();
    return all.empty() ? json() : all.back();
  }

  test::TestHttpsServer server;
  std::unique_ptr<OstFeedbackHost> host;
};

// The session's thread completes a relay cut short by the host going; its
// reply finds the host gone and reaches nothing.
TEST_F(FetchRelayTest, ARelayInFlightWhenTheHostGoesAnswersNothing) {
  std::atomic<bool> arrived{false}, release{false};
  server.setReply([&](const httplib::Request&, httplib::Response& res) {
    arrived = true;
    for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(5ms);
    res.status = 200;
    res.set_content("[]", "application/json");
  });
  size_t before = evaluated.size();
  post(*host, json{{"action", "fetch"}, {"id", 7}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", "{}"}});
  for (int i = 0; i < 2000 && !arrived; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(arrived.load());
  host.reset();
  release = true;
  queue.drain();
  EXPECT_EQ(evaluated.size(), before);
}

TEST_F(FetchRelayTest, RelaysRequestsAndAnswersEachWithItsId) {
  server.setReply([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "POST") {
      res.status = 201;
      res.set_content(R"({"id":"0123456789abcdef0123456789abcdef01234567"})", "application/json");
    } else {
      res.status = 200;
      res.set_content("[1,2,3]", "application/json");
    }
  });
  post(*host, json{{"action", "fetch"}, {"id", 2.9}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", "{\"x\":1}"}});
  json created = awaitReply();
  EXPECT_EQ(created["id"], 2);
  EXPECT_EQ(created["status"], 201);
  EXPECT_EQ(created["body"]["id"], "0123456789abcdef0123456789abcdef01234567");

  post(*host, json{{"action", "fetch"},
                   {"id", 3},
                   {"path", "/api/feedback/0123456789abcdef0123456789abcdef01234567"},
                   {"method", "GET"},
                   {"body", "not sent"}});
  json array = awaitReply();
  EXPECT_EQ(array["status"], 200);
  EXPECT_TRUE(array["body"].contains("error"));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/feedback/api/feedback");
  EXPECT_EQ(seen[0].body, "{\"x\":1}");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].headers.count("Content-Type"), 0u);
}

TEST_F(FetchRelayTest, RefusedRequestsGet400AndBadIdsNoReply) {
  post(*host, json{{"action", "fetch"}, {"id", 4}, {"path", "/api/feedback"}, {"method", "GET"}, {"body", ""}});
  json refused = awaitReply();
  EXPECT_EQ(refused["id"], 4);
  EXPECT_EQ(refused["status"], 400);
  EXPECT_TRUE(refused["body"]["error"].is_string());

  for (json id : {json(0), json(1000000000), json("5")})
    post(*host, json{{"action", "fetch"}, {"id", id}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", ""}});
  queue.drain();
  EXPECT_EQ(replies().size(), 1u);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(FetchRelayTest, RelaysBeyondThoseInFlightAreAnswered503AtOnce) {
  server.setReply(server.holdUntilReleased());
  const int64_t extra = 4, all = static_cast<int64_t>(feedback::kRelaysInFlight) + extra;
  for (int64_t id = 1; id <= all; ++id)
    post(*host, json{{"action", "fetch"}, {"id", id}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", "{}"}});
  // While the service holds every request, only those beyond the bound are
  // answered, and at once.
  ASSERT_TRUE(queue.runUntil([&] { return replies().size() >= static_cast<size_t>(extra); }, 20s));
  auto early = replies();
  ASSERT_EQ(early.size(), static_cast<size_t>(extra));
  for (int64_t i = 0; i < extra; ++i) {
    EXPECT_EQ(early[i]["id"], static_cast<int64_t>(feedback::kRelaysInFlight) + 1 + i);
    EXPECT_EQ(early[i]["status"], 503);
    EXPECT_TRUE(early[i]["body"]["error"].is_string()) << early[i];
  }
  // Those in flight are answered by the service once it answers.
  server.release();
  ASSERT_TRUE(queue.runUntil([&] { return replies().size() == static_cast<size_t>(all); }, 30s));
  auto answered = replies();
  std::set<int64_t> served;
  for (const auto& reply : answered)
    if (reply["status"] == 201) served.insert(reply["id"].get<int64_t>());
  std::set<int64_t> first;
  for (int64_t id = 1; id <= static_cast<int64_t>(feedback::kRelaysInFlight); ++id) first.insert(id);
  EXPECT_EQ(served, first);
  // Their completion made room again.
  post(*host, json{{"action", "fetch"}, {"id", 99}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", "{}"}});
  json next = awaitReply();
  EXPECT_EQ(next["id"], 99);
  EXPECT_EQ(next["status"], 201) << next;
}

TEST_F(FeedbackHostTest, NoServiceGives503) {
  auto host = makeHost("https://127.0.0.1:1/feedback");
  host->show(std::nullopt, QuitWhenClosed::No);
  load(*host);
  post(*host, json{{"action", "fetch"}, {"id", 9}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", "{}"}});
  ASSERT_TRUE(queue.runUntil([&] { return !window->scripts.empty() && window->scripts.back().starts_with("mirraneNativeResolve"); }, 30s));
  json reply = json::parse(window->scripts.back().substr(21, window->scripts.back().size() - 22));
  EXPECT_EQ(reply["status"], 503);
  EXPECT_TRUE(reply["body"]["error"].is_string());
}

}  // namespace
}  // namespace ost

namespace ost {
namespace {

// ---- drafts and the close question -------------------------------------------

std::vector<std::string> BodiesIn(const DraftStore& store) {
  std::vector<std::string> bodies;
  for (const auto& file : store.list()) bodies.push_back(ReadFile(JoinPath(store.folder(), file.name)).value_or(""));
  return bodies;
}

TEST_F(FeedbackHostTest, AnIncidentIsAnnouncedWithWhatIsKnownOfIt) {
  auto host = makeHost();
  host->showIncident(Incident{"crash", "SIGNAL_11", 1765977000, "0C1D-AB", {"crash_here", "main"}}, QuitWhenClosed::Yes);
  load(*host);
  EXPECT_EQ(window->scripts.back(),
            R"(openErrorFeedback({"code":"SIGNAL_11","kind":"crash","reportClientEventID":"0C1D-AB","time":1765977000,)"
            R"("topFrames":["crash_here","main"]}))");
  // Nothing filed, nothing known: the kind alone.
  EXPECT_EQ(feedback::IncidentAnnounceScript(Incident{"crash", "", 0, "", {}}), R"(openErrorFeedback({"kind":"crash"}))");
  // A later kind replaces the incident not yet announced.
  auto other = makeHost();
  other->showIncident(Incident{"crash", "SIGNAL_6", 1, "", {}}, QuitWhenClosed::No);
  other->show("runtime", QuitWhenClosed::No);
  load(*other);
  EXPECT_EQ(window->scripts.back(), R"(openErrorFeedback({"kind":"runtime"}))");
}

// A window built for a crash or a problem tells the page so at document
// start, beside the native context, so that the page's first frame is the
// form for it; the announcement after the load still comes, once. A window
// built without a kind carries none.
TEST_F(FeedbackHostTest, AWindowBuiltForAKindCarriesItsAnnouncementFromTheDocumentStart) {
  struct Case {
    const char* name;
    std::function<void(OstFeedbackHost&)> open;
    bool available;
    std::string early;  // what the document-start script assigns, or "" for nothing
    std::string announced;
  } cases[] = {
      {"a crash with what is known of it",
       [](OstFeedbackHost& host) { host.showIncident(Incident{"crash", "SIGNAL_11", 1765977000, "0C1D-AB"}, QuitWhenClosed::Yes); },
       true, R"({"code":"SIGNAL_11","kind":"crash","reopen":true,"reportClientEventID":"0C1D-AB","time":1765977000})",
       R"(openErrorFeedback({"code":"SIGNAL_11","kind":"crash","reopen":true,"reportClientEventID":"0C1D-AB","time":1765977000}))"},
      {"a crash, no restart possible", [](OstFeedbackHost& host) { host.show("crash", QuitWhenClosed::Yes); }, false,
       R"({"kind":"crash"})", R"(openErrorFeedback({"kind":"crash"}))"},
      {"a runtime problem", [](OstFeedbackHost& host) { host.show("runtime", QuitWhenClosed::No); }, true,
       R"({"kind":"runtime"})", R"(openErrorFeedback({"kind":"runtime"}))"},
      {"no kind", [](OstFeedbackHost& host) { host.show(std::nullopt, QuitWhenClosed::No); }, true, "", ""},
  };
  for (const auto& c : cases) {
    reopenOffer = ReopenOffer{[&] { return c.available; }, [] { return true; }};
    auto host = makeHost();
    c.open(*host);
    const std::string prefix = "window.mirraneNativeAnnouncement=";
    size_t at = lastSetup.contextScript.find(prefix);
    if (c.early.empty()) {
      EXPECT_EQ(at, std::string::npos) << c.name << ": " << lastSetup.contextScript;
    } else {
      ASSERT_NE(at, std::string::npos) << c.name << ": " << lastSetup.contextScript;
      EXPECT_EQ(lastSetup.contextScript.substr(at), prefix + c.early + ";") << c.name;
    }
    load(*host);
    std::vector<std::string> announced;
    for (const auto& script : window->scripts)
      if (script.starts_with("openErrorFeedback(")) announced.push_back(script);
    EXPECT_EQ(announced, c.announced.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.announced})
        << c.name;
  }
}

// The close question from the window's ×: what the page and the person do,
// and which words end up kept. The words as they were when asked are
// "asked"; as they are when answered, "now".
TEST_F(FeedbackHostTest, ClosingWithUnsentWordsAsksThePageAndKeepsTheWordsAsTheyAreAtTheEnd) {
  const std::string asked = R"({"clientEventID":"EV-1","description":"lost words"})";
  const std::string now = R"({"clientEventID":"EV-1","description":"lost words and fourteen more"})";
  using namespace std::chrono;
  enum class Then {
    Keep,                // the person keeps; the answer carries the words as they are now
    KeepWithoutBody,     // an answer without words keeps those held
    Discard,             // discards
    CloseAgain,          // × again: the page gives its words now
    CloseAgainSilent,    // × again, and the page does not answer
    NoAnswer,            // the person's time runs out: the page gives its words now
    NoAnswerSilent,      // ... and the page does not answer
    PageCloses,          // the page closes without an answer
    NeverAcknowledged,   // the page does not acknowledge the question at all
    AcknowledgedLate,    // ... until the window has closed
    Withdrawn,           // the person goes back to the form
  };
  struct Case {
    const char* name;
    Then then;
    std::vector<std::string> kept;
    bool closed;
  } cases[] = {
      {"keep", Then::Keep, {now}, true},
      {"keep, the answer without words", Then::KeepWithoutBody, {asked}, true},
      {"discard", Then::Discard, {}, true},
      {"closed again while asked", Then::CloseAgain, {now}, true},
      {"closed again, the page silent", Then::CloseAgainSilent, {asked}, true},
      {"no answer in time", Then::NoAnswer, {now}, true},
      {"no answer in time, the page silent", Then::NoAnswerSilent, {asked}, true},
      {"the page closes without an answer", Then::PageCloses, {asked}, true},
      {"the page never acknowledges", Then::NeverAcknowledged, {asked}, true},
      {"the page acknowledges after the window closed", Then::AcknowledgedLate, {now}, true},
      {"withdrawn: back to the form", Then::Withdrawn, {asked}, false},
  };
  int64_t fetchId = 0;
  for (const auto& c : cases) {
    timers.clear();
    timerDelays.clear();
    auto host = makeHost();
    host->show(std::nullopt, QuitWhenClosed::Yes);
    load(*host);
    // A draft of the words as asked, from the page's send that failed:
    // keeping replaces it, discarding deletes it.
    // (Each case's fetch has an id of its own: the replies of earlier cases stay seen.)
    ASSERT_TRUE(sendFromPage(*host, ++fetchId, asked).find(R"("saved":true)") != std::string::npos) << c.name;
    ASSERT_EQ(BodiesIn(drafts), std::vector<std::string>{asked}) << c.name;
    EXPECT_FALSE(host->closeRequested()) << c.name;
    queue.drain();
    EXPECT_EQ(window->scripts.back(), feedback::kCloseRequestScript) << c.name;
    EXPECT_TRUE(window->visible) << c.name;
    // The page has a short time to acknowledge.
    ASSERT_EQ(timerDelays, std::vector<milliseconds>{feedback::kClosePageLimit}) << c.name;
    // The last timer set, run as the main queue would once it is due.
    auto runLastTimer = [&](milliseconds expected) {
      ASSERT_FALSE(timers.empty()) << c.name;
      EXPECT_EQ(timerDelays.back(), expected) << c.name;
      timers.back()();
    };
    auto askedForWordsNow = [&] {
      queue.drain();
      EXPECT_EQ(window->scripts.back(), feedback::kCloseKeepScript) << c.name;
      EXPECT_TRUE(window->visible) << c.name;
    };
    if (c.then == Then::NeverAcknowledged || c.then == Then::AcknowledgedLate) {
      runLastTimer(feedback::kClosePageLimit);
      EXPECT_FALSE(window->visible) << c.name;
      size_t timersBefore = timers.size();
      if (c.then == Then::AcknowledgedLate) post(*host, {{"action", "closeAsked"}, {"body", now}});
      // Nothing waits any more.
      EXPECT_EQ(timers.size(), timersBefore) << c.name;
    } else {
      post(*host, {{"action", "closeAsked"}, {"body", asked}});
      // The person has the longer time.
      EXPECT_EQ(timerDelays.back(), milliseconds(feedback::kCloseAnswerLimit)) << c.name;
    }
    switch (c.then) {
      case Then::Keep: post(*host, {{"action", "closeAnswer"}, {"keep", true}, {"body", now}}); break;
      case Then::KeepWithoutBody: post(*host, {{"action", "closeAnswer"}, {"keep", true}}); break;
      case Then::Discard: post(*host, {{"action", "closeAnswer"}, {"keep", false}, {"body", now}}); break;
      case Then::CloseAgain:
      case Then::CloseAgainSilent:
      case Then::NoAnswer:
      case Then::NoAnswerSilent:
        if (c.then == Then::CloseAgain || c.then == Then::CloseAgainSilent)
          EXPECT_FALSE(host->closeRequested()) << c.name;
        else
          runLastTimer(feedback::kCloseAnswerLimit);
        askedForWordsNow();
        if (c.then == Then::CloseAgain || c.then == Then::NoAnswer)
          post(*host, {{"action", "closeAnswer"}, {"keep", true}, {"body", now}});
        else
          runLastTimer(feedback::kClosePageLimit);
        break;
      case Then::PageCloses: post(*host, {{"action", "close"}}); break;
      case Then::NeverAcknowledged:
      case Then::AcknowledgedLate: break;
      case Then::Withdrawn: post(*host, {{"action", "closeWithdrawn"}}); break;
    }
    EXPECT_EQ(!window->visible, c.closed) << c.name;
    EXPECT_EQ(BodiesIn(drafts), c.kept) << c.name;
    // Words the person kept are theirs; the failed send's stay what they were.
    if (c.kept == std::vector<std::string>{now}) {
      EXPECT_EQ(drafts.list()[0].kind, DraftKind::Kept) << c.name;
    }
    if (c.then == Then::Withdrawn) {
      EXPECT_EQ(drafts.list()[0].kind, DraftKind::FailedSend) << c.name;
    }
    queue.drain();
    EXPECT_EQ(ended, c.closed ? std::vector<int>{0} : std::vector<int>{}) << c.name;
    ended.clear();
    // A late timer of this question changes nothing.
    drafts.discard("EV-1");
    bool visible = window->visible;
    size_t scripts = window->scripts.size();
    for (size_t i = 0; i < timers.size(); ++i) timers[i]();
    queue.drain();
    EXPECT_TRUE(BodiesIn(drafts).empty()) << c.name;
    EXPECT_EQ(window->visible, visible) << c.name;
    EXPECT_EQ(window->scripts.size(), scripts) << c.name;
    if (c.then != Then::Withdrawn) continue;
    // Withdrawn, the question is asked again from the start at the next close.
    timerDelays.clear();
    EXPECT_FALSE(host->closeRequested()) << c.name;
    queue.drain();
    EXPECT_EQ(window->scripts.back(), feedback::kCloseRequestScript) << c.name;
    EXPECT_EQ(timerDelays, std::vector<milliseconds>{feedback::kClosePageLimit}) << c.name;
  }
}

// What became of a kept draft reaches the page, for the page to match with
// its words.
TEST_F(FeedbackHostTest, ADraftSentLaterIsToldToThePage) {
  auto host = makeHost();
  host->draftOutcome("EV-0", DraftReply::Accepted);  // no window yet: nothing to tell
  host->show(std::nullopt, QuitWhenClosed::No);
  load(*host);
  size_t before = window->scripts.size();
  host->draftOutcome("EV-1", DraftReply::Accepted);
  host->draftOutcome("EV-2", DraftReply::Refused);
  host->draftOutcome("EV-3", DraftReply::Kept);
  queue.drain();
  std::vector<std::string> told(window->scripts.begin() + static_cast<long>(before), window->scripts.end());
  EXPECT_EQ(told, (std::vector<std::string>{
                      R"(if (typeof mirraneNativeDraftState === "function") mirraneNativeDraftState({"clientEventID":"EV-1","state":"sent"}))",
                      R"(if (typeof mirraneNativeDraftState === "function") mirraneNativeDraftState({"clientEventID":"EV-2","state":"refused"}))"}));
}

TEST_F(FeedbackHostTest, WithoutAPageTheWindowClosesAtOnce) {
  auto host = makeHost();
  host->show(std::nullopt, QuitWhenClosed::No);
  EXPECT_TRUE(host->closeRequested());
}

TEST_F(FeedbackHostTest, ASendThatDoesNotGetThroughBecomesADraftAndTheReplySaysSo) {
  // Nothing listens on port 1: no HTTP response.
  auto host = makeHost("https://127.0.0.1:1/feedback");
  host->show(std::nullopt, QuitWhenClosed::No);
  load(*host);
  const std::string body = R"({"clientEventID":"EV-2","description":"words"})";
  post(*host, {{"action", "fetch"}, {"id", 7}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", body}});
  // Refused before sending (the user's to fix): no draft.
  post(*host, {{"action", "fetch"}, {"id", 8}, {"path", "/api/feedback/x"}, {"method", "POST"}, {"body", body}});
  // A status read that fails: not feedback, no draft.
  post(*host, {{"action", "fetch"}, {"id", 9}, {"path", "/api/feedback/" + std::string(40, 'a')}, {"method", "GET"},
               {"body", ""}});
  auto replied = [&](int id) {
    for (const auto& script : window->scripts)
      if (script.starts_with("mirraneNativeResolve({") && script.find("\"id\":" + std::to_string(id) + ",") != std::string::npos)
        return script;
    return std::string();
  };
  ASSERT_TRUE(queue.runUntil([&] { return !replied(7).empty() && !replied(9).empty(); }, 30s));
  EXPECT_NE(replied(7).find(R"("draft":{"dropped":0,"saved":true})"), std::string::npos) << replied(7);
  EXPECT_NE(replied(7).find(R"("status":503)"), std::string::npos) << replied(7);
  EXPECT_EQ(replied(8).find("draft"), std::string::npos) << replied(8);
  EXPECT_EQ(replied(9).find("draft"), std::string::npos) << replied(9);
  EXPECT_EQ(BodiesIn(drafts), std::vector<std::string>{body});
  // What sends the drafts later learns that one waits.
  EXPECT_EQ(draftsKept, 1);
}

// A page that sends and fails again and again, names the person's drafts
// in its sends and discards, and so tries to delete them: the person's
// drafts stay, the page's own come and go.
TEST_F(FeedbackHostTest, APageCannotDeleteOrPushOutTheDraftsAPersonKept) {
  test::TestHttpsServer server;
  server.setReply([](const httplib::Request& request, httplib::Response& response) {
    bool failing = request.body.find("\"PAGE") != std::string::npos;
    response.status = failing ? 503 : 201;
    response.set_content(failing ? R"({"error":"busy"})" : R"({"id":"taken"})", "application/json");
  });
  auto body = [](const std::string& id) { return R"({"clientEventID":")" + id + R"(","description":"words of )" + id + "\"}"; };
  // Kept by the person in earlier showings.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(drafts.save(body("MINE" + std::to_string(i)), 1 + i, DraftKind::Kept).saved);
  const std::vector<std::string> mine = BodiesIn(drafts);

  auto host = makeHost(server.baseUrl(), server.caFile());
  host->show(std::nullopt, QuitWhenClosed::No);
  load(*host);
  int64_t id = 1;
  for (int i = 0; i < 25; ++i)
    EXPECT_NE(sendFromPage(*host, id++, body("PAGE" + std::to_string(i))).find(R"("saved":true)"), std::string::npos) << i;
  // A failed send that names a person's draft does not replace it.
  EXPECT_NE(sendFromPage(*host, id++, R"({"clientEventID":"MINE0","description":"PAGE words"})").find(R"("saved":false)"),
            std::string::npos);
  // Nor does a send that got through delete it, nor a discard on close.
  EXPECT_NE(sendFromPage(*host, id++, body("MINE1")).find(R"("status":201)"), std::string::npos);
  post(*host, {{"action", "closeAsked"}, {"body", body("MINE2")}});
  post(*host, {{"action", "closeAnswer"}, {"keep", false}});
  EXPECT_FALSE(window->visible);
  // Once hidden, the page cannot answer "keep" for the person.
  for (int i = 0; i < 25; ++i) {
    post(*host, {{"action", "closeAsked"}, {"body", body("HIDDEN" + std::to_string(i))}});
    post(*host, {{"action", "closeAnswer"}, {"keep", true}});
  }

  std::vector<std::string> kept;
  for (const auto& file : drafts.list())
    if (file.kind == DraftKind::Kept) kept.push_back(ReadFile(JoinPath(drafts.folder(), file.name)).value_or(""));
  EXPECT_EQ(kept, mine);
  EXPECT_EQ(drafts.list().size(), DraftLimits{}.count);

  // What the page made it may discard, also after the window was shown again.
  host->show(std::nullopt, QuitWhenClosed::No);
  post(*host, {{"action", "closeAsked"}, {"body", body("PAGE24")}});
  post(*host, {{"action", "closeAnswer"}, {"keep", false}});
  auto bodies = BodiesIn(drafts);
  EXPECT_EQ(std::count(bodies.begin(), bodies.end(), body("PAGE24")), 0);
  EXPECT_EQ(bodies.size(), DraftLimits{}.count - 1);
  // A page loaded anew knows nothing of its predecessor's drafts.
  host->show(std::nullopt, QuitWhenClosed::No);
  load(*host);
  post(*host, {{"action", "closeAsked"}, {"body", body("PAGE23")}});
  post(*host, {{"action", "closeAnswer"}, {"keep", false}});
  EXPECT_EQ(BodiesIn(drafts).size(), DraftLimits{}.count - 1);
}

// The words of a draft the service refused come back with the form, once
// each time it opens, until the page sends them or the person discards them.
TEST_F(FeedbackHostTest, ARefusedDraftIsOfferedBackUntilSentOrDiscarded) {
  test::TestHttpsServer server;
  server.setReply([](const httplib::Request&, httplib::Response& response) {
    response.status = 201;
    response.set_content(R"({"id":"taken"})", "application/json");
  });
  for (const char* id : {"R1", "R2"}) {
    std::string words = std::string(R"({"clientEventID":")") + id + R"(","description":"my words \"quoted\" )" + id + "\"}";
    ASSERT_TRUE(drafts.save(words, id[1], DraftKind::Kept).saved);
    auto claimed = drafts.claim(DraftFileName(static_cast<uint64_t>(id[1]), id));
    ASSERT_TRUE(claimed.has_value());
    drafts.refused(*claimed);
  }
  auto offers = [&] {
    std::vector<std::string> found;
    for (const auto& script : evaluated)
      if (script.find("mirraneNativeRefusedDraft(") != std::string::npos) found.push_back(script);
    return found;
  };
  auto host = makeHost(server.baseUrl(), server.caFile());
  host->show(std::nullopt, QuitWhenClosed::No);
  load(*host);
  host->show(std::nullopt, QuitWhenClosed::No);
  queue.drain();
  ASSERT_EQ(offers().size(), 1u);
  EXPECT_EQ(offers()[0], feedback::RefusedDraftScript({"R1", "my words \"quoted\" R1"}));
  EXPECT_NE(offers()[0].find(R"(mirraneNativeRefusedDraft({"clientEventID":"R1","description":"my words \"quoted\" R1"}))"),
            std::string::npos)
      << offers()[0];

  // Closed without an answer about them and opened again: offered again.
  post(*host, {{"action", "close"}});
  host->show(std::nullopt, QuitWhenClosed::No);
  queue.drain();
  ASSERT_EQ(offers().size(), 2u);
  EXPECT_EQ(offers()[1], offers()[0]);

  // Sent under their id: their copy goes, and the next comes.
  EXPECT_NE(sendFromPage(*host, 1, R"({"clientEventID":"R1","description":"edited words"})").find(R"("status":201)"),
            std::string::npos);
  post(*host, {{"action", "close"}});
  host->show(std::nullopt, QuitWhenClosed::No);
  queue.drain();
  ASSERT_EQ(offers().size(), 3u);
  EXPECT_NE(offers()[2].find(R"("clientEventID":"R2")"), std::string::npos);

  // Discarded on close: gone, nothing more to offer.
  post(*host, {{"action", "closeAsked"}, {"body", R"({"clientEventID":"R2","description":"x"})"}});
  post(*host, {{"action", "closeAnswer"}, {"keep", false}});
  EXPECT_FALSE(drafts.oldestRefused().has_value());
  host->show(std::nullopt, QuitWhenClosed::No);
  queue.drain();
  EXPECT_EQ(offers().size(), 3u);
}

}  // namespace
}  // namespace ost
