// SPDX-License-Identifier: MIT
// Several processes on one report queue: real processes, real files.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>

#include "platform/files.h"
#include "platform/scoped_dir.h"
#include "reports/automatic_feedback.h"
#include "reports/report_queue.h"
#include "tests/support/command_output.h"
#include "tests/support/file_checks.h"
#include "tests/support/real_processes.h"
#include "tests/support/temp_reports.h"

namespace ost::test {
namespace {

// Code → count, as Python's plistlib reads the queue file.
std::map<std::string, int64_t> CountsByCode(const TempReports& reports) {
  std::map<std::string, int64_t> counts;
  auto queue = ReadWithPython(reports.queueFile());
  if (!queue || !queue->is_array()) return {{"<unreadable>", 0}};
  for (const auto& entry : *queue) counts[entry.value("code", "?")] += entry.value("count", int64_t{0});
  return counts;
}

// Forks a child that runs `body` and leaves with its result as exit status.
// With a `gate` pipe, the child first waits until the parent closes it.
pid_t Spawn(const int* gate, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (gate) {
    close(gate[1]);
    char byte;
    while (read(gate[0], &byte, 1) != 0) {
    }
  }
  _exit(body());
}

TEST(BetweenProcesses, ConcurrentRecordsAreAllCounted) {
  constexpr int kProcesses = 6;
  constexpr int kRounds = 40;
  TempReports reports;
  reports.setConsent(true);
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(Spawn(gate, [p, &reports] {
      close(STDOUT_FILENO);
      ReportStore store(reports.folder());
      OstAutomaticFeedback feedback(store, reports.configuration());
      bool ok = true;
      for (int r = 0; r < kRounds; ++r) {
        ok = feedback.record("OWN_" + std::to_string(p)) && ok;
        ok = feedback.record("SHARED") && ok;
      }
      return ok ? 0 : 1;
    }));
    ASSERT_GT(children.back(), 0);
  }
  close(gate[0]);
  close(gate[1]);  // all start together
  for (pid_t child : children) {
    auto status = WaitForExit(child, std::chrono::seconds(60));
    if (!status) KillAndReap(child);
    EXPECT_TRUE(status && status->exitedWith(0)) << status;
  }

  std::map<std::string, int64_t> expected{{"SHARED", kProcesses * kRounds}};
  for (int p = 0; p < kProcesses; ++p) expected["OWN_" + std::to_string(p)] = kRounds;
  EXPECT_EQ(CountsByCode(reports), expected);
}

// Many companions filing at once, each as fast as it can: every filing waits
// its turn for the lock in the kernel and none times out. (Waiters that
// slept between tries lost a filing in 1,000 or so here.)
TEST(BetweenProcesses, ThirtyTwoProcessesFilingAtOnceLoseNothing) {
  constexpr int kProcesses = 32;
  constexpr int kRounds = 30;
  TempReports reports;
  std::vector<ProgramResult> results(kProcesses);
  std::vector<std::thread> runners;
  for (int p = 0; p < kProcesses; ++p) {
    runners.emplace_back([&, p] {
      results[p] = RunProgram({BinaryPath("report_filer"), reports.folder(), std::to_string(kRounds),
                               "OWN_" + std::to_string(p), "SHARED"},
                              std::chrono::seconds(120));
    });
  }
  for (auto& runner : runners) runner.join();
  int failed = 0;
  for (const auto& result : results) {
    EXPECT_TRUE(result.finished && result.exitCode == 0) << result.err;
    EXPECT_EQ(result.out.size(), 2u * kRounds);
    failed += static_cast<int>(std::count(result.out.begin(), result.out.end(), '0'));
  }
  EXPECT_EQ(failed, 0) << "filings that timed out waiting for the lock";
  std::map<std::string, int64_t> expected{{"SHARED", kProcesses * kRounds}};
  for (int p = 0; p < kProcesses; ++p) expected["OWN_" + std::to_string(p)] = kRounds;
  EXPECT_EQ(CountsByCode(reports), expected);
}

// The names in the report folder other than the queue file and the lock.
std::vector<std::string> OtherFiles(const TempReports& reports) {
  std::vector<std::string> names;
  ScopedDir dir(opendir(reports.folder().c_str()));
  if (!dir) return names;
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && name != "queue.plist" && name != "queue.lock") names.push_back(name);
  }
  return names;
}

