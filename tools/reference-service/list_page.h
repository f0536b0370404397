// SPDX-License-Identifier: MIT
#pragma once
// The service's HTML list of what it stored, newest first. Every stored text
// is escaped; media are referenced through the media route, never inlined.

#include <string>
#include <string_view>

#include "tools/reference-service/feedback_store.h"

namespace ost::reference {

// Requests shown on the list page, newest first.
inline constexpr size_t kListedRequests = 50;

// The Content-Security-Policy of the list page: no script, no frames, no
// forms; images and media only from the service itself or data URLs.
inline constexpr const char* kListPolicy =
    "default-src 'none'; img-src 'self' data:; media-src 'self' data:; style-src 'unsafe-inline'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string PageStart(size_t stored);
// One stored request as a section of the page.
std::string PageEntry(const StoredFeedback& row, std::string_view json);
std::string PageEnd();

// `text` with the characters HTML gives a meaning escaped.
std::string EscapeHtml(std::string_view text);

// The UTC time of `seconds` since the epoch, written with strftime's
// `format`.
std::string UtcTime(double seconds, const char* format);

}  // namespace ost::reference
