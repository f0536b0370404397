// SPDX-License-Identifier: MIT
#pragma once
// The report folder's one owner. The companion's root resolves the folder
// once, opens one ReportStore on it and lends it to everything that reads or
// changes the report queue. Below it, the queue's rules (merge, select,
// mark, bound) are plain functions of their inputs (report_queue.h,
// upload_rules.h).
//
// The folder holds, and nothing else of this program:
//
//   queue.plist          the report queue (an XML property list, mode 0600)
//   queue.plist.damaged  the last queue file found unreadable, kept to be looked at
//   queue.lock           empty; every read-modify-write of the queue holds it
//   drafts.lock, Drafts/ feedback kept unsent (draft_store.h)

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/plist_value.h"
#include "reports/draft_store.h"

namespace ost {

// The report folder under a user's data folder: `dataHome` ($XDG_DATA_HOME)
// when it is an absolute path, else .local/share in `home`; then
// cn.local.ostrelle/AutomaticFeedback. Nothing without either.
std::optional<std::string> ChooseReportFolder(const char* dataHome, const std::optional<std::string>& home);

// The folder earlier builds kept the reports in, under `home`: its queue and
// drafts are moved into the report folder once (report_migration.h).
std::string FormerReportFolder(const std::string& home);

// How long a change waits for the queue's lock while another process holds
// it. Holders keep it for one read and one durable write, milliseconds even
// on a slow disk; one that keeps it longer is stuck.
inline constexpr std::chrono::seconds kQueueLockWait{5};

class ReportStore {
 public:
  // Receives the queue, may change it in place, and returns true when the
  // changed queue must be written back.
  using Change = std::function<bool(PlistArray&)>;

  // A store on `folder`, which need not exist yet. "" (no home folder): a
  // store with no folder, whose every change fails.
  explicit ReportStore(std::string folder);
  ReportStore(const ReportStore&) = delete;
  ReportStore& operator=(const ReportStore&) = delete;

  const std::string& folder() const { return folder_; }
  // The drafts kept in the folder, lent to their sender and the form's host.
  DraftStore& drafts() { return drafts_; }
  // The files in it; "" for a store with no folder.
  std::string queueFile() const;
  std::string lockFile() const;

  // Runs `change` on the queue under the exclusive lock, making the folder
  // (and its missing parents, mode 0700) first when it is missing: for
  // recording.
  bool changeCreatingFolder(const Change& change);
  // The same when the folder exists; a missing folder makes this return
  // false having created nothing: for selecting, marking and emptying.
  //
  // Both: only a missing queue file reads as an empty queue. A queue file
  // that cannot be opened or read (EACCES, EIO, EMFILE...) fails the change
  // (false, `change` not run) and stays as it is. One that exists but is not
  // a property list whose root is an array (garbage, a dictionary, a FIFO)
  // reads as empty; before the first write replaces it, it is renamed to
  // queue.plist.damaged, replacing the copy kept there before. When `change`
  // returns true the queue is written back atomically and durably; when it
  // returns false nothing is written. True when `change` ran and either
  // asked for no write or the new queue file is in place (also when only
  // the folder flush after its rename failed: the queue holds the change).
  // The lock file is never opened in a way that blocks (a FIFO there cannot
  // be locked: false). Waits at most kQueueLockWait for a lock another
  // process holds, then returns false. Main thread.
  bool changeExisting(const Change& change);

  // The parent's end: from any thread. A lock wait under way, the queue's or
  // the drafts', gives up within
  // a twentieth of a second, and later changes take the lock only when it is
  // free at once, until resumeWaits(). The returned function does the same
  // and may outlive the store.
  void interruptWaits();
  std::function<void()> waitInterrupter() const;
  void resumeWaits();

 private:
  enum class MissingFolder { Create, Fail };
  bool change(MissingFolder missing, const Change& change);

  std::string folder_;
  std::shared_ptr<std::atomic<bool>> waitsInterrupted_;
  DraftStore drafts_;  // its lock waits end with the queue's
};

}  // namespace ost