int64_t CountOfK(const PlistValue& root) {
  const auto* queue = root.as<PlistArray>();
  if (!queue || queue->size() != 1 || !queue->front().as<PlistDict>()) return -1;
  const PlistValue* count = Find(*queue->front().as<PlistDict>(), "count");
  return count && count->as<int64_t>() ? *count->as<int64_t>() : -1;
}

// A writer killed at random moments leaves the queue file complete, old or
// new, and its count never goes down.
TEST(BetweenProcesses, KilledWriterLeavesOldOrNewQueue) {
  TempReports reports;
  reports.setConsent(true);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Kill moments spread over a few write cycles of this machine.
  constexpr int kFirstRecords = 5;
  const gint64 start = g_get_monotonic_time();
  {
    OstAutomaticFeedback feedback(reports.store(), reports.configuration());
    for (int i = 0; i < kFirstRecords; ++i) ASSERT_TRUE(feedback.record("K"));
  }
  const gint64 cycle = (g_get_monotonic_time() - start) / kFirstRecords;
  std::uniform_int_distribution<gint64> delayMicroseconds(0, 3 * cycle + 1000);
  const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  int64_t lastCount = kFirstRecords;
  std::string lastChecked;

  for (int i = 0; i < 200 && g_get_monotonic_time() < deadline; ++i) {
    // The kill window opens when the writer is running, not when fork
    // returns: under load a fork can take longer than the whole window.
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    pid_t writer = Spawn(nullptr, [&started, &reports] {
      close(started[0]);
      ReportStore store(reports.folder());
      OstAutomaticFeedback feedback(store, reports.configuration());
      if (write(started[1], "s", 1) != 1) return 1;
      for (;;) feedback.record("K");
      return 0;
    });
    ASSERT_GT(writer, 0);
    close(started[1]);
    char byte;
    ASSERT_EQ(read(started[0], &byte, 1), 1);
    close(started[0]);
    g_usleep(delayMicroseconds(random));
    kill(writer, SIGKILL);
    auto status = WaitForExit(writer, std::chrono::seconds(10));
    if (!status) KillAndReap(writer);
    ASSERT_TRUE(status && !status->exited) << status;

    auto bytes = ReadFile(reports.queueFile());
    ASSERT_TRUE(bytes) << "the queue file vanished";
    auto root = ParsePlist(*bytes);
    ASSERT_TRUE(root) << *bytes;
    ASSERT_EQ(WritePlistXml(*root), *bytes) << "not a complete queue file";
    const int64_t count = CountOfK(*root);
    ASSERT_GE(count, lastCount) << *bytes;
    lastCount = count;
    if (*bytes != lastChecked) {
      ASSERT_EQ(CountsByCode(reports), (std::map<std::string, int64_t>{{"K", count}})) << *bytes;
      lastChecked = *bytes;
    }
  }
  ASSERT_GT(lastCount, kFirstRecords) << "the writers never wrote";

  // A killed write may leave its temporary file; the next writer removes it
  // under the lock, so at most the last kill's file remains.
  EXPECT_LE(OtherFiles(reports).size(), 1u);
  for (const auto& name : OtherFiles(reports)) EXPECT_TRUE(IsAbandonedWriteOf(name, "queue.plist")) << name;
  OstAutomaticFeedback feedback(reports.store(), reports.configuration());
  EXPECT_TRUE(feedback.record("K"));
  EXPECT_EQ(CountsByCode(reports), (std::map<std::string, int64_t>{{"K", lastCount + 1}}));
  EXPECT_EQ(OtherFiles(reports), std::vector<std::string>{});
}

}  // namespace
}  // namespace ost::test
