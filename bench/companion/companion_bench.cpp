// SPDX-License-Identifier: MIT
// Start-up time and idle memory of the real companion, each as a ratio to
// its floor measured in the same run: a process that only runs a GLib main
// loop with one watch on its standard input (glib_idle.c). Floor and
// companion run in turns, floor first, over several pairs (bench/support/
// pairs.h); min / median / max of the ratios are printed.
//
// Start-up: from fork+exec until the process waits on its event loop (the
// companion's parent watch thread runs and its main thread sleeps in poll),
// seen from /proc; each turn is the median of a few starts. Idle memory:
// proportional, resident and unique (private) set size one second after
// that. PSS shares a library's pages among every process on the machine
// that maps it, so the floor's, mostly GLib and libc, shrinks as the machine
// gets busier; USS, the pages the process alone holds, does not move so.
// A second floor, cxx_idle.cpp, is the same loop in a C++ program with one
// waiting thread, run in the same turns: its lines show what the system's
// C++ runtime alone costs beside the GLib floor, and the companion beside
// that, its own share. The C++ floor is the one the goals are set against:
// the companion is a C++ program by design, and what the runtime costs any
// such program is not the companion's to save. The deciding memory figure
// is USS (PSS is printed beside it, with how many processes on the machine
// map libglib, which is what moves it).
//
//   companion_bench [pairs] [starts per turn] [companion]
// The companion defaults to the one beside this program.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/pairs.h"
#include "platform/files.h"
#include "platform/system_info.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Subject {
  std::string path;
  size_t threads;  // how many run once it waits on its loop
};

struct Child {
  pid_t pid = -1;
  int input = -1;  // the write end of its standard input
};

Child Launch(const std::string& path) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);
    execl(path.c_str(), path.c_str(), nullptr);
    _exit(127);
  }
  close(fds[0]);
  return {pid, fds[1]};
}

void Stop(Child& child) {
  close(child.input);
  kill(child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
}

// Gone early (a missing file, a crash): the figures would mean nothing.
void CheckAlive(const Child& child, const std::string& path) {
  int status;
  if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
    fprintf(stderr, "%s ended before waiting on its loop (status %d)\n", path.c_str(), status);
    exit(1);
  }
}

bool WaitingOnLoop(pid_t pid, size_t threads) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  auto tasks = std::distance(std::filesystem::directory_iterator(proc + "/task", error),
                             std::filesystem::directory_iterator());
  if (error || static_cast<size_t>(tasks) < threads) return false;
  auto syscall = ost::ReadFile(proc + "/syscall");
  return syscall && (syscall->starts_with("7 ") || syscall->starts_with("271 "));
}

