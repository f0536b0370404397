// SPDX-License-Identifier: MIT
#pragma once
// Drafts: feedback the user chose to send that has not reached the service
// yet. Each draft is the exact request body the page built, in a file of its
// own in the Drafts folder of the report folder:
//
//   <report folder>/Drafts/draft-<16 hex digits>-<event id>.json   (mode 0600)
//   <report folder>/Drafts/from-failed-sends                        (mode 0600)
//   <report folder>/Drafts/Refused/draft-….json                     (mode 0600)
//   <report folder>/drafts.lock                                     (mode 0600, never written)
//
// The 16 hex digits are the microseconds since 1970 at which the draft was
// kept, so the names sort oldest first; the event id is the body's
// "clientEventID" when the page gave one (the same words kept twice replace
// each other, and a discard finds them), else a new random id. Files are
// written durably through AtomicWriteFile under an exclusive lock on
// drafts.lock. One file per draft: a damaged file costs that file alone.
//
// Two kinds of draft: those a person kept (the close question's "keep", or
// its time limit) and those saved when a send from the page did not get
// through. "from-failed-sends" lists the names of the second kind, one a
// line; a draft it does not name (every draft of an earlier companion among
// them) counts as kept by a person. Failed sends make room only among
// themselves: they never push out what a person kept.
//
// A draft the service refused when the sender sent it (not at the page's own
// send, which the page shows to the person) moves to Refused/, at most
// kRefusedLimits, to be offered back to the person with the form.
//
// While a companion sends a draft it holds an exclusive flock on the draft
// file: another companion passes over a draft so claimed, and a claim taken
// on a file whose name has gone (sent and removed meanwhile) is given up.
// A draft file with more than one link is never sent.
//
// The decisions (names, bounds, what a reply means) are pure functions
// below; the DraftStore after them works the folder, on the main thread.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_session.h"
#include "platform/scoped_fd.h"

