// SPDX-License-Identifier: MIT
// Figures of the report upload on loopback, each beside its floor in
// alternating turns (floor, subject, floor, subject, ...), printed as min /
// median / max over the pairs of subject / floor:
//   crash -> stored   a real parent dies from SIGSEGV; the time until the
//                     reference service has stored the companion's crash
//                     report, beside crash_report_floor, already running,
//                     from the end of its input (its "crash": it then loads
//                     libcurl, writes the same report durably and posts it)
//                     until the service has stored it. The service runs on
//                     this build's feedback port, which must be free.
//   one report        a queued report through OstAutomaticFeedback, from the
//                     flush to the end of its chain (a new session and
//                     connection each time, the entry then marked sent),
//                     beside libcurl posting the same payload on a new
//                     connection and a durable write of the queue, to an
//                     in-process HTTPS server on a free port
//   session request   one request through HttpSession (one session kept, and
//                     a new session each time) beside libcurl's easy handle
//                     (kept, and new each time)
// Usage: upload_bench [pairs [other companion]]: with another companion
// executable in this build's bin/ (a copy of an earlier build, say) the
// crash figure is also taken for it, in the same turns (floor, this
// build's, the other), to compare the two in one run.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/support/pairs.h"
#include "bench/support/turn_clock.h"
#include "bench/upload/curl_post.h"
#include "platform/files.h"
#include "platform/plist_value.h"
#include "reports/automatic_feedback.h"
#include "reports/report_queue.h"
#include "reports/report_store.h"
#include "reports/upload_rules.h"
#include "tests/support/real_processes.h"
#include "tests/support/report_entries.h"
#include "tests/support/test_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::Fail;
using bench::Milliseconds;
using bench::NewestStoredAt;
using bench::RealNow;

void CrashToStored(int pairs, const std::string& other) {
  ost::test::TempHome home;
  home.setConsent(true);
  const std::string data = home.path() + "/service";
  ost::test::ReferenceService service(OSTRELLE_REFERENCE_PORT, data);
  if (!service.running()) Fail("the reference service did not start (is the build's feedback port in use?)");
  const std::string floorProgram = ost::test::BinaryPath("crash_report_floor");
  auto floor = [&] {
    home.writeQueue({});
    const double before = NewestStoredAt(data);
    char* argv[] = {const_cast<char*>(floorProgram.c_str()), nullptr};
    // Started and idle first, as the companion is when its parent crashes.
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) Fail("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, floorProgram.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    if (spawned != 0) Fail("no crash_report_floor");
    std::this_thread::sleep_for(500ms);
    const double startAt = RealNow();
    close(input[1]);
    auto status = ost::test::WaitForExit(pid, 30s);
    if (!status || !status->exitedWith(0)) Fail("crash_report_floor failed");
    const double storedAt = NewestStoredAt(data);
    if (!(storedAt > before)) Fail("the floor's report was not stored");
    return (storedAt - startAt) * 1000;
  };
  auto subject = [&](const std::string& companion) {
    // A fresh queue: a repeat of a crash already sent would merge into it
    // and send nothing.
    home.writeQueue({});
    const double before = NewestStoredAt(data);
    ost::test::ParentWithCompanion parent(companion);
    if (!parent.started()) Fail("the companion did not start");
    const double crashAt = RealNow();
    parent.command("crash " + std::to_string(SIGSEGV));
    parent.waitParent(10s);
    auto status = parent.waitCompanion(30s);
    if (!status || !status->exitedWith(0)) Fail("the companion did not end cleanly");
    const double storedAt = NewestStoredAt(data);
    if (!(storedAt > before)) Fail("the companion's report was not stored");
    return (storedAt - crashAt) * 1000;
  };
  const std::string companion = ost::test::BinaryPath("ostrelle-companion");
  bench::Pairs figure, otherFigure;
  for (int pair = 0; pair < pairs; ++pair) {
    figure.floor.push_back(floor());
    figure.subject.push_back(subject(companion));
    if (other.empty()) continue;
    otherFigure.floor.push_back(figure.floor.back());
    otherFigure.subject.push_back(subject(other));
  }
  bench::PrintRatio("parent crash -> report stored", figure, "ms", "<= 1.2");
  if (other.empty()) return;
  bench::PrintRatio("  the same with " + other.substr(other.rfind('/') + 1), otherFigure, "ms");
  bench::PrintRatio("  this build / " + other.substr(other.rfind('/') + 1), {otherFigure.subject, figure.subject}, "ms");
}

