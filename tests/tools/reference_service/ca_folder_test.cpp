// SPDX-License-Identifier: MIT
// Where the reference service may keep its CA: the build's folder, where an
// installed companion trusts the CA for every user, only when run as root
// and only while that folder and its keys are root's alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/reference-service/state_folders.h"

namespace ost::reference {
namespace {

constexpr uid_t kRoot = 0, kUser = 1000, kOther = 65534;

void Own(const std::string& path, uid_t owner, mode_t mode) {
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
  }
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

TEST(ReferenceServiceCaFolder, OnlyRootHoldsTheKeyOfACaEveryCompanionTrusts) {
  struct Case {
    const char* name;
    bool rootOnly;
    uid_t euid;
    // Makes the CA folder `pki` (in a folder of the test's) as the case needs.
    std::function<void(const std::string& pki)> prepare;
    bool useConfigured;
    bool refused;
    bool needsRoot;  // the files must be root's, which only root can arrange
  };
  auto folder = [](uid_t owner, mode_t mode) {
    return [=](const std::string& pki) {
      ASSERT_EQ(mkdir(pki.c_str(), 0755), 0);
      Own(pki, owner, mode);
    };
  };
  auto withFile = [](const char* name, uid_t owner, mode_t mode) {
    return [=](const std::string& pki) {
      ASSERT_EQ(mkdir(pki.c_str(), 0755), 0);
      std::string key = pki + "/" + name;
      ASSERT_EQ(close(creat(key.c_str(), 0600)), 0);
      Own(key, owner, mode);
    };
  };
  const Case cases[] = {
      {"a build tree's folder, writable", false, kUser, folder(geteuid(), 0755), true, false, false},
      {"an installed companion's CA, a normal user", true, kUser, folder(geteuid(), 0755), false, false, false},
      {"an installed companion's CA, root, no folder yet", true, kRoot, [](const std::string&) {}, true, false, true},
      {"an installed companion's CA, root's folder", true, kRoot, folder(kRoot, 0755), true, false, true},
      {"the CA folder given to a user", true, kRoot, folder(kOther, 0755), false, true, false},
      {"the CA folder writable by all", true, kRoot, folder(kRoot, 0777), false, true, true},
      {"the CA key readable by all", true, kRoot, withFile("dev-ca-key.pem", kRoot, 0644), false, true, true},
      {"the server key a user's", true, kRoot, withFile("server-key.pem", kOther, 0600), false, true, false},
      {"the CA certificate a user's", true, kRoot, withFile("dev-ca.pem", kOther, 0644), false, true, false},
      {"the CA certificate writable by the group", true, kRoot, withFile("dev-ca.pem", kRoot, 0664), false, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;
    test::TempDir dir;
    std::string pki = dir.file("pki");
    ASSERT_NO_FATAL_FAILURE(c.prepare(pki));
    CaFolderChoice choice = ChooseCaFolder(pki, c.rootOnly, c.euid);
    EXPECT_EQ(choice.useConfigured, c.useConfigured);
    EXPECT_EQ(!choice.refusal.empty(), c.refused) << choice.refusal;
    if (c.refused) {
      EXPECT_NE(choice.refusal.find("is not root's alone"), std::string::npos) << choice.refusal;
      EXPECT_NE(choice.refusal.find("chown -R root:root " + pki), std::string::npos) << choice.refusal;
    }
  }
}

}  // namespace
}  // namespace ost::reference
