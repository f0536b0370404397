// SPDX-License-Identifier: MIT
// The stack capture module: stops the crashed parent's threads with ptrace,
// unwinds them with elfutils' libdwfl (call frame information from
// .eh_frame and debug files) and writes the stack record. All of that runs
// in a child process, the tracer, which is killed when it takes too long.

#include <cxxabi.h>
#include <dirent.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/ucontext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "app/stack_capture.h"
#include "reports/stack_record.h"

namespace ost {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the threads may take to stop, all together, and the unwinding
// of all of them: past it, no further frame or thread is unwound (the
// crashed thread comes first). The parent stays stopped while it lasts.
constexpr auto kStopWait = 1s;
constexpr auto kUnwindWait = 2s;
// How long the parent may stay stopped at all: the child that captures is
// killed when it has not answered by then, whatever it blocks in (a file
// system that hangs, a module file replaced by a FIFO, a slow debug file
// look-up), and its death lets every thread of the parent go.
constexpr auto kCaptureBound = 4s;
// More than any record: a child that writes more is not believed.
constexpr size_t kRecordReadLimit = 1 << 20;
// Frames the crash handler itself may take above the crashed frame.
constexpr size_t kHandlerFrames = 32;

struct Stopped {
  pid_t tid;
  int pendingSignal;  // a signal that arrived while stopping it, given back at the end
};

std::vector<pid_t> Tasks(pid_t pid) {
  std::vector<pid_t> tasks;
  std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return tasks;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long tid = strtol(entry->d_name, &end, 10);
    if (entry->d_name[0] != '.' && end && *end == '\0' && tid > 0) tasks.push_back(static_cast<pid_t>(tid));
  }
  closedir(dir);
  std::sort(tasks.begin(), tasks.end());
  return tasks;
}

// Seizes `tid` and waits for it to stop; false when it could not be traced
// or did not stop in time (it is then let go).
bool Stop(pid_t tid, Clock::time_point deadline, std::vector<Stopped>& stopped) {
  if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return false;
  if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
    ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    return false;
  }
  for (;;) {
    int status = 0;
    pid_t got = waitpid(tid, &status, __WALL | WNOHANG);
    if (got == tid) {
      if (!WIFSTOPPED(status)) return false;  // it ended
      int signal = WSTOPSIG(status);
      // The interrupt's stop, or a group stop: nothing to give back. Any
      // other stop delivers a signal, kept for the thread's release.
      bool eventStop = (status >> 16) == PTRACE_EVENT_STOP;
      stopped.push_back({tid, eventStop ? 0 : signal});
      return true;
    }
    if (got < 0 || Clock::now() >= deadline) {
      ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
      return false;
    }
    std::this_thread::sleep_for(200us);
  }
}

std::string ThreadName(pid_t pid, pid_t tid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::string Demangled(const char* name) {
  int status = -1;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = status == 0 && plain ? plain : name;
  free(plain);
  return result;
}

std::string HomeWritten(std::string path, const std::string& home) {
  if (!home.empty() && home != "/" && path.starts_with(home) && (path.size() == home.size() || path[home.size()] == '/'))
    return "~" + path.substr(home.size());
  return path;
}

struct Unwind {
  Dwfl* dwfl;
  const std::string* home;
  size_t limit;
  Clock::time_point deadline;
  std::vector<StackFrame> frames;
  std::vector<uint64_t> pcs;  // the program counters, for finding the crashed frame
};

StackFrame Describe(Dwfl* dwfl, Dwarf_Addr lookup, const std::string& home) {
  StackFrame frame;
  frame.offset = lookup;
  Dwfl_Module* module = dwfl_addrmodule(dwfl, lookup);
  if (!module) return frame;
  const char* name = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  Dwarf_Addr bias = 0;
  if (!name || !dwfl_module_getelf(module, &bias)) return frame;
  frame.module = HomeWritten(name, home);
  frame.offset = lookup - bias;
  const unsigned char* bits = nullptr;
  GElf_Addr where = 0;
  int length = dwfl_module_build_id(module, &bits, &where);
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < length && i < 64; ++i) {
    frame.buildId += digits[bits[i] >> 4];
    frame.buildId += digits[bits[i] & 15];
  }
  GElf_Off within = 0;
  GElf_Sym symbol;
  if (const char* function = dwfl_module_addrinfo(module, lookup, &within, &symbol, nullptr, nullptr, nullptr))
    frame.function = Demangled(std::string(function).substr(0, std::string_view(function).find('@')).c_str());
  return frame;
}

