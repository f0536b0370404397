// SPDX-License-Identifier: MIT
// The owners of C handles: each handle is freed exactly once, whichever way
// its owner ends (destruction, reset, move, release).

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "platform/owned.h"
#include "platform/scoped_dir.h"
#include "platform/scoped_fd.h"
#include "platform/scoped_map.h"

namespace ost {
namespace {

// Counts how often FreeHandle ran on it, so a test can tell a double free or a missed one from the
// single free expected.
struct Handle {
  int frees = 0;
};
void FreeHandle(Handle* handle) { ++handle->frees; }
using OwnedHandle = Owned<Handle, FreeHandle>;

// fcntl(F_GETFD) fails with EBADF only for a descriptor that is not open; any other outcome counts
// as open.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Whether any page of [data, data + size) is mapped in this process.
bool IsMapped(const void* data, size_t size) {
  // mincore writes one byte per page, so four bytes cover ranges of up to four pages; it fails,
  // with ENOMEM, when part of the range is not mapped.
  unsigned char resident[4];
  return mincore(const_cast<void*>(data), size, resident) == 0;
}

ScopedMap MapPages(size_t pages) {
  // Bytes, not pages: 2 pages on a system with 4096-byte pages give 8192.
  size_t size = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return ScopedMap(mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), size);
}

TEST(Owned, FreesItsHandleOnceWhicheverWayItEnds) {
  Handle destroyed, reset, movedFrom, assignedOver, released;
  { OwnedHandle owner(&destroyed); }
  {
    OwnedHandle owner(&reset);
    owner.reset();
  }
  {
    OwnedHandle first(&movedFrom);
    // Moving passes the handle on without freeing it; first ends empty and frees nothing when its
    // scope ends.
    OwnedHandle second = std::move(first);
    OwnedHandle third(&assignedOver);
    third = std::move(second);  // frees assignedOver, takes movedFrom
    EXPECT_EQ(assignedOver.frees, 1);
    EXPECT_EQ(movedFrom.frees, 0);
  }
  {
    OwnedHandle owner(&released);
    // release hands back the pointer and gives up ownership, so released.frees stays 0.
    EXPECT_EQ(owner.release(), &released);
  }
  EXPECT_EQ(destroyed.frees, 1);
  EXPECT_EQ(reset.frees, 1);
  EXPECT_EQ(movedFrom.frees, 1);
  EXPECT_EQ(assignedOver.frees, 1);
  EXPECT_EQ(released.frees, 0);
}

TEST(ScopedFd, ClosesItsDescriptorOnceWhicheverWayItEnds) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  int reading = ends[0], writing = ends[1];
  {
    ScopedFd owner(reading);
    // The descriptor goes to moved and is closed only when moved leaves its scope, which is
    // checked after the block.
    ScopedFd moved = std::move(owner);
    EXPECT_FALSE(owner.valid());
    EXPECT_TRUE(IsOpen(reading));
  }
  EXPECT_FALSE(IsOpen(reading));
  {
    ScopedFd owner(writing);
    // release returns the descriptor without closing it, so the test closes it itself at the end.
    EXPECT_EQ(owner.release(), writing);
  }
  EXPECT_TRUE(IsOpen(writing));
  close(writing);
}

TEST(ScopedMap, UnmapsItsMappingOnceWhicheverWayItEnds) {
  ScopedMap first = MapPages(2);
  ASSERT_TRUE(first.valid());
  const void* data = first.data();
  size_t size = first.size();

  ScopedMap moved(std::move(first));
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(first.size(), 0u);
  EXPECT_EQ(moved.data(), data);
  EXPECT_EQ(moved.size(), size);  // the whole mapping goes with it

  ScopedMap other = MapPages(1);
  const void* otherData = other.data();
  other = std::move(moved);  // unmaps its own, takes the moved one
  // A size of 1 checks the first page of the one-page mapping that was just given up.
  EXPECT_FALSE(IsMapped(otherData, 1));
  EXPECT_TRUE(IsMapped(data, size));

  other.reset();
  EXPECT_FALSE(IsMapped(data, size));
  EXPECT_FALSE(other.valid());
}

TEST(ScopedMap, AFailedMapLeavesTheOwnerEmpty) {
  // Mapping descriptor -1 fails; size reads 0, not the 4096 that were asked for.
  ScopedMap failed = ScopedMap::MapReadOnly(-1, 4096);
  EXPECT_FALSE(failed.valid());
  EXPECT_EQ(failed.size(), 0u);
}

TEST(ScopedDir, ClosesTheDescriptorItTookOver) {
  // fdopendir takes over folder, so closing the stream must close this descriptor as well.
  int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  { ScopedDir dir(fdopendir(folder)); ASSERT_TRUE(dir); }
  EXPECT_FALSE(IsOpen(folder));
}

}  // namespace
}  // namespace ost
