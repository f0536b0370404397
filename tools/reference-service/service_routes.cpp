// SPDX-License-Identifier: MIT
#include "tools/reference-service/service_routes.h"

#include <httplib.h>
#include <openssl/sha.h>
#include <sys/time.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

#include "tools/reference-service/crash_groups.h"
#include "tools/reference-service/feedback_store.h"
#include "tools/reference-service/feedback_summary.h"
#include "tools/reference-service/json_text.h"
#include "tools/reference-service/list_page.h"
#include "tools/reference-service/memory_budget.h"
#include "tools/reference-service/receipt_log.h"

namespace ost::reference {
namespace {

using nlohmann::json;

// How long a request waits for its share of the memory budget.
constexpr std::chrono::milliseconds kBudgetWait{30000};
// A status reply carries the stored request up to this size.
constexpr size_t kDescribedJsonBytes = 32 * 1024;

double Now() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void Reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(Dump(body), "application/json");
}

// The top-level string members the service files a request under, and
// what its receipt line shows of the rest; a member given twice counts with
// its last value.
struct Filing {
  std::string clientEventId, type;
  DecodedPrefix description, diagnostics;
};

// A request is filed under at most this much of its type and its
// clientEventID: the database and the decoding keep no copies of a long one.
constexpr size_t kFiledBytes = 4096;

std::string FiledType(std::string_view raw) {
  auto type = DecodeStringPrefix(raw, kFiledBytes);
  return type ? std::move(type->text) : "";
}

// A longer clientEventID is filed under the SHA-256 of its JSON text: a
// client sending it again sends the same text.
std::string FiledEventId(std::string_view raw) {
  auto id = DecodeStringPrefix(raw, kFiledBytes);
  if (!id) return "";
  if (!id->cut) return std::move(id->text);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), digest);
  std::string filed = "sha256:";
  char hex[3];
  for (unsigned char byte : digest) {
    snprintf(hex, sizeof hex, "%02x", byte);
    filed += hex;
  }
  return filed;
}

Filing FilingOf(std::string_view object) {
  Filing filing;
  ForEachMember(object, [&](std::string_view name, std::string_view value) {
    if (StringEquals(name, "clientEventID")) filing.clientEventId = FiledEventId(value);
    else if (StringEquals(name, "type")) filing.type = FiledType(value);
    // Only what the line shows is decoded: a description of 40 MiB costs
    // no copy of itself.
    else if (StringEquals(name, "description"))
      filing.description = DecodeStringPrefix(value, kReceiptTextBytes).value_or(DecodedPrefix{});
    else if (StringEquals(name, "diagnostics"))
      filing.diagnostics = DecodeStringPrefix(value, kReceiptTextBytes).value_or(DecodedPrefix{});
  });
  return filing;
}

// The body of `req`, read into one buffer of the declared size, while the
// request holds its share of `budget`; nothing after a reply was set.
std::optional<std::string> ReadBody(const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader, MemoryBudget& budget,
                                    MemoryBudget::Share& share) {
  std::string declared = req.get_header_value("Content-Length");
  size_t length = declared.empty() ? kMaxBodyBytes : std::strtoull(declared.c_str(), nullptr, 10);
  if (length > kMaxBodyBytes) {
    Reply(res, 413, {{"error", "the body is too large"}});
    return std::nullopt;
  }
  share = budget.take(length, kBudgetWait);
  if (!share) {
    Reply(res, 503, {{"error", "the service is busy; try again later"}});
    return std::nullopt;
  }
  std::string body;
  body.reserve(length);
  bool tooLarge = false;
  bool read = reader([&](const char* data, size_t size) {
    tooLarge = body.size() + size > length;
    if (tooLarge) return false;
    body.append(data, size);
    return true;
  });
  if (!read || tooLarge) {
    Reply(res, tooLarge ? 413 : 400, {{"error", tooLarge ? "the body is too large" : "the body did not arrive"}});
    return std::nullopt;
  }
  return body;
}

void Receive(FeedbackStore& store, const ReceiptLog& log, MemoryBudget& budget, const httplib::Request& req,
             httplib::Response& res, const httplib::ContentReader& reader) {
  MemoryBudget::Share share;
  auto received = ReadBody(req, res, reader, budget, share);
  if (!received) return;
  const std::string& body = *received;
  // Checked in one pass without building a tree: a deep or large request
  // costs no more than its size, and is stored as it came.
  switch (CheckJson(body, kMaxDepth)) {
    case JsonCheck::kObject: break;
    case JsonCheck::kTooDeep:
      return Reply(res, 400, {{"error", "the body is nested deeper than " + std::to_string(kMaxDepth) + " levels"}});
    case JsonCheck::kNotObject:
    case JsonCheck::kInvalid: return Reply(res, 400, {{"error", "the body is not a JSON object"}});
  }
  Filing filing = FilingOf(body);
  double now = Now();
  auto added = store.add(filing.clientEventId, filing.type, body, now);
  if (!added) return Reply(res, 500, {{"error", "the feedback could not be stored"}});
  Reply(res, 201, {{"id", added->id}});
  if (!log) return;
  Receipt receipt{added->isNew, added->id, now, body.size(), filing.type, filing.description.text,
                  filing.diagnostics.text, filing.description.cut, filing.diagnostics.cut};
  log(ReceiptLine(receipt));
}

