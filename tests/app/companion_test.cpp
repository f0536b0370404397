// SPDX-License-Identifier: MIT
// The real companion under a real parent process, in a fresh home.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "tests/support/command_output.h"
#include "tests/support/companion_harness.h"
#include "tests/support/temp_dir.h"

namespace ost::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Codes(const std::optional<PlistArray>& queue) {
  std::vector<std::string> codes;
  if (!queue) return codes;
  for (const auto& item : *queue) {
    const auto* entry = item.as<PlistDict>();
    const PlistValue* code = entry ? Find(*entry, "code") : nullptr;
    codes.push_back(code && code->is<std::string>() ? *code->as<std::string>() : "?");
  }
  return codes;
}

int64_t CountOf(const PlistValue& item) {
  const PlistValue* count = Find(*item.as<PlistDict>(), "count");
  return count && count->is<int64_t>() ? *count->as<int64_t>() : -1;
}

// Clock ticks of CPU the process has used.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

bool Running(pid_t pid) { return kill(pid, 0) == 0 && WaitForExit(pid, 0ms) == std::nullopt; }

// Kills the parent with SIGSEGV; the companion must then end, with status 0.
void CrashParentAndExpectTheCompanionToEnd(ParentProcess& parent) {
  parent.dieFrom(SIGSEGV);
  auto status = parent.waitForCompanion(5s);
  ASSERT_TRUE(status.has_value()) << "the companion did not end";
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

// Whether `user` may run the companion where this build put it.
bool UserCanRunCompanion(uid_t user) {
  std::string path = CompanionPath();
  pid_t child = fork();
  if (child == 0) _exit(setresgid(user, user, user) == 0 && setresuid(user, user, user) == 0 &&
                        access(path.c_str(), X_OK) == 0 ? 0 : 1);
  auto status = WaitForExit(child, 5s);
  return status && status->exited && status->code == 0;
}

struct EndingCase {
  const char* name;
  bool consent;
  int exitCode;   // used when signal is 0
  int signal;
  std::vector<std::string> queued;  // the codes in the queue afterwards
};

TEST(Companion, EndsWithItsParentAndFilesOnlyCrashes) {
  const EndingCase cases[] = {
      {"exit 0", true, 0, 0, {}},
      {"exit 3", true, 3, 0, {}},
      {"SIGKILL", true, 0, SIGKILL, {}},
      {"SIGTERM", true, 0, SIGTERM, {}},
      {"SIGSEGV with consent", true, 0, SIGSEGV, {"SIGNAL_11"}},
      {"SIGABRT with consent", true, 0, SIGABRT, {"SIGNAL_6"}},
      {"SIGBUS with consent", true, 0, SIGBUS, {"SIGNAL_10"}},
      // Without consent nothing is filed; the crash form is shown instead,
      // and without its page it counts as closed at once.
      {"SIGSEGV without consent", false, 0, SIGSEGV, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.setConsent(c.consent);
    ParentProcess parent;
    if (c.signal)
      parent.dieFrom(c.signal);
    else
      parent.exitWith(c.exitCode);
    auto status = parent.waitForCompanion(5s);
    ASSERT_TRUE(status.has_value()) << "the companion did not end";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(Codes(home.queue()), c.queued);
    if (c.queued.empty()) { EXPECT_EQ(home.createdPaths(), std::vector<std::string>{}); }
  }
}

TEST(Companion, CarriesOutCommandBytesInOrderAndIgnoresOthers) {
  TempHome home;
  home.setConsent(true);
  ParentProcess parent;
  auto codesAre = [&](std::vector<std::string> expected) {
    return WaitUntil([&] { return Codes(home.queue()) == expected; }, 5s);
  };

  // Two commands in one read, in order; upper case, digits and line feeds
  // do nothing.
  parent.send("IX\n9ix\n");
  EXPECT_TRUE(codesAre({"HELPER_INSTALL_FAILED", "CONTROL_PROCESS_EXITED"})) << ::testing::PrintToString(Codes(home.queue()));

  // 33 bytes in one write: 32 are read at once, the last in a second read.
  std::string burst(32, 'c');
  burst += 'd';
  parent.send(burst);
  EXPECT_TRUE(codesAre({"HELPER_INSTALL_FAILED", "CONTROL_PROCESS_EXITED", "CONTROL_FAILED",
                        "CONTROL_SESSION_CREATE_FAILED"}));
  auto queue = home.queue();
  ASSERT_TRUE(queue && queue->size() == 4);
  EXPECT_EQ(CountOf((*queue)[2]), 32);

  // The form commands leave the process running.
  parent.send("em");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(Running(parent.companionPid()));

  // 'u' after the user withdrew consent empties the queue (the file stays).
  home.setConsent(false);
  parent.send("u");
  EXPECT_TRUE(WaitUntil([&] { auto q = home.queue(); return q && q->empty(); }, 5s));

  // Without consent a command records nothing.
  parent.send("o");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Codes(home.queue()), std::vector<std::string>{});
  parent.exitWith(0);
  auto status = parent.waitForCompanion(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST(Companion, EndOfInputStopsCommandsButNotTheProcess) {
  TempHome home;
  home.setConsent(true);
  ParentProcess parent;
  parent.send("i");
  ASSERT_TRUE(WaitUntil([&] { return Codes(home.queue()).size() == 1; }, 5s));
  long before = CpuTicks(parent.companionPid());
  parent.closeInput();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(Running(parent.companionPid()));
  // A reader left on a closed pipe would spin at full speed.
  EXPECT_LT(CpuTicks(parent.companionPid()) - before, 10);
  parent.exitWith(0);
  auto status = parent.waitForCompanion(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

// Started with standard input closed, the companion must not take a
// descriptor of its own for it: its crash path still runs to the end.
TEST(Companion, WorksWithStandardInputClosed) {
  TempHome home;
  home.setConsent(true);
  ParentProcess parent({}, StandardInput::Closed);
  // Otherwise the parent watch or GLib's wake-up descriptor would land on
  // descriptor 0 and be read as commands.
  std::error_code error;
  auto fd0 = std::filesystem::read_symlink("/proc/" + std::to_string(parent.companionPid()) + "/fd/0", error);
  EXPECT_EQ(fd0.string(), "/dev/null");
  ASSERT_NO_FATAL_FAILURE(CrashParentAndExpectTheCompanionToEnd(parent));
  EXPECT_EQ(Codes(home.queue()), std::vector<std::string>{"SIGNAL_11"});
}

// Standard input that fails every read ends the command channel, as end of
// file does: the reader is not left to fire at full speed for the rest of
// the companion's life, and the parent watch still works.
TEST(Companion, StandardInputThatCannotBeReadEndsTheCommandChannel) {
  const std::pair<const char*, StandardInput> cases[] = {
      {"a directory", StandardInput::Directory},
      {"/dev/null open for writing only", StandardInput::WriteOnly},
      {"the write end of a pipe without reader", StandardInput::PipeWithoutReader},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    TempHome home;
    home.setConsent(true);
    ParentProcess parent({}, input);
    long before = CpuTicks(parent.companionPid());
    std::this_thread::sleep_for(1s);
    // A tenth of a second of CPU time in one second; a spinning reader
    // takes all of it.
    EXPECT_LT(CpuTicks(parent.companionPid()) - before, sysconf(_SC_CLK_TCK) / 10);
    ASSERT_NO_FATAL_FAILURE(CrashParentAndExpectTheCompanionToEnd(parent));
    EXPECT_EQ(Codes(home.queue()), std::vector<std::string>{"SIGNAL_11"});
  }
}

// The parent's status while it is a zombie is shown in /proc only to a
// reader with ptrace access to it, and as 0 to others: for a parent started
// from a setuid program, whose companion runs as the user alone, a crash
// reads like a normal exit. The companion then takes the status from the
// reap, which the test holds back for half a second.
TEST(Companion, ACrashIsFiledWhenProcHidesTheParentsStatus) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the parent and the companion as other users";
  if (!UserCanRunCompanion(kOtherUser)) GTEST_SKIP() << "user " << kOtherUser << " cannot reach " << CompanionPath();
  struct Case {
    const char* name;
    Users users;
    int signal;  // 0: exit 0
    std::vector<std::string> queued;
  };
  const Case cases[] = {
      {"setuid parent, SIGSEGV", Users::SetuidParent, SIGSEGV, {"SIGNAL_11"}},
      {"setuid parent, SIGABRT", Users::SetuidParent, SIGABRT, {"SIGNAL_6"}},
      {"setuid parent, exit 0", Users::SetuidParent, 0, {}},
      {"same user, SIGSEGV", Users::Same, SIGSEGV, {"SIGNAL_11"}},
      {"same user, exit 0", Users::Same, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.setConsent(true);
    if (c.users == Users::SetuidParent) {
      ASSERT_TRUE(home.handTo(kOtherUser));
    }
    ParentProcess parent({}, StandardInput::Pipe, c.users);
    if (c.signal)
      parent.dieFrom(c.signal, 500ms);
    else
      parent.exitWith(0, 500ms);
    auto status = parent.waitForCompanion(15s);
    ASSERT_TRUE(status.has_value()) << "the companion did not end";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(Codes(home.queue()), c.queued);
  }
}

// A HOME that is not an absolute path is ignored for the password
// database's home folder; without an absolute path in either there is no
// report folder at all. The parent runs in a mount namespace of its own where
// /etc/passwd is the test's file, in a working folder of the test's; the
// companion inherits both.
TEST(Companion, ARelativeHomeIsIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a mount namespace";
  OSTRELLE_REQUIRE_ISOLATION("mount");
  struct Case {
    const char* name;
    bool absoluteEntry;  // the database's home: absolute, or relative to the working folder
    std::vector<std::string> queued;
  };
  const Case cases[] = {
      {"absolute home in the password database", true, {"SIGNAL_11"}},
      {"relative home in the password database", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;  // consent is read from its absolute XDG_CONFIG_HOME
    home.setConsent(true);
    TempDir work;
    std::string entryHome = c.absoluteEntry ? work.file("database-home") : "database-home";
    ASSERT_EQ(mkdir(work.file("database-home").c_str(), 0700), 0);
    std::string passwd = work.write("passwd", "root:x:0:0:root:" + entryHome + ":/bin/sh\n");
    setenv("HOME", "home", 1);
    auto prepare = [&] {
      return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 && chdir(work.path().c_str()) == 0;
    };
    ParentProcess parent({}, StandardInput::Pipe, Users::Same, CompanionPath(), prepare);
    ASSERT_NO_FATAL_FAILURE(CrashParentAndExpectTheCompanionToEnd(parent));

    auto queue = ReadPlistFile(work.file("database-home/.local/share/cn.local.ostrelle/AutomaticFeedback/queue.plist"));
    EXPECT_EQ(Codes(queue && queue->is<PlistArray>() ? std::optional(*queue->as<PlistArray>()) : std::nullopt), c.queued);
    std::vector<std::string> created;
    for (const auto& item : std::filesystem::directory_iterator(work.path())) created.push_back(item.path().filename());
    std::sort(created.begin(), created.end());
    EXPECT_EQ(created, (std::vector<std::string>{"database-home", "passwd"}));
  }
}

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A starter that names a handle on itself must name a pidfd on itself:
// anything else is refused, rather than watching whichever process is the
// parent now, or another process that runs on.
TEST(Companion, RefusesAParentHandleThatIsNoPidfd) {
  struct HandleCase {
    const char* name;
    const char* value;
    bool siblingPidfd;  // descriptor 3 is a pidfd on a live process beside the companion
  };
  const HandleCase cases[] = {
      {"a file", "3", false},
      {"a closed descriptor", "9", false},
      {"standard input", "0", false},
      {"not a number", "three", false},
      {"a pidfd on a live process that is not the parent", "3", true},
  };
  pid_t sibling = fork();
  ASSERT_GE(sibling, 0);
  if (sibling == 0) {
    pause();
    _exit(0);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.setConsent(true);
    std::string companion = CompanionPath();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int file = c.siblingPidfd ? PidfdOpen(sibling) : open("/dev/null", O_RDONLY);
      if (file < 0 || dup2(file, 3) != 3) _exit(126);
      close_range(4, ~0u, 0);
      execl(companion.c_str(), companion.c_str(), "-parentPidfd", c.value, nullptr);
      _exit(127);
    }
    auto status = WaitForExit(child, 10s);
    if (!status) {
      kill(child, SIGKILL);
      WaitForExit(child, 5s);
    }
    ASSERT_TRUE(status) << "the companion did not end";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 1);
    EXPECT_EQ(home.createdPaths(), std::vector<std::string>{});
  }
  kill(sibling, SIGKILL);
  WaitForExit(sibling, 5s);
}

// A starter that does not use the parent-side library may leave descriptors
// open in the companion (here a pipe's write end at 3 or 4, beside the
// handle): the companion keeps none of them, so the pipe's reader sees its
// end as soon as the starter closes its own copy, while the companion runs
// on.
TEST(Companion, KeepsNoDescriptorItsStarterLeftOpen) {
  struct Case {
    const char* name;
    bool handle;  // a pidfd on the starter at 3, named by -parentPidfd
  } cases[] = {{"without a handle", false}, {"beside the handle", true}};
  std::string companion = CompanionPath();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    ScopedFd reader(pipeFds[0]), writer(pipeFds[1]);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int input = open("/dev/null", O_RDONLY);
      if (input < 0 || dup2(input, 0) != 0) _exit(126);
      if (c.handle) {
        int handle = PidfdOpen(getppid());
        if (handle < 0 || dup2(handle, 3) != 3) _exit(126);
      }
      int leaked = c.handle ? 4 : 3;
      if (dup2(pipeFds[1], leaked) != leaked) _exit(126);
      if (c.handle) execl(companion.c_str(), companion.c_str(), "-parentPidfd", "3", nullptr);
      else execl(companion.c_str(), companion.c_str(), nullptr);
      _exit(127);
    }
    writer.reset();
    pollfd ended{reader.get(), POLLIN, 0};
    char byte;
    bool endOfFile = poll(&ended, 1, 10000) == 1 && read(reader.get(), &byte, 1) == 0;
    EXPECT_TRUE(endOfFile) << "the pipe is still held open";
    EXPECT_TRUE(Running(child)) << "the companion ended";
    kill(child, SIGKILL);
    WaitForExit(child, 5s);
  }
}

// A companion whose parent is gone before it starts refuses to run. In a
// new PID namespace the orphan's new parent is the namespace's first
// process, whose id is 1 there, as on a system without a child subreaper.
TEST(Companion, RefusesToStartWithoutItsParent) {
  TempHome home;
  home.setConsent(true);
  std::string companion = CompanionPath();
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  pid_t outer = fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    if (unshare(CLONE_NEWPID) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) _exit(77);
    pid_t init = fork();  // pid 1 of the new namespace
    if (init < 0) _exit(78);
    if (init == 0) {
      int ready[2];
      if (pipe(ready) != 0) _exit(79);
      pid_t gone = fork();
      if (gone == 0) {
        pid_t child = fork();
        if (child == 0) {
          close(ready[1]);
          char byte;
          while (read(ready[0], &byte, 1) > 0) {
          }
          // The parent has ended: the companion now belongs to pid 1.
          while (getppid() != 1) usleep(1000);
          execl(companion.c_str(), companion.c_str(), nullptr);
          _exit(127);
        }
        _exit(0);  // closes its copy of the pipe
      }
      close(ready[0]);
      close(ready[1]);
      int status = 0;
      waitpid(gone, &status, 0);
      // Collect the orphan companion.
      pid_t pid;
      while ((pid = wait(&status)) > 0) {
        if (pid != gone) _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status));
      }
      _exit(80);
    }
    // The test may need to end the namespace: killing its first process
    // ends every process in it.
    if (write(report[1], &init, sizeof init) != sizeof init) _exit(81);
    int status = 0;
    waitpid(init, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 90);
  }
  close(report[1]);
  pid_t init = -1;
  bool have_init = read(report[0], &init, sizeof init) == sizeof init;
  close(report[0]);
  auto status = WaitForExit(outer, 10s);
  if (!status) {
    if (have_init) kill(init, SIGKILL);
    kill(outer, SIGKILL);
    WaitForExit(outer, 5s);
  }
  ASSERT_TRUE(status) << "the companion did not end";
  if (status->code == 77) GTEST_SKIP() << "cannot make a PID namespace here";
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(home.createdPaths(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ost::test
