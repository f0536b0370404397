// SPDX-License-Identifier: MIT
// What the feedback page sends, stored by the reference service and shown on
// its list: everything escaped, no script, media only where the data URL is
// exactly of a shown kind with valid base64, and large requests kept out of
// the page and the status reply.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/tools/reference_service/service_client.h"

namespace ost {
namespace {

using nlohmann::json;

// Valid base64 for the one attachment whose data URL meets every rule and so gets a thumbnail.
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Every item claims size 68, whatever its data holds.
json Item(const std::string& name, const std::string& mimeType, const std::string& dataUrl) {
  return {{"name", name}, {"mimeType", mimeType}, {"size", 68}, {"dataURL", dataUrl}};
}

// Description and contact carry HTML-special characters. Attachment 0 passes, and attachments 1 to
// 5 each break one rule: an SVG type, a newline in the base64, capitals in the prefix, an HTML
// type, and no data URL, with a name that would close an attribute. Their order fixes the slots
// attachment/0 to attachment/5.
json PageRequest() {
  return {{"appName", "Ostrelle"},
          {"appVersion", "1.2.3"},
          {"platform", "Linux 6.1.0"},
          {"machineModel", "Desk"},
          {"language", "zh-Hans"},
          {"type", "建议"},
          {"description", "<script>alert(1)</script> & \"quoted\" 'single'"},
          {"contact", "<a@example.net>"},
          {"diagnostics", "line one\nline two"},
          {"attachments",
           {Item("shown.png", "image/png", std::string("data:image/png;base64,") + kPng),
            Item("vector.svg", "image/svg+xml", "data:image/svg+xml;base64,PHN2Zz4="),
            Item("broken.png", "image/png", "data:image/png;base64,iVBO\nRw0K"),
            Item("capitals.png", "image/png", std::string("data:image/PNG;base64,") + kPng),
            Item("page.html", "text/html", "data:text/html;base64,PHNjcmlwdD4="),
            Item("\"><img src=x>", "image/png", "not a data URL")}},
          {"video", Item("clip.mp4", "video/mp4", "data:video/mp4;base64,AAAAGGZ0eXBtcDQy")},
          {"voiceNote", {{"mimeType", "audio/mp4"}, {"size", 12}, {"dataURL", "data:audio/mp4;base64,AAAAGGZ0eXBNNEEg"}}}};
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ReferenceServiceFeedbackPage, StoresThePageRequestAndShowsItSafely) {
  test::RunningService service;
  ASSERT_TRUE(service.running());
  // Posting must create a record, status 201, whose id the later requests use.
  test::Reply posted = service.call("POST", "/feedback/api/feedback", PageRequest().dump());
  ASSERT_EQ(posted.status, 201) << posted.body;
  std::string id = json::parse(posted.body).value("id", "");
  // The id is 40 characters, which the unknown-id probe below mimics.
  ASSERT_EQ(id.size(), 40u);

  test::Reply status = service.call("GET", "/feedback/api/feedback/" + id);
  ASSERT_EQ(status.status, 200);
  // Parsing with exceptions off yields a discarded value on bad JSON, so the checks fail instead
  // of throwing.
  json described = json::parse(status.body, nullptr, false);
  EXPECT_EQ(described["id"], id);
  EXPECT_EQ(described["status"], "received");
  EXPECT_TRUE(described["receivedAt"].is_string());
  // The stored request comes back equal, as JSON, to what was posted.
  EXPECT_EQ(described["feedback"], PageRequest());

  test::Reply page = service.call("GET", "/feedback/");
  ASSERT_EQ(page.status, 200);
  std::string policy = page.header("Content-Security-Policy");
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  // With no script-src, scripts fall under default-src 'none', while images and media may come
  // only from the service or from data: URLs.
  EXPECT_EQ(policy.find("script-src"), std::string::npos) << policy;
  EXPECT_NE(policy.find("img-src 'self' data:"), std::string::npos) << policy;
  EXPECT_NE(policy.find("media-src 'self' data:"), std::string::npos) << policy;
  const std::string& html = page.body;
  EXPECT_EQ(Count(html, "<script"), 0u);
  // Each of < > & " ' must be written as an entity.
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;quoted&quot; &#39;single&#39;"),
            std::string::npos);
  EXPECT_NE(html.find("&lt;a@example.net&gt;"), std::string::npos);
  EXPECT_NE(html.find("line one\nline two"), std::string::npos);
  EXPECT_NE(html.find("建议"), std::string::npos);
  // One thumbnail: only the PNG whose prefix and base64 are exact.
  EXPECT_EQ(Count(html, "<img "), 1u);
  // The thumbnail points at the service's media route, not at the data URL.
  EXPECT_NE(html.find("<img src=\"/feedback/media/" + id + "/attachment/0\""), std::string::npos);
  // Rejected attachments are still listed by name, and the last name appears escaped.
  for (const char* name : {"vector.svg", "broken.png", "capitals.png", "page.html", "&quot;&gt;&lt;img src=x&gt;"})
    EXPECT_NE(html.find(name), std::string::npos) << name;
  EXPECT_NE(html.find("<video controls preload=\"none\" src=\"/feedback/media/" + id + "/video\""), std::string::npos);
  EXPECT_NE(html.find("<audio controls preload=\"none\" src=\"/feedback/media/" + id + "/voice\""), std::string::npos);

