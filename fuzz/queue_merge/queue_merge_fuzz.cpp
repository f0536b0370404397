// SPDX-License-Identifier: MIT
// The report queue's merge and rewrite: the bytes are a queue file. The
// merge step folds in occurrences of codes the queue holds and of a new
// one; the upload selects an entry, an occurrence arrives during its upload,
// and the completion marks it. The queue is written and read back. Checked:
// an append leaves at most 64 entries, counts the merge makes stay at or
// below 10000, marking keeps every occurrence, and the written queue reads back
// to the same text.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/plist_value.h"
#include "reports/report_queue.h"
#include "reports/upload_rules.h"

namespace {

using namespace ost;

void Check(bool condition) {
  if (!condition) abort();
}

const std::string* StringAt(const PlistDict& entry, const char* key) {
  const PlistValue* value = Find(entry, key);
  return value ? value->as<std::string>() : nullptr;
}

std::optional<double> NumberAt(const PlistDict& entry, const char* key) {
  const PlistValue* value = Find(entry, key);
  return value ? value->number() : std::nullopt;
}

// The entry with `id`, if there is exactly one dictionary with it.
const PlistDict* EntryWithId(const PlistArray& queue, const std::string& id) {
  const PlistDict* found = nullptr;
  for (const auto& value : queue) {
    const auto* entry = value.as<PlistDict>();
    const std::string* entryId = entry ? StringAt(*entry, "id") : nullptr;
    if (entryId && *entryId == id) {
      if (found) return nullptr;
      found = entry;
    }
  }
  return found;
}

bool HoldsId(const PlistArray& queue, const std::string& id) {
  return std::any_of(queue.begin(), queue.end(), [&](const PlistValue& value) {
    const auto* entry = value.as<PlistDict>();
    const std::string* entryId = entry ? StringAt(*entry, "id") : nullptr;
    return entryId && *entryId == id;
  });
}

// The counts past the cap, one for every dictionary holding one, in order.
std::multiset<double> CountsPastCap(const PlistArray& queue) {
  std::multiset<double> counts;
  for (const auto& value : queue)
    if (const auto* entry = value.as<PlistDict>())
      if (auto count = NumberAt(*entry, "count"); count && *count > kCountCap) counts.insert(*count);
  return counts;
}

void Merge(PlistArray& queue, const Occurrence& occurrence, const std::string& newId) {
  const bool heldId = HoldsId(queue, newId);
  const auto pastCapBefore = CountsPastCap(queue);
  MergeOccurrence(queue, occurrence, newId);
  // An entry the merge appended (the file may hold the id already).
  if (const PlistDict* made = EntryWithId(queue, newId); made && !heldId) {
    Check(queue.size() <= static_cast<size_t>(kQueueLimit));
    Check(NumberAt(*made, "count") == 1.0);
  }
  // The merge raises a count to min(count, 9999) + 1, so it never makes a
  // count past the cap: every count past it afterwards was in the file
  // before, on an entry the merge kept as it was. Counted per entry, not per
  // id: a file written by something else may give several entries one id,
  // and dropping one of them (sent long ago) leaves another whose count is
  // no change the merge made.
  const auto pastCapAfter = CountsPastCap(queue);
  Check(std::includes(pastCapBefore.begin(), pastCapBefore.end(), pastCapAfter.begin(), pastCapAfter.end()));
}

void UploadWithAnOccurrenceMeanwhile(PlistArray& queue, double now) {
  auto selected = SelectUpload(queue);
  if (!selected) return;
  Merge(queue, {selected->code, selected->version, selected->platform, now}, "DURING");
  const PlistDict* entry = EntryWithId(queue, selected->id);
  if (!entry || Find(*entry, "sent")) return;
  const double stored = NumberAt(*entry, "count").value_or(NAN);
  if (!MarkSent(queue, *selected, now + 1, "LATER")) abort();
  const PlistDict* sent = EntryWithId(queue, selected->id);
  const PlistDict* later = EntryWithId(queue, "LATER");
  if (sent) Check(Find(*sent, "sent") != nullptr);
  if (later) {
    Check(!Find(*later, "sent") && *StringAt(*later, "code") == selected->code);
    auto count = NumberAt(*later, "count");
    Check(count && *count >= 1 && *count <= kCountCap);
    // Whole counts within the cap add up: nothing lost, nothing twice.
    const double uploaded = selected->occurrences;
    if (sent && stored == std::trunc(stored) && uploaded == std::trunc(uploaded) && stored <= kCountCap &&
        uploaded >= 0)
      Check(*NumberAt(*sent, "count") + *count == stored);
  } else if (sent) {
    Check(!(stored > selected->occurrences));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  PlistArray queue;
  auto root = ParsePlist(std::string_view(reinterpret_cast<const char*>(data), size));
  if (root && root->as<PlistArray>()) queue = std::move(*root->as<PlistArray>());

  // "now" a little after the last entry's "first", so that the 600-second
  // window and the age of "sent" fall either way.
  double now = 1.8e9;
  std::vector<Occurrence> occurrences;
  for (const auto& value : queue) {
    const auto* entry = value.as<PlistDict>();
    if (!entry) continue;
    if (auto first = NumberAt(*entry, "first"); first && std::isfinite(*first)) now = *first + double(size % 1300);
    const std::string *code = StringAt(*entry, "code"), *version = StringAt(*entry, "version"),
                      *platform = StringAt(*entry, "platform");
    if (code && version && platform && occurrences.size() < 4) occurrences.push_back({*code, *version, *platform, 0});
  }
  occurrences.push_back({"FUZZ_NEW", "1.0.0", "Linux 6.1.0", 0});
  int n = 0;
  for (auto& occurrence : occurrences) {
    occurrence.now = now;
    Merge(queue, occurrence, "NEW-" + std::to_string(n++));
  }
  UploadWithAnOccurrenceMeanwhile(queue, now);

  const std::string xml = WritePlistXml(PlistValue(queue));
  if (xml.size() > kPlistMaxBytes) return 0;
  auto back = ParsePlist(xml);
  Check(back && back->as<PlistArray>());
  const std::string again = WritePlistXml(*back);
  Check(again == xml || xml.find("\xEF\xBF\xBD") != std::string::npos);
  return 0;
}
