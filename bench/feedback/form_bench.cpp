// The feedback form in the real companion (run it under Xvfb): the time
// from the byte "m" to the page being ready (cold, then shown again), the
// proportional set size of the companion and WebKit's processes with the
// form open, and the companion's peak memory while relaying a 44 MiB body.
//
// "Ready" is seen from outside, without hooks in the product: the bench
// page relays a request on load, and the bench's own loopback HTTPS server
// (with the certificate the build trusts) takes its arrival time.

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/files.h"
#include "tests/support/install_tree.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class Arrivals {
 public:
  void add(const std::string& step) {
    std::lock_guard lock(mutex_);
    times_.emplace(step, Clock::now());
    changed_.notify_all();
  }
  std::optional<Clock::time_point> wait(const std::string& step, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return times_.count(step) > 0; })) return std::nullopt;
    return times_[step];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Clock::time_point> times_;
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

std::vector<pid_t> Descendants(pid_t root) {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    auto stat = ost::ReadFile(entry.path().string() + "/stat").value_or("");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    parents[pid] = atoi(stat.c_str() + close + 4);
  }
  std::vector<pid_t> found{root};
  for (size_t i = 0; i < found.size(); ++i)
    for (auto [pid, parent] : parents)
      if (parent == found[i]) found.push_back(pid);
  return found;
}

std::string Name(pid_t pid) {
  auto comm = ost::ReadFile("/proc/" + std::to_string(pid) + "/comm").value_or("?\n");
  return comm.substr(0, comm.find('\n'));
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  ost::test::TempHome home;
  ost::test::InstallTree tree({{}, OSTRELLE_BENCH_PAGE});
  Arrivals arrivals;
  httplib::SSLServer server(OSTRELLE_PKI_DIR "/server.pem", OSTRELLE_PKI_DIR "/server-key.pem");
  server.set_payload_max_length(64 << 20);
  server.Post("/feedback/api/feedback", [&](const httplib::Request& req, httplib::Response& res) {
    std::string step = req.body.size() > 1000 ? "large" : req.body.substr(9, req.body.size() - 11);
    arrivals.add(step);
    res.set_content(R"({"id":"0123456789abcdef0123456789abcdef01234567"})", "application/json");
  });
  std::thread serving([&] { server.listen("127.0.0.1", OSTRELLE_REFERENCE_PORT); });
  while (!server.is_running()) std::this_thread::sleep_for(10ms);

  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) return 1;
  pid_t companion = fork();
  if (companion == 0) {
    dup2(input[0], 0);
    std::string path = tree.companion();
    execl(path.c_str(), path.c_str(), nullptr);
    _exit(127);
  }
  close(input[0]);
  std::this_thread::sleep_for(500ms);
  long idleRss = StatusKb(companion, "VmRSS:");

  auto shown = Clock::now();
  if (write(input[1], "m", 1) != 1) return 1;
  auto ready = arrivals.wait("ready", 30s);
  std::this_thread::sleep_for(1s);  // the page closes its window meanwhile
  long formPss = 0;
  std::string detail;
  for (pid_t pid : Descendants(companion)) {
    long pss = PssKb(pid);
    formPss += pss;
    if (pss > 0) detail += "    " + Name(pid) + " " + std::to_string(pss / 1024) + " MB\n";
  }
  auto again = Clock::now();
  if (write(input[1], "m", 1) != 1) return 1;
  auto visible = arrivals.wait("visible", 30s);
  long beforeLarge = StatusKb(companion, "VmRSS:");
  auto large = arrivals.wait("large", 60s);
  std::this_thread::sleep_for(500ms);
  long peak = StatusKb(companion, "VmHWM:");

  printf("companion resident before the form was shown: %.1f MB\n", idleRss / 1024.0);
  if (ready) printf("byte m to page ready, cold:        %8.1f ms\n", Ms(*ready - shown));
  if (visible) printf("byte m to page shown again:        %8.1f ms (closed, then shown again)\n", Ms(*visible - again));
  printf("form open, PSS of the companion and WebKit's processes: %.1f MB\n%s", formPss / 1024.0, detail.c_str());
  if (large)
    printf("relaying a 44 MiB body: companion peak resident %.1f MB, %.1f MB above the open form (%.2f copies)\n",
           peak / 1024.0, (peak - beforeLarge) / 1024.0, (peak - beforeLarge) / 1024.0 / 44.0);
  if (!ready || !visible || !large) printf("(some steps did not arrive in time)\n");

  close(input[1]);
  kill(companion, SIGKILL);
  for (pid_t pid : Descendants(companion)) kill(pid, SIGKILL);
  ost::test::WaitForExit(companion, std::chrono::seconds(10));
  server.stop();
  serving.join();
  return 0;
}
