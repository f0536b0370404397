// SPDX-License-Identifier: MIT
// The real companion writes nothing to standard error, whatever GLib, GTK,
// GIO and WebKit would print while it shows the feedback form: run under
// Xvfb, with an environment that makes each of them complain.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/silent_output.h"
#include "platform/files.h"
#include "tests/support/command_output.h"
#include "tests/support/companion_harness.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_home.h"

namespace ost::test {
namespace {

using namespace std::chrono_literals;

std::string LinkTarget(const std::string& link) {
  std::error_code error;
  return std::filesystem::read_symlink(link, error).string();
}

TEST(SilentOutput, ShowingTheFormWritesNothingToStandardError) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no display: run under tests/support/with_xvfb";
  // WebKit's processes would write to it, and they do not drop GLib's
  // messages as the companion does.
  if (kStandardErrorKept) GTEST_SKIP() << "a sanitizer build keeps standard error for its reports";
  TempHome home;
  // GTK reports a module it cannot load, GIO a file system module it cannot
  // find, in the companion and in WebKit's processes alike.
  ScopedEnvironment provoking({{"GTK_MODULES", "ostrelle-no-such-module"}, {"GIO_USE_VFS", "ostrelle-no-such-vfs"}});
  std::string errorsPath = home.path() + "/standard-error";
  const char* errors = errorsPath.c_str();
  // The parent gives the companion a file as standard error.
  ParentProcess parent({}, StandardInput::Pipe, Users::Same, CompanionPath(), [errors] {
    int fd = open(errors, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd >= 0 && dup2(fd, STDERR_FILENO) == STDERR_FILENO;
  });
  parent.send("m");
  std::string pid = std::to_string(parent.companionPid());
  bool shown = WaitUntil([&] {
    return !CommandOutput("timeout 10 xdotool search --onlyvisible --pid " + pid + " 2>/dev/null").empty();
  }, 90s);
  ASSERT_TRUE(shown) << "the feedback form did not appear";
  // What the companion starts from now on inherits it.
  EXPECT_EQ(LinkTarget("/proc/" + pid + "/fd/2"), "/dev/null");
  parent.exitWith(0);
  auto status = parent.waitForCompanion(20s);
  ASSERT_TRUE(status.has_value()) << "the companion did not end";
  EXPECT_EQ(ReadFile(errorsPath).value_or("(unreadable)"), "");
}

}  // namespace
}  // namespace ost::test
