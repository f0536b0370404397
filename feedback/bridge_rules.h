// SPDX-License-Identifier: MIT
#pragma once
// The feedback host's decisions, as plain functions of their inputs: who may
// post messages, which navigation goes ahead, which files the picker offers,
// what a receipt or a fetch request must look like, and the script text sent
// to the page. Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "feedback/feedback_ui.h"

namespace ost::feedback {

inline constexpr size_t kReceiptLimit = 4'194'304;     // UTF-16 code units, prefix included
inline constexpr std::string_view kReceiptPrefix = "data:image/png;base64,";
inline constexpr const char* kReceiptFileName = "Mirrane-feedback.png";
inline constexpr int64_t kLargestRequestId = 999'999'999;
inline constexpr size_t kRequestBodyLimit = 46'137'344;  // UTF-8 bytes (44 MiB)
inline constexpr size_t kParsedReplyLimit = 65'535;      // bytes
// No member an action reads can use a longer string: the request body's
// limit, which is above every other (the receipt's 4,194,304 UTF-16 units
// are at most 12,582,912 bytes).
inline constexpr size_t kMessageStringLimit = kRequestBodyLimit;  // decoded UTF-8 bytes
static_assert(feedback_ui::kLargestMessageText >= 6 * kMessageStringLimit,
              "the window must hand on every message whose members can be used");
// Relays under way at once; a fetch beyond them is answered 503 at once, so
// that a page cannot take the process's descriptors (every relay holds a
// connection) or its memory (and a body of up to 44 MiB) from the
// companion's own work.
inline constexpr size_t kRelaysInFlight = 16;
inline constexpr const char* kInvalidRequest = "反馈请求无效";
inline constexpr const char* kServiceUnavailable = "反馈服务暂不可用";

// The decoded path of a file URI ("file:///a/b%20c" gives "/a/b c"); nothing
// for any other URI. Query and fragment are not part of it.
std::optional<std::string> FilePathOf(const std::string& uri);

// Whether `uri` names the index page (any query or fragment).
bool IsIndexDocument(const std::string& uri, const std::string& indexPath);

// A message counts only when the main frame posted it from the index page.
bool SenderAccepted(bool mainFrame, const std::string& documentUri, const std::string& indexPath);

struct NavigationDecision {
  bool allow = false;
  bool openInBrowser = false;  // refused, but shown in the user's browser
};
// Only the index page itself is loaded. A followed link to https on the
// feedback service host opens in the browser; everything else is refused.
// Frames are kept out by the page's content security policy (frame-src
// 'none'): the navigation policy cannot tell a frame's load from the page's.
NavigationDecision DecideNavigation(const feedback_ui::NavigationRequest& request, const std::string& indexPath,
                                    const std::string& serviceHost);

// The host part of an https URL ("" when there is none).
std::string HostOf(const std::string& url);

// Images for an input that takes several files, videos otherwise.
std::vector<std::string> AttachmentTypes(bool multiple);

// Length of UTF-8 text in UTF-16 code units, counted on the bytes.
size_t Utf16Length(std::string_view utf8);


// The PNG bytes of a "saveReceipt" data member, or nothing when it is too
// long, has another prefix or does not decode.
std::optional<std::string> ReceiptBytes(const nlohmann::json& data);

// The whole path matches ^/api/feedback(?:/[a-f0-9]{40})?$ (and nothing
// after it, not even a line break).
bool ValidRequestPath(std::string_view path);

struct FetchRequest {
  int64_t id = 0;
  std::string path, method;
  std::optional<std::string> body;  // sent for POST only
};
struct InvalidFetch {
  int64_t id = 0;
};
struct NoRequestId {};
// A "fetch" message: no usable id (no reply at all), an invalid request (a
// 400 reply), or a request to send. The body is moved out of `message`.
std::variant<NoRequestId, InvalidFetch, FetchRequest> CheckFetch(nlohmann::json& message);

// The reply body for a service answer: the parsed reply when it is a JSON
// object of 1 to 65,535 bytes, else the translated "service unavailable".
nlohmann::json ReplyBody(const std::string& reply);

// Parses a posted message. The string members of an object are decoded
// into buffers of their own size, so a 44 MiB body is held once more, not
// up to twice more; one that would decode to more than kMessageStringLimit
// bytes is checked without being decoded and reads as null (no action can
// use it, and each treats null as it treats a string too long), and a
// member with so long a name is left out. Otherwise the value the JSON
// library reads; null when the text is not JSON.
nlohmann::json ParseMessage(std::string_view text);

// JSON text of any value; "null" when it cannot be written (invalid UTF-8).
std::string Json(const nlohmann::json& value);

// mirraneNativeResolve({"id":..,"status":..,"body":..}).
std::string ResolveScript(int64_t id, int64_t status, const nlohmann::json& body);

// Whether an announcement offers to start the crashed application again.
enum class Reopen { NotOffered, Offered };

// openErrorFeedback({"kind":..}), with "reopen":true when the restart is
// offered.
std::string AnnounceScript(const std::string& kind, Reopen reopen = Reopen::NotOffered);
// The announcement's object alone: {"kind":..}, with "reopen":true when offered.
nlohmann::json Announcement(const std::string& kind, Reopen reopen = Reopen::NotOffered);
// openErrorFeedback(<announcement>).
std::string AnnouncementScript(const nlohmann::json& announcement);
// window.mirraneNativeAnnouncement=<announcement>; for the script the page
// gets at document start: the form it is opened for, known before its
// first frame.
std::string EarlyAnnouncementScript(const nlohmann::json& announcement);

// Tells the page whether the application started again; a page without
// mirraneReopenResult ignores it.
std::string ReopenResultScript(bool started);

// Tells the page the UI language after a switch; a page without
// mirraneSetLanguage ignores it.
std::string LanguageScript(const std::string& code);

// Asks the page to reset a voice control still showing a recording.
inline constexpr const char* kVoiceResetScript =
    "if (document.querySelector('#voiceButton').classList.contains('recording')) clearVoice()";

}  // namespace ost::feedback
