// The web process sandbox is turned off only when bubblewrap cannot make
// one: the probe's answer follows what the bwrap found on PATH does.

#include "feedback/ui/sandbox_probe.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace ost::feedback_ui {
namespace {

TEST(SandboxProbe, FollowsWhatBubblewrapAnswers) {
  struct Case {
    const char* name;
    const char* script;  // the bwrap on PATH; none when null
    bool usable;
  } cases[] = {
      {"bubblewrap makes the sandbox", "#!/bin/sh\nexit 0\n", true},
      {"bubblewrap cannot make it", "#!/bin/sh\necho 'No permissions to create new namespace' >&2\nexit 1\n", false},
      {"killed by a signal", "#!/bin/sh\nkill -9 $$\n", false},
      {"no bubblewrap at all", nullptr, false},
  };
  std::string saved = getenv("PATH") ? getenv("PATH") : "";
  for (const auto& c : cases) {
    test::TempDir bin;
    if (c.script) chmod(bin.write("bwrap", c.script).c_str(), 0755);
    setenv("PATH", bin.path().c_str(), 1);
    SandboxProbe probe;
    EXPECT_EQ(probe.usable(), c.usable) << c.name;
    EXPECT_EQ(probe.usable(), c.usable) << c.name << " (asked again)";
  }
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace ost::feedback_ui
