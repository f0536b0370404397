// SPDX-License-Identifier: MIT
#pragma once
// Requests to the feedback service. Every request the companion sends to the
// service is built here.

#include <chrono>
#include <optional>
#include <string>

#include "platform/http_session.h"

namespace ost {
// How long one upload to the service (an automatic report, a kept draft) may
// take in all, however steadily its reply trickles in: the session's total
// limit for its owners' uploads.
inline constexpr std::chrono::seconds kUploadTotalLimit{60};
}  // namespace ost

// The feedback service base URL of this build: an https address whose path
// is "/feedback", without a trailing slash.
const std::string& OstFeedbackBaseUrl();

// The certificate authorities this build trusts for the feedback service
// (a PEM file), or "" for the system's trust store.
const std::string& OstFeedbackCaFile();

// A request for `baseUrl` followed directly by `path` (plain concatenation:
// no slash is added or removed and nothing is escaped), with `method`, a
// timeout of 25 seconds, and, only when `body` is given, that body and the
// header "Content-Type: application/json". The body is not checked to be
// JSON. Any thread.
ost::HttpRequest OstFeedbackRequest(const std::string& baseUrl, const std::string& path, const std::string& method,
                                    std::optional<std::string> body);

// The same for this build's base URL.
ost::HttpRequest OstFeedbackRequest(const std::string& path, const std::string& method,
                                    std::optional<std::string> body);
