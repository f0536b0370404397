// SPDX-License-Identifier: MIT
#include "tools/demo-parent/demo_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/files.h"
#include "tools/demo-parent/parent_process.h"

namespace ost::demo {
namespace {

using Clock = std::chrono::steady_clock;

// These are the keys the onKey handler in Interactive recognises; 'h' and '?' print this text
// again.
const char* kHelp =
    "keys: c d e i m o r u w x  send that command byte to the companion\n"
    "      y / n                consent on / off (then press u)\n"
    "      S A B F I T Q        crash the parent: SIGSEGV SIGABRT SIGBUS SIGFPE SIGILL SIGTRAP SIGQUIT\n"
    "      K                    kill the parent with SIGKILL (not a crash)\n"
    "      q                    the parent exits normally\n"
    "      p                    start a new parent and companion\n"
    "      Esc                  leave the demo\n";

// Each key becomes a "crash <number>" line for the parent, K included, although SIGKILL cannot be
// caught by any handler.
const std::map<char, int> kSignalKeys = {{'S', SIGSEGV}, {'A', SIGABRT}, {'B', SIGBUS},  {'F', SIGFPE},
                                         {'I', SIGILL},  {'T', SIGTRAP}, {'Q', SIGQUIT}, {'K', SIGKILL}};

// Puts the terminal into single-key mode for the object's life.
class RawTerminal {
 public:
  // With ICANON off each key can be read at once, with ECHO off it stays off the screen, and VMIN
  // 1 with VTIME 0 makes a read wait for one byte. When standard input is no terminal or the
  // change fails, active_ stays false and the destructor restores nothing.
  RawTerminal() {
    if (!isatty(0) || tcgetattr(0, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(0, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(0, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  bool active_ = false;
};

void Say(const std::string& text) {
  printf("%s\n", text.c_str());
  fflush(stdout);
}

// Covers a normal exit and a death by signal; any other status reads as "ended".
std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("died from ") + strsignal(WTERMSIG(status));
  return "ended";
}

class Demo {
 public:
  explicit Demo(const DemoOptions& options) : options_(options) {}

  bool startParent();
  void send(const std::string& line);
  // Runs until `done` or `timeout`; `onKey` gets each key pressed.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                 const std::function<void(char)>& onKey = nullptr);
  bool parentAlive() const { return parent_ > 0; }
  bool companionAlive() const { return companion_ > 0; }
  int stored() const { return stored_; }
  int companionStatus() const { return companionStatus_; }

 private:
  void readParent();
  void readLog();
  void showLogLine(const std::string& line);
  void reap();

  DemoOptions options_;
  pid_t parent_ = -1, companion_ = -1;
  int companionStatus_ = -1;
  ScopedFd toParent_, fromParent_;
  std::string parentOutput_, logPartial_;
  off_t logOffset_ = 0;
  double crashAt_ = 0;
  int stored_ = 0;
};

// Both pipes are close-on-exec, and dup2 clears that flag on its copies, so the parent program
// keeps only its standard input and output from them. Its output carries the "companion" and
// "crash" lines that readParent parses.
bool Demo::startParent() {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execl(options_.self.c_str(), options_.self.c_str(), "--parent", options_.companion.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Closing the child's ends here lets a read on fromParent_ see end of file once the parent is
  // gone.
  close(in[0]);
  close(out[1]);
  toParent_ = ScopedFd(in[1]);
  fromParent_ = ScopedFd(out[0]);
  parent_ = pid;
  crashAt_ = 0;
  Say("parent " + std::to_string(pid) + " started");
  return pid > 0;
}

void Demo::send(const std::string& line) {
  if (!parentAlive()) return Say("(no parent running: press p)");
  Say("parent> " + line);
  std::string text = line + "\n";
  // RunDemo ignores SIGPIPE, so a write to a parent that has died fails here instead of ending the
  // demo.
  if (write(toParent_.get(), text.data(), text.size()) < 0) Say("(the parent is gone)");
}

void Demo::readParent() {
  char buffer[256];
  ssize_t n = read(fromParent_.get(), buffer, sizeof buffer);
  // End of file or an error drops the descriptor, and pumpUntil stops polling it.
  if (n <= 0) {
    fromParent_.reset();
    return;
  }
  parentOutput_.append(buffer, static_cast<size_t>(n));
  // Output waits here until a whole line has arrived, and each handled line is erased with its
  // newline. "companion " and "crash " are 10 and 6 characters long, the offsets the numbers are
  // parsed from.
  for (size_t end; (end = parentOutput_.find('\n')) != std::string::npos; parentOutput_.erase(0, end + 1)) {
    std::string line = parentOutput_.substr(0, end);
    if (line.rfind("companion ", 0) == 0) {
      companion_ = atoi(line.c_str() + 10);
      Say("companion " + std::to_string(companion_) + " started and is watching its parent");
    } else if (line.rfind("crash ", 0) == 0) {
      crashAt_ = atof(line.c_str() + 6);
    }
  }
}

void Demo::showLogLine(const std::string& line) {
  Say("service: " + line);
  if (line.rfind("stored ", 0) != 0) return;
  ++stored_;
  // Every receipt line counts as stored. When it also contains SIGNAL_ and a crash time is known,
  // the service's at= time minus the crash time gives the latency: at=100.0123 after a crash at
  // 100.0 shows 12.3 ms. The offset 4 skips " at=".
  size_t at = line.find(" at=");
  if (crashAt_ > 0 && at != std::string::npos && line.find("SIGNAL_") != std::string::npos) {
    double latency = atof(line.c_str() + at + 4) - crashAt_;
    char text[96];
    snprintf(text, sizeof text, "crash to report stored at the service: %.1f ms", latency * 1000);
    Say(text);
  }
}

// The log is reopened on each call and read with pread from logOffset_, so a call takes only what
// the service appended since the last one. A missing log is skipped, and a trailing partial line
// waits in logPartial_ for the rest.
void Demo::readLog() {
  ScopedFd fd(open(options_.serviceLog.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return;
  char buffer[4096];
  ssize_t n;
  while ((n = pread(fd.get(), buffer, sizeof buffer, logOffset_)) > 0) {
    logOffset_ += n;
    logPartial_.append(buffer, static_cast<size_t>(n));
  }
  for (size_t end; (end = logPartial_.find('\n')) != std::string::npos; logPartial_.erase(0, end + 1))
    showLogLine(logPartial_.substr(0, end));
}

// waitpid on -1 with WNOHANG reaps every ended child without blocking; as a subreaper the demo
// also gets the companion once its parent has died. The parent's crash time and CLOCK_REALTIME
// both count real seconds since 1970, so they can be subtracted.
void Demo::reap() {
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    if (pid == parent_) {
      Say("parent " + DescribeStatus(status));
      parent_ = -1;
      toParent_.reset();
    } else if (pid == companion_) {
      std::string text = "companion " + DescribeStatus(status);
      if (crashAt_ > 0) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        double sinceCrash = (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - crashAt_) * 1000;
        text += " " + std::to_string(static_cast<int>(sinceCrash)) + " ms after the parent died";
      }
      Say(text);
      companion_ = -1;
      companionStatus_ = status;
    }
  }
}

bool Demo::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                     const std::function<void(char)>& onKey) {
  auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    // A negative descriptor makes poll ignore that entry, so without onKey, or once the parent's
    // output has closed, only the 20 ms timeout wakes the loop.
    pollfd fds[2] = {{onKey ? 0 : -1, POLLIN, 0}, {fromParent_.valid() ? fromParent_.get() : -1, POLLIN, 0}};
    poll(fds, 2, 20);
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char key = 0;
      if (read(0, &key, 1) == 1) onKey(key);
      else return true;  // end of input leaves the demo
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) readParent();
    // The log and the children have no descriptor in the poll set, so both are checked on every
    // round, with or without events.
    readLog();
    reap();
  }
  return true;
}

// The feedback form is a window: with neither an X11 nor a Wayland display
// in the environment the companion cannot show it, and would say nothing.
bool HasDisplay() {
  // A variable that is set but empty counts as no display.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = getenv(name);
    if (value && *value) return true;
  }
  return false;
}

const char* kNoDisplay =
    "-- the feedback form needs a display (X11 or Wayland), and this terminal has none (DISPLAY and\n"
    "   WAYLAND_DISPLAY are unset): run the demo from a terminal of a desktop session, or on a virtual\n"
    "   display with xvfb-run scripts/demo (package xvfb), where the form opens unseen";

int Interactive(Demo& demo) {
  RawTerminal terminal;
  Say(kHelp);
  bool leave = false;
  demo.startParent();
  auto onKey = [&](char key) {
    // The 'm' test comes before the command keys, so without a display 'm' is explained and not
    // sent. 'p' starts a new parent only when both processes are gone.
    if (key == 27) leave = true;
    else if (key == 'm' && !HasDisplay()) Say(kNoDisplay);
    else if (strchr("cdeimoruwx", key)) demo.send(std::string("send ") + key);
    else if (key == 'y' || key == 'n') demo.send(std::string("consent ") + (key == 'y' ? "on" : "off"));
    else if (kSignalKeys.count(key)) demo.send("crash " + std::to_string(kSignalKeys.at(key)));
    else if (key == 'q') demo.send("exit 0");
    else if (key == 'p' && !demo.parentAlive() && !demo.companionAlive()) demo.startParent();
    else if (key == 'h' || key == '?') Say(kHelp);
  };
  // Esc or end of input ends the first pump. A parent still alive is then told to exit, and the
  // second pump waits up to 30 s for both processes to be reaped.
  demo.pumpUntil([&] { return leave; }, std::chrono::hours(24), onKey);
  if (demo.parentAlive()) demo.send("exit 0");
  demo.pumpUntil([&] { return !demo.parentAlive() && !demo.companionAlive(); }, std::chrono::seconds(30));
  return 0;
}

int Scripted(Demo& demo) {
  using namespace std::chrono_literals;
  // The story waits for the companion to watch its parent, then for a first receipt after two
  // failure bytes sent 300 ms apart, then, after a SIGSEGV crash, for a second receipt and the
  // companion's end. The result is 0 only when the companion exited with status 0.
  if (!demo.startParent() || !demo.pumpUntil([&] { return demo.companionAlive(); }, 10s)) return 1;
  Say("-- a failure byte, and a repeat within the delayed flush that merges into it");
  demo.send("send i");
  demo.pumpUntil([] { return false; }, 300ms);
  demo.send("send i");
  if (!demo.pumpUntil([&] { return demo.stored() >= 1; }, 15s)) return Say("no report arrived"), 1;
  Say("-- the parent crashes with SIGSEGV");
  demo.send("crash " + std::to_string(SIGSEGV));
  bool ended = demo.pumpUntil([&] { return !demo.companionAlive() && demo.stored() >= 2; }, 30s);
  if (!ended) return Say("the crash report did not arrive"), 1;
  bool exitedZero = WIFEXITED(demo.companionStatus()) && WEXITSTATUS(demo.companionStatus()) == 0;
  return exitedZero ? 0 : 1;
}

// A home of the demo's own for the parent and the companion, removed with
// the object: the consent the demo gives and the reports it files never
// reach the user's own preferences and queue.
class TemporaryHome {
 public:
  bool make() {
    const char* tmp = getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path; mkdtemp replaces the Xs in place with the
    // new folder's name.
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/ostrelle-demo-XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    folder_ = pattern;
    std::string home = folder_ + "/home", config = home + "/.config", runtime = folder_ + "/runtime";
    if (!CreateDirectoryTree(config, 0700) || !CreateDirectoryTree(runtime, 0700)) return false;
    // These variables are inherited by the parent the demo forks, and from it by the companion;
    // XDG_DATA_HOME is only named here, not created.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    return true;
  }
  const std::string& folder() const { return folder_; }
  ~TemporaryHome() {
    std::error_code ignored;
    // folder_ stays empty unless mkdtemp succeeded, and the error_code overload lets a failed
    // removal pass without an exception.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
};

}  // namespace

int RunDemo(const DemoOptions& options) {
  // Orphans come to us: the companion outlives a crashed parent, and its end
  // is part of the story.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  signal(SIGPIPE, SIG_IGN);
  // home is declared before demo, so demo is destroyed first and the folder is removed only after
  // the demo has returned. With --own-settings the folder is never made and nothing is removed.
  TemporaryHome home;
  if (!options.ownSettings) {
    if (!home.make()) return Say("cannot make a temporary home for the demo"), 1;
    Say("a temporary home for the demo: " + home.folder() + " (--own-settings uses yours)");
  }
  // Consent is written after the variables are set and before any child starts, so the parent and
  // the companion see the same home.
  if (!WriteConsent(true)) return Say("cannot write the consent preference"), 1;
  Say("consent given: automaticFeedback = true");
  Demo demo(options);
  return options.scripted ? Scripted(demo) : Interactive(demo);
}

}  // namespace ost::demo
