// SPDX-License-Identifier: MIT
#include "reports/report_migration.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <set>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/scoped_dir.h"
#include "reports/entry_fields.h"
#include "reports/report_store.h"

namespace ost {
namespace {

constexpr const char* kDraftsFolderName = "Drafts";
constexpr std::string_view kTemporaryWriteMarker = ".ostrelle-write-";

bool IsFolder(const std::string& path, struct stat* info = nullptr) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (info) *info = st;
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Holds the exclusive lock on `folder`/`name` while it lives; a lock that
// cannot be had leaves it not held.
class FolderLock {
 public:
  FolderLock(const std::string& folder, const char* name) {
    fd_ = OpenRegularFile(JoinPath(folder, name), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
    held_ = fd_.valid() && LockExclusive(fd_.get(), kQueueLockWait);
  }
  bool held() const { return held_; }

 private:
  ScopedFd fd_;
  bool held_ = false;
};

bool MoveQueue(const std::string& former, ReportStore& store) {
  const std::string formerQueue = JoinPath(former, "queue.plist");
  if (!Exists(formerQueue)) return true;
  FolderLock formerLock(former, "queue.lock");
  if (!formerLock.held()) return false;
  FileContent content = ReadFileContent(formerQueue, kPlistMaxBytes);
  if (content.outcome == ReadOutcome::Missing) return true;  // moved by another companion meanwhile
  if (content.outcome == ReadOutcome::Failed) return false;
  auto root = content.outcome == ReadOutcome::Read ? ParsePlist(content.bytes) : std::nullopt;
  const PlistArray* entries = root ? root->as<PlistArray>() : nullptr;
  if (!entries) {
    // Not a queue: kept where it is, under the name a damaged queue gets.
    return rename(formerQueue.c_str(), JoinPath(former, "queue.plist.damaged").c_str()) == 0 && FlushFolder(former);
  }
  if (!entries->empty() &&
      !store.changeCreatingFolder([entries](PlistArray& queue) { return JoinFormerQueue(queue, *entries); }))
    return false;
  // The entries are in the store's queue, durably: only now do they leave
  // the former one.
  return unlink(formerQueue.c_str()) == 0 && FlushFolder(former);
}

// `from` becomes `to`, which does not exist: a rename, or on another file
// system a durable copy followed by the removal of `from`.
bool MoveFile(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EXDEV) return false;
  struct stat st {};
  auto bytes = lstat(from.c_str(), &st) == 0 ? ReadFile(from) : std::nullopt;
  if (!bytes || !AtomicWriteFile(to, *bytes, st.st_mode & 07777).durable) return false;
  return unlink(from.c_str()) == 0;
}

std::vector<std::string> RegularFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  ScopedDir dir(opendir(folder.c_str()));
  if (!dir) return names;
  while (const struct dirent* item = readdir(dir.get())) {
    std::string_view name = item->d_name;
    // A write that died before its rename is no draft.
    if (name.find(kTemporaryWriteMarker) != std::string_view::npos) continue;
    struct stat st {};
    if (fstatat(dirfd(dir.get()), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      names.emplace_back(name);
  }
  return names;
}

bool MoveDrafts(const std::string& former, const ReportStore& store) {
  const std::string formerDrafts = JoinPath(former, kDraftsFolderName);
  if (!IsFolder(formerDrafts)) return true;
  const std::string drafts = JoinPath(store.folder(), kDraftsFolderName);
  FolderLock formerLock(former, "drafts.lock");
  if (!formerLock.held()) return false;
  std::vector<std::string> names = RegularFilesIn(formerDrafts);
  if (names.empty()) {
    rmdir(formerDrafts.c_str());
    return true;
  }
  if (!CreateDirectoryTree(drafts, 0700)) return false;
  FolderLock lock(store.folder(), "drafts.lock");
  if (!lock.held()) return false;
  bool moved = true;
  for (const std::string& name : names) {
    const std::string from = JoinPath(formerDrafts, name), to = JoinPath(drafts, name);
    // A draft's name is its own (the time it was kept and its event id): one
    // already there was moved by a companion killed before the removal.
    if (Exists(to))
      moved = unlink(from.c_str()) == 0 && moved;
    else
      moved = MoveFile(from, to) && moved;
  }
  moved = FlushFolder(drafts) && moved;
  moved = FlushFolder(formerDrafts) && moved;
  if (moved) rmdir(formerDrafts.c_str());
  return moved;
}

}  // namespace

bool JoinFormerQueue(PlistArray& into, const PlistArray& former) {
  std::set<std::string> ids;
  for (const PlistValue& element : into) {
    const auto* entry = element.as<PlistDict>();
    if (const std::string* id = entry ? StringOf(*entry, "id") : nullptr) ids.insert(*id);
  }
  PlistArray joined;
  for (const PlistValue& element : former) {
    const auto* entry = element.as<PlistDict>();
    const std::string* id = entry ? StringOf(*entry, "id") : nullptr;
    bool held = id ? ids.count(*id) > 0 : std::find(into.begin(), into.end(), element) != into.end();
    if (!held) joined.push_back(element);
  }
  if (joined.empty()) return false;
  joined.insert(joined.end(), std::make_move_iterator(into.begin()), std::make_move_iterator(into.end()));
  into = std::move(joined);
  return true;
}

bool MoveFormerReports(const std::string& formerFolder, ReportStore& store) {
  struct stat formerInfo {}, info {};
  if (formerFolder.empty() || !IsFolder(formerFolder, &formerInfo)) return true;
  if (store.folder().empty()) return false;
  // A data folder set to the former place: nothing to move.
  if (IsFolder(store.folder(), &info) && info.st_dev == formerInfo.st_dev && info.st_ino == formerInfo.st_ino)
    return true;
  bool queueMoved = MoveQueue(formerFolder, store);
  bool draftsMoved = MoveDrafts(formerFolder, store);
  return queueMoved && draftsMoved;
}

}  // namespace ost
