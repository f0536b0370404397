#include "feedback/bridge_rules.h"

#include <glib.h>

#include <cmath>

#include "localization/translation.h"
#include "platform/base64.h"

namespace ost::feedback {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using ScopedUri = std::unique_ptr<GUri, UriDeleter>;

ScopedUri ParseUri(const std::string& text) { return ScopedUri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr)); }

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

const nlohmann::json* Member(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// Builds the parsed value, taking each string from the parser's buffer.
class MovingBuilder {
 public:
  using json = nlohmann::json;
  explicit MovingBuilder(json& root) : root_(root) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool value) { return put(value) != nullptr; }
  bool number_integer(json::number_integer_t value) { return put(value) != nullptr; }
  bool number_unsigned(json::number_unsigned_t value) { return put(value) != nullptr; }
  bool number_float(json::number_float_t value, const std::string&) { return put(value) != nullptr; }
  bool string(std::string& value) { return put(std::move(value)) != nullptr; }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))) != nullptr; }
  bool start_object(size_t) { return open(json::object()); }
  bool start_array(size_t) { return open(json::array()); }
  bool key(std::string& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  json* put(json value) {
    if (open_.empty()) return &(root_ = std::move(value));
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    return &(parent[key_] = std::move(value));
  }
  bool open(json value) {
    // Only the innermost open container grows, so outer pointers stay valid.
    open_.push_back(put(std::move(value)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> open_;
  std::string key_;
};

}  // namespace

nlohmann::json ParseMessage(std::string_view text) {
  nlohmann::json value;
  MovingBuilder builder(value);
  try {
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) return nlohmann::json();
  } catch (...) {
    return nlohmann::json();
  }
  return value;
}

std::optional<std::string> FilePathOf(const std::string& uri) {
  ScopedUri parsed = ParseUri(uri);
  if (!parsed || g_strcmp0(g_uri_get_scheme(parsed.get()), "file") != 0) return std::nullopt;
  return std::string(g_uri_get_path(parsed.get()));
}

std::string HostOf(const std::string& url) {
  ScopedUri parsed = ParseUri(url);
  const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
  return host ? host : "";
}

bool SenderAccepted(bool mainFrame, const std::string& documentUri, const std::string& indexPath) {
  if (!mainFrame) return false;
  auto path = FilePathOf(documentUri);
  return path && *path == indexPath;
}

NavigationDecision DecideNavigation(const feedback_ui::NavigationRequest& request, const std::string& indexPath,
                                    const std::string& serviceHost) {
  NavigationDecision decision;
  auto path = FilePathOf(request.uri);
  if (path) {
    decision.allow = request.mainFrame && *path == indexPath;
    return decision;
  }
  if (request.type != feedback_ui::NavigationType::LinkClicked || !request.mainFrame) return decision;
  ScopedUri parsed = ParseUri(request.uri);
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

std::string AnnounceScript(const std::string& kind) {
  return "openErrorFeedback(" + Json(nlohmann::json{{"kind", kind}}) + ")";
}

std::string LanguageScript(const std::string& code) {
  return "if (typeof mirraneSetLanguage === \"function\") mirraneSetLanguage(" + Json(code) + ")";
}

}  // namespace ost::feedback
