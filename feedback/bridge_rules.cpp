// SPDX-License-Identifier: MIT
#include "feedback/bridge_rules.h"

#include <glib.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "localization/translation.h"
#include "platform/base64.h"
#include "platform/glib_owned.h"

namespace ost::feedback {
namespace {

GUriPtr ParseUri(const std::string& text) { return GUriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr)); }

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The integer value of a JSON number with the fraction dropped, when it is
// within the id range.
std::optional<int64_t> RequestId(const nlohmann::json& id) {
  if (id.is_number_unsigned()) {
    auto value = id.get<uint64_t>();
    if (value < 1 || value > static_cast<uint64_t>(kLargestRequestId)) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  if (id.is_number_integer()) {
    auto value = id.get<int64_t>();
    if (value < 1 || value > kLargestRequestId) return std::nullopt;
    return value;
  }
  if (id.is_number_float()) {
    double value = std::trunc(id.get<double>());
    if (!(value >= 1 && value <= static_cast<double>(kLargestRequestId))) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  return std::nullopt;
}

// Whether `c` can begin a JSON value other than a string.
bool StartsValue(char c) {
  return c == '{' || c == '[' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

const nlohmann::json* Member(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// Reads a posted message whose top level is an object. Its string members
// are decoded here, each into one buffer of its decoded size, so a 44 MiB
// body is held once more (a general parser grows its token buffer by
// doubling and held up to twice that); a string longer than any member the
// host reads (kMessageStringLimit decoded bytes) is checked but never
// decoded, and reads as null: every action treats null as it treats a too
// long string. Every other member value is left to the JSON library. It
// accepts exactly what the library accepts, and a repeated member name
// keeps the last value, as there.
class MessageReader {
 public:
  explicit MessageReader(std::string_view text) : text_(text) {}

  std::optional<nlohmann::json> object() {
    nlohmann::json result = nlohmann::json::object();
    skipSpace();
    if (!take('{')) return std::nullopt;
    skipSpace();
    if (take('}')) return finish(std::move(result));
    for (;;) {
      std::optional<std::string> name;
      if (!string(name)) return std::nullopt;
      skipSpace();
      if (!take(':')) return std::nullopt;
      skipSpace();
      nlohmann::json value;
      if (!member(value)) return std::nullopt;
      // A name no action reads is not kept when it is too long to decode.
      if (name) result[*name] = std::move(value);
      skipSpace();
      if (take('}')) return finish(std::move(result));
      if (!take(',')) return std::nullopt;
      skipSpace();
    }
  }

 private:
  std::optional<nlohmann::json> finish(nlohmann::json result) {
    skipSpace();
    if (at_ != text_.size()) return std::nullopt;
    return result;
  }
  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  void skipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  bool member(nlohmann::json& value) {
    if (at_ < text_.size() && text_[at_] == '"') {
      std::optional<std::string> decoded;
      if (!string(decoded)) return false;
      value = decoded ? nlohmann::json(std::move(*decoded)) : nlohmann::json();
      return true;
    }
    // Parsed alone, a value would be allowed what only the start of a whole
    // text may have: a byte-order mark, which the library skips there.
    if (at_ >= text_.size() || !StartsValue(text_[at_])) return false;
    size_t end = valueEnd();
    value = nlohmann::json::parse(text_.substr(at_, end - at_), nullptr, false);
    at_ = end;
    return !value.is_discarded();
  }

  // Where a value that is not a string ends: at the first comma or closing
  // bracket outside it. The library checks the value itself.
  size_t valueEnd() const {
    size_t depth = 0;
    for (size_t i = at_; i < text_.size(); ++i) {
      char c = text_[i];
      if (c == '"') {
        for (++i; i < text_.size() && text_[i] != '"'; ++i)
          if (text_[i] == '\\') ++i;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (depth == 0) return i;
        --depth;
      } else if (c == ',' && depth == 0) {
        return i;
      }
    }
    return text_.size();
  }

  // The four hex digits at `at` (before `end`), or -1.
  long hex4(size_t at, size_t end) const {
    if (at + 4 > end) return -1;
    long value = 0;
    for (size_t i = at; i < at + 4; ++i) {
      int digit = g_ascii_xdigit_value(text_[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // The JSON string at the cursor, checked as the library checks it. It is
  // decoded into `out` only when it decodes to at most kMessageStringLimit
  // bytes; a longer one leaves `out` empty. False when it is not a string
  // the library accepts.
  bool string(std::optional<std::string>& out) {
    if (!take('"')) return false;
    size_t close = at_;
    while (close < text_.size() && text_[close] != '"') close += text_[close] == '\\' ? 2 : 1;
    if (close >= text_.size()) return false;
    // Measured first, without a byte kept, then decoded into a buffer of
    // exactly its size.
    std::optional<size_t> size = decode(at_, close, nullptr);
    if (!size) return false;
    out.reset();
    if (*size <= kMessageStringLimit) {
      out.emplace();
      out->reserve(*size);
      decode(at_, close, &*out);
    }
    at_ = close + 1;
    return true;
  }

  // Decodes the escaped text from `at` to `close` into `out` (when given);
  // the decoded size in bytes, or nothing when the text is not valid.
  std::optional<size_t> decode(size_t at, size_t close, std::string* out) const {
    size_t size = 0;
    auto put = [&](const char* bytes, size_t count) {
      size += count;
      if (out) out->append(bytes, count);
    };
    while (at < close) {
      size_t run = at;
      while (run < close && text_[run] != '\\' && static_cast<unsigned char>(text_[run]) >= 0x20) ++run;
      if (run > at) {
        if (!g_utf8_validate_len(text_.data() + at, run - at, nullptr)) return std::nullopt;
        put(text_.data() + at, run - at);
        at = run;
      }
      if (at == close) break;
      if (text_[at] != '\\') return std::nullopt;  // a control character
      char escape = text_[at + 1];
      at += 2;
      char single = 0;
      switch (escape) {
        case '"': single = '"'; break;
        case '\\': single = '\\'; break;
        case '/': single = '/'; break;
        case 'b': single = '\b'; break;
        case 'f': single = '\f'; break;
        case 'n': single = '\n'; break;
        case 'r': single = '\r'; break;
        case 't': single = '\t'; break;
        case 'u': {
          long unit = hex4(at, close);
          if (unit < 0) return std::nullopt;
          at += 4;
          auto code = static_cast<uint32_t>(unit);
          if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (at + 6 > close || text_[at] != '\\' || text_[at + 1] != 'u') return std::nullopt;
            long low = hex4(at + 2, close);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            at += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
          }
          char utf8[6];
          put(utf8, static_cast<size_t>(g_unichar_to_utf8(code, utf8)));
          continue;
        }
        default: return std::nullopt;
      }
      put(&single, 1);
    }
    return size;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

nlohmann::json ParseMessage(std::string_view text) {
  // The text ends at its first NUL, as a C string does, which is how the
  // JSON library reads it too.
  text = text.substr(0, text.find('\0'));
  try {
    size_t first = text.find_first_not_of(" \t\n\r");
    if (first != std::string_view::npos && text[first] == '{')
      return MessageReader(text).object().value_or(nlohmann::json());
    auto value = nlohmann::json::parse(text, nullptr, false);
    return value.is_discarded() ? nlohmann::json() : value;
  } catch (...) {
    return nlohmann::json();
  }
}

std::optional<std::string> FilePathOf(const std::string& uri) {
  GUriPtr parsed = ParseUri(uri);
  if (!parsed || g_strcmp0(g_uri_get_scheme(parsed.get()), "file") != 0) return std::nullopt;
  return std::string(g_uri_get_path(parsed.get()));
}

std::string HostOf(const std::string& url) {
  GUriPtr parsed = ParseUri(url);
  const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
  return host ? host : "";
}

bool IsIndexDocument(const std::string& uri, const std::string& indexPath) {
  auto path = FilePathOf(uri);
  return path && *path == indexPath;
}

bool SenderAccepted(bool mainFrame, const std::string& documentUri, const std::string& indexPath) {
  return mainFrame && IsIndexDocument(documentUri, indexPath);
}

NavigationDecision DecideNavigation(const feedback_ui::NavigationRequest& request, const std::string& indexPath,
                                    const std::string& serviceHost) {
  NavigationDecision decision;
  auto path = FilePathOf(request.uri);
  if (path) {
    decision.allow = *path == indexPath;
    return decision;
  }
  if (request.type != feedback_ui::NavigationType::LinkClicked) return decision;
  GUriPtr parsed = ParseUri(request.uri);
  decision.openInBrowser = parsed && g_strcmp0(g_uri_get_scheme(parsed.get()), "https") == 0 &&
                           g_uri_get_host(parsed.get()) && serviceHost == g_uri_get_host(parsed.get());
  return decision;
}

std::vector<std::string> AttachmentTypes(bool multiple) {
  if (multiple) return {"png", "jpg", "jpeg", "gif", "webp"};
  return {"mp4", "mov"};
}

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (unsigned char byte : utf8) {
    if ((byte & 0xC0) != 0x80) ++units;  // a character starts here
    if (byte >= 0xF0) ++units;           // outside the basic plane: a surrogate pair
  }
  return units;
}

std::optional<std::string> ReceiptBytes(const nlohmann::json& data) {
  if (!data.is_string()) return std::nullopt;
  const auto& text = data.get_ref<const std::string&>();
  if (Utf16Length(text) > kReceiptLimit || !text.starts_with(kReceiptPrefix)) return std::nullopt;
  return DecodeStrictBase64(std::string_view(text).substr(kReceiptPrefix.size()));
}

bool ValidRequestPath(std::string_view path) {
  constexpr std::string_view base = "/api/feedback";
  if (!path.starts_with(base)) return false;
  std::string_view rest = path.substr(base.size());
  if (rest.empty()) return true;
  if (rest.size() != 41 || rest[0] != '/') return false;
  for (char c : rest.substr(1))
    if (!IsLowerHex(c)) return false;
  return true;
}

std::variant<NoRequestId, InvalidFetch, FetchRequest> CheckFetch(nlohmann::json& message) {
  const nlohmann::json* idMember = Member(message, "id");
  auto id = idMember ? RequestId(*idMember) : std::nullopt;
  if (!id) return NoRequestId{};
  const nlohmann::json* path = Member(message, "path");
  const nlohmann::json* method = Member(message, "method");
  nlohmann::json* body = message.contains("body") ? &message["body"] : nullptr;
  if (!path || !path->is_string() || !method || !method->is_string() || !body || !body->is_string())
    return InvalidFetch{*id};
  const auto& pathText = path->get_ref<const std::string&>();
  const auto& methodText = method->get_ref<const std::string&>();
  bool paired = (methodText == "POST" && pathText == "/api/feedback") ||
                (methodText == "GET" && pathText.size() > std::string_view("/api/feedback").size());
  auto& bodyText = body->get_ref<std::string&>();
  if (!ValidRequestPath(pathText) || !paired || bodyText.size() > kRequestBodyLimit) return InvalidFetch{*id};
  FetchRequest request{*id, pathText, methodText, std::nullopt};
  if (methodText == "POST") request.body = std::move(bodyText);
  return request;
}

nlohmann::json ReplyBody(const std::string& reply) {
  if (!reply.empty() && reply.size() <= kParsedReplyLimit) {
    auto parsed = nlohmann::json::parse(reply, nullptr, false);
    if (parsed.is_object()) return parsed;
  }
  return nlohmann::json{{"error", OstLocalized(kServiceUnavailable)}};
}

std::string Json(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (...) {
    return "null";
  }
}

std::string ResolveScript(int64_t id, int64_t status, const nlohmann::json& body) {
  nlohmann::json reply{{"id", id}, {"status", status}, {"body", body.is_object() ? body : nlohmann::json::object()}};
  return "mirraneNativeResolve(" + Json(reply) + ")";
}

nlohmann::json Announcement(const std::string& kind, Reopen reopen) {
  nlohmann::json announcement{{"kind", kind}};
  if (reopen == Reopen::Offered) announcement["reopen"] = true;
  return announcement;
}

std::string AnnouncementScript(const nlohmann::json& announcement) {
  return "openErrorFeedback(" + Json(announcement) + ")";
}

std::string EarlyAnnouncementScript(const nlohmann::json& announcement) {
  return "window.mirraneNativeAnnouncement=" + Json(announcement) + ";";
}

std::string AnnounceScript(const std::string& kind, Reopen reopen) {
  return AnnouncementScript(Announcement(kind, reopen));
}

std::string ReopenResultScript(bool started) {
  return std::string("if (typeof mirraneReopenResult === \"function\") mirraneReopenResult(") +
         (started ? "true" : "false") + ")";
}

std::string LanguageScript(const std::string& code) {
  return "if (typeof mirraneSetLanguage === \"function\") mirraneSetLanguage(" + Json(code) + ")";
}

}  // namespace ost::feedback
