// SPDX-License-Identifier: MIT
#include "reports/report_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files.h"
#include "platform/scoped_dir.h"
#include "platform/system_info.h"
#include "reports/report_queue.h"

namespace ost {
namespace {

constexpr const char* kQueueFileName = "queue.plist";
constexpr const char* kDamagedQueueFileName = "queue.plist.damaged";
constexpr const char* kReportFolderPath = "cn.local.ostrelle/AutomaticFeedback";

// Every write of the queue happens under the lock, so a temporary file of the
// queue's writer seen while holding it was left by a writer that died before
// its rename. Nothing else in the folder is touched.
void RemoveAbandonedWrites(const std::string& folder) {
  ScopedDir dir(opendir(folder.c_str()));
  if (!dir) return;
  while (const struct dirent* item = readdir(dir.get())) {
    if (IsAbandonedWriteOf(item->d_name, kQueueFileName)) unlinkat(dirfd(dir.get()), item->d_name, 0);
  }
}

// The queue as the file gives it.
struct QueueRead {
  bool readable = false;  // false: the file is there but could not be read
  bool damaged = false;   // there is a file, but no queue in it
  PlistArray queue;
};

QueueRead ReadQueue(const std::string& path) {
  FileContent content = ReadFileContent(path, kPlistMaxBytes);
  switch (content.outcome) {
    case ReadOutcome::Missing: return {true, false, {}};
    case ReadOutcome::Failed: return {false, false, {}};
    case ReadOutcome::NotRegular:
    case ReadOutcome::TooLarge: return {true, true, {}};
    case ReadOutcome::Read: break;
  }
  auto root = ParsePlist(content.bytes);
  auto* array = root ? root->as<PlistArray>() : nullptr;
  if (!array) return {true, true, {}};
  return {true, false, std::move(*array)};
}

}  // namespace

std::optional<std::string> ChooseReportFolder(const char* dataHome, const std::optional<std::string>& home) {
  if (dataHome && dataHome[0] == '/') return JoinPath(dataHome, kReportFolderPath);
  if (!home) return std::nullopt;
  return JoinPath(JoinPath(*home, ".local/share"), kReportFolderPath);
}

std::string FormerReportFolder(const std::string& home) {
  return JoinPath(home, std::string("Library/Application Support/") + kReportFolderPath);
}

std::string ReportFolder() { return ChooseReportFolder(getenv("XDG_DATA_HOME"), HomeDirectory()).value_or(""); }

ReportStore::ReportStore(std::string folder)
    : folder_(std::move(folder)),
      waitsInterrupted_(std::make_shared<std::atomic<bool>>(false)),
      drafts_(folder_, waitsInterrupted_) {}

std::string ReportStore::queueFile() const { return folder_.empty() ? "" : JoinPath(folder_, kQueueFileName); }
std::string ReportStore::lockFile() const { return folder_.empty() ? "" : JoinPath(folder_, "queue.lock"); }

bool ReportStore::changeCreatingFolder(const Change& change) { return this->change(MissingFolder::Create, change); }
bool ReportStore::changeExisting(const Change& change) { return this->change(MissingFolder::Fail, change); }

void ReportStore::interruptWaits() { waitsInterrupted_->store(true, std::memory_order_release); }

std::function<void()> ReportStore::waitInterrupter() const {
  return [flag = waitsInterrupted_] { flag->store(true, std::memory_order_release); };
}

void ReportStore::resumeWaits() { waitsInterrupted_->store(false, std::memory_order_release); }

bool ReportStore::change(MissingFolder missing, const Change& change) {
  if (folder_.empty()) return false;
  if (missing == MissingFolder::Create && !CreateDirectoryTree(folder_, 0700)) return false;
  // Without the folder this open fails, so a change that may not create it
  // creates nothing.
  ScopedFd lock = OpenRegularFile(lockFile(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
  if (!lock.valid() || !LockExclusive(lock.get(), kQueueLockWait, waitsInterrupted_.get())) return false;
  RemoveAbandonedWrites(folder_);

  const std::string path = queueFile();
  QueueRead read = ReadQueue(path);
  if (!read.readable) return false;
  if (!change(read.queue)) return true;
  // What could not be read is kept, once, for a person to look at; the
  // folder flush after the queue's rename below makes this rename durable
  // too.
  if (read.damaged && rename(path.c_str(), JoinPath(folder_, kDamagedQueueFileName).c_str()) != 0) return false;
  // `lock` closes, releasing the lock, only after the write has returned.
  // A queue renamed into place is written, even when the folder flush after
  // the rename failed: every reader sees it, and the report will be sent.
  return AtomicWriteFile(path, WritePlistXml(PlistValue(std::move(read.queue))), 0600).replaced;
}

}  // namespace ost
