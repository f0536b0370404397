// SPDX-License-Identifier: MIT
// EndProcess deletes the files marked for it, and only those, in a real
// child process that ends through it.

#include "platform/process_end.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/companion_harness.h"
#include "tests/support/temp_dir.h"

namespace ost {
namespace {

TEST(EndProcess, DeletesMarkedFilesOnlyAndEndsWithTheStatus) {
  test::TempDir dir;
  std::string marked = dir.write("marked", "x");
  std::string unmarked = dir.write("unmarked", "x");
  std::string dealtWith = dir.write("dealt-with", "x");
  pid_t child = fork();
  if (child == 0) {
    RemoveFileAtEnd(marked);
    RemoveFileAtEnd(dealtWith);
    KeepFileAtEnd(dealtWith);
    RemoveFileAtEnd(dir.file("never-made"));
    EndProcess(7);
  }
  auto status = test::WaitForExit(child, std::chrono::seconds(10));
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 7);
  EXPECT_FALSE(ReadFile(marked));
  EXPECT_TRUE(ReadFile(unmarked));
  EXPECT_TRUE(ReadFile(dealtWith));
}

}  // namespace
}  // namespace ost
