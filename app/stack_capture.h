// SPDX-License-Identifier: MIT
#pragma once
// The contract between the companion and its stack capture module, which is
// loaded when the parent first reports a crash: a companion whose parent
// never crashes never maps the unwinder.

#include <cstdint>
#include <string>

namespace ost {

inline constexpr const char* kStackCaptureModuleFile = "libost_stack_capture.so";
inline constexpr const char* kStackCaptureSymbol = "OstCaptureStack";

struct StackCaptureRequest {
  int pid = 0;          // the crashed process
  int tid = 0;          // its crashed thread, stopped in its crash handler
  int reportSignal = 0;  // the signal, in the report numbering
  int code = 0;          // its si_code
  uint64_t address = 0;  // the fault address
  uint64_t context = 0;  // the address of the handler's ucontext in the process
  std::string home;      // the home folder, written "~" in module paths
};

// In a child process of the caller: stops every thread of the process (at
// most 64 besides the crashed one), unwinds each, lets them all go, and
// stores the stack record's text in `record`. False, with nothing stored,
// when the crashed thread could not be traced or unwound (tracing refused,
// the process gone) or the child took longer than about 4 seconds: it is
// then killed, which lets the threads go. Never waits for a thread to stop
// for longer than about a second.
using StackCaptureFunction = bool (*)(const StackCaptureRequest& request, std::string& record);

}  // namespace ost
