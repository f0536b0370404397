// SPDX-License-Identifier: MIT
// The HTTP transport module as the companion binds and loads it, in a
// temporary installation of this build, against the reference service on
// this build's feedback address.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/files.h"

#include "tests/support/command_output.h"
#include "tests/support/install_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/real_processes.h"
#include "tests/support/report_entries.h"

namespace ost {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTransport = "libost_http_curl.so";
constexpr const char* kFeedbackUi = "libost_feedback_ui.so";

// Puts a FIFO where the module `file` was: an open of it for reading
// without O_NONBLOCK waits for a writer that never comes.
void ReplaceModuleWithFifo(const test::InstallTree& tree, const std::string& file) {
  ASSERT_EQ(unlink(tree.modulePath(file).c_str()), 0);
  ASSERT_EQ(mkfifo(tree.modulePath(file).c_str(), 0644), 0);
}

class ModuleBindingTest : public ::testing::Test {
 protected:
  void SetUp() override { home.setConsent(true); }
  std::string serviceData() const { return home.path() + "/service"; }
  bool storedWithin(size_t count, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (test::StoredReports(serviceData()).size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  test::TempHome home;
};

// An upgrade replaces the module file after the companion started: the
// companion still loads the build it started with, and the upload goes out.
TEST_F(ModuleBindingTest, AModuleReplacedAfterStartLoadsTheBoundBuild) {
  test::InstallTree tree;
  test::ReferenceService service(OSTRELLE_REFERENCE_PORT, serviceData());
  ASSERT_TRUE(service.running());
  test::ParentWithCompanion parent(tree.companion());
  ASSERT_TRUE(parent.started());

  tree.replaceModule(kTransport, "not a shared object\n");
  parent.command("send c");
  EXPECT_TRUE(storedWithin(1, 20s));
}

// A module missing at the first upload, and installed afterwards: the next
// upload loads it.
TEST_F(ModuleBindingTest, AModuleMissingAtTheFirstUseLoadsAtTheNext) {
  test::InstallTree tree({.withoutModules = {kTransport}, .feedbackFolder = {}});
  test::ReferenceService service(OSTRELLE_REFERENCE_PORT, serviceData());
  ASSERT_TRUE(service.running());
  test::ParentWithCompanion parent(tree.companion());
  ASSERT_TRUE(parent.started());

  parent.command("send c");
  // The delayed flush runs 3 s after the record and cannot send.
  std::this_thread::sleep_for(5s);
  EXPECT_TRUE(test::StoredReports(serviceData()).empty());

  tree.installModule(kTransport);
  parent.command("send u");
  EXPECT_TRUE(storedWithin(1, 20s));
}

// A FIFO in place of either module: the companion starts all the same (an
// open of the FIFO never blocks it), ends when its parent does, and the
// other module works. A FIFO in place of the transport counts as a missing
// module: the module put there later loads at the next upload.
TEST_F(ModuleBindingTest, AFifoInPlaceOfAModuleIsAMissingModule) {
  for (const char* fifo : {kFeedbackUi, kTransport}) {
    SCOPED_TRACE(fifo);
    // A home of its own: a repeat of the same report would only be counted.
    test::TempHome caseHome;
    caseHome.setConsent(true);
    test::InstallTree tree;
    ASSERT_NO_FATAL_FAILURE(ReplaceModuleWithFifo(tree, fifo));
    std::string data = caseHome.path() + "/service";
    test::ReferenceService service(OSTRELLE_REFERENCE_PORT, data);
    ASSERT_TRUE(service.running());
    test::ParentWithCompanion parent(tree.companion());
    ASSERT_TRUE(parent.started()) << "the companion did not reach its parent watch";

    parent.command("send c");
    if (std::string(fifo) == kTransport) {
      // The delayed flush runs 3 s after the record and cannot send.
      std::this_thread::sleep_for(5s);
      EXPECT_TRUE(test::StoredReports(data).empty());
      ASSERT_EQ(unlink(tree.modulePath(kTransport).c_str()), 0);
      tree.installModule(kTransport);
      parent.command("send u");
    }
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (test::StoredReports(data).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
    EXPECT_EQ(test::StoredReports(data).size(), 1u);

    parent.command("exit 0");
    ASSERT_TRUE(parent.waitParent(10s).has_value());
    auto status = parent.waitCompanion(15s);
    ASSERT_TRUE(status.has_value()) << "the companion outlived its parent";
    EXPECT_TRUE(status->exitedWith(0)) << status;
  }
}

// Without /proc (an empty file system mounted over it in a mount namespace
// of the companion's own, made just before it starts) the companion still
// finds its installation from the path it was started by, loads the
// transport it bound, and uploads. It runs in a working folder of the
// test's that holds no installation, and creates nothing there.
TEST_F(ModuleBindingTest, WithoutProcTheCompanionFindsItsModulesAndUploads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a mount namespace";
  OSTRELLE_REQUIRE_ISOLATION("mount");
  test::InstallTree tree;
  test::ReferenceService service(OSTRELLE_REFERENCE_PORT, serviceData());
  ASSERT_TRUE(service.running());
  test::TempDir work;
  // unshare and sh replace themselves with the companion: the demo parent
  // stays its parent.
  std::string start = work.write("start", "#!/bin/sh\ncd '" + work.path() +
                                              "' && exec unshare --mount --propagation private sh -c "
                                              "'mount -t tmpfs -o size=4k none /proc && exec \"$0\"' '" +
                                              tree.companion() + "'\n");
  ASSERT_EQ(chmod(start.c_str(), 0755), 0);
  test::ParentWithCompanion parent(start);
  ASSERT_TRUE(parent.started());
  // The test's own /proc shows the companion's: it has no /proc of its own.
  std::string mounts = ReadFile("/proc/" + std::to_string(parent.companionPid()) + "/mounts").value_or("");
  ASSERT_NE(mounts.find("none /proc tmpfs"), std::string::npos) << mounts;

  parent.command("send c");
  EXPECT_TRUE(storedWithin(1, 20s));
  parent.command("exit 0");
  ASSERT_TRUE(parent.waitParent(10s).has_value());
  // Should the parent's status be unreadable without /proc, the companion
  // stays to send what it queued, for 30 s at most.
  auto status = parent.waitCompanion(45s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exitedWith(0)) << status;
  std::vector<std::string> created;
  for (const auto& item : std::filesystem::directory_iterator(work.path()))
    if (item.path().filename() != "start") created.push_back(item.path().filename());
  EXPECT_TRUE(created.empty()) << created.front();
  // The copy of the transport it loaded went with its private run folder.
  EXPECT_TRUE(std::filesystem::is_empty(home.path() + "/run"));
}

}  // namespace
}  // namespace ost
