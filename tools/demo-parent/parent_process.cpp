// SPDX-License-Identifier: MIT
#include "tools/demo-parent/parent_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "parent/ostrelle_parent.h"
#include "platform/files.h"
#include "platform/plist_value.h"
#include "platform/preferences.h"
#include "platform/scoped_dir.h"

namespace ost::demo {
namespace {

size_t CountEntries(const std::string& folder, const char* linkTarget) {
  ScopedDir dir(opendir(folder.c_str()));
  if (!dir) return 0;
  size_t count = 0;
  while (dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    if (!linkTarget) {
      ++count;
      continue;
    }
    char target[256];
    ssize_t n = readlinkat(dirfd(dir.get()), entry->d_name, target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == linkTarget) ++count;
  }
  return count;
}

// The companion watches its parent through a pidfd and checks, once it holds
// one, that its parent has not changed meanwhile; only then does it start
// the thread that waits on it. A crash before that would find it refusing
// to start, as it should.
bool Watching(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  return CountEntries(proc + "/fd", "anon_inode:[pidfd]") > 0 && CountEntries(proc + "/task", nullptr) >= 2;
}

// The companion as the application starts it, through the parent-side
// library: its input on a pipe and a pidfd on this process, so that it
// watches this very process even where no subreaper would adopt it.
struct CompanionHandle {
  ost_companion* handle = nullptr;
  ~CompanionHandle() { ost_companion_release(handle); }
};

double RealNow() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

// Where the demo's SIGSEGV happens: the stack the companion captures, and
// the group the service files it under, name it.
[[gnu::noinline]] void WriteThroughNull() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

// The crash goes through the parent-side library's handler, which lets the
// companion capture the stacks; SIGSEGV is a real fault in a function of
// its own, the others are raised.
[[noreturn]] void Crash(int signal) {
  struct rlimit none {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  printf("crash %.6f\n", RealNow());
  fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  if (signal == SIGSEGV) WriteThroughNull();
  raise(signal);
  ::signal(signal, SIG_DFL);
  raise(signal);
  _exit(0);
}

}  // namespace

bool WriteConsent(bool consent) {
  PlistDict preferences;
  if (auto root = ReadPlistFile(PreferencesFile(kApplicationDomain)); root && root->as<PlistDict>())
    preferences = *root->as<PlistDict>();
  Set(preferences, "automaticFeedback", consent);
  return CreateDirectoryTree(DirectoryOf(PreferencesFile(kApplicationDomain)), 0700) &&
         AtomicWriteFile(PreferencesFile(kApplicationDomain), WritePlistXml(PlistValue(preferences)), 0600);
}

int RunParent(const std::string& companionPath) {
  signal(SIGPIPE, SIG_IGN);
  CompanionHandle companionHandle;
  if (ost_companion_start(companionPath.c_str(), &companionHandle.handle) != 0) return 1;
  ost_companion_catch_crashes(companionHandle.handle);
  pid_t companion = ost_companion_pid(companionHandle.handle);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Watching(companion)) {
    if (std::chrono::steady_clock::now() > deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  printf("companion %d\n", companion);
  fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::string verb = line.substr(0, line.find(' '));
    std::string rest = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
    if (verb == "send") {
      for (char byte : rest) ost_companion_send(companionHandle.handle, static_cast<ost_command>(byte));
    } else if (verb == "consent") {
      WriteConsent(rest == "on");
    } else if (verb == "crash") {
      Crash(atoi(rest.c_str()));
    } else if (verb == "exit") {
      return atoi(rest.c_str());
    }
  }
  return 0;
}

}  // namespace ost::demo
