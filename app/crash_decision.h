// SPDX-License-Identifier: MIT
#pragma once
// Whether the parent's exit is a crash, decided from the wait's result alone.

#include <cstdint>
#include <string>

namespace ost {

// The exit-status bit of `fflags`: set when `data` holds the wait status.
inline constexpr uint32_t kExitStatusFlag = 0x00040000;

struct ExitEvent {
  int count = 0;        // what the wait returned: 1 for one event, -1 on error
  uint32_t fflags = 0;  // kExitStatusFlag when `data` holds the wait status
  int64_t data = 0;     // the wait status, in the low 32 bits
};

struct CrashDecision {
  bool crash = false;
  int32_t status = 0;
};

// Crash signals in the report numbering: SIGQUIT 3, SIGILL 4, SIGTRAP 5,
// SIGABRT 6, SIGFPE 8, SIGBUS 10, SIGSEGV 11, SIGSYS 12.
bool IsCrashSignal(int reportSignal);

// A crash when exactly one event came back with the exit-status bit and the
// status's terminating signal (status & 0x7f) is a crash signal. Anything
// else: no crash, status 0 when the wait failed.
CrashDecision DecideCrash(const ExitEvent& event);

// "SIGNAL_<n>" for the status's terminating signal.
std::string ReportCodeForStatus(int32_t status);

// The report numbering of a Linux signal number (SIGBUS 7 -> 10, SIGSYS 31
// -> 12, SIGUSR1 10 -> 30, ...). Unknown numbers map to themselves.
int ReportSignalNumber(int linuxSignal);

// A Linux wait status with its terminating signal renumbered for reports;
// an exit status passes unchanged.
int32_t ReportWaitStatus(int32_t linuxStatus);

}  // namespace ost