const char* kCreated = R"({"id":"0123456789abcdef0123456789abcdef01234567"})";

void OneReport(int pairs, int uploads) {
  ost::test::TempHome home;
  home.setConsent(true);
  ost::test::TestHttpsServer server;
  server.setReply([](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_content(kCreated, "application/json");
  });
  // The queue of the home, and the consent read from its preference file,
  // as the companion has them.
  ost::ReportStore store(home.reportFolder());
  ost::OstAutomaticFeedback::Configuration configuration;
  configuration.feedbackUrl = server.baseUrl();
  configuration.caFile = server.caFile();
  const ost::PlistDict entry = ost::test::Entry("A", "SIGNAL_11");
  auto selected = ost::SelectUpload({ost::PlistValue(entry)});
  if (!selected) Fail("no entry to upload");
  const std::string payload = ost::ReportPayload(*selected);
  const std::string url = server.baseUrl() + ost::kUploadPath;
  // The floor does the same job: the post, then the queue written back
  // durably with the entry marked sent.
  const std::string queueFile = home.path() + "/floor-queue.plist";
  const std::string sentQueue = ost::WritePlistXml(ost::PlistValue(ost::PlistArray{ost::PlistValue(entry)}));
  auto floor = [&] {
    double total = 0;
    for (int i = 0; i < uploads; ++i) {
      const auto start = Clock::now();
      bench::CurlPost post;
      if (post.post(url, server.caFile(), payload) != 201) Fail("the floor's post failed");
      if (!ost::AtomicWriteFile(queueFile, sentQueue, 0600).replaced) Fail("the floor's write failed");
      total += Milliseconds(start);
    }
    return total / uploads;
  };
  auto subject = [&] {
    double total = 0;
    for (int i = 0; i < uploads; ++i) {
      home.writeQueue({entry});
      ost::OstAutomaticFeedback feedback(store, configuration);
      const auto start = Clock::now();
      bool finished = false;
      feedback.flushAndFinish([&] { finished = true; });
      if (!ost::test::RunLoopUntil([&] { return finished; }, 10s)) Fail("the upload did not end");
      total += Milliseconds(start);
    }
    return total / uploads;
  };
  bench::PrintRatio("one queued report uploaded (new connection)", bench::Alternate(pairs, floor, subject), "ms");
}

void SessionRequest(int pairs, int requests, bool freshSession) {
  ost::test::TestHttpsServer server;
  server.setReply([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  const std::string url = server.baseUrl() + "/x";
  ost::HttpSession::Options options{server.caFile(), std::chrono::seconds(25)};
  auto keptSession = std::make_unique<ost::HttpSession>(options);
  auto keptHandle = std::make_unique<bench::CurlPost>();
  auto floor = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
      std::unique_ptr<bench::CurlPost> fresh = freshSession ? std::make_unique<bench::CurlPost>() : nullptr;
      if ((fresh ? *fresh : *keptHandle).post(url, server.caFile(), "{}") != 200) Fail("the floor's post failed");
    }
    return Milliseconds(start) / requests;
  };
  auto subject = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
      std::unique_ptr<ost::HttpSession> fresh = freshSession ? std::make_unique<ost::HttpSession>(options) : nullptr;
      std::promise<void> done;
      (fresh ? *fresh : *keptSession).start({url, "POST", {}, "{}"}, 100, [&](ost::HttpResponse) { done.set_value(); });
      if (done.get_future().wait_for(10s) != std::future_status::ready) Fail("no reply");
    }
    return Milliseconds(start) / requests;
  };
  bench::PrintRatio(freshSession ? "request, new session each time" : "request, one session kept",
                    bench::Alternate(pairs, floor, subject), "ms");
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::printf("upload on loopback beside its floor, in turns; ratio subject / floor: min / median / max\n");
  std::string other = argc > 2 ? argv[2] : "";
  if (!other.empty() && other.find('/') == std::string::npos) other = ost::test::BinaryPath(other);
  try {
    CrashToStored(pairs, other);
    OneReport(pairs, 10);
    SessionRequest(pairs, 20, false);
    SessionRequest(pairs, 10, true);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "upload_bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
