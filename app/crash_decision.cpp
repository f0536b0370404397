// SPDX-License-Identifier: MIT
#include "app/crash_decision.h"

#include <csignal>

namespace ost {

// Takes report numbers, not Linux ones: a Linux SIGBUS (7) must first go through
// ReportSignalNumber, which makes it 10.
bool IsCrashSignal(int s) {
  switch (s) {
    case 3: case 4: case 5: case 6: case 8: case 10: case 11: case 12:
      return true;
    default:
      return false;
  }
}

CrashDecision DecideCrash(const ExitEvent& event) {
  // A failed wait (-1), or any count other than 1, gives no crash and status 0.
  if (event.count != 1) return {};
  // Only the low 32 bits of data hold the wait status; going through uint32_t keeps their bit
  // pattern, even when the top bit is set.
  auto status = static_cast<int32_t>(static_cast<uint32_t>(event.data & 0xffffffff));
  // Example: a status of 0x8b gives 0x8b & 0x7f = 11, which is a crash; the core-dump bit 0x80 is
  // ignored.
  bool crash = (event.fflags & kExitStatusFlag) != 0 && IsCrashSignal(status & 0x7f);
  return {crash, status};
}

// Only the low seven bits are used, so a status of 0x8b gives "SIGNAL_11".
std::string ReportCodeForStatus(int32_t status) { return "SIGNAL_" + std::to_string(status & 0x7f); }

int ReportSignalNumber(int linuxSignal) {
  // By name: the numbers the report codes and the crash set were written in.
  struct Pair {
    int linuxNumber;
    int reportNumber;
  };
  static constexpr Pair kTable[] = {
      {SIGHUP, 1},   {SIGINT, 2},     {SIGQUIT, 3},  {SIGILL, 4},     {SIGTRAP, 5},   {SIGABRT, 6},
      {SIGFPE, 8},   {SIGKILL, 9},    {SIGBUS, 10},  {SIGSEGV, 11},   {SIGSYS, 12},   {SIGPIPE, 13},
      {SIGALRM, 14}, {SIGTERM, 15},   {SIGURG, 16},  {SIGSTOP, 17},   {SIGTSTP, 18},  {SIGCONT, 19},
      {SIGCHLD, 20}, {SIGTTIN, 21},   {SIGTTOU, 22}, {SIGIO, 23},     {SIGXCPU, 24},  {SIGXFSZ, 25},
      {SIGVTALRM, 26}, {SIGPROF, 27}, {SIGWINCH, 28}, {SIGUSR1, 30},  {SIGUSR2, 31},
  };
  for (const auto& pair : kTable)
    if (pair.linuxNumber == linuxSignal) return pair.reportNumber;
  // A number missing from the table, such as a real-time signal, comes back unchanged.
  return linuxSignal;
}

int32_t ReportWaitStatus(int32_t linuxStatus) {
  int signal = linuxStatus & 0x7f;
  if (signal == 0 || signal == 0x7f) return linuxStatus;  // exited, or stopped
  // The core-dump bit and the bits above it stay, and only the low seven are renumbered: Linux
  // 0x87 (SIGBUS 7, core dumped) becomes 0x80 | 10 = 0x8a.
  return (linuxStatus & ~0x7f) | (ReportSignalNumber(signal) & 0x7f);
}

}  // namespace ost
