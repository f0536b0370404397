// Start-up time and idle memory of the real companion.
//
// Start-up: from fork+exec until the companion waits on its event loop (its
// parent watch thread runs and its main thread sleeps in poll), seen from
// /proc. Idle memory: resident and proportional set size one second after
// start-up, beside a process that runs only a GLib main loop.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/system_info.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;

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
  ost::test::KillAndReap(child.pid);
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

long StatusField(pid_t pid, const char* file, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::atol(line.c_str() + std::string(field).size());
  return -1;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * (values.size() - 1))];
}

struct Memory {
  long rssKiB, pssKiB;
};

Memory IdleMemory(const std::string& path, size_t threads) {
  Child child = Launch(path);
  while (!WaitingOnLoop(child.pid, threads)) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Memory memory{StatusField(child.pid, "status", "VmRSS:"), StatusField(child.pid, "smaps_rollup", "Pss:")};
  Stop(child);
  return memory;
}

std::vector<double> StartupTimes(const std::string& path, size_t threads, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    Child child = Launch(path);
    while (!WaitingOnLoop(child.pid, threads)) {
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    Stop(child);
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  std::string dir = ost::ExecutableDirectory();
  std::string companion = dir + "/ostrelle-companion";
  std::string glibOnly = dir + "/glib_idle";

  // A home of its own, without consent: nothing to upload at start.
  ost::test::TempHome home;

  std::vector<double> startup = StartupTimes(companion, 2, runs);
  std::vector<double> glibStartup = StartupTimes(glibOnly, 1, runs);
  // The floor of fork, exec and wait on this machine.
  std::vector<double> trueTimes;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/true", "true", nullptr);
      _exit(127);
    }
    waitpid(pid, nullptr, 0);
    trueTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  Memory idle = IdleMemory(companion, 2);
  Memory glib = IdleMemory(glibOnly, 1);

  printf("companion start-up, exec to waiting on its event loop (%d runs)\n", runs);
  printf("  median %.2f ms   p90 %.2f ms   min %.2f ms\n", Percentile(startup, 0.5), Percentile(startup, 0.9),
         Percentile(startup, 0.0));
  printf("  GLib loop alone: median %.2f ms;  /bin/true, fork to exit: median %.2f ms\n",
         Percentile(glibStartup, 0.5), Percentile(trueTimes, 0.5));
  printf("idle memory, one second after start-up\n");
  printf("  companion        RSS %5.2f MB   PSS %5.2f MB\n", idle.rssKiB / 1024.0, idle.pssKiB / 1024.0);
  printf("  GLib loop alone  RSS %5.2f MB   PSS %5.2f MB\n", glib.rssKiB / 1024.0, glib.pssKiB / 1024.0);
  return 0;
}
