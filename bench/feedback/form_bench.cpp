// SPDX-License-Identifier: MIT
// The feedback form's figures, each beside its floor in the same run (run it
// under Xvfb). The companion's floor is cold_show_floor: a GLib-only program
// that loads a module linked with GTK 3 + WebKitGTK on its first "m" (the
// companion keeps them out of its idle process the same way) and shows the
// form's window with the companion's web view settings; the page's own
// cost is measured in form_floor, the same window linked at exec. Floor and
// subject run
// in turns, floor first, over several pairs; printed are min / median / max
// of the subject-to-floor ratio.
//
//   cold show      byte "m" → the first frame after the page's load event;
//                  the companion vs the floor, both with the minimal page;
//                  and the CPU time of all their processes until then
//   shipped page   the same, the shipped page vs the minimal page, both in
//                  the floor program (the page's own cost); and its memory
//   form open      PSS of the process and its web and network processes,
//                  read while the window is open
//   shown again    the second "m" → the first frame once visible
//   44 MiB relay   the companion's peak above the open form, in copies of
//                  the body
//
// Times are taken by the page in its own clock (the wall clock) and carried
// out by a fetch: through the companion's relay to this bench's loopback
// HTTPS server (with the certificate the build trusts), through the floor's
// stdout. What carries them adds nothing to the figure, and the product has
// no hook for the bench.
//
// usage: form_bench [--pairs N] [--page FOLDER] [--before-page FOLDER] [--language CODE]
//   --page          the shipped page's folder (default: the build's)
//   --before-page   another page's folder (e.g. the page of an earlier tree),
//                   measured in the same rounds as the shipped page
//   --language      WebKit's preferred language (default en)

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/pairs.h"
#include "bench/support/process_tree.h"
#include "platform/files.h"
#include "tests/support/install_tree.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;

constexpr double kRelayBodyBytes = 46137344;

double WallMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The page's clock in a step's body: {"step":"ready","at":1765987654321}.
std::optional<double> AtOf(const std::string& body) {
  size_t at = body.find("\"at\":");
  if (at == std::string::npos) return std::nullopt;
  return atof(body.c_str() + at + 5);
}

std::string StepOf(const std::string& body) {
  if (body.size() > 1000) return "large";
  size_t at = body.find("\"step\":\"");
  if (at == std::string::npos) return "";
  at += 8;
  return body.substr(at, body.find('"', at) - at);
}

// What arrived of each step, and when by the page's clock.
class Arrivals {
 public:
  void add(const std::string& step, double at) {
    std::lock_guard lock(mutex_);
    times_[step] = at;
    changed_.notify_all();
  }
  std::optional<double> wait(const std::string& step, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return times_.count(step) > 0; })) return std::nullopt;
    return times_[step];
  }
  void clear() {
    std::lock_guard lock(mutex_);
    times_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, double> times_;
};

// A latch the server's handler waits on while the bench reads the open form.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void wait(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

long StatusKb(pid_t pid, const char* field) {
  auto status = ost::ReadFile("/proc/" + std::to_string(pid) + "/status").value_or("");
  size_t at = status.find(field);
  return at == std::string::npos ? 0 : atol(status.c_str() + at + strlen(field) + 1);
}

long PssKb(pid_t pid) {
  auto rollup = ost::ReadFile("/proc/" + std::to_string(pid) + "/smaps_rollup").value_or("");
  size_t at = rollup.find("\nPss:");
  return at == std::string::npos ? 0 : atol(rollup.c_str() + at + 5);
}

using bench::Descendants;
using bench::TreeCpuMs;

// The process and its web and network processes (and their sandbox's).
double TreePssKb(pid_t root) {
  long total = 0;
  for (pid_t pid : Descendants(root)) total += PssKb(pid);
  return static_cast<double>(total);
}

