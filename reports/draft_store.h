#pragma once
// Drafts: feedback the user chose to send that has not reached the service
// yet. Each draft is the exact request body the page built, in a file of its
// own in the Drafts folder beside the report queue:
//
//   <report folder>/Drafts/draft-<16 hex digits>-<event id>.json   (mode 0600)
//   <report folder>/drafts.lock                                     (mode 0600, never written)
//
// The 16 hex digits are the microseconds since 1970 at which the draft was
// kept, so the names sort oldest first; the event id is the body's
// "clientEventID" when the page gave one (the same words kept twice replace
// each other, and a discard finds them), else a new random id. Files are
// written durably through AtomicWriteFile under an exclusive lock on
// drafts.lock. One file per draft: a damaged file costs that file alone.
//
// The decisions (names, bounds, what a reply means) are pure functions
// below; the file functions after them run on the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_session.h"

namespace ost {

// A draft is sent as it was kept, so it obeys the relay's body limit.
inline constexpr size_t kDraftBodyLimit = 46'137'344;
struct DraftLimits {
  size_t count = 20;
  // Two of the largest drafts fit with room to spare.
  uint64_t bytes = 100ull * 1024 * 1024;
};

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

struct DraftFile {
  std::string name;
  uint64_t bytes = 0;
};
// The drafts to drop, oldest first (by name), so that one more draft of
// `incomingBytes` fits within `limits` beside those kept. A draft larger than
// the byte bound never fits (nothing is dropped for it: see DraftFits).
std::vector<std::string> DraftsToDrop(std::vector<DraftFile> existing, uint64_t incomingBytes,
                                      const DraftLimits& limits);
bool DraftFits(uint64_t bytes, const DraftLimits& limits);

// What a file's content is worth: a JSON object within the body limit can be
// sent; anything else (empty, cut short, not an object, too large) cannot,
// and the service would refuse it.
enum class DraftContent { Sendable, Malformed };
DraftContent CheckDraftContent(std::string_view bytes);

// What the service's answer means for a draft just sent: taken (200 or 201
// with a JSON object whose "id" is a string), refused as a request (400 or
// 413: sending it again cannot help, it is dropped), or not reached (kept for
// a later try: transport errors, redirects, 5xx and every other status).
enum class DraftReply { Accepted, Refused, Kept };
DraftReply DecideDraftReply(const HttpResponse& response);
// Whether the page's send that failed with `response` becomes a draft: every
// failure except a refusal (400: the user's to fix, 413).
bool FailedSendBecomesDraft(const HttpResponse& response);

// ---- the files (main thread) ----------------------------------------------

// "" when there is no home folder (then nothing is kept).
std::string DraftFolder();

struct DraftSaved {
  bool saved = false;
  size_t dropped = 0;  // older drafts dropped to make room
  std::string eventId;
};
// Keeps `body` as a draft (replacing a draft with the same event id), drops
// the oldest drafts that no longer fit. Not saved when the body is over the
// limit or a step fails; then nothing else changed either.
DraftSaved SaveDraft(const std::string& body, uint64_t nowMicros);
// Deletes every draft with event id `id`; the number deleted.
size_t DiscardDraft(std::string_view id);
// Deletes the draft file `name`. True when it is gone.
bool RemoveDraft(std::string_view name);
// The draft files, oldest first.
std::vector<DraftFile> ListDrafts();

struct DraftToSend {
  std::string name;
  std::string body;
};
// The oldest draft that can be sent, skipping names in `skip`. Malformed
// draft files met on the way are deleted (the service would refuse them);
// the others are not touched.
std::optional<DraftToSend> NextDraft(const std::vector<std::string>& skip);

}  // namespace ost
