// SPDX-License-Identifier: MIT
// The reference service refuses arguments it cannot honour instead of
// serving somewhere else than it says.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/real_processes.h"

extern char** environ;

namespace ost {
namespace {

struct ServiceRun {
  std::optional<test::ExitStatus> status;  // nothing when it was still running
  std::string output;
};

// Runs the service with `args`, its standard output and error in a file;
// a service still running after `grace` is stopped and reported as such.
ServiceRun RunService(const test::TempDir& dir, std::vector<std::string> args, std::chrono::milliseconds grace) {
  std::string log = dir.file("service.log");
  args.insert(args.begin(), test::BinaryPath("ostrelle-reference-service"));
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  ServiceRun run;
  run.status = test::WaitForExit(pid, grace);
  if (!run.status) {
    kill(pid, SIGKILL);
    test::WaitForExit(pid, std::chrono::seconds(5));
  }
  run.output = ReadFile(log).value_or("");
  return run;
}

TEST(ReferenceServiceArguments, RefusesWhatItCannotHonour) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"a port above 65535", {"--port", "70000"}},
      {"a port of 65536", {"--port", "65536"}},
      {"port 0", {"--port", "0"}},
      {"a negative port", {"--port", "-1"}},
      {"a port with trailing text", {"--port", "8443x"}},
      {"a port that is not a number", {"--port", "https"}},
      {"an empty port", {"--port", ""}},
      {"a port without a value", {"--port"}},
      {"a host that is not loopback", {"--host", "0.0.0.0"}},
      {"an unknown option", {"--verbose"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--data", dir.file("data"), "--pki", dir.file("pki")});
    ServiceRun run = RunService(dir, args, std::chrono::seconds(10));
    ASSERT_TRUE(run.status) << "still running: " << run.output;
    EXPECT_TRUE(run.status->exitedWith(2)) << run.status;
    EXPECT_EQ(run.output.find("listening"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("usage"), std::string::npos) << run.output;
  }
}

TEST(ReferenceServiceArguments, ListensOnTheHighestPortItNames) {
  test::TempDir dir;
  // 65535 itself may be taken; the service then says so and ends with 1.
  ServiceRun run = RunService(dir, {"--port", "65535", "--data", dir.file("data"), "--pki", dir.file("pki")},
                       std::chrono::seconds(3));
  if (run.status) {
    EXPECT_TRUE(run.status->exitedWith(1)) << run.output;
    EXPECT_NE(run.output.find("port 65535"), std::string::npos) << run.output;
  } else {
    EXPECT_NE(run.output.find("https://127.0.0.1:65535/feedback/"), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace ost
