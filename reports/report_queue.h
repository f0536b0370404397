// SPDX-License-Identifier: MIT
#pragma once
// The report queue's rules: a property-list array of report entries, oldest
// first, kept in the report folder by its ReportStore (report_store.h), which
// runs every read-modify-write under an exclusive lock so that processes
// sharing the folder never interleave their updates.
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

#include <string>

#include "platform/plist_value.h"

namespace ost {

inline constexpr int kQueueLimit = 64;
inline constexpr int64_t kCountCap = 10000;
inline constexpr double kMergeWindowSeconds = 600;

// The report folder of the user running this process, from the environment:
// $XDG_DATA_HOME (else ~/.local/share) joined with
// cn.local.ostrelle/AutomaticFeedback (see ChooseReportFolder); "" when there
// is no home folder. The companion's root resolves it once and opens its
// ReportStore on it (report_store.h).
std::string ReportFolder();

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

// Whether a time stored in an entry ("first", "sent") lies within the 600
// seconds before `now`. A time after `now` (written while the clock was
// ahead) lies outside: an entry sent "in the future" counts as sent long
// ago, and one first seen "in the future" takes no repeats, so a clock put
// back never swallows reports.
bool WithinMergeWindow(double at, double now);

// The merge step: folds one occurrence into `queue`. Drops entries sent
// outside the merge window (600 seconds or more ago, or after `now`) as it
// scans from the newest; raises the count of an unsent entry of the same
// code, version and platform first seen within the window (up to 10000); absorbs the occurrence when such an entry
// was already sent (returns false: nothing to write); otherwise trims the
// front to 63 entries and appends a new entry with `newId` (with
// `stack`, a crash's stack record, when it is not empty: a repeat merged into an entry keeps
// the entry's first stack). Returns whether the queue must be written.
bool MergeOccurrence(PlistArray& queue, const Occurrence& occurrence, const std::string& newId,
                     const std::string& stack = "");

}  // namespace ost
