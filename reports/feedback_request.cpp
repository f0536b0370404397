// SPDX-License-Identifier: MIT
#include "reports/feedback_request.h"

#ifndef OSTRELLE_FEEDBACK_URL
#error "OSTRELLE_FEEDBACK_URL must be defined by the build"
#endif
#ifndef OSTRELLE_FEEDBACK_CA_FILE
#error "OSTRELLE_FEEDBACK_CA_FILE must be defined by the build"
#endif

// The URL comes from the build definition, which the #error guards above require; the
// function-local static is built once on first use, so every caller gets the same string object.
const std::string& OstFeedbackBaseUrl() {
  static const std::string url = OSTRELLE_FEEDBACK_URL;
  return url;
}

// The same pattern for the certificate file path, where "" means the system's trust store.
const std::string& OstFeedbackCaFile() {
  static const std::string file = OSTRELLE_FEEDBACK_CA_FILE;
  return file;
}

ost::HttpRequest OstFeedbackRequest(const std::string& baseUrl, const std::string& path, const std::string& method,
                                    std::optional<std::string> body) {
  ost::HttpRequest request;
  request.url = baseUrl + path;
  request.method = method;
  request.timeout = std::chrono::seconds(25);
  // Without a body, neither a body nor the Content-Type header is set, so a request with no JSON
  // carries no JSON header.
  if (body) {
    request.body = std::move(body);
    request.headers.emplace_back("Content-Type", "application/json");
  }
  return request;
}

ost::HttpRequest OstFeedbackRequest(const std::string& path, const std::string& method,
                                    std::optional<std::string> body) {
  // Delegates to the overload above with this build's base URL, moving the body along rather than
  // copying it.
  return OstFeedbackRequest(OstFeedbackBaseUrl(), path, method, std::move(body));
}
