// SPDX-License-Identifier: MIT
// The restart's decisions as tables, and what it reads of a real process.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/parent_launch.h"
#include "app/reopen.h"
#include "platform/detached_start.h"
#include "tests/support/temp_dir.h"

namespace ost {
namespace {

using namespace std::chrono_literals;

TEST(ReopenDecision, OnlyAfterACrashOfAProgramIdentifiedAtStartAndStillThereAndOnce) {
  struct Case {
    const char* name;
    ReopenFacts facts;
    bool expected;
  } cases[] = {
      {"crashed, identified, present", {true, true, true, false}, true},
      {"ended without a crash", {false, true, true, false}, false},
      {"not identified at start", {true, false, false, false}, false},
      {"identified but removed since", {true, true, false, false}, false},
      {"started again already", {true, true, true, true}, false},
      {"nothing known", {false, false, false, false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(MayReopen(c.facts), c.expected) << c.name;
}

TEST(ReopenDecision, CommandLinesSplitAtTheirTerminators) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    std::vector<std::string> expected;
  } cases[] = {
      {""sv, {}},
      {"app\0"sv, {"app"}},
      {"app\0-x\0with space\0"sv, {"app", "-x", "with space"}},
      {"app\0\0last\0"sv, {"app", "", "last"}},
      {"rewritten without terminator"sv, {"rewritten without terminator"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.expected) << testing::PrintToString(c.text);
}

TEST(ReopenDecision, OnlyAbsoluteLinksToFilesStillThereIdentifyAPath) {
  struct Case {
    std::optional<std::string> link;
    std::optional<std::string> expected;
  } cases[] = {
      {"/usr/bin/app", "/usr/bin/app"},
      {"/opt/my app/bin/app", "/opt/my app/bin/app"},
      {"/usr/bin/app (deleted)", std::nullopt},
      {"app", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(IdentifiedPath(c.link), c.expected) << c.link.value_or("(unreadable)");
}

// A real process started with known arguments in a known folder.
// Starts `program` (tail, or a copy of it) in `folder`, following a file
// there whose name has a space, so that it runs until it is killed: a
// program that checks its arguments and ends could be gone before the test
// reads it.
pid_t StartSleeper(const std::string& program, const std::string& folder) {
  std::ofstream(folder + "/second argument").flush();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    execl(program.c_str(), "a sleeper", "-f", "second argument", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void EndChild(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Waits until the child runs `program` (after its exec).
bool Execed(pid_t pid, const std::string& program) {
  for (int i = 0; i < 1000; ++i) {
    char target[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    if (n > 0 && std::string(target, n).starts_with(program)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ParentLaunchRead, AProcessGivesItsProgramArgumentsAndWorkingFolder) {
  test::TempDir folder;
  std::string program = std::filesystem::canonical("/usr/bin/tail");
  pid_t pid = StartSleeper(program, folder.path());
  ASSERT_TRUE(Execed(pid, program));
  ParentLaunch launch = ReadParentLaunch(pid);
  EndChild(pid);
  EXPECT_EQ(launch.executable, program);
  EXPECT_EQ(launch.arguments, (std::vector<std::string>{"a sleeper", "-f", "second argument"}));
  EXPECT_EQ(launch.workingFolder, std::filesystem::canonical(folder.path()).string());
}

TEST(ParentLaunchRead, AProgramRemovedBeforeTheReadIsNotIdentifiedAndCannotBeReopened) {
  test::TempDir folder;
  std::string copy = folder.file("sleeper");
  std::filesystem::copy_file(std::filesystem::canonical("/usr/bin/tail"), copy);
  pid_t pid = StartSleeper(copy, folder.path());
  ASSERT_TRUE(Execed(pid, copy));
  std::filesystem::remove(copy);
  ParentLaunch launch = ReadParentLaunch(pid);
  EndChild(pid);
  EXPECT_EQ(launch.executable, "");
  ParentReopen reopen(std::move(launch));
  reopen.parentCrashed();
  EXPECT_FALSE(reopen.available());
  EXPECT_FALSE(reopen.start());
}

// A script that leaves `marker` behind when it runs.
std::string WriteMarkingScript(const std::string& path, const std::string& marker) {
  std::ofstream(path) << "#!/bin/sh\necho ran > '" << marker << "'\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

bool AppearsWithin(const std::string& path, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A file put at the program's path after it started (a script renamed over
// it) is not the program that crashed: it is neither offered nor run.
TEST(ParentLaunchRead, AFilePutAtTheProgramsPathSinceIsNeitherOfferedNorRun) {
  test::TempDir folder;
  std::string copy = folder.file("sleeper");
  std::filesystem::copy_file(std::filesystem::canonical("/usr/bin/tail"), copy);
  pid_t pid = StartSleeper(copy, folder.path());
  ASSERT_TRUE(Execed(pid, copy));
  ParentLaunch launch = ReadParentLaunch(pid);
  EndChild(pid);
  ASSERT_EQ(launch.executable, copy);
  std::string marker = folder.file("the script ran");
  std::filesystem::rename(WriteMarkingScript(folder.file("replacement"), marker), copy);
  ParentReopen reopen(std::move(launch));
  reopen.parentCrashed();
  EXPECT_FALSE(reopen.available());
  EXPECT_FALSE(reopen.start());
  EXPECT_FALSE(AppearsWithin(marker, 500ms));
}

// Given the descriptor of the file to run, that file runs, whatever the
// path names by then.
TEST(DetachedStart, TheFileOpenedRunsRatherThanWhatThePathNames) {
  test::TempDir folder;
  std::string marker = folder.file("the script ran");
  std::string script = WriteMarkingScript(folder.file("script"), marker);
  ScopedFd shell(open("/bin/sh", O_PATH | O_CLOEXEC));
  ASSERT_TRUE(shell.valid());
  std::string output = folder.file("the shell ran");
  ASSERT_TRUE(StartDetached(
      DetachedProgram{script, {"sh", "-c", "echo ran > '" + output + "'"}, folder.path(), {}, shell.get()}));
  EXPECT_TRUE(AppearsWithin(output, 10s));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ParentLaunchRead, NoProcessGivesNothing) {
  EXPECT_EQ(ReadParentLaunch(1 << 30).executable, "");
  EXPECT_EQ(ReadParentLaunch(1).executable, "");
}

TEST(DetachedStart, AProgramThatCannotRunIsReportedAsNotStarted) {
  test::TempDir folder;
  std::string notExecutable = folder.write("plain file", "not a program");
  struct Case {
    const char* name;
    std::string executable;
  } cases[] = {{"missing", folder.file("missing")}, {"not executable", notExecutable}, {"relative", "sleep"}};
  for (const auto& c : cases)
    EXPECT_FALSE(StartDetached(DetachedProgram{c.executable, {"x"}, folder.path(), {}})) << c.name;
}

}  // namespace
}  // namespace ost
