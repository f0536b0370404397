// SPDX-License-Identifier: MIT
// The report upload of OstAutomaticFeedback on a temporary report folder against a
// loopback HTTPS server whose replies each test sets.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reports/automatic_feedback.h"
#include "reports/report_queue.h"
#include "tests/support/report_entries.h"
#include "tests/support/temp_reports.h"

namespace ost {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Entry;
using test::IsSent;

// The clock that every uploader from configurationFor reads. Its fraction matters: the
// sequential-send test expects an entry uploaded here to carry exactly this double as its sent
// time.
constexpr double kNow = 1800000000.25;

// Makes a reply handler that answers with the given status and a JSON body. Status and body are
// captured by value, so the handler can be stored in the server and called after this function has
// returned.
test::TestHttpsServer::Reply Answer(int status, std::string body) {
  return [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  };
}

// One temporary report folder and one loopback HTTPS server. Tests that loop over cases make their
// own folder and server per case, so request counts and the queue start fresh.
class ReportUploadTest : public ::testing::Test {
 protected:
  // Consent is given, and the default reply accepts with a 201 and a string id, so an upload
  // succeeds unless a test sets another reply.
  void SetUp() override {
    reports.setConsent(true);
    server.setReply(Answer(201, R"({"id":"0123456789abcdef0123456789abcdef01234567"})"));
  }

  // Builds an uploader configuration aimed at the given server. The consent function is the
  // fixture's own, so a later setConsent on the fixture is seen by every uploader built here. The
  // hour-long flush delay leaves uploads to the test's explicit flush calls, the fixed clock makes
  // sent times predictable, and the server's CA file lets the client verify the loopback
  // certificate.
  OstAutomaticFeedback::Configuration configurationFor(const test::TestHttpsServer& server) const {
    OstAutomaticFeedback::Configuration configuration;
    configuration.consent = reports.configuration().consent;
    configuration.flushDelay = std::chrono::hours(1);
    configuration.now = [] { return kNow; };
    configuration.feedbackUrl = server.baseUrl();
    configuration.caFile = server.caFile();
    return configuration;
  }

  // An uploader on the fixture's folder and server. Another CA file makes the server's certificate
  // fail verification. The timeout is the idle limit of one transfer, and the deadline is the
  // total time one upload may take; the silent-server and trickle tests rely on these.
  std::unique_ptr<OstAutomaticFeedback> makeFeedback(std::optional<std::string> caFile = std::nullopt,
                                                     std::chrono::milliseconds timeout = 25s,
                                                     std::chrono::milliseconds deadline = 60s) {
    OstAutomaticFeedback::Configuration configuration = configurationFor(server);
    if (caFile) configuration.caFile = *caFile;
    configuration.transferTimeout = timeout;
    configuration.uploadDeadline = deadline;
    return std::make_unique<OstAutomaticFeedback>(reports.store(), configuration);
  }

  // flushAndFinish, then runs the main loop until the finish callback ran.
  void flushToEnd(OstAutomaticFeedback& feedback, std::optional<std::string> firstId = std::nullopt) {
    // Set by the finish callback, which runs on the main loop, or before flushAndFinish returns
    // when there is nothing to send.
    bool finished = false;
    feedback.flushAndFinish([&] { finished = true; }, std::move(firstId));
    // Fails if the chain has not called back within 15 seconds; once it has, no upload may still
    // be in flight.
    ASSERT_TRUE(test::RunLoopUntil([&] { return finished; }, 15s)) << "the flush chain did not end";
    EXPECT_FALSE(feedback.uploading());
  }

  // The clientEventID of each request the server received, in arrival order. A body that is no
  // JSON object gives "?", since parsing without exceptions yields a discarded value, which is not
  // an object.
  std::vector<std::string> uploadedIds() const {
    std::vector<std::string> ids;
    for (const auto& request : server.requests()) {
      json body = json::parse(request.body, nullptr, false);
      ids.push_back(body.is_object() ? body.value("clientEventID", "?") : "?");
    }
    return ids;
  }

  // One flag per element of the queue on disk, in queue order; a queue that is missing or cannot
  // be read gives an empty list.
  std::vector<bool> sentFlags() const {
    std::vector<bool> flags;
    for (const auto& entry : reports.queue().value_or(PlistArray{})) flags.push_back(IsSent(entry));
    return flags;
  }

