// SPDX-License-Identifier: MIT
// The UI process maps a large message only from a memory file whose size
// and contents the sender can no longer change.

#include "feedback/ui/sealed_message.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "feedback/feedback_ui.h"
#include "platform/scoped_fd.h"
#include "tests/support/temp_dir.h"

namespace ost::feedback_ui {
namespace {

ScopedFd MemoryFile(const std::string& text, unsigned seals) {
  ScopedFd fd(memfd_create("message", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_TRUE(fd.valid());
  EXPECT_EQ(write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  if (seals) {
    EXPECT_EQ(fcntl(fd.get(), F_ADD_SEALS, seals), 0);
  }
  return fd;
}

TEST(SealedMessage, OnlySealedMemoryFilesAreMapped) {
  const std::string text = R"({"action":"close"})";
  struct Case {
    const char* name;
    unsigned seals;
    bool mapped;
  } cases[] = {
      {"sealed as the extension seals it", F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL, true},
      {"shrinking and writing sealed", F_SEAL_SHRINK | F_SEAL_WRITE, true},
      {"not sealed", 0, false},
      {"may still shrink", F_SEAL_WRITE | F_SEAL_GROW, false},
      {"may still be written", F_SEAL_SHRINK | F_SEAL_GROW, false},
  };
  for (const auto& c : cases) {
    ScopedFd fd = MemoryFile(text, c.seals);
    auto message = SealedMessage::Map(fd.get(), kLargestMessageText);
    EXPECT_EQ(message.has_value(), c.mapped) << c.name;
    if (message) {
      EXPECT_EQ(message->text(), text) << c.name;
    }
  }

  // Files on disk cannot be sealed, pipes are not files, and an empty
  // sealed file is an empty text.
  test::TempDir folder;
  std::string path = folder.file("message.json");
  ScopedFd disk(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(disk.valid());
  ASSERT_EQ(write(disk.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  EXPECT_FALSE(SealedMessage::Map(disk.get(), kLargestMessageText).has_value());
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ScopedFd reading(ends[0]), writing(ends[1]);
  EXPECT_FALSE(SealedMessage::Map(reading.get(), kLargestMessageText).has_value());
  EXPECT_FALSE(SealedMessage::Map(-1, kLargestMessageText).has_value());
  ScopedFd empty = MemoryFile("", F_SEAL_SHRINK | F_SEAL_WRITE);
  auto none = SealedMessage::Map(empty.get(), kLargestMessageText);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->text().empty());
}

// Refused by its size alone: a text too long for any message is never
// mapped, let alone read. The files are sparse: nothing of them is written.
TEST(SealedMessage, AFileLongerThanAnyMessageIsNotMapped) {
  struct Case {
    const char* name;
    size_t size;
    bool mapped;
  } cases[] = {
      {"the longest message", kLargestMessageText, true},
      {"a byte longer", kLargestMessageText + 1, false},
      {"a 300 MB body", 300'000'000 + 64, false},
  };
  for (const auto& c : cases) {
    ScopedFd fd(memfd_create("message", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(ftruncate(fd.get(), static_cast<off_t>(c.size)), 0);
    ASSERT_EQ(fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE), 0);
    auto message = SealedMessage::Map(fd.get(), kLargestMessageText);
    EXPECT_EQ(message.has_value(), c.mapped) << c.name;
    if (message) {
      EXPECT_EQ(message->text().size(), c.size) << c.name;
    }
  }
}

TEST(SealedMessage, TheMappingOutlivesTheDescriptor) {
  std::string text(1 << 20, 'm');
  ScopedFd fd = MemoryFile(text, F_SEAL_SHRINK | F_SEAL_WRITE);
  auto message = SealedMessage::Map(fd.get(), kLargestMessageText);
  fd.reset();
  ASSERT_TRUE(message.has_value());
  SealedMessage moved = std::move(*message);
  EXPECT_EQ(moved.text(), text);
  EXPECT_TRUE(message->text().empty());
}

}  // namespace
}  // namespace ost::feedback_ui