std::string Describe(const StoredFeedback& row) {
  json described = {{"id", row.id},
                    {"receivedAt", UtcTime(row.receivedAt, "%Y-%m-%dT%H:%M:%SZ")},
                    {"receivedAtUnix", row.receivedAt},
                    {"type", row.type},
                    {"status", "received"},
                    {"bytes", row.bytes}};
  if (!row.clientEventId.empty()) described["clientEventID"] = row.clientEventId;
  if (row.json.empty()) return Dump(described);
  return WithStoredText(Dump(described), "feedback", row.json);
}

void ListPage(FeedbackStore& store, httplib::Response& res) {
  std::string html = PageStart(store.count());
  store.forEachNewest(kListedRequests,
                      [&](const StoredFeedback& row, std::string_view text) { html += PageEntry(row, text); });
  res.set_header("Content-Security-Policy", kListPolicy);
  res.set_content(html + PageEnd(), "text/html; charset=utf-8");
}

void Media(FeedbackStore& store, MemoryBudget& budget, const httplib::Request& req, httplib::Response& res) {
  std::string slot = req.matches[2];
  MediaSlot which = slot == "video" ? MediaSlot::kVideo : slot == "voice" ? MediaSlot::kVoiceNote : MediaSlot::kAttachment;
  size_t index = which == MediaSlot::kAttachment ? std::strtoull(slot.c_str() + 11, nullptr, 10) : 0;
  auto row = store.get(req.matches[1], 0);
  if (!row) return Reply(res, 404, {{"error", "no such feedback"}});
  // The stored text, the data URL and the decoded bytes at most.
  auto share = budget.take(std::min(row->bytes, kMaxBodyBytes), kBudgetWait);
  if (!share) return Reply(res, 503, {{"error", "the service is busy; try again later"}});
  std::optional<MediaBytes> media;
  store.withJson(row->id, [&](const StoredFeedback&, std::string_view text) { media = MediaOf(text, which, index); });
  if (!media) return Reply(res, 404, {{"error", "no such media"}});
  res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
  res.set_content(std::move(media->bytes), media->type.c_str());
}

}  // namespace

std::string WithStoredText(std::string object, const char* name, const std::string& storedText) {
  if (object.size() < 2 || object.back() != '}') return object;
  object.pop_back();
  if (object.size() > 1) object += ',';
  object += Dump(name) + ":" + storedText + "}";
  return object;
}

void InstallRoutes(httplib::Server& server, FeedbackStore& store, ReceiptLog log, Symbolizer* symbolizer) {
  server.set_payload_max_length(kMaxBodyBytes);
  // Two requests of the largest size at once; a third waits for one of them.
  auto budget = std::make_shared<MemoryBudget>(2 * kMaxBodyBytes);
  server.Post("/feedback/api/feedback", [&store, log, budget](const httplib::Request& req, httplib::Response& res,
                                                              const httplib::ContentReader& reader) {
    Receive(store, log, *budget, req, res, reader);
  });
  server.Get(R"(/feedback/api/feedback/([0-9a-f]{40}))", [&store](const httplib::Request& req, httplib::Response& res) {
    // The request itself only while the reply stays small enough for any
    // client to read.
    auto row = store.get(req.matches[1], kDescribedJsonBytes);
    if (!row) return Reply(res, 404, {{"error", "no such feedback"}});
    res.set_content(Describe(*row), "application/json");
  });
  server.Get("/feedback/", [&store](const httplib::Request&, httplib::Response& res) { ListPage(store, res); });
  server.Get("/feedback/crashes", [&store, symbolizer](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy", kListPolicy);
    res.set_content(CrashGroupsPage(GroupCrashes(store, symbolizer)), "text/html; charset=utf-8");
  });
  server.Get(R"(/feedback/media/([0-9a-f]{40})/(attachment/[0-9]{1,6}|video|voice))",
             [&store, budget](const httplib::Request& req, httplib::Response& res) { Media(store, *budget, req, res); });
  // Nothing the service sends is to be taken for another type.
  server.set_default_headers({{"X-Content-Type-Options", "nosniff"}});
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* message = res.status == 413 ? "the body is too large" : res.status == 404 ? "not found" : "request refused";
    Reply(res, res.status, {{"error", message}});
  });
}

}  // namespace ost::reference
