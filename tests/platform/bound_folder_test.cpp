// SPDX-License-Identifier: MIT
// A folder bound by descriptors, in a real temporary folder: what an upgrade
// renames over it afterwards never reaches the copy.

#include "platform/bound_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace ost {
namespace {

TEST(BoundFolder, ACopyHoldsTheFilesAsBoundAndLeavesOutWhatIsNotAFile) {
  test::TempDir dir;
  dir.write("page/index.html", "old index");
  dir.write("page/i18n/en.js", "old strings");
  ASSERT_EQ(mkfifo(dir.file("page/pipe.js").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.file("page/device.js").c_str()), 0);

  BoundFolder bound = BoundFolder::Bind(dir.file("page"));
  EXPECT_EQ(bound.size(), 2u);

  // The upgrade: new files renamed over the old names, one added.
  std::string staged = dir.write("page/index.html.new", "new index");
  ASSERT_EQ(rename(staged.c_str(), dir.file("page/index.html").c_str()), 0);
  staged = dir.write("page/i18n/en.js.new", "new strings");
  ASSERT_EQ(rename(staged.c_str(), dir.file("page/i18n/en.js").c_str()), 0);
  dir.write("page/added.js", "new file");

  ASSERT_TRUE(bound.CopyTo(dir.file("copy/Feedback"), 0600));
  EXPECT_EQ(ReadFile(dir.file("copy/Feedback/index.html")), "old index");
  EXPECT_EQ(ReadFile(dir.file("copy/Feedback/i18n/en.js")), "old strings");
  for (const char* absent : {"added.js", "pipe.js", "device.js", "index.html.new"})
    EXPECT_NE(access(dir.file(std::string("copy/Feedback/") + absent).c_str(), F_OK), 0) << absent;
  struct stat info {};
  ASSERT_EQ(stat(dir.file("copy/Feedback/index.html").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // A second copy to the same place is refused: the files are never
  // written through a name that already exists.
  EXPECT_FALSE(bound.CopyTo(dir.file("copy/Feedback"), 0600));
}

TEST(BoundFolder, AMissingFolderBindsNothing) {
  test::TempDir dir;
  EXPECT_TRUE(BoundFolder::Bind(dir.file("absent")).empty());
  dir.write("file", "not a folder");
  EXPECT_TRUE(BoundFolder::Bind(dir.file("file")).empty());
}

}  // namespace
}  // namespace ost
