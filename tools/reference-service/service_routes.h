#pragma once
// The reference feedback service's endpoints:
//   POST /feedback/api/feedback        a JSON object: 201 {"id": "<40 hex>"};
//                                      the same clientEventID again gets the
//                                      same id and is stored once; not an
//                                      object: 400; over 44 MiB: 413
//   GET  /feedback/api/feedback/<id>   200 with what was stored, or 404
//   GET  /feedback/                    an HTML list, newest first
// Errors carry {"error": "..."}.

#include <functional>
#include <string>

namespace httplib {
class Server;
}

namespace ost::reference {

class FeedbackStore;

inline constexpr size_t kMaxBodyBytes = 44u * 1024 * 1024;

// Called after each stored report with a one-line summary.
using ReceiptLog = std::function<void(const std::string&)>;

void InstallRoutes(httplib::Server& server, FeedbackStore& store, ReceiptLog log);

}  // namespace ost::reference