// A child with a pipe on its stdin and, optionally, one on its stdout whose
// lines a thread collects. Killed with its descendants when dropped.
class Child {
 public:
  Child(const std::vector<std::string>& argv, bool readOutput) {
    int input[2], output[2] = {-1, -1};
    if (pipe2(input, O_CLOEXEC) != 0) return;
    if (readOutput && pipe2(output, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      if (readOutput) dup2(output[1], 1);
      std::vector<char*> args;
      for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(input[0]);
    input_ = input[1];
    if (readOutput) {
      close(output[1]);
      reader_ = std::thread([this, fd = output[0]] { readLines(fd); });
    }
  }
  ~Child() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      for (pid_t pid : Descendants(pid_)) kill(pid, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool send(char command) { return input_ >= 0 && write(input_, &command, 1) == 1; }

  // The first line not yet taken that starts with prefix, without it.
  std::optional<std::string> waitLine(const std::string& prefix, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
      for (auto line = lines_.begin(); line != lines_.end(); ++line)
        if (line->rfind(prefix, 0) == 0) {
          found = line->substr(prefix.size());
          lines_.erase(line);
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  void readLines(int fd) {
    std::string pending;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
        changed_.notify_all();
      }
    }
    close(fd);
  }

  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
};

// One turn's figures; 0 where a step did not arrive in time.
struct FormTurn {
  double coldMs = 0, coldCpuMs = 0, openPssKb = 0, againMs = 0, relayCopies = 0;
};

constexpr auto kIdle = 500ms;     // before the first "m": the process waits on its loop
constexpr auto kSettle = 1000ms;  // after the page is ready: memory settles
constexpr auto kStepTimeout = 60s;

// The next message of the page's `step`; nothing when none came in time.
std::optional<std::string> WaitForStep(Child& program, const std::string& step) {
  auto message = program.waitLine("message ", kStepTimeout);
  while (message && StepOf(*message) != step) message = program.waitLine("message ", kStepTimeout);
  return message;
}

// The cold show's floor program with the minimal page.
FormTurn FloorTurn(const std::string& page, const std::string& language) {
  FormTurn turn;
  Child floor({OSTRELLE_COLD_SHOW_FLOOR, OSTRELLE_FLOOR_MODULE, page, language}, true);
  std::this_thread::sleep_for(kIdle);
  double shown = WallMs();
  floor.send('m');
  auto ready = WaitForStep(floor, "ready");
  if (!ready) return turn;
  turn.coldMs = AtOf(*ready).value_or(shown) - shown;
  turn.coldCpuMs = TreeCpuMs(floor.pid());
  std::this_thread::sleep_for(kSettle);
  turn.openPssKb = TreePssKb(floor.pid());
  floor.send('h');
  std::this_thread::sleep_for(kIdle);
  double again = WallMs();
  floor.send('m');
  auto visible = WaitForStep(floor, "visible");
  if (visible) turn.againMs = AtOf(*visible).value_or(again) - again;
  return turn;
}

// The floor program with a page that does not report itself: byte "m" to
// its first frame after load, and the open form's memory.
FormTurn PageTurn(const std::string& page, const std::string& language) {
  FormTurn turn;
  Child floor({OSTRELLE_FORM_FLOOR, page, language}, true);
  std::this_thread::sleep_for(kIdle);
  double shown = WallMs();
  floor.send('m');
  auto drawn = floor.waitLine("drawn ", kStepTimeout);
  if (!drawn) return turn;
  turn.coldMs = atof(drawn->c_str()) - shown;
  turn.coldCpuMs = TreeCpuMs(floor.pid());
  std::this_thread::sleep_for(kSettle);
  turn.openPssKb = TreePssKb(floor.pid());
  return turn;
}

class CompanionRig {
 public:
  CompanionRig()
      : tree_({{}, OSTRELLE_BENCH_PAGE}),
        server_(OSTRELLE_PKI_DIR "/server.pem", OSTRELLE_PKI_DIR "/server-key.pem") {
    server_.set_payload_max_length(64 << 20);
    server_.Post("/feedback/api/feedback", [this](const httplib::Request& req, httplib::Response& res) {
      std::string step = StepOf(req.body);
      arrivals_.add(step, AtOf(req.body).value_or(WallMs()));
      // The page closes its window on this answer: not before the open
      // form's memory was read.
      if (step == "ready") formRead_.wait(kStepTimeout);
      res.set_content(R"({"id":"0123456789abcdef0123456789abcdef01234567"})", "application/json");
    });
    // Without the build's certificates (a build that never ran the
    // reference service) or with the port taken, the server never runs:
    // the bench says so and ends rather than waiting for it.
    if (!server_.is_valid()) {
      fprintf(stderr, "form_bench: cannot load the certificates in %s (run ostrelle-reference-service once)\n",
              OSTRELLE_PKI_DIR);
      exit(1);
    }
    serving_ = std::thread([this] {
      if (!server_.listen("127.0.0.1", OSTRELLE_REFERENCE_PORT)) listenFailed_ = true;
    });
    while (!server_.is_running()) {
      if (listenFailed_) {
        fprintf(stderr, "form_bench: cannot listen on 127.0.0.1:%d (is it taken?)\n", OSTRELLE_REFERENCE_PORT);
        exit(1);
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~CompanionRig() {
    formRead_.open();
    server_.stop();
    serving_.join();
  }

  FormTurn turn() {
    FormTurn turn;
    arrivals_.clear();
    formRead_.close();
    Child companion({tree_.companion()}, false);
    std::this_thread::sleep_for(kIdle);
    double shown = WallMs();
    companion.send('m');
    auto ready = arrivals_.wait("ready", kStepTimeout);
    if (!ready) return turn;
    turn.coldMs = *ready - shown;
    turn.coldCpuMs = TreeCpuMs(companion.pid());
    std::this_thread::sleep_for(kSettle);
    turn.openPssKb = TreePssKb(companion.pid());
    formRead_.open();  // the page closes its window now
    std::this_thread::sleep_for(kIdle);
    double again = WallMs();
    companion.send('m');
    auto visible = arrivals_.wait("visible", kStepTimeout);
    if (!visible) return turn;
    turn.againMs = *visible - again;
    long beforeLarge = StatusKb(companion.pid(), "VmRSS:");
    if (!arrivals_.wait("large", kStepTimeout)) return turn;
    std::this_thread::sleep_for(500ms);
    long peak = StatusKb(companion.pid(), "VmHWM:");
    turn.relayCopies = (peak - beforeLarge) * 1024.0 / kRelayBodyBytes;
    return turn;
  }

 private:
  ost::test::TempHome home_;
  ost::test::InstallTree tree_;
  httplib::SSLServer server_;
  std::atomic<bool> listenFailed_{false};
  std::thread serving_;
  Arrivals arrivals_;
  Gate formRead_;
};

struct Options {
  int pairs = 5;
  std::string page = OSTRELLE_SHIPPED_PAGE;
  std::string beforePage;
  std::string language = "en";
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--pairs") options.pairs = std::max(1, atoi(argv[i + 1]));
    else if (name == "--page") options.page = argv[i + 1];
    else if (name == "--before-page") options.beforePage = argv[i + 1];
    else if (name == "--language") options.language = argv[i + 1];
  }
  return options;
}

// The figure `field` of turns taken in pairs, floor first; a pair where a
// step did not arrive in time is left out (the pairs printed say so).
bench::Pairs Figure(const std::vector<FormTurn>& floor, const std::vector<FormTurn>& subject, double FormTurn::*field) {
  bench::Pairs pairs;
  for (size_t i = 0; i < floor.size() && i < subject.size(); ++i) {
    if (floor[i].*field <= 0 || subject[i].*field <= 0) continue;
    pairs.floor.push_back(floor[i].*field);
    pairs.subject.push_back(subject[i].*field);
  }
  return pairs;
}

// Rounds of the floor program with the minimal page, then with each of
// `pages` in turn; each page's figures are ratios to its round's floor.
void PageRounds(const Options& options, const std::vector<std::pair<std::string, std::string>>& pages) {
  std::vector<FormTurn> floor;
  std::vector<std::vector<FormTurn>> subjects(pages.size());
  for (int i = 0; i < options.pairs; ++i) {
    floor.push_back(PageTurn(OSTRELLE_BENCH_PAGE, options.language));
    for (size_t p = 0; p < pages.size(); ++p) subjects[p].push_back(PageTurn(pages[p].second, options.language));
  }
  for (size_t p = 0; p < pages.size(); ++p) {
    bench::PrintRatio(pages[p].first + ": m → drawn", Figure(floor, subjects[p], &FormTurn::coldMs), "ms", "≤ 1.15");
    bench::PrintRatio(pages[p].first + ": CPU until drawn", Figure(floor, subjects[p], &FormTurn::coldCpuMs), "ms");
    bench::PrintRatio(pages[p].first + ": PSS with the page open", Figure(floor, subjects[p], &FormTurn::openPssKb),
                      "kB");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options = Parse(argc, argv);
  std::printf("ratios min / median / max, %d pairs, floor and subject in turns\n", options.pairs);

  {
    CompanionRig rig;
    std::vector<FormTurn> floor, subject;
    for (int i = 0; i < options.pairs; ++i) {
      floor.push_back(FloorTurn(OSTRELLE_BENCH_PAGE, options.language));
      subject.push_back(rig.turn());
    }
    std::printf("the companion beside cold_show_floor (GLib, the window's module loaded on m), both with the minimal "
                "page:\n");
    bench::PrintRatio("cold show, m → page loaded and drawn", Figure(floor, subject, &FormTurn::coldMs), "ms",
                      "≤ 1.1");
    bench::PrintRatio("cold show, CPU until drawn", Figure(floor, subject, &FormTurn::coldCpuMs), "ms");
    bench::PrintRatio("form open, PSS with web and network processes", Figure(floor, subject, &FormTurn::openPssKb),
                      "kB");
    bench::PrintRatio("shown again, m → drawn", Figure(floor, subject, &FormTurn::againMs), "ms");
    // The floor of the relay is the body itself.
    bench::Pairs relay;
    for (const auto& turn : subject) {
      if (turn.relayCopies <= 0) continue;
      relay.floor.push_back(1);
      relay.subject.push_back(turn.relayCopies);
    }
    bench::PrintRatio("44 MiB relay, peak above the open form", relay, "copies", "≤ 1.2");
  }

  std::printf("the shipped page beside the minimal page, both in the floor program (in %s):\n",
              options.language.c_str());
  std::vector<std::pair<std::string, std::string>> pages{{"shipped page", options.page}};
  if (!options.beforePage.empty()) pages.emplace_back("before-page", options.beforePage);
  PageRounds(options, pages);
  return 0;
}