int OnFrame(Dwfl_Frame* state, void* arg) {
  auto& unwind = *static_cast<Unwind*>(arg);
  Dwarf_Addr pc = 0;
  bool activation = false;
  if (!dwfl_frame_pc(state, &pc, &activation)) return DWARF_CB_ABORT;
  // A return address points after its call: the call is the byte before.
  Dwarf_Addr lookup = activation || pc == 0 ? pc : pc - 1;
  unwind.pcs.push_back(pc);
  unwind.frames.push_back(Describe(unwind.dwfl, lookup, *unwind.home));
  return unwind.frames.size() >= unwind.limit || Clock::now() > unwind.deadline ? DWARF_CB_ABORT : DWARF_CB_OK;
}

std::optional<uint64_t> Peek(pid_t tid, uint64_t at) {
  errno = 0;
  long word = ptrace(PTRACE_PEEKDATA, tid, reinterpret_cast<void*>(at), nullptr);
  if (word == -1 && errno) return std::nullopt;
  return static_cast<uint64_t>(word);
}

// The program counter the crash interrupted, from the handler's ucontext:
// where the crashed thread's own frames start, below the handler's.
std::optional<uint64_t> InterruptedPc(pid_t tid, uint64_t context) {
  if (!context) return std::nullopt;
#if defined(__x86_64__)
  return Peek(tid, context + offsetof(ucontext_t, uc_mcontext.gregs) + sizeof(greg_t) * REG_RIP);
#elif defined(__aarch64__)
  return Peek(tid, context + offsetof(ucontext_t, uc_mcontext.pc));
#else
  return std::nullopt;
#endif
}

// The return address of a crash that happened at a call's target before it
// set up a frame (a call through a null or wild pointer): on the stack's
// top on x86-64, in the link register on AArch64.
std::optional<uint64_t> ReturnAddressAtCall(pid_t tid, uint64_t context) {
#if defined(__x86_64__)
  auto sp = Peek(tid, context + offsetof(ucontext_t, uc_mcontext.gregs) + sizeof(greg_t) * REG_RSP);
  return sp ? Peek(tid, *sp) : std::nullopt;
#elif defined(__aarch64__)
  return Peek(tid, context + offsetof(ucontext_t, uc_mcontext.regs) + sizeof(uint64_t) * 30);
#else
  (void)tid;
  (void)context;
  return std::nullopt;
#endif
}

std::optional<StackThread> UnwindThread(Dwfl* dwfl, pid_t pid, pid_t tid, bool crashed, uint64_t context,
                                        const std::string& home, Clock::time_point deadline) {
  Unwind unwind{dwfl, &home, crashed ? kStackFrameLimit + kHandlerFrames : kStackFrameLimit, deadline, {}, {}};
  dwfl_getthread_frames(dwfl, tid, OnFrame, &unwind);
  if (unwind.frames.empty()) return std::nullopt;
  StackThread thread{ThreadName(pid, tid), crashed, std::move(unwind.frames)};
  if (crashed) {
    // The handler's frames go: the stack starts where the crash happened.
    if (auto interrupted = InterruptedPc(tid, context)) {
      auto found = std::find(unwind.pcs.begin() + 1, unwind.pcs.end(), *interrupted);
      if (found != unwind.pcs.end()) {
        thread.frames.erase(thread.frames.begin(), thread.frames.begin() + (found - unwind.pcs.begin()));
      } else {
        // The unwinder stopped at the signal frame: the crash is at an
        // address no module covers (a call through a bad pointer). The
        // crashed frame, and the call's return address where it is known.
        thread.frames = {Describe(dwfl, *interrupted, home)};
        if (auto caller = ReturnAddressAtCall(tid, context); caller && *caller)
          thread.frames.push_back(Describe(dwfl, *caller - 1, home));
      }
    }
    if (thread.frames.size() > kStackFrameLimit) thread.frames.resize(kStackFrameLimit);
  }
  return thread;
}

const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    nullptr,
};