  test::TempReports reports;
  test::TestHttpsServer server;
};

// One reply the server gives, and whether the uploader should take it as acceptance.
struct ReplyCase {
  const char* name;
  int status;
  std::string body;
  bool accepted;
};

// By the cases, a reply is accepted only for status 200 or 201 with a JSON object body of at most
// 65536 bytes whose id is a string, even an empty one. A rejected reply ends the chain: only A is
// asked for, and neither entry is marked sent.
TEST_F(ReportUploadTest, ReplyDecidesWhetherTheEntryIsSentAndTheChainGoesOn) {
  const std::vector<ReplyCase> cases = {
      {"200 with a string id", 200, R"({"id":"abc"})", true},
      {"201 with an empty string id", 201, R"({"id":""})", true},
      {"201 of exactly 65536 bytes", 201, test::ObjectReplyOfSize(65536), true},
      {"201 of 65537 bytes", 201, test::ObjectReplyOfSize(65537), false},
      {"202 with a string id", 202, R"({"id":"abc"})", false},
      {"204", 204, "", false},
      {"500 with a string id", 500, R"({"id":"abc"})", false},
      {"200 and empty", 200, "", false},
      {"200 with a numeric id", 200, R"({"id":42})", false},
      {"200 without an id", 200, R"({"ID":"abc"})", false},
      {"200 with an array", 200, R"([{"id":"abc"}])", false},
      {"200 with broken JSON", 200, R"({"id":"abc")", false},
      {"302 to an accepting address", 302, R"({"id":"abc"})", false},
  };
  // Each case shadows the fixture's folder and server with its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempReports reports;
    reports.setConsent(true);
    reports.writeQueue({Entry("A", "HELPER_INSTALL_FAILED"), Entry("B", "CONTROL_FAILED")});
    test::TestHttpsServer server;
    // The 302 points at a path this same handler would accept. The count of one request then shows
    // that the redirect is not followed.
    server.setReply([&c](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/feedback/elsewhere") return Answer(201, R"({"id":"abc"})")(req, res);
      if (c.status == 302) res.set_header("Location", "/feedback/elsewhere");
      Answer(c.status, c.body)(req, res);
    });
    // The configuration comes from this case's folder and is then pointed at this case's server.
    OstAutomaticFeedback::Configuration configuration = reports.configuration(std::chrono::milliseconds(3000));
    configuration.feedbackUrl = server.baseUrl();
    configuration.caFile = server.caFile();
    OstAutomaticFeedback feedback(reports.store(), configuration);
    flushToEnd(feedback);

    auto queue = reports.queue();
    ASSERT_TRUE(queue);
    // Accepted: A and then B go out, and both are marked. Rejected: the chain stops after A's one
    // request.
    if (c.accepted) {
      EXPECT_EQ(server.requestCount(), 2u);
      EXPECT_EQ((std::vector<bool>{IsSent((*queue)[0]), IsSent((*queue)[1])}), (std::vector<bool>{true, true}));
    } else {
      EXPECT_EQ(server.requestCount(), 1u);
      EXPECT_EQ((std::vector<bool>{IsSent((*queue)[0]), IsSent((*queue)[1])}), (std::vector<bool>{false, false}));
    }
  }
}

// Two entries, one signal code and one install failure, each posted as its own request.
TEST_F(ReportUploadTest, PostsTheEightMemberPayload) {
  reports.writeQueue({Entry("11111111-2222-4333-8444-555555555555", "SIGNAL_11", 3, 1700000123),
                   Entry("22222222-2222-4333-8444-555555555555", "HELPER_INSTALL_FAILED", 1, 1700000456)});
  auto feedback = makeFeedback();
  flushToEnd(*feedback);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/feedback/api/feedback");
    EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json");
    json body = json::parse(request.body, nullptr, false);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body.size(), 8u);
    // Compact, and non-ASCII as UTF-8 rather than escapes.
    EXPECT_EQ(request.body, body.dump(-1, ' ', false));
    EXPECT_EQ(request.body.find("\\u"), std::string::npos);
  }
  // The crash payload in full. The description and the three diagnostics lines come from the
  // entry's code, first time and count. The signal code picks one type, and the install failure
  // checked below picks another.
  json crash = json::parse(requests[0].body);
  EXPECT_EQ(crash, json::parse(R"({
      "clientEventID": "11111111-2222-4333-8444-555555555555", "automatic": true, "appName": "Ostrelle",
      "appVersion": "1.0.0", "platform": "Linux 6.1.0", "type": "闪退或卡顿",
      "description": "Automatic report: SIGNAL_11",
      "diagnostics": "code: SIGNAL_11\nfirstOccurredAtUnix: 1700000123\noccurrences: 3"})"));
  json failure = json::parse(requests[1].body);
  EXPECT_EQ(failure["type"], "功能异常");
  EXPECT_EQ(failure["description"], "Automatic report: HELPER_INSTALL_FAILED");
  EXPECT_EQ(failure["diagnostics"], "code: HELPER_INSTALL_FAILED\nfirstOccurredAtUnix: 1700000456\noccurrences: 1");
}

