// SPDX-License-Identifier: MIT
#pragma once
// Reports kept where earlier builds kept them (~/Library/Application
// Support/cn.local.ostrelle/AutomaticFeedback) move into the report folder
// once, at the companion's start, losing nothing and doubling nothing.

#include <string>

#include "platform/plist_value.h"

namespace ost {

class ReportStore;

// The queue `into` holds after the former queue's elements joined it: the
// former ones first (they are the older), each unless `into` holds it
// already (an entry with the same string "id", or an equal element), in
// their order. No entry is dropped, whatever the count. False when nothing
// was added.
bool JoinFormerQueue(PlistArray& into, const PlistArray& former);

// Moves the queue and the drafts of `formerFolder` into `store`'s folder,
// making it when there is something to move:
// - the queue under the lock of both folders (the former's first), its
//   entries joined into the store's queue (JoinFormerQueue), written
//   durably, and only then the former queue file removed; a former queue
//   file that is not a queue is renamed to queue.plist.damaged where it is;
// - the draft files under both folders' drafts.lock, each renamed into the
//   store's Drafts folder (or, on another file system, copied durably and
//   then removed); a name already there is a draft moved before.
// A companion killed at any step leaves every report in one folder or the
// other, or in both at once, and the next start finishes the move without
// doubling anything. True when nothing is left to move (also when there is
// no former folder, or it is the store's own); false when a step failed,
// with what was not moved left where it was for the next start.
bool MoveFormerReports(const std::string& formerFolder, ReportStore& store);

}  // namespace ost
