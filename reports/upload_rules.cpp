#include "reports/upload_rules.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace ost {
namespace {

const std::string* StringOf(const PlistDict& entry, const char* key) {
  const PlistValue* value = Find(entry, key);
  return value ? value->as<std::string>() : nullptr;
}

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
  return UploadEntry{*id, *code, *version, *platform, *first, *count};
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

bool MarkSent(PlistArray& queue, const std::string& id, double now) {
  for (PlistValue& value : queue) {
    auto* entry = value.as<PlistDict>();
    // A queue written by something else may hold one id twice: the entry
    // uploaded was the first unsent one.
    if (!entry || Find(*entry, "sent")) continue;
    const std::string* entryId = StringOf(*entry, "id");
    if (entryId && *entryId == id) {
      Set(*entry, "sent", now);
      return true;
    }
  }
  return false;
}

}  // namespace ost
