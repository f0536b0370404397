#pragma once
// The report queue: a property-list file whose root is an array of report
// entries, oldest first, in the report folder under the home directory. Every
// read-modify-write holds an exclusive lock on the folder's lock file, so
// processes sharing the folder never interleave their updates.
//
// A report entry is a dictionary: "id" (upper-case random UUID), "code",
// "version", "platform" (strings), "first" (integer, seconds since 1970),
// "count" (integer, 1 to 10000), for a crash whose stack was captured
// "stack" (string, the stack record's text) and, once uploaded, "sent"
// (real, seconds since 1970).
//
// Files written by something else are read leniently: elements that are not
// dictionaries are kept as they are and never match, select or count as
// sent; a "code", "version" or "platform" that is not a string never
// matches; a "first" that is not a number never matches; a "sent" that is
// not a number counts as sent long ago; a "count" that is not a number counts
// as 1.

#include <functional>
#include <string>

#include "platform/plist_value.h"

namespace ost {

inline constexpr int kQueueLimit = 64;
inline constexpr int64_t kCountCap = 10000;
inline constexpr double kMergeWindowSeconds = 600;

// ~/Library/Application Support/cn.local.ostrelle/AutomaticFeedback, and
// the files in it; "" for all three when there is no home folder: then there
// is no report folder and WithReports fails.
std::string ReportFolder();
std::string QueueFilePath();
std::string LockFilePath();

// Runs `mutate` on the queue under the exclusive file lock. With `create`
// the report folder (and its missing parents) is made with mode 0700; without
// it, a missing folder makes this return false having created nothing. A
// queue file that is missing or whose root is not an array reads as empty.
// When `mutate` returns true the queue is written back atomically and
// durably; when it returns false nothing is written. True when `mutate` ran
// and either asked for no write or the new queue file is in place (also when
// only the folder flush after its rename failed: the queue holds the change).
// A lock file or queue file that is not a regular file (a FIFO, a device) is
// never opened in a way that blocks: the lock file then cannot be locked
// (false), the queue file reads as empty. Waits at most 5 seconds for a lock
// another process holds, then returns false. Main thread.
bool WithReports(bool create, const std::function<bool(PlistArray&)>& mutate);

// The consent test: "automaticFeedback" in "cn.local.ostrelle", read afresh.
bool ConsentGiven();

// A new random (version 4) UUID in upper-case 36-character form.
std::string NewEntryId();

struct Occurrence {
  std::string code;
  std::string version;
  std::string platform;
  double now = 0;  // seconds since 1970
};

// The merge step: folds one occurrence into `queue`. Drops entries sent 600
// seconds or more ago as it scans from the newest; raises the count of an
// unsent entry of the same code, version and platform first seen less than
// 600 seconds ago (up to 10000); absorbs the occurrence when such an entry
// was already sent (returns false: nothing to write); otherwise trims the
// front to 63 entries and appends a new entry with `newId` (with
// `stack`, a crash's stack record, when it is not empty: a repeat merged into an entry keeps
// the entry's first stack). Returns whether the queue must be written.
bool MergeOccurrence(PlistArray& queue, const Occurrence& occurrence, const std::string& newId,
                     const std::string& stack = "");

}  // namespace ost
