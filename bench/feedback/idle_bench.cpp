// SPDX-License-Identifier: MIT
// Idle wake-ups and CPU per minute, each beside its floor in the same run
// (run it under Xvfb, with xdotool on the path). The floor is
// cold_show_floor: a GLib-only loop with one watch on stdin that loads the
// form's window as a module on "m" (the companion keeps GTK and WebKit out
// of its idle process the same way), with a minimal page whose text field
// has the caret. Each turn starts one program and measures, for `seconds`
// each:
//
//   idle          waiting on its loop, before any "m"
//   open form     shown, untouched (the companion with its shipped page),
//                 with GTK's cursor blink on and, in another turn, off
//   after close   the form shown, closed (the companion's by Escape, as a
//                 user closes it; the floor's by "h"), then left alone
//
// Wake-ups are the context switches of every thread of the program and its
// web, network and sandbox processes; CPU their user and system time. The
// turns alternate floor, companion over several pairs; printed are the
// per-minute figures, min / median / max over the pairs, and the ratio
// where the floor is not 0. The goals: no wake-up and no CPU idle or after
// a close; the open form at most 1.1 times its floor.
//
// usage: idle_bench [--seconds S] [--pairs N] [--other COMPANION]
//   S seconds per state and turn (default 60: 3 pairs make 3 minutes of
//   each figure); N pairs (default 3); COMPANION another build's companion
//   in this build's bin/ (so that it finds the same modules), measured in
//   the same turns (floor, this build's, the other).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/pairs.h"
#include "bench/support/process_tree.h"
#include "platform/files.h"
#include "tests/support/install_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLoaded = 12s;  // after "m": the page loads and settles
constexpr auto kClosed = 5s;   // after the close: the window is gone

using bench::Descendants;

// What a program tree has used so far: CPU in milliseconds (a process's
// counts its ended threads too), and the context switches of each thread
// by process and thread id.
struct Usage {
  double cpuMs = 0;
  std::map<std::pair<pid_t, pid_t>, double> switches;
};

// Per minute over a span: CPU, and wake-ups (context switches).
struct Rates {
  double cpuMs = 0, switches = 0;
};

Usage TreeUsage(pid_t root) {
  Usage usage;
  for (pid_t pid : Descendants(root)) {
    std::string proc = "/proc/" + std::to_string(pid);
    usage.cpuMs += bench::ProcessCpuMs(pid);
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
      auto status = ost::ReadFile(task.path().string() + "/status").value_or("");
      double switches = 0;
      for (const char* name : {"\nvoluntary_ctxt_switches:", "\nnonvoluntary_ctxt_switches:"}) {
        size_t at = status.find(name);
        if (at != std::string::npos) switches += atof(status.c_str() + at + strlen(name));
      }
      usage.switches[{pid, atoi(task.path().filename().c_str())}] = switches;
    }
  }
  return usage;
}

// Per minute over `seconds` of the tree left alone. A thread that started
// meanwhile counts from 0; one that ended meanwhile is not counted (its
// last figures are gone with it).
Rates PerMinute(pid_t root, int seconds) {
  Usage before = TreeUsage(root);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Usage after = TreeUsage(root);
  double minutes = seconds / 60.0, switches = 0;
  for (const auto& [thread, count] : after.switches) {
    auto earlier = before.switches.find(thread);
    switches += count - (earlier == before.switches.end() ? 0 : earlier->second);
  }
  return {(after.cpuMs - before.cpuMs) / minutes, switches / minutes};
}