// An entry already marked sent is skipped, and the other three go out in queue order, one at a
// time.
TEST_F(ReportUploadTest, SendsUnsentEntriesOneAfterTheOtherInQueueOrder) {
  PlistDict alreadySent = Entry("S", "CONTROL_FAILED");
  Set(alreadySent, "sent", 1700000000.5);
  reports.writeQueue({Entry("A", "CONTROL_FAILED"), alreadySent, Entry("B", "SIGNAL_6"), Entry("C", "CONTROL_FAILED")});
  std::atomic<int> inFlight{0}, overlaps{0};
  // Counts requests that arrive while another is still inside its 30 ms sleep; any such overlap
  // would mean two uploads at once.
  server.setReply([&](const httplib::Request& req, httplib::Response& res) {
    if (inFlight++ != 0) ++overlaps;
    std::this_thread::sleep_for(30ms);
    --inFlight;
    Answer(201, R"({"id":"x"})")(req, res);
  });
  auto feedback = makeFeedback();
  flushToEnd(*feedback);

  EXPECT_EQ(uploadedIds(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(overlaps, 0);
  // One session for all: its connection is used again.
  auto requests = server.requests();
  // Equal client ports mean the three requests came over one connection.
  EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
  EXPECT_EQ(requests[1].remotePort, requests[2].remotePort);
  auto queue = reports.queue();
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->size(), 4u);
  // The newly sent entry gets the fixed clock's time, while the entry sent before keeps its own
  // time instead of being stamped again.
  EXPECT_EQ(*Find(*(*queue)[0].as<PlistDict>(), "sent"), PlistValue(kNow));
  EXPECT_EQ(*Find(*(*queue)[1].as<PlistDict>(), "sent"), PlistValue(1700000000.5));
  EXPECT_EQ(sentFlags(), (std::vector<bool>{true, true, true, true}));
}

// Malformed elements are passed over without ending the chain. The text, the integer id, the
// missing member and the text count all stay unsent. G after them still goes, and so does R, whose
// real-valued first time is accepted.
TEST_F(ReportUploadTest, PassesOverEntriesThatCannotBeUploaded) {
  PlistDict numericId = Entry("X", "CONTROL_FAILED");
  Set(numericId, "id", int64_t{7});
  PlistDict noPlatform = Entry("P", "CONTROL_FAILED");
  // Drops the entry's fourth member.
  noPlatform.erase(noPlatform.begin() + 3);
  PlistDict textCount = Entry("T", "CONTROL_FAILED");
  Set(textCount, "count", "three");
  PlistDict realFirst = Entry("R", "SIGNAL_4");
  Set(realFirst, "first", 1700000000.0);
  reports.writeQueue({PlistValue("not an entry"), numericId, noPlatform, textCount, Entry("G", "CONTROL_FAILED"),
                   realFirst});
  auto feedback = makeFeedback();
  flushToEnd(*feedback);

  EXPECT_EQ(uploadedIds(), (std::vector<std::string>{"G", "R"}));
  json last = json::parse(server.requests().back().body);
  // The real first time 1700000000.0 is written as the integer 1700000000.
  EXPECT_EQ(last["diagnostics"], "code: SIGNAL_4\nfirstOccurredAtUnix: 1700000000\noccurrences: 1");
  EXPECT_EQ(sentFlags(), (std::vector<bool>{false, false, false, false, true, true}));
  // A second flush finds nothing more to send.
  flushToEnd(*feedback);
  // The passed-over entries are not tried again: there are still two requests.
  EXPECT_EQ(server.requestCount(), 2u);
}

// While A's request is held, extra flush calls start nothing new. flushAndFinish waits for the
// upload in flight instead of calling back at once.
TEST_F(ReportUploadTest, FlushDuringAnUploadSendsNoSecondRequest) {
  reports.writeQueue({Entry("A", "CONTROL_FAILED")});
  server.setReply(server.holdUntilReleased());
  auto feedback = makeFeedback();
  feedback->flush();
  ASSERT_TRUE(server.waitForRequests(1, 5s));
  EXPECT_TRUE(feedback->uploading());
  feedback->flush();
  feedback->flush();
  test::RunLoopFor(300ms);
  EXPECT_EQ(server.requestCount(), 1u);

  bool finished = false;
  feedback->flushAndFinish([&] { finished = true; });
  EXPECT_FALSE(finished);
  // Once released, the one request completes and A is marked. The chain then ends without sending
  // again.
  server.release();
  ASSERT_TRUE(test::RunLoopUntil([&] { return finished; }, 10s));
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(sentFlags(), std::vector<bool>{true});
}

// Withdrawing consent mid-upload ends the chain at once. The finish callback has run, nothing is
// uploading, generation moves to 1, and the queue file holds an empty array.
TEST_F(ReportUploadTest, WithdrawalDuringAnUploadCancelsItAndEmptiesTheQueue) {
  reports.writeQueue({Entry("A", "CONTROL_FAILED"), Entry("B", "SIGNAL_11")});
  server.setReply(server.holdUntilReleased());
  auto feedback = makeFeedback();
  bool finished = false;
  feedback->flushAndFinish([&] { finished = true; });
  ASSERT_TRUE(server.waitForRequests(1, 5s));

  reports.setConsent(false);
  feedback->updateConsent();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(feedback->uploading());
  EXPECT_EQ(feedback->generation(), 1u);
  EXPECT_EQ(reports.queue(), PlistArray{});

  // Consent comes back with a new report before the cancelled upload's
  // completion has run: that late completion must neither end the new chain
  // nor clear its upload.
  reports.setConsent(true);
  reports.writeQueue({Entry("C", "CONTROL_RESTORE_FAILED")});
  // From here on, replies take 600 ms, so the new chain's request for C is still in flight at the
  // 300 ms check below.
  server.setReply([](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(600ms);
    Answer(201, R"({"id":"x"})")(req, res);
  });
  // Releasing lets A's cancelled request complete late, after the generation has moved on.
  server.release();
  finished = false;
  feedback->flushAndFinish([&] { finished = true; });
  test::RunLoopFor(300ms);
  EXPECT_FALSE(finished);
  EXPECT_TRUE(feedback->uploading());
  ASSERT_TRUE(test::RunLoopUntil([&] { return finished; }, 10s));
  // A reached the server before the withdrawal. Only C, written after it, is in the queue and
  // marked sent.
  EXPECT_EQ(uploadedIds(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(sentFlags(), std::vector<bool>{true});
}

// With another authority's CA file the server's certificate cannot be verified. The server logs no
// request, A stays unsent, and the chain still ends.
TEST_F(ReportUploadTest, UntrustedServerGetsNothing) {
  reports.writeQueue({Entry("A", "SIGNAL_11")});
  auto feedback = makeFeedback(server.otherCaFile());
  flushToEnd(*feedback);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(sentFlags(), std::vector<bool>{false});
}

// Neither a server that never answers nor one that streams without end keeps the chain alive. With
// a 500 ms idle limit both end, and A stays unsent.
TEST_F(ReportUploadTest, SilentOrEndlessServersEndTheChain) {
  struct Case {
    const char* name;
    test::TestHttpsServer::Reply reply;
  };
  std::vector<Case> cases = {
      {"silent", server.holdUntilReleased()},
      {"endless", [](const httplib::Request&, httplib::Response& res) {
         // Streams 64 KiB chunks forever after an opening that never closes the object, so the
         // body never forms a complete reply.
         res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
           static const std::string chunk = R"({"id":"x",)" + std::string(64 * 1024, ' ');
           return sink.write(chunk.data(), chunk.size());
         });
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the fixture's folder and server; rewriting the queue puts A back as unsent.
    reports.writeQueue({Entry("A", "SIGNAL_11")});
    server.setReply(c.reply);
    auto feedback = makeFeedback(std::nullopt, 500ms);
    flushToEnd(*feedback);
    EXPECT_EQ(sentFlags(), std::vector<bool>{false});
  }
}

// On A's request the handler rewrites the queue without A, as another process might. Marking A
// then finds no entry, yet B still goes, and the queue ends with B alone, sent.
TEST_F(ReportUploadTest, MarkingAnEntryThatLeftTheQueueGoesOnWithTheNext) {
  reports.writeQueue({Entry("A", "CONTROL_FAILED"), Entry("B", "CONTROL_FAILED")});
  server.setReply([this](const httplib::Request& req, httplib::Response& res) {
    // Another process rewrites the queue while A is being uploaded.
    if (server.requestCount() == 1) reports.writeQueue({Entry("B", "CONTROL_FAILED")});
    Answer(201, R"({"id":"x"})")(req, res);
  });
  auto feedback = makeFeedback();
  flushToEnd(*feedback);
  EXPECT_EQ(uploadedIds(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(sentFlags(), std::vector<bool>{true});
}

// A queue written by something else may hold one id twice. Each success
// marks the first unsent entry with that id, so the chain ends.
TEST_F(ReportUploadTest, TwoEntriesWithOneIdAreEachSentOnce) {
  // Two entries share the id A. Each success marks the first unsent entry with that id, so two
  // requests mark both and the chain ends. EXPECT rather than ASSERT keeps the counts checked even
  // when the wait times out.
  reports.writeQueue({Entry("A", "CONTROL_FAILED"), Entry("A", "SIGNAL_11")});
  auto feedback = makeFeedback();
  bool finished = false;
  feedback->flushAndFinish([&] { finished = true; });
  EXPECT_TRUE(test::RunLoopUntil([&] { return finished; }, 5s)) << "the flush chain did not end";
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(sentFlags(), (std::vector<bool>{true, true}));
}

// A reply that trickles in, a byte at a time, never trips the idle limit;
// the upload's total deadline ends it. The entry stays unsent, and the next
// flush goes out and sends it.
TEST_F(ReportUploadTest, AReplyThatTricklesEndsAtTheUploadDeadline) {
  // The reply sends a byte every 100 ms. With a 25 s idle limit, only the 1500 ms deadline can end
  // it, so the flush takes at least that long and well under 10 s.
  reports.writeQueue({Entry("A", "SIGNAL_6")});
  server.setReply(server.trickle(100ms));
  auto feedback = makeFeedback(std::nullopt, 25s, 1500ms);
  auto started = std::chrono::steady_clock::now();
  flushToEnd(*feedback);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(sentFlags(), std::vector<bool>{false});

  // A's first request did reach the server. After an accepting reply the ids therefore read A
  // twice, and A is marked.
  server.setReply(Answer(201, R"({"id":"x"})"));
  flushToEnd(*feedback);
  EXPECT_EQ(uploadedIds(), (std::vector<std::string>{"A", "A"}));
  EXPECT_EQ(sentFlags(), std::vector<bool>{true});
}

// After a crash, its own report goes before older unsent ones; the others
// follow in queue order.
TEST_F(ReportUploadTest, TheEntryNamedByFlushAndFinishGoesFirst) {
  // Naming C puts it before A and B, which then follow in queue order.
  reports.writeQueue({Entry("A", "CONTROL_FAILED"), Entry("B", "HELPER_INSTALL_FAILED"), Entry("C", "SIGNAL_6")});
  auto feedback = makeFeedback();
  flushToEnd(*feedback, "C");
  EXPECT_EQ(uploadedIds(), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(sentFlags(), (std::vector<bool>{true, true, true}));
}

// A crash's report asked for while another upload is in flight still goes
// when that upload fails, before the chain ends.
TEST_F(ReportUploadTest, TheEntryNamedWhileAnotherUploadFailsStillGoesBeforeTheEnd) {
  // The first request, A's, is held and then refused with 500; later requests are accepted.
  reports.writeQueue({Entry("A", "CONTROL_FAILED"), Entry("B", "HELPER_INSTALL_FAILED"), Entry("C", "SIGNAL_6")});
  server.setReply([this](const httplib::Request& request, httplib::Response& response) {
    if (server.requestCount() == 1) {
      server.holdUntilReleased()(request, response);
      response.status = 500;
      return;
    }
    Answer(201, R"({"id":"x"})")(request, response);
  });
  auto feedback = makeFeedback();
  feedback->flush();
  ASSERT_TRUE(server.waitForRequests(1, 5s));
  bool finished = false;
  // C is named while A is in flight, so the finish callback cannot have run yet.
  feedback->flushAndFinish([&] { finished = true; }, "C");
  EXPECT_FALSE(finished);
  server.release();
  ASSERT_TRUE(test::RunLoopUntil([&] { return finished; }, 15s));
  // A failed; C went next, and the chain went on from there.
  ASSERT_GE(uploadedIds().size(), 2u);
  EXPECT_EQ(uploadedIds()[0], "A");
  EXPECT_EQ(uploadedIds()[1], "C");
  // Index 2 is C's entry.
  EXPECT_TRUE(sentFlags()[2]);
}

// Uploaders sharing one queue, as the companions of several applications in
// one home do, never upload the same entry: each claims the entry it
// uploads, and the others pass over it.
TEST_F(ReportUploadTest, UploadersSharingTheQueueNeverTakeTheSameEntry) {
  // The first uploader claims A and is held; the second passes over A and takes B.
  reports.writeQueue({Entry("A", "CONTROL_FAILED"), Entry("B", "SIGNAL_6")});
  server.setReply(server.holdUntilReleased());
  auto first = makeFeedback();
  auto second = makeFeedback();
  first->flush();
  ASSERT_TRUE(server.waitForRequests(1, 5s));
  second->flush();
  ASSERT_TRUE(server.waitForRequests(2, 5s));
  EXPECT_EQ(uploadedIds(), (std::vector<std::string>{"A", "B"}));
  // A third finds everything claimed and sends nothing.
  auto third = makeFeedback();
  // Both entries are claimed, so the third uploader's chain ends without a request.
  flushToEnd(*third);
  EXPECT_EQ(server.requestCount(), 2u);

  server.release();
  // Once released, both held uploads are accepted, and no third request is made.
  ASSERT_TRUE(test::RunLoopUntil([&] { return !first->uploading() && !second->uploading(); }, 10s));
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(sentFlags(), (std::vector<bool>{true, true}));
}

// However an upload ends, its claim ends with it: another uploader then takes
// the entry.
TEST_F(ReportUploadTest, AClaimEndsWithItsUpload) {
  using Uploader = std::unique_ptr<OstAutomaticFeedback>;
  // Each case ends the first uploader's held upload of A in one way. A fresh uploader must then
  // take A, making the second request and marking it sent.
  struct Case {
    const char* name;
    std::function<void(test::TestHttpsServer&, Uploader&)> end;
  };
  const std::vector<Case> cases = {
      {"refused",
       [](test::TestHttpsServer& server, Uploader& uploader) {
         server.release();
         EXPECT_TRUE(test::RunLoopUntil([&] { return !uploader->uploading(); }, 10s));
       }},
      {"consent withdrawn",
       [this](test::TestHttpsServer&, Uploader& uploader) {
         // Withdrawal empties the queue, so A is written again after consent returns.
         reports.setConsent(false);
         uploader->updateConsent();
         reports.setConsent(true);
         reports.writeQueue({Entry("A", "CONTROL_FAILED")});
       }},
      {"uploader destroyed", [](test::TestHttpsServer&, Uploader& uploader) { uploader.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestHttpsServer server;
    // The first upload waits, then is refused; later ones are taken.
    server.setReply([&server](const httplib::Request& req, httplib::Response& res) {
      if (server.requestCount() > 1) return Answer(201, R"({"id":"x"})")(req, res);
      server.holdUntilReleased()(req, res);
      res.status = 500;
    });
    reports.writeQueue({Entry("A", "CONTROL_FAILED")});
    // This uploader uses the case's server, not the fixture's.
    Uploader uploader = std::make_unique<OstAutomaticFeedback>(reports.store(), configurationFor(server));
    uploader->flush();
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    c.end(server, uploader);

    OstAutomaticFeedback other(reports.store(), configurationFor(server));
    flushToEnd(other);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(sentFlags(), std::vector<bool>{true});
  }
}

// Reads N from the last "occurrences: N" in a body's diagnostics. 13 is the length of
// "occurrences: ", so "...\noccurrences: 5" gives 5; a body without that text gives -1.
int64_t Occurrences(const std::string& body) {
  json payload = json::parse(body, nullptr, false);
  std::string diagnostics = payload.is_object() ? payload.value("diagnostics", "") : "";
  auto at = diagnostics.rfind("occurrences: ");
  return at == std::string::npos ? -1 : std::stoll(diagnostics.substr(at + 13));
}

// Occurrences recorded while their entry is being uploaded were not in the
// upload: they stay unsent, in a new entry, and go out with the next upload.
// The service hears of every occurrence once.
TEST_F(ReportUploadTest, OccurrencesRecordedDuringTheUploadGoOutNext) {
  server.setReply(server.holdUntilReleased());
  auto feedback = makeFeedback();
  // This one occurrence, recorded before the flush, is all the first upload carries.
  ASSERT_TRUE(feedback->record("HELPER_INSTALL_FAILED"));
  bool finished = false;
  feedback->flushAndFinish([&] { finished = true; });
  ASSERT_TRUE(server.waitForRequests(1, 5s));
  // Five more while that upload is held. They do not join the entry being uploaded; they go into a
  // new entry with count 5 and its own id.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(feedback->record("HELPER_INSTALL_FAILED"));
  server.release();
  ASSERT_TRUE(test::RunLoopUntil([&] { return finished; }, 10s)) << "the flush chain did not end";

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Occurrences(requests[0].body), 1);
  EXPECT_EQ(Occurrences(requests[1].body), 5);
  auto ids = uploadedIds();
  EXPECT_NE(ids[0], ids[1]) << "the service keeps one report per client event";
  auto queue = reports.queue();
  ASSERT_TRUE(queue && queue->size() == 2);
  for (size_t i = 0; i < 2; ++i) {
    const auto& entry = *(*queue)[i].as<PlistDict>();
    EXPECT_TRUE(IsSent((*queue)[i]));
    EXPECT_EQ(*Find(entry, "id"), PlistValue(ids[i]));
    EXPECT_EQ(*Find(entry, "count"), PlistValue(int64_t{i == 0 ? 1 : 5}));
    EXPECT_EQ(*Find(entry, "code"), PlistValue("HELPER_INSTALL_FAILED"));
  }
  // Both entries carry the same first time.
  EXPECT_EQ(*Find(*(*queue)[0].as<PlistDict>(), "first"), *Find(*(*queue)[1].as<PlistDict>(), "first"));

  // A later repeat within the window is absorbed by the sent entries, as
  // before.
  ASSERT_TRUE(feedback->record("HELPER_INSTALL_FAILED"));
  // Still two entries: the repeat merged into one of them.
  EXPECT_EQ(reports.queue()->size(), 2u);
}

// Every entry is already sent. The finish callback runs before flushAndFinish returns, and a later
// finishFlush does not run it again.
TEST_F(ReportUploadTest, NothingToSendFinishesBeforeFlushAndFinishReturns) {
  PlistDict sent = Entry("A", "CONTROL_FAILED");
  Set(sent, "sent", kNow);
  reports.writeQueue({sent});
  auto feedback = makeFeedback();
  int finished = 0;
  feedback->flushAndFinish([&] { ++finished; });
  EXPECT_EQ(finished, 1);
  feedback->finishFlush();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(server.requestCount(), 0u);
}

// The fixture's folder was never written, so both flushes call back at once. The second, after
// withdrawal, moves generation to 1, and the folder is still not created.
TEST_F(ReportUploadTest, WithoutTheReportFolderNothingIsCreated) {
  auto feedback = makeFeedback();
  int finished = 0;
  feedback->flushAndFinish([&] { ++finished; });
  EXPECT_EQ(finished, 1);
  reports.setConsent(false);
  feedback->flushAndFinish([&] { ++finished; });
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(feedback->generation(), 1u);
  EXPECT_FALSE(reports.folderExists());
}

// Built with 50 ms here. The two records of one code merge into one entry with count 2, and it
// goes out without any flush call from the test.
TEST_F(ReportUploadTest, RecordedReportsGoOutWithTheDelayedFlush) {
  OstAutomaticFeedback::Configuration configuration = reports.configuration(50ms);
  configuration.feedbackUrl = server.baseUrl();
  configuration.caFile = server.caFile();
  OstAutomaticFeedback feedback(reports.store(), configuration);
  ASSERT_TRUE(feedback.record("HELPER_INSTALL_FAILED"));
  ASSERT_TRUE(feedback.record("HELPER_INSTALL_FAILED"));
  ASSERT_TRUE(test::RunLoopUntil([&] { return sentFlags() == std::vector<bool>{true}; }, 10s));
  ASSERT_EQ(server.requestCount(), 1u);
  json body = json::parse(server.requests()[0].body);
  EXPECT_TRUE(body["diagnostics"].get<std::string>().ends_with("\noccurrences: 2"));
  // rfind at position 0 checks that the platform starts with "Linux ".
  EXPECT_EQ(body["platform"].get<std::string>().rfind("Linux ", 0), 0u);
}

// Every flush chain says how it ended: what it left unsent decides whether a
// later flush has anything to try.
TEST_F(ReportUploadTest, EachFlushChainSaysWhatItLeftUnsent) {
  using Uploader = std::unique_ptr<OstAutomaticFeedback>;
  // Each case prepares a state and names the FlushEnd that the chain must report through
  // chainEnded.
  struct Case {
    const char* name;
    // Sets the folder and the service up; may leave another uploader busy.
    std::function<void(test::TempReports&, test::TestHttpsServer&, Uploader& other)> setUp;
    FlushEnd end;
  };
  PlistDict sent = Entry("S", "CONTROL_FAILED");
  Set(sent, "sent", kNow);
  const std::vector<Case> cases = {
      {"no report folder", [](test::TempReports&, test::TestHttpsServer&, Uploader&) {}, FlushEnd::NothingUnsent},
      {"only entries sent before",
       [&](test::TempReports& reports, test::TestHttpsServer&, Uploader&) { reports.writeQueue({sent}); },
       FlushEnd::NothingUnsent},
      {"every entry taken",
       [](test::TempReports& reports, test::TestHttpsServer&, Uploader&) {
         // With an accepting server, this chain sends both entries itself, so nothing is left
         // unsent.
         reports.writeQueue({Entry("A", "CONTROL_FAILED"), Entry("B", "SIGNAL_6")});
       },
       FlushEnd::NothingUnsent},
      {"the service refuses",
       [](test::TempReports& reports, test::TestHttpsServer& server, Uploader&) {
         reports.writeQueue({Entry("A", "CONTROL_FAILED")});
         server.setReply(Answer(500, R"({"id":"abc"})"));
       },
       FlushEnd::Failed},
      {"the only unsent entry is another uploader's",
       [this](test::TempReports& reports, test::TestHttpsServer& server, Uploader& other) {
         reports.writeQueue({Entry("A", "CONTROL_FAILED")});
         // Another uploader claims A and is held, so this chain finds only an entry that is
         // already claimed.
         server.setReply(server.holdUntilReleased());
         other = std::make_unique<OstAutomaticFeedback>(reports.store(), configurationFor(server));
         other->flush();
         ASSERT_TRUE(server.waitForRequests(1, 5s));
       },
       FlushEnd::SentElsewhere},
      {"the queue's lock cannot be taken",
       [](test::TempReports& reports, test::TestHttpsServer&, Uploader&) {
         reports.writeQueue({Entry("A", "CONTROL_FAILED")});
         // The lock file is replaced by a FIFO, and the chain is expected to report Unreadable.
         unlink(reports.lockFile().c_str());
         ASSERT_EQ(mkfifo(reports.lockFile().c_str(), 0600), 0);
       },
       FlushEnd::Unreadable},
      {"consent withdrawn",
       [](test::TempReports& reports, test::TestHttpsServer&, Uploader&) {
         reports.writeQueue({Entry("A", "CONTROL_FAILED")});
         reports.setConsent(false);
       },
       FlushEnd::Withdrawn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempReports reports;
    reports.setConsent(true);
    test::TestHttpsServer server;
    server.setReply(Answer(201, R"({"id":"abc"})"));
    // Declared outside setUp so that an uploader made there lives, with its claim, through this
    // chain.
    Uploader other;
    c.setUp(reports, server, other);
    std::vector<FlushEnd> ends;
    OstAutomaticFeedback::Configuration configuration = configurationFor(server);
    // Overrides the consent with this case's folder's, since configurationFor uses the fixture's.
    configuration.consent = reports.configuration().consent;
    // Collects every report; exactly one is expected per chain.
    configuration.chainEnded = [&](FlushEnd end) { ends.push_back(end); };
    OstAutomaticFeedback feedback(reports.store(), configuration);
    bool finished = false;
    feedback.flushAndFinish([&] {
      // Told before the finish callback runs.
      EXPECT_EQ(ends.size(), 1u);
      finished = true;
    });
    ASSERT_TRUE(test::RunLoopUntil([&] { return finished; }, 15s)) << "the flush chain did not end";
    EXPECT_EQ(ends, std::vector<FlushEnd>{c.end});
    // Releases any held request so that another uploader ends before it is destroyed at the end of
    // the iteration.
    server.release();
    if (other) {
      EXPECT_TRUE(test::RunLoopUntil([&] { return !other->uploading(); }, 10s));
    }
  }
}

}  // namespace
}  // namespace ost
