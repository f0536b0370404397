// SPDX-License-Identifier: MIT
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/files.h"

namespace ost::test {

// An unset or empty TMPDIR both fall back to /tmp.
TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ostrelle-test-XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX inside the buffer itself and makes the folder with
  // owner-only access, so path_ takes the pattern only after that succeeds.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  std::string path = file(name);
  CreateDirectoryTree(DirectoryOf(path), 0700);
  AtomicWriteFile(path, bytes);
  return path;
}

}  // namespace ost::test
