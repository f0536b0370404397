// SPDX-License-Identifier: MIT
#pragma once
// The decisions of the report upload, free of files, clocks and network:
// which entry goes next, what is sent for it, whether the service took it,
// and marking it sent.

#include <optional>
#include <string>
#include <vector>

#include "platform/http_session.h"
#include "platform/plist_value.h"

namespace ost {

inline constexpr const char* kUploadPath = "/api/feedback";
// Replies longer than this are refused.
inline constexpr size_t kReplyLimit = 65536;

// What an upload needs of a report entry.
struct UploadEntry {
  std::string id;
  std::string code;
  std::string version;
  std::string platform;
  std::string first;  // plain decimal
  std::string count;  // plain decimal
  double occurrences = 0;  // "count" as a number
  std::string stack;  // "stack" when it is a string, else ""
};

// The first entry, oldest first, that has no "sent" and a string "id", and
// that carries everything the payload needs: "code", "version" and
// "platform" strings, "first" and "count" finite numbers. Entries lacking
// any of these are passed over and never uploaded.
std::optional<UploadEntry> SelectUpload(const PlistArray& queue);

// Every entry SelectUpload could take, in the order they are tried: oldest
// first, except that the unsent entry whose "id" is `first`, when there is
// one, comes before all others (after a crash, the crash's own report).
std::vector<UploadEntry> UploadCandidates(const PlistArray& queue, const std::optional<std::string>& first);

// The automatic report: a compact UTF-8 JSON object of eight members,
// non-ASCII characters written as they are; a ninth, "stack", holds the
// entry's stack record as a JSON object when it has one that reads as a
// stack record.
std::string ReportPayload(const UploadEntry& entry);

// Whether the service took the report: no transport error, status 200 or
// 201, and a reply of 1 to 65536 bytes that is a JSON object whose "id" is a
// string.
bool UploadSucceeded(const HttpResponse& response);

// Sets "sent" to `now` on the first unsent entry whose "id" is `uploaded.id`;
// false when no unsent entry has that id. Occurrences recorded while the
// entry was being uploaded were not in the upload: when its count grew past
// the count uploaded, the entry keeps the uploaded count and the difference
// goes into a new unsent entry with `newId` and the same "code", "version",
// "platform" and "first", appended as a recording appends (the front is
// trimmed to keep at most 64 entries). Later repeats merge into that entry,
// and it goes out with the next upload.
bool MarkSent(PlistArray& queue, const UploadEntry& uploaded, double now, const std::string& newId);

}  // namespace ost
