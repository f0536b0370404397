// SPDX-License-Identifier: MIT
#include "reports/report_queue.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "platform/glib_owned.h"
#include "platform/preferences.h"
#include "reports/entry_fields.h"

namespace ost {

bool ConsentGiven() { return PreferenceIsTrue(ReadPreference(kApplicationDomain, "automaticFeedback")); }

std::string NewEntryId() {
  // g_uuid_string_random gives the UUID in lower case, and the transform upper-cases its hex
  // letters while the digits and hyphens pass through unchanged.
  std::string id = GCharsPtr(g_uuid_string_random()).get();
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return g_ascii_toupper(c); });
  return id;
}

// The window is half-open. With now at 1600, an at of 1001 is inside, 1000 (600 seconds ago) is
// outside, and 1700 is outside because it lies after now.
bool WithinMergeWindow(double at, double now) { return at <= now && now - at < kMergeWindowSeconds; }

namespace {

int64_t CountOf(const PlistDict& entry) {
  const PlistValue* value = Find(entry, "count");
  auto n = value ? value->number() : std::nullopt;
  // A missing, non-numeric or NaN count reads as 1. The clamp keeps a huge or infinite value
  // inside int64_t's range before the cast.
  if (!n || std::isnan(*n)) return 1;
  return static_cast<int64_t>(std::clamp(*n, -1e18, 1e18));
}

enum class Scan { Remove, Skip, Absorb, Raise };

// The "sent" test runs before matching, so a stale or non-numeric "sent" removes the entry
// whatever its code. A match needs all three strings and a "first" within the window; a sent match
// then absorbs the occurrence and an unsent one takes it as a repeat.
Scan Examine(const PlistDict& entry, const Occurrence& o) {
  if (const PlistValue* sent = Find(entry, "sent")) {
    auto at = sent->number();
    if (!at || !WithinMergeWindow(*at, o.now)) return Scan::Remove;
  }
  if (!StringIs(entry, "code", o.code) || !StringIs(entry, "version", o.version) ||
      !StringIs(entry, "platform", o.platform))
    return Scan::Skip;
  const PlistValue* first = Find(entry, "first");
  auto since = first ? first->number() : std::nullopt;
  if (!since || !WithinMergeWindow(*since, o.now)) return Scan::Skip;
  return Find(entry, "sent") ? Scan::Absorb : Scan::Raise;
}

}  // namespace

bool MergeOccurrence(PlistArray& queue, const Occurrence& o, const std::string& newId, const std::string& stack) {
  // Scanning from the back finds the newest match first, and erasing at i shifts only entries
  // already visited. The i-- > 0 test stops after index 0 without wrapping the unsigned index.
  for (size_t i = queue.size(); i-- > 0;) {
    auto* entry = queue[i].as<PlistDict>();
    if (!entry) continue;
    switch (Examine(*entry, o)) {
      case Scan::Remove:
        queue.erase(queue.begin() + static_cast<ptrdiff_t>(i));
        break;
      case Scan::Skip:
        break;
      case Scan::Absorb:
        return false;
      case Scan::Raise:
        // The count is held at kCountCap: a count of 10000 stays 10000, and one of 5 becomes 6.
        Set(*entry, "count", std::min(CountOf(*entry), kCountCap - 1) + 1);
        return true;
    }
  }
  // A full queue of 64 keeps its newest 63 entries, cut from the front where the oldest are, so
  // the append below makes 64 again.
  if (queue.size() >= static_cast<size_t>(kQueueLimit))
    queue.erase(queue.begin(), queue.end() - (kQueueLimit - 1));
  PlistDict entry;
  Set(entry, "id", newId);
  Set(entry, "code", o.code);
  Set(entry, "version", o.version);
  Set(entry, "platform", o.platform);
  // A clock beyond what the entry's integer holds (never a real one) is
  // held at its ends rather than overflowing it.
  double first = std::isnan(o.now) ? 0 : std::clamp(std::trunc(o.now), -1e18, 1e18);
  Set(entry, "first", static_cast<int64_t>(first));
  Set(entry, "count", int64_t{1});
  if (!stack.empty()) Set(entry, "stack", stack);
  queue.emplace_back(std::move(entry));
  return true;
}

}  // namespace ost
