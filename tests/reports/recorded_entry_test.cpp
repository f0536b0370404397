// SPDX-License-Identifier: MIT
// Which entry an occurrence went into: the id the form names beside the
// user's words.

#include "reports/recorded_entry.h"

#include <gtest/gtest.h>

namespace ost {
namespace {

// Builds one queue entry whose version and platform match the occurrence tested below, with count
// 1. Only the id, code, first time and, when given, the sent time tell the cases apart.
PlistValue EntryOf(const std::string& id, const std::string& code, int64_t first, std::optional<double> sent = {}) {
  PlistDict entry;
  Set(entry, "id", id);
  Set(entry, "code", code);
  Set(entry, "version", std::string("1.0"));
  Set(entry, "platform", std::string("Linux 6.18.0"));
  Set(entry, "first", first);
  Set(entry, "count", int64_t{1});
  if (sent) Set(entry, "sent", *sent);
  return PlistValue(std::move(entry));
}

TEST(RecordedEntryTest, TheEntryTheMergeStepUsedIsNamed) {
  // The occurrence happens at 10'000 s. An entry with its code first seen 400 or 500 s earlier
  // names it, even when already sent. One first seen 600 s earlier (10'000 − 9'400) does not, and
  // neither does one first seen after it (10'001).
  const Occurrence crash{"SIGNAL_11", "1.0", "Linux 6.18.0", 10'000};
  struct Case {
    const char* name;
    PlistArray queue;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"appended", {EntryOf("OLD", "SIGNAL_6", 9'990), EntryOf("NEW", "SIGNAL_11", 10'000)}, "NEW"},
      {"raised", {EntryOf("RAISED", "SIGNAL_11", 9'700), EntryOf("OTHER", "SIGNAL_6", 9'990)}, "RAISED"},
      {"absorbed by one already sent", {EntryOf("SENT", "SIGNAL_11", 9'900, 9'950.0)}, "SENT"},
      {"the newest of two", {EntryOf("A", "SIGNAL_11", 9'500), EntryOf("B", "SIGNAL_11", 9'600)}, "B"},
      {"600 seconds old is another occurrence", {EntryOf("STALE", "SIGNAL_11", 9'400)}, std::nullopt},
      {"first seen after it (a clock that was ahead) is another occurrence",
       {EntryOf("AHEAD", "SIGNAL_11", 10'001)}, std::nullopt},
      {"another code", {EntryOf("X", "SIGNAL_6", 10'000)}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  // Each case is checked on its own, and its name is printed when it fails.
  for (const auto& c : cases) EXPECT_EQ(RecordedEntryId(c.queue, crash), c.id) << c.name;
}

}  // namespace
}  // namespace ost
