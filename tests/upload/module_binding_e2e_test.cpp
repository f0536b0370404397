// The HTTP transport module as the companion binds and loads it, in a
// temporary installation of this build, against the reference service on
// this build's feedback address.

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/install_tree.h"
#include "tests/upload/real_processes.h"
#include "tests/upload/test_home.h"

namespace ost {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTransport = "libost_http_curl.so";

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

}  // namespace
}  // namespace ost
