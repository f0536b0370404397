// SPDX-License-Identifier: MIT
// How a run of the draft sender grows with the drafts waiting: the time per
// draft of one run over N planted drafts (each claimed, read, posted to an
// in-process HTTPS server on loopback and deleted), beside its floor: the
// same N bodies posted one after another through one kept HttpSession.
// Turns alternate, floor then run; printed per N: min / median / max over
// the pairs of run / floor. A run that lists the folder once stays at about
// the same ratio for 300 and 3,000 drafts; a run that goes back over the
// folder for each draft grows with N.
//
// The drafts live in a new folder under $TMPDIR (else /tmp).
// Usage: draft_bench [pairs]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

#include "bench/support/pairs.h"
#include "platform/files.h"
#include "platform/main_queue.h"
#include "reports/draft_sender.h"
#include "reports/draft_store.h"
#include "reports/feedback_request.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Body(int i) {
  return R"({"clientEventID":"BENCH-)" + std::to_string(i) + R"(","description":"words of one draft"})";
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void Fail(const char* why) {
  std::fprintf(stderr, "draft_bench: %s\n", why);
  std::exit(1);
}

void Figure(int pairs, int drafts) {
  ost::test::TestHttpsServer server;
  server.setReply([](const httplib::Request&, httplib::Response& response) {
    response.status = 201;
    response.set_content(R"({"id":"taken"})", "application/json");
  });
  ost::test::TempDir reports;
  ost::DraftStore store(reports.path());
  ost::HttpSession session({server.caFile(), 25s});
  auto floor = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < drafts; ++i) {
      std::promise<long> done;
      session.start(OstFeedbackRequest(server.baseUrl(), "/api/feedback", "POST", Body(i)), 65536 + 1,
                    [&](ost::HttpResponse response) { done.set_value(response.status); });
      auto reply = done.get_future();
      if (reply.wait_for(10s) != std::future_status::ready || reply.get() != 201) Fail("the floor's post failed");
    }
    return MillisecondsSince(start) / drafts;
  };
  auto subject = [&] {
    // Planted outside the turn's time.
    if (!ost::CreateDirectoryTree(store.folder(), 0700)) Fail("no drafts folder");
    for (int i = 0; i < drafts; ++i)
      std::ofstream(ost::JoinPath(store.folder(), ost::DraftFileName(1000 + i, "BENCH-" + std::to_string(i)))) << Body(i);
    ost::DraftSender sender({store, server.baseUrl(), server.caFile(),
                             [](std::function<void()> task) { ost::MainQueueAsync(std::move(task)); }, nullptr,
                             nullptr});
    bool ended = false;
    const auto start = Clock::now();
    sender.send([&] { ended = true; });
    if (!ost::test::RunLoopUntil([&] { return ended; }, 600s)) Fail("the run did not end");
    double perDraft = MillisecondsSince(start) / drafts;
    if (!store.list().empty()) Fail("drafts were left");
    return perDraft;
  };
  bench::PrintRatio("run over " + std::to_string(drafts) + " drafts, per draft", bench::Alternate(pairs, floor, subject),
                    "ms", "the same for both counts");
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("draft sender runs beside posting the same bodies, in turns; ratio run / floor: min / median / max\n");
  Figure(pairs, 300);
  Figure(pairs, 3000);
  return 0;
}
