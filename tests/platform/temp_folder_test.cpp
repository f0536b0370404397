// The per-user temporary folder, in real folders with real modes and, when
// the test runs as root, a real other owner.

#include "platform/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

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
       symlink(Made(r + "/real", 0700).c_str(), (r + "/run").c_str());
       return r + "/run";
     },
     Case::Fallback},
    {"fallback_already_ours", [](const std::string& r) { Made(FallbackOf(r), 0700); return std::string(); },
     Case::Fallback},
    {"fallback_taken_open_to_others",
     [](const std::string& r) { Made(FallbackOf(r), 0777); return std::string(); }, Case::Nothing},
    {"fallback_taken_by_a_file",
     [](const std::string& r) { AtomicWriteFile(FallbackOf(r), ""); return std::string(); }, Case::Nothing},
    {"fallback_taken_by_a_link_to_a_private_folder",
     [](const std::string& r) {
       symlink(Made(r + "/elsewhere", 0700).c_str(), FallbackOf(r).c_str());
       return std::string();
     },
     Case::Nothing},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class UserTemporaryDirectoryTest : public testing::TestWithParam<Case> {};

TEST_P(UserTemporaryDirectoryTest, PicksOnlyAPrivateFolderOfOurOwn) {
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

TEST(UserTemporaryDirectory, RefusesFoldersOfAnotherOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  test::TempDir dir;
  std::string runtime = Made(dir.path() + "/run", 0700);
  ASSERT_EQ(chown(runtime.c_str(), 65534, 65534), 0);
  mkdir((dir.path() + "/tmp").c_str(), 01777);
  std::string fallback = Made(FallbackOf(dir.path()), 0700);
  ASSERT_EQ(chown(fallback.c_str(), 65534, 65534), 0);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("TMPDIR", (dir.path() + "/tmp").c_str(), 1);
  EXPECT_EQ(UserTemporaryDirectory(), std::nullopt);
}

}  // namespace
}  // namespace ost
