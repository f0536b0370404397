// SPDX-License-Identifier: MIT
// The parent-side library with the real companion: the test process is the
// parent application.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ostrelle_parent.hpp"
#include "tests/support/companion_harness.h"
#include "tests/support/temp_home.h"

namespace ost::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  return test::WaitUntil(condition, limit);
}

std::string LinkTarget(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  return ec ? "" : target.string();
}

// The companion's descriptor 3 is the library's pidfd on this process, and
// the companion has made it close-on-exec, as it does when it arms its watch
// on it.
bool Watching(pid_t pid) {
  std::string fd = "/proc/" + std::to_string(pid) + "/fd/3";
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/3");
  std::string name;
  long long flags = -1, owner = -1;
  while (info >> name) {
    if (name == "flags:") info >> std::oct >> flags >> std::dec;
    if (name == "Pid:") info >> owner;
  }
  return LinkTarget(fd) == "anon_inode:[pidfd]" && owner == getpid() && flags >= 0 && (flags & O_CLOEXEC);
}

TEST(ParentLibrary, OnlyThePipeReachesTheCompanion) {
  TempHome home;
  // Descriptors the application opened without close-on-exec.
  std::string marker = home.path() + "/leak-marker";
  int leakedFile = open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
  int leakedPipe[2];
  ASSERT_EQ(pipe(leakedPipe), 0);
  ASSERT_GE(leakedFile, 0);

  ostrelle::Companion companion(CompanionPath().c_str());
  ASSERT_TRUE(companion.valid()) << companion.error();
  ASSERT_TRUE(WaitFor([&] { return Watching(companion.pid()); }));

  std::string fdDir = "/proc/" + std::to_string(companion.pid()) + "/fd";
  struct stat leakedRead {}, leakedWrite {};
  fstat(leakedPipe[0], &leakedRead);
  fstat(leakedPipe[1], &leakedWrite);
  std::string leakedPipeName = "pipe:[" + std::to_string(leakedRead.st_ino) + "]";
  for (const auto& fd : fs::directory_iterator(fdDir)) {
    std::string target = LinkTarget(fd.path());
    EXPECT_NE(target, marker) << fd.path();
    EXPECT_NE(target, leakedPipeName) << fd.path();
  }
  EXPECT_EQ(LinkTarget(fdDir + "/1"), "/dev/null");
  EXPECT_EQ(LinkTarget(fdDir + "/2"), "/dev/null");
  EXPECT_EQ(LinkTarget(fdDir + "/0").rfind("pipe:[", 0), 0u);
  // The crash channel, named on the command line, which the companion too
  // keeps from what it starts.
  EXPECT_EQ(LinkTarget(fdDir + "/4").rfind("socket:[", 0), 0u);
  std::ifstream cmdline("/proc/" + std::to_string(companion.pid()) + "/cmdline");
  std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  EXPECT_NE(arguments.find(std::string("-crashChannel\0004\0", 16)), std::string::npos);
  EXPECT_TRUE(WaitFor([&] {
    std::ifstream info("/proc/" + std::to_string(companion.pid()) + "/fdinfo/4");
    std::string name;
    long long flags = 0;
    while (info >> name)
      if (name == "flags:") info >> std::oct >> flags >> std::dec;
    return (flags & O_CLOEXEC) != 0;
  }));

  close(leakedFile);
  close(leakedPipe[0]);
  close(leakedPipe[1]);
  kill(companion.pid(), SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return !companion.running(); }));
}

// Crashes are caught once per process, through a handle that has a crash
// channel; the handle can be released afterwards.
TEST(ParentLibrary, CrashesAreCaughtOnceAndOnlyThroughAHandle) {
  TempHome home;
  EXPECT_EQ(ost_companion_catch_crashes(nullptr), EINVAL);
  ostrelle::Companion first(CompanionPath().c_str()), second(CompanionPath().c_str());
  ASSERT_TRUE(first.valid() && second.valid());
  struct sigaction before {};
  sigaction(SIGSEGV, nullptr, &before);
  EXPECT_EQ(before.sa_handler, SIG_DFL);
  EXPECT_EQ(first.catchCrashes(), 0);
  EXPECT_EQ(second.catchCrashes(), EALREADY);
  EXPECT_EQ(first.catchCrashes(), EALREADY);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    EXPECT_TRUE(now.sa_flags & SA_ONSTACK) << signal;
    EXPECT_TRUE(now.sa_flags & SA_SIGINFO) << signal;
  }
  stack_t alternate {};
  sigaltstack(nullptr, &alternate);
  EXPECT_FALSE(alternate.ss_flags & SS_DISABLE);
  kill(first.pid(), SIGKILL);
  kill(second.pid(), SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return !first.running() && !second.running(); }));
}

