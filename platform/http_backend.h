// SPDX-License-Identifier: MIT
#pragma once
// Internal to the HTTP session: what the session asks of its transport. The
// transport is curl, kept in a module of its own (lib/ostrelle/
// libost_http_curl.so beside bin/) that is loaded on the first session, so
// that a companion that never uploads never loads curl and its libraries.

#include <atomic>
#include <functional>
#include <memory>

#include "platform/http_session.h"

namespace ost {

struct HttpTaskState {
  std::atomic<bool> cancelRequested{false};
  // Wakes the transport so that it notices the request at once.
  std::function<void()> wake;
};

class HttpBackend {
 public:
  virtual ~HttpBackend() = default;
  // As HttpSession::start.
  virtual std::shared_ptr<HttpTaskState> start(HttpRequest request, size_t replyCap,
                                               HttpSession::Completion completion) = 0;
};

// The module's one exported function; the caller owns the result.
using HttpBackendFactory = HttpBackend* (*)(const HttpSession::Options& options);
inline constexpr const char* kHttpBackendFactory = "OstCreateHttpBackend";

}  // namespace ost
