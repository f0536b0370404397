// SPDX-License-Identifier: MIT
// The web process sandbox is turned off only when bubblewrap cannot make
// one: the probe's answer follows what the bubblewrap WebKit runs (an
// absolute path) answers, and never one found through PATH.

#include "feedback/ui/sandbox_probe.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace ost::feedback_ui {
namespace {

constexpr const char* kWorks = "#!/bin/sh\nexit 0\n";
constexpr const char* kFails = "#!/bin/sh\necho 'No permissions to create new namespace' >&2\nexit 1\n";

// Sets PATH for one scope.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) : saved_(getenv("PATH") ? getenv("PATH") : "") {
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST(SandboxProbe, FollowsWhatTheBubblewrapAtItsPathAnswersWhateverPathHolds) {
  struct Case {
    const char* name;
    const char* script;      // the bubblewrap at the probed path; none when null
    const char* onPath;      // another "bwrap" first on PATH; none when null
    bool usable;
  } cases[] = {
      {"bubblewrap makes the sandbox", kWorks, nullptr, true},
      {"bubblewrap cannot make it", kFails, nullptr, false},
      {"killed by a signal", "#!/bin/sh\nkill -9 $$\n", nullptr, false},
      {"no bubblewrap at all", nullptr, nullptr, false},
      {"a working copy on PATH does not count", kFails, kWorks, false},
      {"nor does it stand in for a missing one", nullptr, kWorks, false},
      {"a failing copy on PATH changes nothing", kWorks, kFails, true},
  };
  for (const auto& c : cases) {
    test::TempDir probed, elsewhere;
    std::string bubblewrap = probed.file("bwrap");
    if (c.script) chmod(probed.write("bwrap", c.script).c_str(), 0755);
    if (c.onPath) chmod(elsewhere.write("bwrap", c.onPath).c_str(), 0755);
    ScopedPath path(elsewhere.path());
    SandboxProbe probe(bubblewrap.c_str());
    EXPECT_EQ(probe.usable(), c.usable) << c.name;
    EXPECT_EQ(probe.usable(), c.usable) << c.name << " (asked again)";
  }
}

// The product's probe runs the system's bubblewrap, as WebKit does: an
// empty PATH gives the same answer as the usual one.
TEST(SandboxProbe, TheProductsProbeDoesNotDependOnPath) {
  bool works = access(kBubblewrapPath, X_OK) == 0 && SandboxProbe().usable();
  ScopedPath path("/nonexistent");
  EXPECT_EQ(SandboxProbe().usable(), works);
}

}  // namespace
}  // namespace ost::feedback_ui
