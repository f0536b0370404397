#pragma once
// Files: descriptor ownership, folders, whole-file reads and durable atomic
// writes.

#include <optional>
#include <string>
#include <string_view>

namespace ost {

// Owns a file descriptor; closes it on destruction. Move-only.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { reset(); }
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Creates `path` and its missing parents; folders it creates get `mode`.
// True when the folder exists afterwards (also when it existed before).
bool CreateDirectoryTree(const std::string& path, unsigned mode);

// The whole content of a regular file; nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

// Replaces `path` with `bytes` so that readers see the old or the new file,
// never a partial one, and so that a power cut after a true return loses
// nothing: a temporary file in the same folder is written and flushed to
// disk, renamed over `path`, and the folder is flushed. False on any failure;
// `path` then keeps its former content and no temporary file is left.
//
// The temporary file is named after `path` with ".ostrelle-write-" and six
// letters or digits appended. A writer killed before its rename leaves it
// behind; IsAbandonedWriteOf tells such names from every other.
bool AtomicWriteFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// Whether `name`, a name in the folder of the file named `target`, is a
// temporary file of AtomicWriteFile for that file.
bool IsAbandonedWriteOf(std::string_view name, std::string_view target);

std::string DirectoryOf(const std::string& path);
std::string JoinPath(const std::string& a, const std::string& b);

}  // namespace ost
