// SPDX-License-Identifier: MIT
#pragma once
// The reference feedback service's endpoints:
//   POST /feedback/api/feedback        a JSON object: 201 {"id": "<40 hex>"};
//                                      the same clientEventID again gets the
//                                      same id and is stored once; not an
//                                      object, or nested deeper than
//                                      kMaxDepth: 400; over 44 MiB: 413
//   GET  /feedback/api/feedback/<id>   200 {"id", "status": "received",
//                                      "receivedAt", "receivedAtUnix", "type",
//                                      "bytes", ["clientEventID"], and
//                                      "feedback" (the request as stored) when
//                                      that is at most 32 KiB}, or 404
//   GET  /feedback/                    an HTML list of the newest 50, newest
//                                      first, without script
//   GET  /feedback/media/<id>/attachment/<n>, .../video, .../voice
//                                      the decoded bytes of an image, video
//                                      or voice note the list shows, or 404
// Errors carry {"error": "..."}.

#include <functional>
#include <string>

namespace httplib {
class Server;
}

namespace ost::reference {

class FeedbackStore;
class Symbolizer;

inline constexpr size_t kMaxBodyBytes = 44u * 1024 * 1024;
// Arrays and objects nest at most this deep in a stored request, the
// request object itself counting as the first level.
inline constexpr int kMaxDepth = 64;

// Called after each stored report with its receipt line (receipt_log.h),
// on the request's thread before the reply is written: it must not wait.
using ReceiptLog = std::function<void(const std::string&)>;

// `symbolizer` names the frames of the crash page's stacks (null: the
// names the stacks came with only); it must outlive the server.
void InstallRoutes(httplib::Server& server, FeedbackStore& store, ReceiptLog log, Symbolizer* symbolizer = nullptr);

// `object`, the JSON text of an object, with the member `name` added whose
// value is `storedText` as it stands (stored text passed the JSON check).
std::string WithStoredText(std::string object, const char* name, const std::string& storedText);

}  // namespace ost::reference
