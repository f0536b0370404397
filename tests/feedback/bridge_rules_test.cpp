// SPDX-License-Identifier: MIT
// The feedback host's decisions, as tables of named cases.

#include "feedback/bridge_rules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ost::feedback {
namespace {

using feedback_ui::NavigationRequest;
using feedback_ui::NavigationType;
using nlohmann::json;

const std::string kIndex = "/opt/ostrelle/share/ostrelle/Feedback/index.html";
// Forty lower-case hex digits, the suffix a GET status path must carry; the 39-digit, 41-digit and
// upper-case cases are all made from it.
const std::string kHex40 = "0123456789abcdef0123456789abcdef01234567";

TEST(SenderCheck, OnlyTheMainFrameOfTheIndexPageCounts) {
  struct Case {
    const char* name;
    bool mainFrame;
    std::string uri;
    bool accepted;
  } cases[] = {
      {"index, main frame", true, "file://" + kIndex, true},
      {"index with query and fragment", true, "file://" + kIndex + "?a=1#top", true},
      {"index percent-encoded", true, "file:///opt/ostrelle/share/ostrelle/Feedback/index%2Ehtml", true},
      {"index in an iframe", false, "file://" + kIndex, false},
      {"srcdoc frame", false, "about:srcdoc", false},
      {"about:blank main frame", true, "about:blank", false},
      {"another file of the folder", true, "file:///opt/ostrelle/share/ostrelle/Feedback/other.html", false},
      {"a path that only starts like the index", true, "file://" + kIndex + "x", false},
      {"the same path over https", true, "https://example.com" + kIndex, false},
      {"no URI", true, "", false},
  };
  // Each row streams its name into the failure message, so a failing row is reported by name
  // rather than by index.
  for (const auto& c : cases) EXPECT_EQ(SenderAccepted(c.mainFrame, c.uri, kIndex), c.accepted) << c.name;
}

TEST(NavigationPolicy, OnlyTheIndexLoadsAndServiceLinksGoToTheBrowser) {
  struct Case {
    const char* name;
    NavigationRequest request;
    bool allow, browser;
  } cases[] = {
      {"initial load", {"file://" + kIndex, NavigationType::Other}, true, false},
      {"index with a fragment", {"file://" + kIndex + "#x", NavigationType::LinkClicked}, true, false},
      {"index with a query", {"file://" + kIndex + "?lang=fr", NavigationType::Other}, true, false},
      {"another file of the folder",
       {"file:///opt/ostrelle/share/ostrelle/Feedback/a.html", NavigationType::LinkClicked}, false, false},
      {"followed https link to the service", {"https://127.0.0.1/any/path", NavigationType::LinkClicked}, false, true},
      {"https link to the service with a port", {"https://127.0.0.1:9/x", NavigationType::LinkClicked}, false, true},
      {"http link to the service host", {"http://127.0.0.1/x", NavigationType::LinkClicked}, false, false},
      {"https link to another host", {"https://example.org/x", NavigationType::LinkClicked}, false, false},
      {"script-driven change to the service", {"https://127.0.0.1/x", NavigationType::Other}, false, false},
      {"form submitted to the service", {"https://127.0.0.1/x", NavigationType::FormSubmitted}, false, false},
      {"about:blank", {"about:blank", NavigationType::Other}, false, false},
      {"data URL", {"data:text/html,hi", NavigationType::LinkClicked}, false, false},
  };
  for (const auto& c : cases) {
    // allow and openInBrowser are checked separately: a service link is refused in the view yet
    // handed to the browser, so both flags carry meaning.
    NavigationDecision decision = DecideNavigation(c.request, kIndex, "127.0.0.1");
    EXPECT_EQ(decision.allow, c.allow) << c.name;
    EXPECT_EQ(decision.openInBrowser, c.browser) << c.name;
  }
}

// Several files admit only image extensions and one file only video ones; the vectors are compared
// element by element, so the order is part of the rule.
TEST(AttachmentPicker, ImagesForSeveralFilesVideosForOne) {
  EXPECT_EQ(AttachmentTypes(true), (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "webp"}));
  EXPECT_EQ(AttachmentTypes(false), (std::vector<std::string>{"mp4", "mov"}));
}