// Polls every 50 us rather than back to back: reading /proc/PID/syscall
// waits until the process is off the processor, and the bench should not
// compete with the start it measures.
void WaitForLoop(const Child& child, const Subject& subject) {
  for (int polls = 0; !WaitingOnLoop(child.pid, subject.threads); ++polls) {
    if (polls % 1000 == 0) CheckAlive(child, subject.path);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

long StatusField(pid_t pid, const char* file, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::atol(line.c_str() + std::string(field).size());
  return -1;
}

double StartupMs(const Subject& subject, int starts) {
  std::vector<double> times;
  for (int i = 0; i < starts; ++i) {
    auto start = Clock::now();
    Child child = Launch(subject.path);
    WaitForLoop(child, subject);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    Stop(child);
  }
  return bench::SpreadOf(times).median;
}

struct Memory {
  double rssKiB, pssKiB, ussKiB;
};

Memory IdleMemory(const Subject& subject) {
  Child child = Launch(subject.path);
  WaitForLoop(child, subject);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Memory memory{static_cast<double>(StatusField(child.pid, "status", "VmRSS:")),
                static_cast<double>(StatusField(child.pid, "smaps_rollup", "Pss:")),
                static_cast<double>(StatusField(child.pid, "smaps_rollup", "Private_Clean:") +
                                    StatusField(child.pid, "smaps_rollup", "Private_Dirty:"))};
  Stop(child);
  return memory;
}

// How many processes map libglib-2.0: PSS divides its pages among them.
int ProcessesMappingGlib() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    if (!std::isdigit(static_cast<unsigned char>(entry.path().filename().c_str()[0]))) continue;
    auto maps = ost::ReadFile(entry.path().string() + "/maps");
    if (maps && maps->find("/libglib-2.0.so") != std::string::npos) ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = argc > 1 ? std::atoi(argv[1]) : 7;
  int starts = argc > 2 ? std::atoi(argv[2]) : 15;
  std::string dir = ost::ExecutableDirectory();
  Subject companion{argc > 3 ? argv[3] : dir + "/ostrelle-companion", 2};
  Subject floor{dir + "/glib_idle", 1};
  Subject cxxFloor{dir + "/cxx_idle", 2};
  if (pairs < 1 || starts < 1) {
    fprintf(stderr, "usage: companion_bench [pairs] [starts per turn] [companion]\n");
    return 2;
  }

  // A home of its own, without consent: nothing to upload at start.
  char home[] = "/tmp/ostrelle-bench.XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("HOME", home, 1);
  setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);

  printf("companion ÷ its floors, same run, %d pairs in turns: min / median / max\n", pairs);
  printf("  (%s)\n", companion.path.c_str());
  bench::PrintLoad();
  // Each pair runs the GLib floor, the C++ floor and the companion in turn.
  bench::Pairs startup, runtimeStartup, ownStartup;
  bench::Pairs rss, pss, uss, runtimePss, ownPss, ownUss, runtimeUss;
  for (int i = 0; i < pairs; ++i) {
    double floorMs = StartupMs(floor, starts), cxxMs = StartupMs(cxxFloor, starts),
           companionMs = StartupMs(companion, starts);
    startup.floor.push_back(floorMs);
    startup.subject.push_back(companionMs);
    runtimeStartup.floor.push_back(floorMs);
    runtimeStartup.subject.push_back(cxxMs);
    ownStartup.floor.push_back(cxxMs);
    ownStartup.subject.push_back(companionMs);
  }
  bench::PrintRatio("exec -> waiting on the loop ÷ C++ floor (median of " + std::to_string(starts) + ")", ownStartup,
                    "ms", "<= 1.15");
  bench::PrintRatio("  companion ÷ GLib floor", startup, "ms");
  bench::PrintRatio("  C++ runtime + 1 thread ÷ GLib floor", runtimeStartup, "ms");

  for (int i = 0; i < pairs; ++i) {
    Memory floorMemory = IdleMemory(floor), cxxMemory = IdleMemory(cxxFloor), companionMemory = IdleMemory(companion);
    rss.floor.push_back(floorMemory.rssKiB / 1024);
    rss.subject.push_back(companionMemory.rssKiB / 1024);
    pss.floor.push_back(floorMemory.pssKiB / 1024);
    pss.subject.push_back(companionMemory.pssKiB / 1024);
    uss.floor.push_back(floorMemory.ussKiB / 1024);
    uss.subject.push_back(companionMemory.ussKiB / 1024);
    runtimePss.floor.push_back(floorMemory.pssKiB / 1024);
    runtimePss.subject.push_back(cxxMemory.pssKiB / 1024);
    ownPss.floor.push_back(cxxMemory.pssKiB / 1024);
    ownPss.subject.push_back(companionMemory.pssKiB / 1024);
    ownUss.floor.push_back(cxxMemory.ussKiB / 1024);
    ownUss.subject.push_back(companionMemory.ussKiB / 1024);
    runtimeUss.floor.push_back(floorMemory.ussKiB / 1024);
    runtimeUss.subject.push_back(cxxMemory.ussKiB / 1024);
  }
  bench::PrintRatio("idle USS, 1 s after start-up ÷ C++ floor", ownUss, "MiB", "<= 1.1");
  bench::PrintRatio("  companion ÷ GLib floor", uss, "MiB");
  bench::PrintRatio("  C++ runtime + 1 thread ÷ GLib floor", runtimeUss, "MiB");
  bench::PrintRatio("idle PSS ÷ C++ floor", ownPss, "MiB");
  bench::PrintRatio("  companion ÷ GLib floor", pss, "MiB");
  bench::PrintRatio("  C++ runtime + 1 thread ÷ GLib floor", runtimePss, "MiB");
  bench::PrintRatio("idle RSS ÷ GLib floor", rss, "MiB");
  printf("  processes mapping libglib now (they share its pages, and PSS with them): %d\n", ProcessesMappingGlib());
  std::filesystem::remove_all(home);
  return 0;
}