TEST(ParentLibrary, ACommandIsFiled) {
  TempHome home;
  home.setConsent(true);
  ostrelle::Companion companion(CompanionPath().c_str());
  ASSERT_TRUE(companion.valid());
  ASSERT_TRUE(WaitFor([&] { return Watching(companion.pid()); }));
  EXPECT_TRUE(companion.send(OST_COMMAND_HELPER_INSTALL_FAILED));
  EXPECT_TRUE(WaitFor([&] {
    auto queue = home.queue();
    if (!queue || queue->size() != 1) return false;
    const auto* entry = (*queue)[0].as<PlistDict>();
    const PlistValue* code = entry ? Find(*entry, "code") : nullptr;
    return code && code->as<std::string>() && *code->as<std::string>() == "HELPER_INSTALL_FAILED";
  }));
  EXPECT_TRUE(companion.running());
  kill(companion.pid(), SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return !companion.running(); }));
}

TEST(ParentLibrary, WritingToAnEndedCompanionIsAnErrorNotASignal) {
  TempHome home;
  // The default disposition: a SIGPIPE reaching this process would end it.
  struct sigaction previous {};
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaults, &previous);

  ost_companion* companion = nullptr;
  ASSERT_EQ(ost_companion_start(CompanionPath().c_str(), &companion), 0);
  ASSERT_TRUE(WaitFor([&] { return Watching(ost_companion_pid(companion)); }));
  EXPECT_EQ(ost_companion_running(companion), 1);
  kill(ost_companion_pid(companion), SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return ost_companion_running(companion) == 0; }));
  EXPECT_EQ(ost_companion_send(companion, OST_COMMAND_FEEDBACK), EPIPE);
  EXPECT_EQ(ost_companion_send(companion, OST_COMMAND_FEEDBACK), EPIPE);
  // Reaped: no zombie of it is left behind.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(ost_companion_pid(companion))));
  ost_companion_release(companion);

  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  sigaction(SIGPIPE, &previous, nullptr);
}

std::vector<std::string> QueuedCodes(const TempHome& home) {
  std::vector<std::string> codes;
  for (const auto& item : home.queue().value_or(PlistArray{})) {
    const auto* entry = item.as<PlistDict>();
    const PlistValue* code = entry ? Find(*entry, "code") : nullptr;
    codes.push_back(code && code->as<std::string>() ? *code->as<std::string>() : "?");
  }
  return codes;
}

// A companion whose own start is slow: a wrapper that waits before it
// becomes the companion, with the arguments it was given.
std::string SlowStartingCompanion(const TempHome& home) {
  std::string wrapper = home.path() + "/slow-companion";
  std::ofstream(wrapper) << "#!/bin/sh\nsleep 0.3\nexec '" << CompanionPath() << "' \"$@\"\n";
  chmod(wrapper.c_str(), 0700);
  return wrapper;
}

// An application that starts the companion with the library and ends at once:
// it exits with 0, or dies from `signal` when that is not 0. The companion's
// process id, or -1.
pid_t StartCompanionAndEnd(const std::string& companionPath, int signal, pid_t& application) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  application = fork();
  if (application == 0) {
    ost_companion* companion = nullptr;
    pid_t pid = ost_companion_start(companionPath.c_str(), &companion) == 0 ? ost_companion_pid(companion) : -1;
    if (write(report[1], &pid, sizeof pid) != sizeof pid) _exit(2);
    if (signal == 0) _exit(0);
    struct rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    ::signal(signal, SIG_DFL);
    raise(signal);
    _exit(3);
  }
  close(report[1]);
  pid_t companion = -1;
  if (application < 0 || read(report[0], &companion, sizeof companion) != sizeof companion) companion = -1;
  close(report[0]);
  return companion;
}

// An application that ends right after starting the companion leaves an
// orphan that a desktop hands to a subreaper (the user's service manager),
// here this test process. The companion must watch the application that
// started it, never its adopter: it ends at once, and a crash is filed.
TEST(ParentLibrary, TheCompanionOfAnApplicationThatEndedAtOnceEndsToo) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Case {
    const char* name;
    int signal;
    std::vector<std::string> queued;
  };
  const Case cases[] = {
      {"exit 0", 0, {}},
      {"SIGSEGV", SIGSEGV, {"SIGNAL_11"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.setConsent(true);
    pid_t application = -1;
    pid_t companion = StartCompanionAndEnd(SlowStartingCompanion(home), c.signal, application);
    ASSERT_GT(application, 0);
    auto ended = WaitForExit(application, 10s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->signal, c.signal);
    ASSERT_GT(companion, 0);
    // The orphan companion is this process's child now. A crash keeps it
    // on while it tries to send the report, for 30 seconds at most.
    auto status = WaitForExit(companion, 40s);
    if (!status) {
      kill(companion, SIGKILL);
      WaitForExit(companion, 5s);
    }
    EXPECT_TRUE(status.has_value()) << "the companion outlived the application";
    if (!status) continue;
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(QueuedCodes(home), c.queued);
  }
}

TEST(ParentLibrary, AMissingCompanionIsReported) {
  ost_companion* companion = reinterpret_cast<ost_companion*>(1);
  EXPECT_EQ(ost_companion_start("/nonexistent/ostrelle-companion", &companion), ENOENT);
  EXPECT_EQ(companion, nullptr);
  EXPECT_EQ(ost_companion_send(nullptr, OST_COMMAND_FEEDBACK), EINVAL);
  EXPECT_EQ(ost_companion_running(nullptr), 0);
}

}  // namespace
}  // namespace ost::test
