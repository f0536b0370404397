// The cost of one record: (lock, read, merge, durable atomic write) against
// the cost of the disk flush alone (write and fsync a file of the same size,
// rename it, fsync the folder), measured in the same run so that the ratio
// can be read on a noisy machine.
//
// The report folder lives in a new folder under $TMPDIR (else /tmp); point
// TMPDIR at the disk to be measured.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/files.h"
#include "platform/plist_value.h"
#include "platform/system_info.h"
#include "reports/automatic_feedback.h"
#include "reports/report_queue.h"
#include "tests/support/temp_home.h"

namespace {

using namespace ost;

test::TempHome* home;

// A queue of `entries` entries, the newest of code "BENCH", written to disk.
void PrepareQueue(int entries) {
  WithReports(true, [entries](PlistArray& queue) {
    queue.clear();
    for (int i = 0; i < entries; ++i) {
      std::string code = i + 1 == entries ? "BENCH" : "OTHER_" + std::to_string(i);
      MergeOccurrence(queue, {code, Version(), PlatformString(), static_cast<double>(time(nullptr))}, NewEntryId());
    }
    return true;
  });
}

void BM_Record(benchmark::State& state) {
  PrepareQueue(static_cast<int>(state.range(0)));
  OstAutomaticFeedback feedback({std::chrono::hours(1), {}});
  for (auto _ : state) {
    if (!feedback.record("BENCH")) state.SkipWithError("record: failed");
  }
  state.counters["bytes"] = static_cast<double>(ReadFile(QueueFilePath()).value_or("").size());
}

bool FlushToDisk(const std::string& temp, const std::string& target, const std::string& folder,
                 const std::string& bytes) {
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok && rename(temp.c_str(), target.c_str()) == 0;
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = dir >= 0 && fsync(dir) == 0 && ok;
  if (dir >= 0) close(dir);
  return ok;
}

void BM_DiskFlush(benchmark::State& state) {
  PrepareQueue(static_cast<int>(state.range(0)));
  const std::string bytes = ReadFile(QueueFilePath()).value_or("");
  const std::string folder = JoinPath(home->path(), "flush");
  CreateDirectoryTree(folder, 0700);
  const std::string temp = JoinPath(folder, "file.tmp"), target = JoinPath(folder, "file");
  for (auto _ : state) {
    if (!FlushToDisk(temp, target, folder, bytes)) state.SkipWithError("disk flush failed");
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

BENCHMARK(BM_Record)->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiskFlush)->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Keeps the mean real time of every run for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    for (const char* entries : {"1", "64"}) {
      auto record = times_.find(std::string("BM_Record/") + entries + "/real_time");
      auto flush = times_.find(std::string("BM_DiskFlush/") + entries + "/real_time");
      if (record == times_.end() || flush == times_.end()) continue;
      printf("queue of %s entries: record: %.1f us, disk flush %.1f us, ratio %.2f\n", entries, record->second,
             flush->second, record->second / flush->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A fresh home with consent for the whole run.
  test::TempHome benchHome;
  benchHome.setConsent(true);
  home = &benchHome;
  printf("report folder under %s\n", benchHome.path().c_str());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
