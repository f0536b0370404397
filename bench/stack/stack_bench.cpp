// SPDX-License-Identifier: MIT
// Figures of the crash stack, each beside its floor in alternating turns
// (floor, subject, ...), printed as min / median / max of subject / floor:
//   capture          a parent of known shape (the crash stack tests') dies
//                    from SIGSEGV under the real companion, which captures
//                    its stacks before the parent's handler lets it end:
//                    the time from the crash command to the parent's end,
//                    beside eu-stack -p run on the same parent stopped in
//                    its crash handler (what it takes the system's own
//                    tool to unwind the same process)
//   crash -> stored  the time until the reference service has stored the
//                    report with its stack, beside the same parent without
//                    the crash handler (the report without a stack)
//   peak memory      the companion's peak resident memory (its rusage at
//                    the reap) after a crash with the capture, beside the
//                    same companion when its parent ends normally (idle),
//                    and beside a crash without the capture
// Usage: stack_bench [pairs]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/support/pairs.h"
#include "bench/support/turn_clock.h"
#include "tests/support/real_processes.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::Fail;
using bench::Milliseconds;
using bench::NewestStoredAt;
using bench::RealNow;

pid_t Spawn(const std::vector<std::string>& args, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err) Fail("cannot start " + args[0]);
  return pid;
}

// A stack test parent under `companion`, with its input and first line.
struct Parent {
  pid_t pid = -1, companion = -1;
  int input = -1;
  Parent(const std::string& companionPath, const std::vector<std::string>& options = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
    std::vector<std::string> args{ost::test::BinaryPath("stack_test_parent"), companionPath};
    args.insert(args.end(), options.begin(), options.end());
    pid = Spawn(args, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    input = in[1];
    char line[128] = {};
    size_t got = 0;
    while (got < sizeof line - 1) {
      ssize_t n = read(out[0], line + got, 1);
      if (n <= 0 || line[got] == '\n') break;
      got += static_cast<size_t>(n);
    }
    close(out[0]);
    if (sscanf(line, "companion %d", &companion) != 1) Fail("the parent did not start its companion");
  }
  void command(const std::string& line) {
    std::string text = line + "\n";
    if (write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) Fail("the parent's input");
  }
  void endInput() {
    close(input);
    input = -1;
  }
  // The parent's end.
  void waitParent() {
    if (!ost::test::WaitForExit(pid, 30s)) Fail("the parent did not end");
  }
  // The companion's end (it is this process's once its parent has ended),
  // with its peak resident memory in bytes.
  double waitCompanion() {
    auto deadline = Clock::now() + 40s;
    for (;;) {
      struct rusage usage {};
      int status = 0;
      pid_t got = wait4(companion, &status, WNOHANG, &usage);
      if (got == companion) return static_cast<double>(usage.ru_maxrss) * 1024;
      if (got < 0 || Clock::now() > deadline) Fail("the companion did not end");
      std::this_thread::sleep_for(2ms);
    }
  }
  ~Parent() {
    if (input >= 0) close(input);
  }
};

void Capture(int pairs) {
  ost::test::TempHome home;
  const std::string companion = ost::test::BinaryPath("ostrelle-companion");
  auto floor = [&] {
    // The same parent, stopped in its crash handler by a companion that
    // never answers; eu-stack unwinds it.
    setenv("OSTRELLE_STAND_IN", "hang", 1);
    Parent parent(ost::test::BinaryPath("stack_test_stand_in_companion"));
    unsetenv("OSTRELLE_STAND_IN");
    parent.command("segv-main");
    // In its handler once it waits for the answer.
    std::this_thread::sleep_for(100ms);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto start = Clock::now();
    pid_t tool = Spawn({"/usr/bin/eu-stack", "-p", std::to_string(parent.pid)}, -1, null);
    auto status = ost::test::WaitForExit(tool, 30s);
    double took = Milliseconds(start);
    close(null);
    if (!status || !status->exitedWith(0)) Fail("eu-stack failed");
    kill(parent.companion, SIGKILL);
    parent.waitParent();
    parent.waitCompanion();
    return took;
  };
  auto subject = [&] {
    Parent parent(companion);
    auto start = Clock::now();
    parent.command("segv-main");
    parent.waitParent();
    double took = Milliseconds(start);
    parent.waitCompanion();
    return took;
  };
  bench::PrintRatio("crash -> stack captured, beside eu-stack -p", bench::Alternate(pairs, floor, subject), "ms",
                    "<= 1.2");
}

void Stored(int pairs) {
  ost::test::TempHome home;
  home.setConsent(true);
  const std::string data = home.path() + "/service";
  ost::test::ReferenceService service(OSTRELLE_REFERENCE_PORT, data);
  if (!service.running()) Fail("the reference service did not start (is the build's feedback port in use?)");
  const std::string companion = ost::test::BinaryPath("ostrelle-companion");
  auto turn = [&](std::vector<std::string> options) {
    home.writeQueue({});
    const double before = NewestStoredAt(data);
    Parent parent(companion, options);
    const double crashAt = RealNow();
    parent.command("segv-main");
    parent.waitParent();
    parent.waitCompanion();
    const double storedAt = NewestStoredAt(data);
    if (!(storedAt > before)) Fail("the report was not stored");
    return (storedAt - crashAt) * 1000;
  };
  bench::PrintRatio("crash -> report stored, with the stack / without", bench::Alternate(
                        pairs, [&] { return turn({"--no-catch"}); }, [&] { return turn({}); }),
                    "ms", "<= 1.3");
}

void Memory(int pairs) {
  ost::test::TempHome home;
  home.setConsent(true);
  const std::string companion = ost::test::BinaryPath("ostrelle-companion");
  auto run = [&](const char* how, std::vector<std::string> options) {
    home.writeQueue({});
    Parent parent(companion, options);
    if (*how) parent.command(how);
    else parent.endInput();
    parent.waitParent();
    return parent.waitCompanion() / 1e6;
  };
  bench::Pairs idle, without;
  for (int i = 0; i < pairs; ++i) {
    idle.floor.push_back(run("", {}));
    without.floor.push_back(run("segv-main", {"--no-catch"}));
    double captured = run("segv-main", {});
    idle.subject.push_back(captured);
    without.subject.push_back(captured);
  }
  bench::PrintRatio("companion peak memory: crash with capture / idle", idle, "MB");
  bench::PrintRatio("  ... with capture / crash without", without, "MB");
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = argc > 1 ? atoi(argv[1]) : 10;
  // Orphaned companions come back to this process, which reaps them.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  signal(SIGPIPE, SIG_IGN);
  try {
    Capture(pairs);
    Stored(pairs);
    Memory(pairs);
  } catch (const std::exception& e) {
    fprintf(stderr, "stack_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
