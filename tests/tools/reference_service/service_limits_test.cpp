// SPDX-License-Identifier: MIT
// The reference service's limits, against the real process on loopback:
// nesting depth, memory for large bodies, slow clients.

#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/reference_service/service_client.h"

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

// Numbers are stored only as far as a reader of the stored text can take
// them: within a double's range.
TEST(ReferenceServiceLimits, NumbersBeyondADoubleAreRefused) {
  test::RunningService service;
  ASSERT_TRUE(service.running());
  struct Case {
    const char* name;
    std::string number;
    int status;
  };
  const std::vector<Case> cases = {
      {"the largest exponent", "1.7e308", 201},
      {"below the range, read as zero", "-1e-400", 201},
      {"300 digits", std::string(300, '9'), 201},
      {"one exponent too large", "1e309", 400},
      {"an exponent of 22 digits", "-0.5e+000000000000000000003074457345618258602", 400},
      {"400 digits", std::string(400, '9'), 400},
  };
  size_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = R"({"type":"其他","n":)" + c.number + "}";
    test::Reply reply = service.call("POST", "/feedback/api/feedback", body);
    EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
    if (c.status == 201) ++stored;
  }
  // Whatever was stored reads back as the JSON it came as.
  auto reports = test::StoredReports(service.dir().file("data"));
  ASSERT_EQ(reports.size(), stored);
  for (const auto& report : reports) EXPECT_TRUE(json::parse(report, nullptr, false)["feedback"].is_object()) << report;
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

// A request of about `bytes` that is nearly all one member, `name`: the
// members the service files a request under or shows the start of.
std::string OneMemberOfSize(size_t bytes, const std::string& name, char fill) {
  std::string head = "{\"" + name + "\":\"", tail = "\"}";
  return head + std::string(bytes - head.size() - tail.size(), fill) + tail;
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
      {"descriptions", OneMemberOfSize(kBody, "description", 'a'), OneMemberOfSize(kBody, "description", 'b')},
      {"types", OneMemberOfSize(kBody, "type", 'a'), OneMemberOfSize(kBody, "type", 'b')},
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

TEST(ReferenceServiceLimits, SlowClientsNeitherHoldTheServiceNorStay) {
  using namespace std::chrono_literals;
  test::RunningService service;
  ASSERT_TRUE(service.running());
  // More slow clients than a worker pool of one per core would have, each
  // sending a header line every second and never finishing its headers.
  std::vector<std::unique_ptr<test::RawTlsConnection>> slow;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(std::make_unique<test::RawTlsConnection>(service.port()));
    slow.back()->write("GET /feedback/ HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  auto normal = std::async(std::launch::async, [&] { return service.call("GET", "/feedback/", "", 8s); });
  std::vector<bool> cutOff(slow.size(), false);
  auto giveUp = std::chrono::steady_clock::now() + 40s;
  size_t left = slow.size();
  while (left > 0 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(1s);
    for (size_t i = 0; i < slow.size(); ++i) {
      if (cutOff[i]) continue;
      if (!slow[i]->write("X-Slow: still sending\r\n") || slow[i]->readToClose(10ms)) {
        cutOff[i] = true;
        --left;
      }
    }
  }
  test::Reply reply = normal.get();
  EXPECT_EQ(reply.status, 200) << "a normal request waited behind slow clients";
  EXPECT_EQ(left, 0u) << "slow clients still connected after 40 s";
}

TEST(ReferenceServiceLimits, TricklingBodiesGiveBackTheMemoryTheyHold) {
  using namespace std::chrono_literals;
  test::RunningService service;
  ASSERT_TRUE(service.running());
  // Two bodies of the largest size hold the whole memory budget once their
  // headers are in; each then sends a byte a second, well within the time a
  // single read may stall.
  const std::string headers = "POST /feedback/api/feedback HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(44u * 1024 * 1024) + "\r\n\r\n{";
  std::vector<std::unique_ptr<test::RawTlsConnection>> tricklers;
  for (int i = 0; i < 2; ++i) {
    tricklers.push_back(std::make_unique<test::RawTlsConnection>(service.port()));
    ASSERT_TRUE(tricklers.back()->connected());
    ASSERT_TRUE(tricklers.back()->write(headers));
  }
  // Time for the service to read their headers and hand out their shares.
  std::this_thread::sleep_for(2s);
  auto upload = std::async(std::launch::async, [&] {
    return service.call("POST", "/feedback/api/feedback", R"({"type":"其他","description":"meanwhile"})", 15s);
  });
  std::vector<bool> cutOff(tricklers.size(), false);
  auto allCut = [&] { return std::find(cutOff.begin(), cutOff.end(), false) == cutOff.end(); };
  bool replied = false;
  for (auto giveUp = std::chrono::steady_clock::now() + 40s;
       !(replied && allCut()) && std::chrono::steady_clock::now() < giveUp;) {
    replied = replied || upload.wait_for(1s) == std::future_status::ready;
    if (replied) std::this_thread::sleep_for(1s);
    for (size_t i = 0; i < tricklers.size(); ++i)
      if (!cutOff[i] && (!tricklers[i]->write(" ") || tricklers[i]->readToClose(10ms))) cutOff[i] = true;
  }
  test::Reply reply = upload.get();
  EXPECT_EQ(reply.status, 201) << "an upload waited behind bodies that trickle in: " << reply.body;
  EXPECT_TRUE(allCut()) << "a body trickling in still held its connection after 40 s";
}

TEST(ReferenceServiceLimits, OneClientHoldsABoundedNumberOfConnections) {
  using namespace std::chrono_literals;
  test::RunningService service;
  ASSERT_TRUE(service.running());
  std::vector<std::unique_ptr<test::RawTlsConnection>> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(std::make_unique<test::RawTlsConnection>(service.port()));
    EXPECT_TRUE(held.back()->connected()) << i;
  }
  test::RawTlsConnection oneTooMany(service.port());
  EXPECT_FALSE(oneTooMany.connected());
  // A connection given up makes room for another.
  held.pop_back();
  bool admitted = false;
  for (auto giveUp = std::chrono::steady_clock::now() + 5s; !admitted && std::chrono::steady_clock::now() < giveUp;)
    admitted = test::RawTlsConnection(service.port()).connected();
  EXPECT_TRUE(admitted);
}

}  // namespace
}  // namespace ost
