// SPDX-License-Identifier: MIT
#include "app/crash_decision.h"

#include <gtest/gtest.h>

#include <csignal>

namespace ost {
namespace {

// One row of the table: the event handed to DecideCrash, and the crash verdict and status it must
// give back.
struct DecisionCase {
  const char* name;
  ExitEvent event;
  bool crash;
  int32_t status;
};

// A crash needs a positive count, the exit-status flag and a crash signal in the data; a count of
// -1 or 0 yields status 0, and (1<<40)|11 comes back as 11, so only the low 32 bits count.
TEST(CrashDecision, DecidesFromCountFlagsAndDataAlone) {
  const DecisionCase cases[] = {
      {"segv", {1, kExitStatusFlag, 11}, true, 11},
      {"abort with core bit", {1, kExitStatusFlag, 6 | 0x80}, true, 6 | 0x80},
      {"every crash signal", {1, kExitStatusFlag, 12}, true, 12},
      {"bus in report numbering", {1, kExitStatusFlag, 10}, true, 10},
      {"kill", {1, kExitStatusFlag, 9}, false, 9},
      {"term", {1, kExitStatusFlag, 15}, false, 15},
      {"signal 7 is not a crash", {1, kExitStatusFlag, 7}, false, 7},
      {"normal exit 0", {1, kExitStatusFlag, 0}, false, 0},
      {"exit code 3", {1, kExitStatusFlag, 3 << 8}, false, 3 << 8},
      {"stopped (0x7f)", {1, kExitStatusFlag, 0x7f}, false, 0x7f},
      {"no exit-status flag", {1, 0, 11}, false, 11},
      {"failed wait", {-1, kExitStatusFlag, 11}, false, 0},
      {"no event", {0, kExitStatusFlag, 11}, false, 0},
      {"high bits of data ignored", {1, kExitStatusFlag, (int64_t{1} << 40) | 11}, true, 11},
  };
  for (const auto& c : cases) {
    CrashDecision d = DecideCrash(c.event);
    EXPECT_EQ(d.crash, c.crash) << c.name;
    EXPECT_EQ(d.status, c.status) << c.name;
  }
  // IsCrashSignal takes report numbering, where 10 and 12 count as crashes and 7 does not.
  for (int s : {3, 4, 5, 6, 8, 10, 11, 12}) EXPECT_TRUE(IsCrashSignal(s)) << s;
  for (int s : {0, 1, 2, 7, 9, 13, 14, 15, 30, 31, 0x7f}) EXPECT_FALSE(IsCrashSignal(s)) << s;
}

TEST(CrashDecision, RenumbersLinuxSignalsByName) {
  // Each Linux signal is named by its macro, so the pairs hold whatever numbers the build platform
  // uses.
  const std::pair<int, int> cases[] = {
      {SIGBUS, 10}, {SIGSYS, 12},  {SIGUSR1, 30}, {SIGUSR2, 31}, {SIGSEGV, 11}, {SIGABRT, 6},
      {SIGQUIT, 3}, {SIGILL, 4},   {SIGTRAP, 5},  {SIGFPE, 8},   {SIGKILL, 9},  {SIGTERM, 15},
      {SIGCHLD, 20}, {SIGSTOP, 17}, {SIGCONT, 19},
  };
  for (auto [linux_number, report] : cases) EXPECT_EQ(ReportSignalNumber(linux_number), report) << linux_number;

  EXPECT_EQ(ReportWaitStatus(SIGBUS), 10);
  // The signal part is renumbered while the 0x80 core bit is kept beside it.
  EXPECT_EQ(ReportWaitStatus(SIGBUS | 0x80), 10 | 0x80);
  EXPECT_EQ(ReportWaitStatus(3 << 8), 3 << 8);  // an exit code passes unchanged
  EXPECT_EQ(ReportCodeForStatus(ReportWaitStatus(SIGBUS)), "SIGNAL_10");
  // The report code leaves out the core bit: 11|0x80 becomes "SIGNAL_11".
  EXPECT_EQ(ReportCodeForStatus(11 | 0x80), "SIGNAL_11");
}

}  // namespace
}  // namespace ost
