// SPDX-License-Identifier: MIT
// The per-user temporary folder, in real folders with real modes and, when
// the test runs as root, a real other owner.

#include "platform/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace ost {
namespace {

struct Case {
  const char* name;
  // Prepares `root`; returns the XDG_RUNTIME_DIR to use ("" unsets it).
  std::function<std::string(const std::string& root)> prepare;
  enum { Runtime, Fallback, Nothing } expected;
};

std::string Made(const std::string& path, unsigned mode) {
  mkdir(path.c_str(), mode);
  chmod(path.c_str(), mode);
  return path;
}

// Puts XDG_RUNTIME_DIR and TMPDIR back as they were: the next test makes
// its own folder under TMPDIR.
class KeepEnvironment {
 public:
  KeepEnvironment() {
    for (auto& [name, value] : saved_)
      if (const char* set = getenv(name)) value = set;
  }
  ~KeepEnvironment() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }

 private:
  std::pair<const char*, std::optional<std::string>> saved_[2] = {{"XDG_RUNTIME_DIR", {}}, {"TMPDIR", {}}};
};

std::string FallbackOf(const std::string& root) { return root + "/tmp/ostrelle-" + std::to_string(geteuid()); }

const Case kCases[] = {
    {"private_runtime_folder", [](const std::string& r) { return Made(r + "/run", 0700); }, Case::Runtime},
    {"runtime_folder_open_to_others", [](const std::string& r) { return Made(r + "/run", 0755); }, Case::Fallback},
    {"runtime_folder_with_sticky_bit", [](const std::string& r) { return Made(r + "/run", 01700); },
     Case::Fallback},
    {"runtime_folder_missing", [](const std::string& r) { return r + "/missing"; }, Case::Fallback},
    {"runtime_folder_unset", [](const std::string&) { return std::string(); }, Case::Fallback},
    {"runtime_folder_relative", [](const std::string& r) { Made(r + "/run", 0700); return std::string("run"); },
     Case::Fallback},
    {"runtime_folder_is_a_link",
     [](const std::string& r) {
       EXPECT_EQ(symlink(Made(r + "/real", 0700).c_str(), (r + "/run").c_str()), 0);
       return r + "/run";
     },
     Case::Fallback},
    {"fallback_already_ours", [](const std::string& r) { Made(FallbackOf(r), 0700); return std::string(); },
     Case::Fallback},
    // Ours with a wrong mode (left by an older build, a umask, a copy): set
    // back to 0700 and used, not refused for good.
    {"fallback_ours_open_to_others_is_repaired",
     [](const std::string& r) { Made(FallbackOf(r), 0777); return std::string(); }, Case::Fallback},
    {"fallback_ours_with_sticky_bit_is_repaired",
     [](const std::string& r) { Made(FallbackOf(r), 01755); return std::string(); }, Case::Fallback},
    {"fallback_taken_by_a_file",
     [](const std::string& r) { AtomicWriteFile(FallbackOf(r), ""); return std::string(); }, Case::Nothing},
    {"fallback_taken_by_a_link_to_a_private_folder",
     [](const std::string& r) {
       EXPECT_EQ(symlink(Made(r + "/elsewhere", 0700).c_str(), FallbackOf(r).c_str()), 0);
       return std::string();
     },
     Case::Nothing},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class UserTemporaryDirectoryTest : public testing::TestWithParam<Case> {};

TEST_P(UserTemporaryDirectoryTest, PicksOnlyAPrivateFolderOfOurOwn) {
  KeepEnvironment keep;
  test::TempDir dir;
  mkdir((dir.path() + "/tmp").c_str(), 01777);
  std::string runtime = GetParam().prepare(dir.path());
  if (runtime.empty()) unsetenv("XDG_RUNTIME_DIR");
  else setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // A trailing slash must not change the folder.
  setenv("TMPDIR", (dir.path() + "/tmp/").c_str(), 1);
  mode_t old = umask(022);
  auto folder = UserTemporaryDirectory();
  umask(old);
  switch (GetParam().expected) {
    case Case::Runtime:
      EXPECT_EQ(folder, runtime);
      break;
    case Case::Fallback:
      ASSERT_EQ(folder, FallbackOf(dir.path()));
      EXPECT_TRUE(IsPrivateDirectory(*folder));
      break;
    case Case::Nothing:
      EXPECT_EQ(folder, std::nullopt);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UserTemporaryDirectoryTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Root may change any folder's mode: the owner check alone keeps another
// user's folder (one taken first in a shared /tmp) from being repaired.
TEST(UserTemporaryDirectory, RefusesFoldersOfAnotherOwnerAndLeavesTheirMode) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  for (unsigned mode : {0700u, 0777u}) {
    SCOPED_TRACE(mode);
    KeepEnvironment keep;
    test::TempDir dir;
    std::string runtime = Made(dir.path() + "/run", mode);
    ASSERT_EQ(chown(runtime.c_str(), 65534, 65534), 0);
    mkdir((dir.path() + "/tmp").c_str(), 01777);
    std::string fallback = Made(FallbackOf(dir.path()), mode);
    ASSERT_EQ(chown(fallback.c_str(), 65534, 65534), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("TMPDIR", (dir.path() + "/tmp").c_str(), 1);
    EXPECT_EQ(UserTemporaryDirectory(), std::nullopt);
    struct stat st;
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

// The repair goes to the folder found at that name, never through a link
// someone put there to a folder of ours elsewhere.
TEST(UserTemporaryDirectory, RepairsNoFolderBehindALink) {
  KeepEnvironment keep;
  test::TempDir dir;
  mkdir((dir.path() + "/tmp").c_str(), 01777);
  std::string elsewhere = Made(dir.path() + "/elsewhere", 0755);
  ASSERT_EQ(symlink(elsewhere.c_str(), FallbackOf(dir.path()).c_str()), 0);
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", (dir.path() + "/tmp").c_str(), 1);
  EXPECT_EQ(UserTemporaryDirectory(), std::nullopt);
  struct stat st;
  ASSERT_EQ(lstat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace ost
