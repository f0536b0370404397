// SPDX-License-Identifier: MIT
#pragma once
// A test double for fsync at the C library boundary: the test program that
// links fsync_probe.cpp defines fsync itself, so every call from our
// libraries reaches it first. It notes the folders that are flushed and can
// make their flush fail; files are flushed for real.

#include <string>
#include <vector>

namespace ost::test {

struct FsyncProbe {
  // The folders whose descriptors were passed to fsync, in call order.
  static std::vector<std::string>& foldersFlushed();
  // When set, fsync on a folder fails with EIO (after being noted).
  static bool& failFolders;
  static void reset();
};

}  // namespace ost::test
