// SPDX-License-Identifier: MIT
#pragma once
// What the companion knows about the event the form is shown for: the kind
// announced to the page ("crash", "runtime"), and for a crash the report code,
// the time and the automatic report filed for it. The page sends these with
// the user's words, so the service can join the two.

#include <cstdint>
#include <string>
#include <vector>

namespace ost {

struct Incident {
  std::string kind;
  std::string code;                 // "SIGNAL_11"; "" when not known
  int64_t time = 0;                 // seconds since 1970; 0 when not known
  std::string reportClientEventId;  // the automatic report's clientEventID; "" when none was filed
  std::vector<std::string> topFrames{};  // where a crash happened: its top frames, innermost first
};

}  // namespace ost
