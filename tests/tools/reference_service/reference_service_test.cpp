// SPDX-License-Identifier: MIT
// The reference feedback service, as a real process on a free loopback port
// with certificates of its own.

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "platform/http_session.h"
#include "tests/support/real_processes.h"
#include "tests/support/test_server.h"

namespace ost {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A service id is exactly 40 lowercase hexadecimal characters, so forty 'A's or a 39-character id
// both fail.
bool IsServiceId(const std::string& id) {
  return id.size() == 40 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Each test gets its own temporary folder, a free port, a reference service started on that port
// with its data and pki under the folder, and an HTTPS session for talking to it.
class ReferenceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = test::FreePort();
    service = std::make_unique<test::ReferenceService>(port, dir.file("data"), dir.file("pki"));
    ASSERT_TRUE(service->running());
    // The session is built only after the service is running, and it trusts just the authority at
    // pki/dev-ca.pem; it is given a 25 s timeout.
    session = std::make_unique<HttpSession>(HttpSession::Options{dir.file("pki/dev-ca.pem"), 25s});
  }

  // Sends one request and blocks until its callback delivers the response, allowing responses of
  // up to 1 << 20 = 1 MiB; with no reply after 30 s it returns a default-constructed HttpResponse.
  HttpResponse call(const std::string& method, const std::string& path, std::optional<std::string> body = {}) {
    std::promise<HttpResponse> reply;
    HttpRequest request{"https://127.0.0.1:" + std::to_string(port) + path, method, {}, std::move(body)};
    // Only requests with a body get a JSON content type, so GETs go out without one.
    if (request.body) request.headers.emplace_back("Content-Type", "application/json");
    session->start(request, 1 << 20, [&](HttpResponse response) { reply.set_value(std::move(response)); });
    auto future = reply.get_future();
    if (future.wait_for(30s) != std::future_status::ready) return {};
    return future.get();
  }

  // Parsing with exceptions off gives a discarded value for a body that is not JSON, instead of
  // throwing.
  static json Body(const HttpResponse& response) { return json::parse(response.body, nullptr, false); }

  test::TempDir dir;
  int port = 0;
  std::unique_ptr<test::ReferenceService> service;
  std::unique_ptr<HttpSession> session;
};

// A repeated clientEventID must get back the id already stored, still with 201, while a new event
// gets a new id.
TEST_F(ReferenceServiceTest, StoresEachClientEventOnceAndDescribesIt) {
  HttpResponse first = call("POST", "/feedback/api/feedback", R"({"clientEventID":"E1","type":"功能异常"})");
  ASSERT_EQ(first.status, 201);
  std::string stored = Body(first).value("id", "");
  EXPECT_TRUE(IsServiceId(stored)) << stored;

  // Same event with a different type: the description fetched later still shows the first type, so
  // the first stored report is the one kept.
  HttpResponse again = call("POST", "/feedback/api/feedback", R"({"clientEventID":"E1","type":"other"})");
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(Body(again)["id"], stored);
  HttpResponse other = call("POST", "/feedback/api/feedback", R"({"clientEventID":"E2","type":"闪退或卡顿"})");
  std::string otherId = Body(other).value("id", "");
  EXPECT_TRUE(IsServiceId(otherId)) << otherId;
  EXPECT_NE(otherId, stored);
  EXPECT_EQ(test::StoredReports(dir.file("data")).size(), 2u);

  HttpResponse described = call("GET", "/feedback/api/feedback/" + stored);
  EXPECT_EQ(described.status, 200);
  json description = Body(described);
  EXPECT_EQ(description["id"], stored);
  EXPECT_EQ(description["type"], "功能异常");
  EXPECT_EQ(description["status"], "received");
  EXPECT_TRUE(description["receivedAt"].is_string());

  HttpResponse page = call("GET", "/feedback/");
  EXPECT_EQ(page.status, 200);
  // The list page must show the newer report before the older one.
  auto newer = page.body.find(otherId), older = page.body.find(stored);
  ASSERT_NE(newer, std::string::npos);
  ASSERT_NE(older, std::string::npos);
  EXPECT_LT(newer, older);
}

TEST_F(ReferenceServiceTest, RefusesWhatItCannotStore) {
  struct Case {
    const char* name;
    std::string method, path;
    std::optional<std::string> body;
    int status;
  };
  const std::vector<Case> cases = {
      {"an array", "POST", "/feedback/api/feedback", "[1,2]", 400},
      {"a string", "POST", "/feedback/api/feedback", "\"text\"", 400},
      {"not JSON", "POST", "/feedback/api/feedback", "{", 400},
      {"over 44 MiB", "POST", "/feedback/api/feedback", std::string(44 * 1024 * 1024 + 1, ' '), 413},
      {"an unknown id", "GET", "/feedback/api/feedback/" + std::string(40, 'a'), std::nullopt, 404},
      {"an id in capitals", "GET", "/feedback/api/feedback/" + std::string(40, 'A'), std::nullopt, 404},
  };
  // Every refusal must also carry a JSON object with a string "error".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response = call(c.method, c.path, c.body);
    EXPECT_EQ(response.status, c.status);
    EXPECT_TRUE(Body(response)["error"].is_string()) << response.body;
  }
  // Exactly 44 MiB of a JSON object is still taken.
  std::string largest = R"({"clientEventID":"big","pad":")";
  // Pads so the body is exactly 44 × 1024 × 1024 = 46137344 bytes: the prefix, the 'x' run, then
  // the two closing characters.
  largest += std::string(44 * 1024 * 1024 - largest.size() - 2, 'x') + "\"}";
  EXPECT_EQ(call("POST", "/feedback/api/feedback", largest).status, 201);
  // Only the 44 MiB body was stored; none of the refused cases left a report.
  EXPECT_EQ(test::StoredReports(dir.file("data")).size(), 1u);
}

// The private key must be readable by its owner only (0600), and stop must end the process with
// exit code 0.
TEST_F(ReferenceServiceTest, MakesItsCertificatesOnceAndStopsCleanly) {
  struct stat key {};
  ASSERT_EQ(stat(dir.file("pki/server-key.pem").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  auto status = service->stop();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exitedWith(0)) << status;

  // A second start keeps the authority clients already trust.
  test::ReferenceService again(port, dir.file("data"), dir.file("pki"));
  ASSERT_TRUE(again.running());
  // This goes through the session from SetUp, which trusts the authority file from the first run,
  // so the 201 shows the second run kept that authority.
  EXPECT_EQ(call("POST", "/feedback/api/feedback", "{}").status, 201);
}

}  // namespace
}  // namespace ost
