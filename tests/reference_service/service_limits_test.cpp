// The reference service's limits, against the real process on loopback:
// nesting depth, memory for large bodies, slow clients.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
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

}  // namespace
}  // namespace ost