namespace ost {

// A draft is sent as it was kept, so it obeys the relay's body limit.
inline constexpr size_t kDraftBodyLimit = 46'137'344;
struct DraftLimits {
  size_t count = 20;
  // Two of the largest drafts fit with room to spare.
  uint64_t bytes = 100ull * 1024 * 1024;
};
// The refused drafts kept aside to be offered back.
inline constexpr DraftLimits kRefusedLimits{5, 100ull * 1024 * 1024};

// ---- pure decisions -------------------------------------------------------

// An event id usable in a file name: 1 to 64 ASCII letters, digits or '-'.
bool IsDraftEventId(std::string_view id);
// "draft-<micros as 16 hex digits>-<id>.json"; `id` must be a draft event id.
std::string DraftFileName(uint64_t micros, std::string_view id);
// Whether `name` is a draft file's name (not a temporary write, not a stray
// file); and the event id in it.
bool IsDraftFileName(std::string_view name);
std::optional<std::string> DraftEventIdOf(std::string_view name);
// The "clientEventID" the page puts first in its body, when it is a draft
// event id: looked up at the start of the text, never by parsing a body that
// may hold 44 MiB.
std::optional<std::string> LeadingClientEventId(std::string_view body);

// Who made a draft: a person who chose to keep the words, or a send from the
// page that did not get through.
enum class DraftKind { Kept, FailedSend };

struct DraftFile {
  std::string name;
  uint64_t bytes = 0;
  DraftKind kind = DraftKind::Kept;
};
// The drafts to drop so that one more draft of `incomingBytes` and `kind`
// fits within `limits` beside those kept: drafts of failed sends first,
// oldest first (by name), then, for a person's draft only, a person's drafts,
// oldest first. Nothing when it cannot fit: larger than the byte bound, or a
// failed send that would need a person's draft to go.
std::optional<std::vector<std::string>> DraftsToDrop(std::vector<DraftFile> existing, uint64_t incomingBytes,
                                                     DraftKind kind, const DraftLimits& limits);
bool DraftFits(uint64_t bytes, const DraftLimits& limits);

// What a file's content is worth: a JSON object within the body limit can be
// sent; anything else (empty, cut short, not an object, too large) cannot,
// and the service would refuse it.
enum class DraftContent { Sendable, Malformed };
DraftContent CheckDraftContent(std::string_view bytes);

// What the service's answer means for a draft just sent: taken (as a report
// upload is taken: 200 or 201 with a JSON object whose "id" is a string),
// refused as a request (400 or 413: sending it again cannot help), or not
// taken (kept for a later try: transport errors, redirects, 5xx and every
// other status).
enum class DraftReply { Accepted, Refused, Kept };
// Whether the service answered with a status (a reply cut at its size limit
// counts): not so after a transport error or a timeout.
bool ServiceAnswered(const HttpResponse& response);
DraftReply DecideDraftReply(const HttpResponse& response);
// Whether the page's send that failed with `response` becomes a draft: every
// failure except a refusal (400: the user's to fix, 413).
bool FailedSendBecomesDraft(const HttpResponse& response);

// The words of a refused draft offered back: its "clientEventID" and
// "description" when they are strings (the id also a draft event id).
struct RefusedWords {
  std::string eventId;
  std::string description;
};
std::optional<RefusedWords> RefusedWordsOf(std::string_view body);

// ---- the folder (main thread) ----------------------------------------------

struct DraftSaved {
  bool saved = false;
  size_t dropped = 0;  // older drafts dropped to make room
  std::string eventId;
};

// A draft being sent: its file held open under this process's claim, which
// ends with the object.
struct ClaimedDraft {
  std::string name;
  std::string body;
  ScopedFd file;
  dev_t device = 0;
  ino_t inode = 0;
};

class DraftStore {
 public:
  // Drafts in `<reportFolder>/Drafts`; "" keeps nothing. Nothing is made
  // until the first draft is saved. While `waitsInterrupted` (when given)
  // is set, the drafts lock is taken only when it is free at once, and a
  // wait under way gives up: the report store sets it when the parent ends.
  explicit DraftStore(std::string reportFolder,
                      std::shared_ptr<const std::atomic<bool>> waitsInterrupted = nullptr);

  const std::string& folder() const { return drafts_; }
  std::string refusedFolder() const;

  // What a save does to a draft of the same event id already there.
  enum class SameId { Replace, Refuse };
  // Keeps `body` as a draft of `kind`, drops what no longer fits (see
  // DraftsToDrop). A draft with the same event id is replaced, or, with
  // SameId::Refuse, makes this save fail. Not saved when the body is over the
  // limit, it does not fit, or a step fails; then nothing else changed
  // either.
  DraftSaved save(const std::string& body, uint64_t nowMicros, DraftKind kind, SameId same = SameId::Replace);
  // Deletes every draft with event id `id`; the number deleted.
  size_t discard(std::string_view id);
  // The drafts, oldest first, with their kind.
  std::vector<DraftFile> list() const;

  // Sending. claim() opens the draft `name` of a listing, without following
  // a link, and takes it for this process: nothing when another process has
  // it, when it is gone or is not a plain file of one link, or when it
  // cannot be read; a malformed draft met on the way is deleted.
  std::optional<ClaimedDraft> claim(const std::string& name);
  // The service took the draft: its file goes (when the name still holds it).
  void sent(ClaimedDraft& draft);
  // The service refused it: it moves to the refused drafts, the oldest of
  // which go beyond kRefusedLimits.
  void refused(ClaimedDraft& draft);

  // The oldest refused draft's words, skipping any whose body holds none.
  std::optional<RefusedWords> oldestRefused() const;
  // Deletes the refused drafts of event id `id`; the number deleted.
  size_t discardRefused(std::string_view id);

 private:
  ScopedFd lock(bool create) const;
  bool setAside(const ClaimedDraft& draft);

  std::string reports_;
  std::string drafts_;
  std::shared_ptr<const std::atomic<bool>> waitsInterrupted_;
};

}  // namespace ost