  struct Case {
    const char* name;
    std::string slot;
    int status;
    std::string type;
  };
  // Slots follow the attachment order. Each rejected item and the absent attachment/9 give 404,
  // and only served replies are checked for type and nosniff.
  const std::vector<Case> media = {
      {"the PNG", "attachment/0", 200, "image/png"},   {"the SVG", "attachment/1", 404, ""},
      {"bad base64", "attachment/2", 404, ""},          {"a prefix in capitals", "attachment/3", 404, ""},
      {"HTML", "attachment/4", 404, ""},                {"no such attachment", "attachment/9", 404, ""},
      {"the video", "video", 200, "video/mp4"},         {"the voice note", "voice", 200, "audio/mp4"},
  };
  for (const auto& c : media) {
    SCOPED_TRACE(c.name);
    test::Reply reply = service.call("GET", "/feedback/media/" + id + "/" + c.slot);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply.header("Content-Type"), c.type);
      EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    }
  }
  test::Reply png = service.call("GET", "/feedback/media/" + id + "/attachment/0");
  // The body is the decoded bytes, 70 of them with PNG at offsets 1 to 3, not the data URL text.
  EXPECT_EQ(png.body.size(), 70u);
  EXPECT_EQ(png.body.substr(1, 3), "PNG");

  // An id of 40 zeros names no feedback, giving 404 with a JSON error string.
  test::Reply unknown = service.call("GET", "/feedback/api/feedback/" + std::string(40, '0'));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(json::parse(unknown.body, nullptr, false)["error"].is_string()) << unknown.body;
}

TEST(ReferenceServiceFeedbackPage, ALargeRequestStaysOutOfThePageAndTheStatus) {
  test::RunningService service;
  ASSERT_TRUE(service.running());
  json request = PageRequest();
  // 12 MiB of base64 decodes at 3 bytes per 4 characters to 9 MiB, the size checked at the end.
  std::string image = "data:image/png;base64," + std::string(12 * 1024 * 1024, 'A');
  request["attachments"] = {Item("large.png", "image/png", image)};
  request["description"] = std::string(100000, 'd');
  test::Reply posted = service.call("POST", "/feedback/api/feedback", request.dump());
  ASSERT_EQ(posted.status, 201) << posted.body;
  std::string id = json::parse(posted.body).value("id", "");

  test::Reply status = service.call("GET", "/feedback/api/feedback/" + id);
  EXPECT_EQ(status.status, 200);
  // The status reply stays under 64 KiB because it leaves the feedback out.
  EXPECT_LT(status.body.size(), 65536u);
  json described = json::parse(status.body, nullptr, false);
  EXPECT_EQ(described["status"], "received");
  EXPECT_FALSE(described.contains("feedback"));

  test::Reply page = service.call("GET", "/feedback/");
  EXPECT_EQ(page.status, 200);
  // The page stays under 64 KiB though the description alone is 100000 characters, and it still
  // links the attachment.
  EXPECT_LT(page.body.size(), 64u * 1024);
  EXPECT_NE(page.body.find("/feedback/media/" + id + "/attachment/0"), std::string::npos);
  test::Reply bytes = service.call("GET", "/feedback/media/" + id + "/attachment/0");
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.body.size(), 9u * 1024 * 1024);
}

}  // namespace
}  // namespace ost