class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::string& configHome) {
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
      std::vector<char*> args;
      for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(input[0]);
    input_ = input[1];
  }
  ~Program() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      for (pid_t pid : Descendants(pid_)) kill(pid, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  pid_t pid() const { return pid_; }
  void send(char command) {
    if (input_ >= 0 && write(input_, &command, 1) != 1) perror("idle_bench: write");
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

struct Turn {
  Rates idle, open, closed;
};

// Whether a window titled `title` is on screen.
bool WindowShown(const char* title) {
  std::string command = std::string("timeout 10 xdotool search --onlyvisible --name '") + title + "' >/dev/null";
  return system(command.c_str()) == 0;
}

// Closes the companion's form as a user does: Escape in the focused window,
// again while it is still shown (a key sent before the focus arrived is
// lost); false when it stays.
bool PressEscapeIn(const char* title) {
  std::string command = std::string("w=$(timeout 10 xdotool search --onlyvisible --name '") + title +
                        "' | head -1) && timeout 10 xdotool windowfocus --sync \"$w\" key Escape";
  for (int tries = 0; tries < 5 && WindowShown(title); ++tries) {
    if (system(command.c_str()) != 0) fprintf(stderr, "idle_bench: xdotool failed\n");
    std::this_thread::sleep_for(1s);
  }
  return !WindowShown(title);
}

// `companion`: the companion to run, or "" for the floor.
Turn RunTurn(const std::string& companion, bool blink, bool allStates, int seconds, const std::string& home) {
  std::string config = home + (blink ? "/blink-on" : "/blink-off");
  std::filesystem::create_directories(config + "/gtk-3.0");
  ost::AtomicWriteFile(config + "/gtk-3.0/settings.ini",
                 std::string("[Settings]\ngtk-cursor-blink = ") + (blink ? "true" : "false") + "\n");
  std::vector<std::string> argv = !companion.empty() ? std::vector<std::string>{companion}
                                                    : std::vector<std::string>{OSTRELLE_COLD_SHOW_FLOOR,
                                                                               OSTRELLE_FLOOR_MODULE, OSTRELLE_IDLE_PAGE};
  Program program(argv, config);
  Turn turn;
  std::this_thread::sleep_for(1s);
  if (allStates) turn.idle = PerMinute(program.pid(), seconds);
  program.send('m');
  std::this_thread::sleep_for(kLoaded);
  turn.open = PerMinute(program.pid(), seconds);
  if (!allStates) return turn;
  if (!companion.empty() && !PressEscapeIn("Ostrelle")) fprintf(stderr, "idle_bench: the form stayed open\n");
  else program.send('h');
  std::this_thread::sleep_for(kClosed);
  turn.closed = PerMinute(program.pid(), seconds);
  return turn;
}

void Print(const std::string& name, const std::vector<Turn>& floor, const std::vector<Turn>& subject,
           Rates Turn::*state, const std::string& goal) {
  bench::Pairs cpu, wakes;
  for (size_t i = 0; i < floor.size() && i < subject.size(); ++i) {
    cpu.floor.push_back((floor[i].*state).cpuMs);
    cpu.subject.push_back((subject[i].*state).cpuMs);
    wakes.floor.push_back((floor[i].*state).switches);
    wakes.subject.push_back((subject[i].*state).switches);
  }
  bench::PrintAbsolute(name + ", CPU", cpu, "ms/min", goal);
  bench::PrintAbsolute(name + ", wake-ups", wakes, "/min", goal);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60, pairs = 3;
  std::string other;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--seconds")) seconds = std::max(1, atoi(argv[i + 1]));
    else if (!strcmp(argv[i], "--pairs")) pairs = std::max(1, atoi(argv[i + 1]));
    else if (!strcmp(argv[i], "--other")) other = argv[i + 1];
  }
  ost::test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  ost::test::InstallTree tree;
  std::printf("idle wake-ups and CPU per minute, %d pairs of %d s per state, floor and companion in turns\n", pairs,
              seconds);
  bench::PrintLoad();
  std::vector<Turn> floorOn, subjectOn, otherOn, floorOff, subjectOff, otherOff;
  for (int i = 0; i < pairs; ++i) {
    floorOn.push_back(RunTurn("", true, true, seconds, home.path()));
    subjectOn.push_back(RunTurn(tree.companion(), true, true, seconds, home.path()));
    if (!other.empty()) otherOn.push_back(RunTurn(other, true, true, seconds, home.path()));
    floorOff.push_back(RunTurn("", false, false, seconds, home.path()));
    subjectOff.push_back(RunTurn(tree.companion(), false, false, seconds, home.path()));
    if (!other.empty()) otherOff.push_back(RunTurn(other, false, false, seconds, home.path()));
  }
  auto all = [&](const std::string& who, const std::vector<Turn>& on, const std::vector<Turn>& off) {
    std::printf("%s beside the floor:\n", who.c_str());
    Print("idle", floorOn, on, &Turn::idle, "0");
    Print("after a form was shown and closed", floorOn, on, &Turn::closed, "0");
    Print("open form, cursor blink on", floorOn, on, &Turn::open, "≤ 1.1");
    Print("open form, cursor blink off", floorOff, off, &Turn::open, "≤ 1.1");
  };
  all("this build's companion", subjectOn, subjectOff);
  if (!other.empty()) all(other, otherOn, otherOff);
  bench::PrintLoad();
  return 0;
}
