// SPDX-License-Identifier: MIT
#pragma once
// Files: descriptor ownership, folders, whole-file reads and durable atomic
// writes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/scoped_fd.h"

struct stat;

namespace ost {

// Creates `path` and its missing parents; folders it creates get `mode`, and
// each is flushed into its parent folder so that it survives a power cut.
// True when the folder exists afterwards (also when it existed before).
bool CreateDirectoryTree(const std::string& path, unsigned mode);

// Opens `path` with `flags` (O_CLOEXEC is added) and `mode` without ever
// blocking in the open: a FIFO, a device or anything else that is not a
// regular file is refused, as is a path that cannot be opened. The
// descriptor returned is in blocking mode. `info`, when given, receives the
// file's status.
ScopedFd OpenRegularFile(const std::string& path, int flags, unsigned mode = 0, struct stat* info = nullptr);

// Writes the whole content of the regular file open at `fd` (read from its
// start with pread, so the descriptor's offset is left alone) to a new file
// `path` with `mode`. `path` must not exist; a link there is not followed.
// False, with no file left at `path`, when any step fails.
bool CopyDescriptorToNewFile(int fd, const std::string& path, unsigned mode);

// Takes an exclusive flock on `fd`, waiting for at most `bound`: a holder
// that never lets go costs a bounded wait, not the caller's life. The wait
// is a blocking flock, so the kernel wakes the waiter the moment the holder
// lets go, however many others want the lock too; a timer interrupts it at
// the bound. When `giveUp` is given and becomes true (from any thread), a
// wait under way ends within a twentieth of a second, and a wait that has
// not begun is not made: the lock is taken only if it is free at once.
// False when the lock was not obtained, or cannot be taken.
bool LockExclusive(int fd, std::chrono::milliseconds bound, const std::atomic<bool>* giveUp = nullptr);

// What reading a whole file found.
enum class ReadOutcome {
  Read,        // `bytes` holds the content
  Missing,     // there is no file at the path (ENOENT)
  NotRegular,  // a FIFO, a device, a folder: never opened in a way that blocks
  TooLarge,    // more than the bytes allowed
  Failed,      // the open or a read failed otherwise (EACCES, EIO, EMFILE...)
};
struct FileContent {
  ReadOutcome outcome = ReadOutcome::Failed;
  std::string bytes;
};
FileContent ReadFileContent(const std::string& path, size_t maxBytes = SIZE_MAX);

// The whole content of a regular file; nothing when it cannot be read, is
// not a regular file, or holds more than `maxBytes`. Never blocks in the
// open (see OpenRegularFile).
std::optional<std::string> ReadFile(const std::string& path, size_t maxBytes = SIZE_MAX);
// The same for a file already open at `fd`, read from its current offset to
// its end.
std::optional<std::string> ReadOpenFile(int fd, size_t maxBytes = SIZE_MAX);

// What AtomicWriteFile did. True (in a condition) when `path` holds the new
// bytes.
struct WriteOutcome {
  // The new file was renamed over `path`: readers see the new bytes.
  bool replaced = false;
  // ...and the folder was flushed too, so a power cut cannot undo it.
  bool durable = false;
  explicit operator bool() const { return replaced; }
};

// Replaces `path` with `bytes` so that readers see the old or the new file,
// never a partial one: a temporary file in the same folder is written and
// flushed to disk, renamed over `path`, and the folder is flushed. When any
// step up to the rename fails, `path` keeps its former content, no temporary
// file is left, and the outcome is false. When only the folder flush fails,
// `path` holds the new bytes (replaced) but may lose them to a power cut (not
// durable).
//
// The temporary file is named after `path` with ".ostrelle-write-" and six
// letters or digits appended. A writer killed before its rename leaves it
// behind; IsAbandonedWriteOf tells such names from every other.
WriteOutcome AtomicWriteFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// Whether `name`, a name in the folder of the file named `target`, is a
// temporary file of AtomicWriteFile for that file.
bool IsAbandonedWriteOf(std::string_view name, std::string_view target);

// Flushes a folder's entries (names made, renamed or removed in it) to disk.
bool FlushFolder(const std::string& folder);

std::string DirectoryOf(const std::string& path);
std::string JoinPath(const std::string& a, const std::string& b);

}  // namespace ost