bool Capture(const StackCaptureRequest& request, std::string& record) {
  // The crashed thread first, then the others as they come, at most the
  // thread limit in all; threads started meanwhile are looked for again.
  std::vector<Stopped> stopped;
  std::vector<pid_t> tried;
  auto deadline = Clock::now() + kStopWait;
  bool truncated = false;
  if (!Stop(request.tid, deadline, stopped)) return false;
  tried.push_back(request.tid);
  for (bool more = true; more;) {
    more = false;
    for (pid_t tid : Tasks(request.pid)) {
      if (std::find(tried.begin(), tried.end(), tid) != tried.end()) continue;
      if (tried.size() >= kStackThreadLimit) {
        truncated = true;
        break;
      }
      tried.push_back(tid);
      more = true;
      Stop(tid, deadline, stopped);
    }
  }

  StackRecord stack;
  stack.signal = request.reportSignal;
  stack.code = request.code;
  stack.address = request.address;
  stack.truncated = truncated;
  if (Dwfl* dwfl = dwfl_begin(&kCallbacks)) {
    dwfl_report_begin(dwfl);
    bool reported = dwfl_linux_proc_report(dwfl, request.pid) == 0 && dwfl_report_end(dwfl, nullptr, nullptr) == 0;
    if (reported && dwfl_linux_proc_attach(dwfl, request.pid, true) == 0) {
      auto unwindDeadline = Clock::now() + kUnwindWait;
      for (const Stopped& thread : stopped) {
        bool crashed = thread.tid == request.tid;
        if (!crashed && Clock::now() > unwindDeadline) {
          stack.truncated = true;
          break;
        }
        auto unwound =
            UnwindThread(dwfl, request.pid, thread.tid, crashed, request.context, request.home, unwindDeadline);
        if (unwound) stack.threads.push_back(std::move(*unwound));
        else if (!crashed) stack.truncated = true;
      }
    }
    dwfl_end(dwfl);
  }
  for (const Stopped& thread : stopped)
    ptrace(PTRACE_DETACH, thread.tid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(thread.pendingSignal)));
  if (stack.threads.empty() || !stack.threads.front().crashed) return false;
  record = WriteStackRecord(stack);
  return true;
}

void WriteAll(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    ssize_t wrote = write(fd, text.data() + at, text.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) _exit(1);
    at += static_cast<size_t>(wrote);
  }
}

// In the child: the capture, its record written to `out`, and the exit
// status says whether it captured. Nothing of the companion's runs here
// but the capture: no exit handler, no flush of the companion's streams.
[[noreturn]] void CaptureAndExit(const StackCaptureRequest& request, int out, pid_t companion) {
  // Ended with the companion, should it end first: the tracer's end is
  // what lets the parent's threads go.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != companion) _exit(1);
  // The companion's descriptors (the crash channel among them) stay with
  // the companion.
  if (out > 3) close_range(3, static_cast<unsigned>(out) - 1, 0);
  close_range(static_cast<unsigned>(out) + 1, ~0u, 0);
  bool captured = false;
  std::string record;
  try {
    captured = Capture(request, record);
  } catch (...) {
  }
  if (!captured) _exit(1);
  WriteAll(out, record);
  _exit(0);
}

// A thread of `pid` still in a group stop once its tracer died (a stop
// signal came while it was traced) is woken: the process is ending anyway.
void WakeStopped(pid_t pid) {
  for (pid_t tid : Tasks(pid)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    if (paren != std::string::npos && text.compare(paren, 3, ") T") == 0) {
      kill(pid, SIGCONT);
      return;
    }
  }
}

// Runs the capture in a child of the companion and waits for its record
// until the bound. The child is a descendant of the companion, which the
// parent's PR_SET_PTRACER grant also covers.
bool CaptureWithinBound(const StackCaptureRequest& request, std::string& record) {
  auto deadline = Clock::now() + kCaptureBound;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  pid_t companion = getpid();
  pid_t child = fork();
  if (child == 0) CaptureAndExit(request, ends[1], companion);
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    return false;
  }
  std::string text;
  bool ended = false;  // the child closed its end
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd wait{ends[0], POLLIN, 0};
    int ready = poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char chunk[16384];
    ssize_t got = read(ends[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = got == 0;
      break;
    }
    text.append(chunk, static_cast<size_t>(got));
    if (text.size() > kRecordReadLimit) break;
  }
  close(ends[0]);
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) {
    WakeStopped(request.pid);
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  record = std::move(text);
  return true;
}

}  // namespace
}  // namespace ost

extern "C" __attribute__((visibility("default"))) bool OstCaptureStack(const ost::StackCaptureRequest& request,
                                                                        std::string& record) {
  try {
    return ost::CaptureWithinBound(request, record);
  } catch (...) {
    return false;
  }
}
