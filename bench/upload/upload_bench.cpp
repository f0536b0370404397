// Figures of the report upload on loopback:
//   BM_CrashToStored   a real parent dies from SIGSEGV; the time until the
//                      reference service has stored the crash report
//                      (counter exit_ms: until the companion has exited)
//   BM_UploadOneReport one queued report through OstAutomaticFeedback to an
//                      in-process HTTPS server, from flush to the end of the
//                      chain (new session and connection each time)

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "reports/automatic_feedback.h"
#include "tests/support/real_processes.h"
#include "tests/support/report_entries.h"

namespace {

using namespace std::chrono_literals;

double RealNow() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

void BM_CrashToStored(benchmark::State& state) {
  ost::test::TempHome home;
  home.setConsent(true);
  std::string data = home.path() + "/service";
  ost::test::ReferenceService service(OSTRELLE_REFERENCE_PORT, data);
  if (!service.running()) return state.SkipWithError("the reference service did not start (port in use?)");
  double exitTotal = 0;
  for (auto _ : state) {
    // A fresh queue: a repeat of a crash already sent would merge into it and
    // send nothing.
    home.writeQueue({});
    ost::test::ParentWithCompanion parent;
    if (!parent.started()) return state.SkipWithError("the companion did not start");
    double crashAt = RealNow();
    parent.command("crash " + std::to_string(SIGSEGV));
    parent.waitParent(10s);
    auto status = parent.waitCompanion(30s);
    double exitedAt = RealNow();
    if (!status || !status->exitedWith(0)) {
      std::ostringstream why;
      why << "the companion ended: " << status;
      return state.SkipWithError(why.str().c_str());
    }
    auto reports = ost::test::StoredReports(data);
    if (reports.empty()) return state.SkipWithError("nothing stored");
    double storedAt = nlohmann::json::parse(reports.front())["receivedAtUnix"].get<double>();
    state.SetIterationTime(storedAt - crashAt);
    exitTotal += exitedAt - crashAt;
  }
  state.counters["exit_ms"] = benchmark::Counter(exitTotal * 1000 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CrashToStored)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_UploadOneReport(benchmark::State& state) {
  ost::test::TempHome home;
  home.setConsent(true);
  ost::test::TestHttpsServer server;
  server.setReply([](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_content(R"({"id":"0123456789abcdef0123456789abcdef01234567"})", "application/json");
  });
  OstAutomaticFeedback::Configuration configuration;
  configuration.feedbackUrl = server.baseUrl();
  configuration.caFile = server.caFile();
  for (auto _ : state) {
    state.PauseTiming();
    home.writeQueue({ost::test::Entry("A", "SIGNAL_11")});
    OstAutomaticFeedback feedback(configuration);
    state.ResumeTiming();
    bool finished = false;
    feedback.flushAndFinish([&] { finished = true; });
    if (!ost::test::RunLoopUntil([&] { return finished; }, 10s)) return state.SkipWithError("no end");
  }
}
BENCHMARK(BM_UploadOneReport)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_SessionRequest(benchmark::State& state) {
  bool freshSession = state.range(0) != 0;
  ost::test::TestHttpsServer server;
  server.setReply([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  ost::HttpSession::Options options{server.caFile(), std::chrono::seconds(25)};
  auto session = std::make_unique<ost::HttpSession>(options);
  for (auto _ : state) {
    if (freshSession) session = std::make_unique<ost::HttpSession>(options);
    std::promise<void> done;
    session->start({server.baseUrl() + "/x", "POST", {}, "{}"}, 100, [&](ost::HttpResponse) { done.set_value(); });
    if (done.get_future().wait_for(10s) != std::future_status::ready) return state.SkipWithError("no reply");
  }
}
// 0: one session for all requests; 1: a new session (and connection) each time.
BENCHMARK(BM_SessionRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
