// SPDX-License-Identifier: MIT
#include "reports/upload_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "reports/entry_fields.h"
#include "reports/report_queue.h"
#include "reports/stack_record.h"

namespace ost {
namespace {

// A number in plain decimal: integers as they are, reals without exponent.
std::optional<std::string> DecimalOf(const PlistDict& entry, const char* key) {
  const PlistValue* value = Find(entry, key);
  if (!value) return std::nullopt;
  if (const auto* integer = value->as<int64_t>()) return std::to_string(*integer);
  const auto* real = value->as<double>();
  if (!real || !std::isfinite(*real)) return std::nullopt;
  if (std::trunc(*real) == *real && std::fabs(*real) < 9e15) return std::to_string(static_cast<int64_t>(*real));
  char text[400];
  auto [end, error] = std::to_chars(text, text + sizeof text, *real, std::chars_format::fixed);
  if (error != std::errc()) return std::nullopt;
  return std::string(text, end);
}

std::optional<UploadEntry> UploadEntryOf(const PlistDict& entry) {
  const std::string* id = StringOf(entry, "id");
  const std::string* code = StringOf(entry, "code");
  const std::string* version = StringOf(entry, "version");
  const std::string* platform = StringOf(entry, "platform");
  auto first = DecimalOf(entry, "first");
  auto count = DecimalOf(entry, "count");
  if (!id || !code || !version || !platform || !first || !count) return std::nullopt;
  const std::string* stack = StringOf(entry, "stack");
  return UploadEntry{*id, *code, *version, *platform, *first, *count, *Find(entry, "count")->number(),
                     stack ? *stack : ""};
}

}  // namespace

std::optional<UploadEntry> SelectUpload(const PlistArray& queue) {
  for (const PlistValue& value : queue) {
    const auto* entry = value.as<PlistDict>();
    if (!entry || Find(*entry, "sent")) continue;
    if (auto selected = UploadEntryOf(*entry)) return selected;
  }
  return std::nullopt;
}

std::vector<UploadEntry> UploadCandidates(const PlistArray& queue, const std::optional<std::string>& first) {
  std::vector<UploadEntry> candidates;
  for (const PlistValue& value : queue) {
    const auto* entry = value.as<PlistDict>();
    if (!entry || Find(*entry, "sent")) continue;
    if (auto candidate = UploadEntryOf(*entry)) candidates.push_back(std::move(*candidate));
  }
  auto preferred = std::find_if(candidates.begin(), candidates.end(),
                                [&](const UploadEntry& candidate) { return first && candidate.id == *first; });
  // The preferred entry moves to the front; the others keep their order.
  std::rotate(candidates.begin(), preferred, preferred == candidates.end() ? preferred : preferred + 1);
  return candidates;
}

std::string ReportPayload(const UploadEntry& entry) {
  bool crash = entry.code.starts_with("SIGNAL_");
  nlohmann::json payload = {
      {"clientEventID", entry.id},
      {"automatic", true},
      {"appName", "Ostrelle"},
      {"appVersion", entry.version},
      {"platform", entry.platform},
      {"type", crash ? "闪退或卡顿" : "功能异常"},
      {"description", "Automatic report: " + entry.code},
      {"diagnostics", "code: " + entry.code + "\nfirstOccurredAtUnix: " + entry.first + "\noccurrences: " + entry.count},
  };
  if (!entry.stack.empty()) {
    // Read and written again: only a stack record, within its bounds, goes.
    if (auto record = ReadStackRecord(entry.stack))
      payload["stack"] = nlohmann::json::parse(WriteStackRecord(*record), nullptr, false);
  }
  // Bytes that are not UTF-8 (a queue file written by something else) become
  // U+FFFD instead of failing the encoding.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool UploadSucceeded(const HttpResponse& response) {
  if (response.error != HttpError::None) return false;
  if (response.status != 200 && response.status != 201) return false;
  if (response.body.empty() || response.body.size() > kReplyLimit) return false;
  nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
  if (!reply.is_object()) return false;
  auto id = reply.find("id");
  return id != reply.end() && id->is_string();
}

namespace {

// A count as the queue stores it: an integer when it is whole.
PlistValue CountValue(double count) {
  if (std::trunc(count) == count && std::fabs(count) < 9e15) return static_cast<int64_t>(count);
  return count;
}

// A new unsent entry for `occurrences` more of what `entry` reports.
PlistDict LaterOccurrences(const PlistDict& entry, double occurrences, const std::string& newId) {
  PlistDict later;
  Set(later, "id", newId);
  for (const char* key : {"code", "version", "platform", "first"}) Set(later, key, *Find(entry, key));
  Set(later, "count", std::clamp<int64_t>(static_cast<int64_t>(std::ceil(occurrences)), 1, kCountCap));
  return later;
}

}  // namespace

bool MarkSent(PlistArray& queue, const UploadEntry& uploaded, double now, const std::string& newId) {
  for (PlistValue& value : queue) {
    auto* entry = value.as<PlistDict>();
    if (!entry || Find(*entry, "sent")) continue;
    const std::string* entryId = StringOf(*entry, "id");
    if (!entryId || *entryId != uploaded.id) continue;
    std::optional<PlistDict> later;
    // The entry was selected with these members, and only the count changes
    // while an entry is unsent; a rewrite by something else is taken as is.
    std::optional<double> count;
    if (UploadEntryOf(*entry)) count = Find(*entry, "count")->number();
    if (count.has_value() && count.value() > uploaded.occurrences) {
      later = LaterOccurrences(*entry, count.value() - uploaded.occurrences, newId);
      Set(*entry, "count", CountValue(uploaded.occurrences));
    }
    Set(*entry, "sent", now);
    if (later) {
      if (queue.size() >= static_cast<size_t>(kQueueLimit)) queue.erase(queue.begin(), queue.end() - (kQueueLimit - 1));
      queue.emplace_back(std::move(*later));
    }
    return true;
  }
  return false;
}

}  // namespace ost