// ReceiptBytes takes any json value and yields decoded bytes only for a string that opens with the
// exact lower-case PNG data prefix, followed by strict standard base64 with padding; anything else
// yields nullopt.
TEST(Receipt, StrictBase64WithinTheLimitAndThePngPrefix) {
  std::string prefix = "data:image/png;base64,";
  // For example, padded(4'194'302) is the 22-character prefix plus 4,194,280 'A's, a multiple of 4
  // and so valid base64.
  auto padded = [&](size_t total) {
    // A valid data URL of exactly `total` characters.
    return prefix + std::string(total - prefix.size(), 'A');
  };
  struct Case {
    const char* name;
    json data;
    std::optional<std::string> bytes;
  } cases[] = {
      {"valid", prefix + "aGVsbG8=", "hello"},
      {"two padding characters", prefix + "aGk=", "hi"},
      {"empty image", prefix, ""},
      {"a line break inside", prefix + "aGVs\nbG8=", std::nullopt},
      {"missing padding", prefix + "aGVsbG8", std::nullopt},
      {"padding in the middle", prefix + "aG=sbG8=", std::nullopt},
      {"URL-safe alphabet", prefix + "aGVsbG8-", std::nullopt},
      {"JPEG prefix", "data:image/jpeg;base64,aGVsbG8=", std::nullopt},
      {"prefix in upper case", "DATA:image/png;base64,aGVsbG8=", std::nullopt},
      {"not a string", 42, std::nullopt},
  };
  // An expected nullopt means refused; the optional comparison also checks the decoded bytes of
  // accepted rows.
  for (const auto& c : cases) EXPECT_EQ(ReceiptBytes(c.data), c.bytes) << c.name;
  // At most 4,194,304 characters in all, counted in UTF-16 (valid base64
  // after the 22-character prefix comes in steps of 4).
  EXPECT_TRUE(ReceiptBytes(padded(4'194'302)).has_value());
  // 4,194,306 leaves 4,194,284 'A's, still a multiple of 4, so this refusal comes from the length
  // alone. The limit 4,194,304 itself would leave a remainder of 2, which is why the two probes
  // straddle it.
  EXPECT_FALSE(ReceiptBytes(padded(4'194'306)).has_value());
  // The UTF-8 sizes are 1+2+3+4 bytes; the emoji needs a surrogate pair, so 1+1+1+2 = 5 UTF-16
  // units.
  EXPECT_EQ(Utf16Length("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), 5u);  // a é 中 😀
}

// CheckFetch returns NoRequestId when no usable id exists, InvalidFetch carrying the id when the
// rest fails, and FetchRequest when all passes. A numeric id is truncated (2.9 to 2, 0.9 to 0) and
// must land in 1..999,999,999; strings and booleans give no id.
TEST(FetchCheck, IdsPathsMethodsAndBodies) {
  enum Outcome { NoReply, Refused, Sent };
  struct Case {
    const char* name;
    json message;
    Outcome outcome;
    // NoReply rows leave id at 0; their branch never reads it.
    int64_t id = 0;
  } cases[] = {
      {"POST feedback", {{"id", 7}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", "{}"}}, Sent, 7},
      {"GET status", {{"id", 8}, {"path", "/api/feedback/" + kHex40}, {"method", "GET"}, {"body", ""}}, Sent, 8},
      {"id 0", {{"id", 0}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", ""}}, NoReply},
      {"id 1,000,000,000", {{"id", 1000000000}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", ""}}, NoReply},
      {"id 999,999,999", {{"id", 999999999}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", ""}}, Sent,
       999999999},
      {"id 2.9", {{"id", 2.9}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", ""}}, Sent, 2},
      {"id 0.9", {{"id", 0.9}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", ""}}, NoReply},
      {"id as a string", {{"id", "3"}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", ""}}, NoReply},
      {"id true", {{"id", true}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", ""}}, NoReply},
      {"no id", {{"path", "/api/feedback"}, {"method", "POST"}, {"body", ""}}, NoReply},
      {"POST with the suffix", {{"id", 1}, {"path", "/api/feedback/" + kHex40}, {"method", "POST"}, {"body", ""}},
       Refused, 1},
      {"GET without the suffix", {{"id", 1}, {"path", "/api/feedback"}, {"method", "GET"}, {"body", ""}}, Refused, 1},
      {"GET with upper-case digits",
       {{"id", 1}, {"path", "/api/feedback/0123456789ABCDEF0123456789abcdef01234567"}, {"method", "GET"}, {"body", ""}},
       Refused, 1},
      {"GET with 39 digits", {{"id", 1}, {"path", "/api/feedback/" + kHex40.substr(1)}, {"method", "GET"}, {"body", ""}},
       Refused, 1},
      {"GET with 41 digits", {{"id", 1}, {"path", "/api/feedback/" + kHex40 + "0"}, {"method", "GET"}, {"body", ""}},
       Refused, 1},
      {"GET without a body", {{"id", 1}, {"path", "/api/feedback/" + kHex40}, {"method", "GET"}}, Refused, 1},
      {"post in lower case", {{"id", 1}, {"path", "/api/feedback"}, {"method", "post"}, {"body", ""}}, Refused, 1},
      {"path with a line break after it", {{"id", 1}, {"path", "/api/feedback\n"}, {"method", "POST"}, {"body", ""}},
       Refused, 1},
      {"path with a dot segment", {{"id", 1}, {"path", "/api/feedback/../x"}, {"method", "GET"}, {"body", ""}}, Refused,
       1},
      {"body not a string", {{"id", 1}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", json::object()}},
       Refused, 1},
  };
  for (auto& c : cases) {
    auto result = CheckFetch(c.message);
    switch (c.outcome) {
      case NoReply: EXPECT_TRUE(std::holds_alternative<NoRequestId>(result)) << c.name; break;
      case Refused:
        // ASSERT stops the row before std::get, which would throw bad_variant_access on the wrong
        // alternative.
        ASSERT_TRUE(std::holds_alternative<InvalidFetch>(result)) << c.name;
        EXPECT_EQ(std::get<InvalidFetch>(result).id, c.id) << c.name;
        break;
      case Sent:
        ASSERT_TRUE(std::holds_alternative<FetchRequest>(result)) << c.name;
        EXPECT_EQ(std::get<FetchRequest>(result).id, c.id) << c.name;
        break;
    }
  }
}

// POST bodies are limited to 46,137,344 bytes (44 × 1,048,576), counted in UTF-8 bytes, not
// characters.
TEST(FetchCheck, BodyLimitCountsUtf8BytesAndGetSendsNoBody) {
  auto post = [](std::string body) {
    json message{{"id", 1}, {"path", "/api/feedback"}, {"method", "POST"}, {"body", std::move(body)}};
    return CheckFetch(message);
  };
  // Exactly at the limit the body is kept whole; the next check adds one byte and is refused.
  auto atLimit = post(std::string(46'137'344, 'x'));
  ASSERT_TRUE(std::holds_alternative<FetchRequest>(atLimit));
  EXPECT_EQ(std::get<FetchRequest>(atLimit).body->size(), 46'137'344u);
  EXPECT_TRUE(std::holds_alternative<InvalidFetch>(post(std::string(46'137'345, 'x'))));
  // 15,379,115 three-byte characters: 46,137,345 bytes but far fewer UTF-16 units.
  std::string wide;
  // 15,379,115 × 3 = 46,137,345 bytes, one over the limit, yet only 15,379,115 UTF-16 units;
  // refusal proves bytes are what counts.
  for (int i = 0; i < 15'379'115; ++i) wide += "\xE4\xB8\xAD";
  EXPECT_TRUE(std::holds_alternative<InvalidFetch>(post(wide)));

  // A GET that carries a body is not refused; the body is dropped, so the request goes out without
  // one.
  json get{{"id", 1}, {"path", "/api/feedback/" + kHex40}, {"method", "GET"}, {"body", "ignored"}};
  auto request = CheckFetch(get);
  ASSERT_TRUE(std::holds_alternative<FetchRequest>(request));
  EXPECT_FALSE(std::get<FetchRequest>(request).body.has_value());
}

// Valid text must parse to the same value json::parse gives, duplicate keys included; invalid text
// gives a null json instead of throwing.
TEST(Messages, ParseLikeTheStandardParser) {
  for (std::string text : {R"({"action":"fetch","id":2.5,"body":"b","nested":{"a":[1,{"b":[true,null]},"x"]}})",
                           R"([1,2,[3,[4]],{"k":"v"}])", R"("text")", "42", "{}", "[]",
                           R"({"dup":1,"dup":2})"}) {
    EXPECT_EQ(ParseMessage(text), json::parse(text)) << text;
  }
  for (std::string text : {"{", "", "{\"a\":}", "[1,]", "nul"}) EXPECT_TRUE(ParseMessage(text).is_null()) << text;
}

// Members of a top-level object are read by the message reader, which must
// accept and decode exactly what the standard parser does.
TEST(Messages, ObjectsAreReadExactlyAsTheStandardParserReadsThem) {
  // The cases cover whitespace between every token, all short escapes, surrogate pairs, raw
  // multi-byte UTF-8 and a leading byte-order mark. The last string is built with an explicit
  // length so that it holds a NUL and bytes after it.
  const std::string accepted[] = {
      R"( { "a" : "x" , "b" :[ 1 ,2 ] ,"c":{"d":"}"} } )",
      "{\"esc\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}",
      R"({"u":"\u00e9\u4E2D\ud83d\ude00\u0000"})",
      "{\"raw\":\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"}",
      R"({"n":-0.5e+3,"t":true,"f":false,"z":null,"e":"","s":"[{,"})",
      "\xEF\xBB\xBF{\"bom\":1}",
      "\t{\"ws\":\"\"}\r\n",
      std::string("{\"nul\":1}\0ignored", 16),
  };
  for (const auto& text : accepted) {
    EXPECT_EQ(ParseMessage(text), json::parse(text)) << text;
  }
  const std::string refused[] = {
      R"({"a":"x",})", R"({"a" "x"})", R"({a:"x"})", R"({"a":"x"} x)", R"({"a":"x"}})",
      R"({"a":"unterminated})", "{\"a\":\"x\\", R"({"a":"\x"})", R"({"a":"\u12"})", R"({"a":"\u12G4"})",
      R"({"a":"\udc00"})", R"({"a":"\ud83d"})", R"({"a":"\ud83d\u0041"})", R"({"a":"\ud83dx"})",
      "{\"a\":\"tab\there\"}", "{\"a\":\"\xC3\"}", "{\"a\":\"\xC0\xAF\"}", "{\"a\":\"\xED\xA0\x80\"}",
      "{\"a\":\"\xF4\x90\x80\x80\"}", "{\"\xFF\":1}", R"({"a":[1,2})", R"({"a":tru})", R"({"a":01})",
      R"({"a":1 2})", R"({"a":["x]})", R"({"a":})", R"({,})", std::string("{\"a\":\"x\0\"}", 9),
      std::string("{\"a\":1\0}", 8),
      // A byte-order mark may open the whole text only, not a member value.
      "{\"\":\xEF\xBB\xBF" "1}", "{\"a\": \xEF\xBB\xBF[1]}", "{\"a\":\xEF\xBB" "1}",
  };
  for (const auto& text : refused) {
    // json::parse with no callback and exceptions off returns a discarded value, so each fixture
    // is first proved invalid to the standard parser; a typo in a fixture then cannot pass as a
    // refusal.
    EXPECT_TRUE(json::parse(text, nullptr, false).is_discarded()) << "the fixture must be invalid: " << text;
    EXPECT_TRUE(ParseMessage(text).is_null()) << text;
  }
}

// An 8 MiB string member must be read without a doubling buffer: its capacity may exceed its size
// by at most one.
TEST(Messages, ALargeStringMemberIsHeldInABufferOfItsOwnSize) {
  std::string body(8u << 20, 'x');
  body[12345] = '"';  // escaped below
  std::string text = json{{"action", "fetch"}, {"body", body}}.dump();
  json message = ParseMessage(text);
  const auto& read = message["body"].get_ref<const std::string&>();
  EXPECT_EQ(read, body);
  // A doubling token buffer would have reached 16 MiB.
  EXPECT_LE(read.capacity(), body.size() + 1);
}

// A string longer than any member an action reads is checked but never
// decoded: it reads as null, which every action treats as a string too long.
TEST(Messages, StringsLongerThanAnyMemberCanUseAreNotDecoded) {
  const size_t limit = kMessageStringLimit;
  auto message = [](const std::string& escapedBody) { return "{\"action\":\"fetch\",\"id\":3,\"body\":\"" + escapedBody + "\"}"; };
  // "\u00e9" decodes to two bytes: the limit counts decoded bytes, not text.
  std::string twoByteEscapes;
  for (size_t i = 0; i < limit / 2; ++i) twoByteEscapes += "\\u00e9";
  struct Case {
    const char* name;
    std::string text;
    std::optional<size_t> bodySize;  // nothing: read as null
  } cases[] = {
      {"at the limit", message(std::string(limit, 'x')), limit},
      {"a byte over", message(std::string(limit + 1, 'x')), std::nullopt},
      {"escapes decoding to the limit", message(twoByteEscapes), limit},
      {"escapes decoding to a byte over", message(twoByteEscapes + "x"), std::nullopt},
  };
  for (const auto& c : cases) {
    json read = ParseMessage(c.text);
    ASSERT_TRUE(read.is_object()) << c.name;
    // The id is read on every row, so nulling an over-long body leaves the other members intact.
    EXPECT_EQ(read["id"], 3) << c.name;
    if (c.bodySize) {
      ASSERT_TRUE(read["body"].is_string()) << c.name;
      EXPECT_EQ(read["body"].get_ref<const std::string&>().size(), *c.bodySize) << c.name;
    } else {
      // contains() and is_null() together tell a member read as null from one left out.
      EXPECT_TRUE(read.contains("body") && read["body"].is_null()) << c.name;
      // The outcome is that of a body too long: refused with 400.
      EXPECT_TRUE(std::holds_alternative<InvalidFetch>(CheckFetch(read))) << c.name;
    }
  }
  // A member with so long a name is left out; the rest is still read.
  json named = ParseMessage("{\"" + std::string(limit + 1, 'n') + "\":1,\"action\":\"close\"}");
  // A member whose name is over the limit is dropped entirely, not nulled, while the members after
  // it are still read.
  EXPECT_EQ(named, (json{{"action", "close"}}));
  // Unread is not unchecked: a fault inside the long string refuses the text.
  for (std::string fault : {"\\x", "\t", "\\ud800", "\xC3"})
    EXPECT_TRUE(ParseMessage(message(std::string(limit + 1, 'x') + fault)).is_null()) << testing::PrintToString(fault);
}

// ReplyBody("") yields the error object every unusable reply maps to, so "parsed" here means
// "differs from it".
TEST(Replies, OnlyJsonObjectsWithinTheLimitReachThePage) {
  json unavailable = ReplyBody("");
  ASSERT_TRUE(unavailable.contains("error"));
  struct Case {
    const char* name;
    std::string reply;
    bool parsed;
  } cases[] = {
      {"object", R"({"id":"abc"})", true},
      {"array", "[1,2]", false},
      {"string", R"("text")", false},
      {"not JSON", "<html>", false},
      {"empty", "", false},
      {"object of 65,535 bytes", "{\"a\":\"" + std::string(65'535 - 8, 'x') + "\"}", true},
      {"object of 65,536 bytes", "{\"a\":\"" + std::string(65'536 - 8, 'x') + "\"}", false},
  };
  for (const auto& c : cases) {
    json body = ReplyBody(c.reply);
    // The 65,535 and 65,536 rows add 8 bytes of wrapper, {"a":" and "}, to the run of x's, so the
    // whole reply is exactly that size: 65,535 bytes is accepted and 65,536 refused.
    EXPECT_EQ(body != unavailable, c.parsed) << c.name;
  }
  // The script's object lists body, id and status in sorted key order, and a null body becomes {}
  // as the next line shows.
  EXPECT_EQ(ResolveScript(7, 503, json{{"error", "x"}}),
            R"(mirraneNativeResolve({"body":{"error":"x"},"id":7,"status":503}))");
  EXPECT_EQ(ResolveScript(7, 200, json()), R"(mirraneNativeResolve({"body":{},"id":7,"status":200}))");
  EXPECT_EQ(AnnounceScript("crash"), R"(openErrorFeedback({"kind":"crash"}))");
  // "reopen":true appears only when Reopen::Offered is passed; the default omits the key.
  EXPECT_EQ(AnnounceScript("crash", Reopen::Offered), R"(openErrorFeedback({"kind":"crash","reopen":true}))");
  // The typeof guard lets the script run harmlessly on a page that defines no mirraneReopenResult.
  EXPECT_EQ(ReopenResultScript(true), R"(if (typeof mirraneReopenResult === "function") mirraneReopenResult(true))");
  EXPECT_EQ(Json("abc"), "\"abc\"");
  // A string that is not valid UTF-8 serialises as "null" instead of raising an error.
  EXPECT_EQ(Json(std::string("\xFF")), "null");
}

}  // namespace
}  // namespace ost::feedback
