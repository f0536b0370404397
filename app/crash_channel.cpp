// SPDX-License-Identifier: MIT
#include "app/crash_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "app/crash_decision.h"
#include "app/stack_capture.h"
#include "platform/files.h"
#include "platform/module_loader.h"
#include "platform/system_info.h"

namespace ost {

// Replaces any earlier record under the mutex: the listener thread stores while the main thread
// may take.
void CapturedStack::store(std::string record) {
  std::lock_guard lock(mutex_);
  record_ = std::move(record);
}

std::string CapturedStack::take() {
  std::lock_guard lock(mutex_);
  // The exchange leaves an empty string behind, so only the first taker after a store gets the
  // record.
  return std::exchange(record_, {});
}

namespace {

// True only for positive ids whose /proc/<pid>/task/<tid> entry exists now, i.e. a thread the
// parent still has.
bool ThreadOf(int pid, int tid) {
  struct stat info {};
  return pid > 0 && tid > 0 &&
         stat(("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid)).c_str(), &info) == 0;
}

void Capture(ModuleLoader& module, const CrashMessage& message, CapturedStack& stack) {
  auto capture = reinterpret_cast<StackCaptureFunction>(module.symbol(kStackCaptureSymbol));
  // Without the symbol, or when the capture returns false, nothing is stored and the report goes
  // without a stack.
  if (!capture) return;
  StackCaptureRequest request;
  request.pid = message.pid;
  request.tid = message.tid;
  request.reportSignal = ReportSignalNumber(message.signal);
  request.code = message.code;
  request.address = message.address;
  request.context = message.context;
  // Module paths come resolved, from the process's maps: so is the home
  // folder they are compared with.
  if (auto home = HomeDirectory()) {
    char* resolved = realpath(home->c_str(), nullptr);
    request.home = resolved ? resolved : *home;
    free(resolved);
  }
  std::string record;
  if (capture(request, record)) stack.store(std::move(record));
}

void Listen(ScopedFd channel, int parentPid, std::shared_ptr<CapturedStack> stack) {
  // Bound now, loaded at the first crash.
  ModuleLoader module(InstalledModulePath(kStackCaptureModuleFile));
  for (;;) {
    CrashMessage message{};
    // A read error other than EINTR, or a zero return as the parent's end closes, ends the thread.
    ssize_t got = recv(channel.get(), &message, sizeof message, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (got == sizeof message && message.magic == kCrashMessageMagic && message.pid == parentPid &&
        ThreadOf(message.pid, message.tid))
      Capture(module, message, *stack);
    // Answered whether or not the message passed its checks; non-blocking and MSG_NOSIGNAL, so a
    // parent already gone neither stalls nor kills the listener.
    char answer = 1;
    send(channel.get(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}

}  // namespace

void ListenForCrashes(ScopedFd channel, int parentPid, std::shared_ptr<CapturedStack> stack) {
  // If the thread cannot be started, no listener runs and no stack is captured.
  try {
    std::thread(Listen, std::move(channel), parentPid, std::move(stack)).detach();
  } catch (...) {
  }
}

}  // namespace ost
