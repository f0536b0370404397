// The reference service's limits, against the real process on loopback:
// nesting depth, memory for large bodies, slow clients.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/reference_service/service_client.h"

namespace ost {
namespace {

using nlohmann::json;

// A member "deep" holding `depth` - 1 nested arrays (or objects), so that
// the whole object is nested `depth` levels deep.
std::string Nested(size_t depth, bool objects) {
  std::string open = objects ? "{\"a\":" : "[", close = objects ? "}" : "]";
  std::string text = R"({"type":"其他","deep":)";
  for (size_t i = 1; i < depth; ++i) text += open;
  text += "1";
  for (size_t i = 1; i < depth; ++i) text += close;
  return text + "}";
}

TEST(ReferenceServiceLimits, DeepNestingIsRefusedAndTheListStaysSmall) {
  test::RunningService service;
  ASSERT_TRUE(service.running());
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"200 KB of nested arrays", Nested(100000, false), 400},
      {"nested objects", Nested(40000, true), 400},
      {"3,000 levels", Nested(3000, false), 400},
      {"one level too deep", Nested(65, false), 400},
      {"at the limit, arrays", Nested(64, false), 201},
      {"at the limit, objects", Nested(64, true), 201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Reply reply = service.call("POST", "/feedback/api/feedback", c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
    if (c.status == 400) {
      json error = json::parse(reply.body, nullptr, false);
      EXPECT_TRUE(error.is_object() && error["error"].is_string()) << reply.body;
    }
  }
  // The service lives on, and what it stored at the limit reads back whole.
  test::Reply page = service.call("GET", "/feedback/");
  EXPECT_EQ(page.status, 200);
  EXPECT_LT(page.body.size(), 64u * 1024) << "the list grows with the depth of what it shows";
  auto stored = test::StoredReports(service.dir().file("data"));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(json::parse(stored[0], nullptr, false)["feedback"], json::parse(Nested(64, true)));
}

// A feedback page's request of about `bytes`: one image attachment that
// makes up nearly all of it.
std::string PageRequestOfSize(size_t bytes, const std::string& description) {
  std::string head = R"({"type":"建议","description":")" + description +
                     R"(","contact":"","diagnostics":"","attachments":[{"name":"a.png","mimeType":"image/png","size":1,"dataURL":"data:image/png;base64,)";
  std::string tail = "\"}]}";
  return head + std::string(bytes - head.size() - tail.size(), 'A') + tail;
}

// A request of about `bytes` made of the smallest values JSON has, which a
// document tree multiplies most.
std::string SmallValuesOfSize(size_t bytes) {
  std::string text = R"({"type":"其他","values":[0)";
  text.reserve(bytes);
  while (text.size() + 4 < bytes) text += ",0";
  return text + "]}";
}

TEST(ReferenceServiceLimits, TwoLargeRequestsAtOnceHoldFewCopies) {
  constexpr size_t kBody = 40u * 1024 * 1024;
  struct Case {
    const char* name;
    std::string first, second;
  };
  const std::vector<Case> cases = {
      {"page requests", PageRequestOfSize(kBody, "first"), PageRequestOfSize(kBody, "second")},
      {"small values", SmallValuesOfSize(kBody), SmallValuesOfSize(kBody)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunningService service;
    ASSERT_TRUE(service.running());
    test::Reply first, second;
    std::thread other([&] { second = service.call("POST", "/feedback/api/feedback", c.second); });
    first = service.call("POST", "/feedback/api/feedback", c.first);
    other.join();
    EXPECT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(second.status, 201) << second.body;
    auto peak = test::PeakResidentBytes(service.pid());
    ASSERT_TRUE(peak);
    // Both bodies once, SQLite's pages and the service itself fit in this;
    // a document tree or copies per body do not.
    EXPECT_LT(*peak, 300u * 1024 * 1024) << "peak resident memory " << (*peak >> 20) << " MiB";
    EXPECT_EQ(test::StoredReports(service.dir().file("data")).size(), 2u);
  }
}

}  // namespace
}  // namespace ost
