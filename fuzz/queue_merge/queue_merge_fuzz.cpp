// The report queue's merge and rewrite: the bytes are a queue file. The
// merge step folds in occurrences of codes the queue holds and of a new
// one; the upload selects an entry, an occurrence arrives during its upload,
// and the completion marks it. The queue is written and read back. Checked:
// an append leaves at most 64 entries, counts the merge makes stay at or
// below 10000, marking keeps every occurrence, and the written queue reads back
// to the same text.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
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

std::map<std::string, std::optional<double>> CountsById(const PlistArray& queue) {
  std::map<std::string, std::optional<double>> counts;
  for (const auto& value : queue)
    if (const auto* entry = value.as<PlistDict>())
      if (const std::string* id = StringAt(*entry, "id")) counts[*id] = NumberAt(*entry, "count");
  return counts;
}

void Merge(PlistArray& queue, const Occurrence& occurrence, const std::string& newId) {
  auto before = CountsById(queue);
  MergeOccurrence(queue, occurrence, newId);
  // An entry the merge appended (the file may hold the id already).
  if (const PlistDict* made = EntryWithId(queue, newId); made && !before.count(newId)) {
    Check(queue.size() <= static_cast<size_t>(kQueueLimit));
    Check(NumberAt(*made, "count") == 1.0);
  }
  for (const auto& [id, count] : CountsById(queue)) {
    auto old = before.find(id);
    // The merge raises a count to min(count, 9999) + 1: never past the cap
    // (a count below 1 in a file written by something else stays below 1).
    if (old != before.end() && old->second != count && count) Check(*count <= kCountCap);
  }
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
