// SPDX-License-Identifier: MIT
// The reference service's receipt lines on its standard output, against the
// real process: one short line per stored request whatever the request
// holds, and no reply waiting for an output nobody reads.

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "tests/tools/reference_service/service_client.h"

namespace ost {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The longest line a pipe takes in one piece (PIPE_BUF), which the service
// keeps each receipt line under.
constexpr size_t kLineBound = 4096;

std::string PostedId(const httplib::Result& result) {
  if (!result || result->status != 201) return "";
  json reply = json::parse(result->body, nullptr, false);
  return reply.is_object() ? reply.value("id", "") : "";
}

bool HasControlCharacters(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i) {
    auto c = static_cast<unsigned char>(line[i]);
    auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
    if (c < 0x20 || c == 0x7f || (c == 0xc2 && next >= 0x80 && next <= 0x9f)) return true;
  }
  return false;
}

TEST(ReferenceServiceReceipts, UploadsGoOnWhenNobodyReadsTheOutput) {
  test::RunningService service(test::ServiceOutput::kPipe);
  ASSERT_TRUE(service.running());
  // Descriptions larger than a pipe holds, then more receipt lines than the
  // pipe and the service's queue hold together: control characters make
  // the longest lines.
  struct Batch {
    const char* name;
    int count;
    std::string text;
  };
  const std::vector<Batch> batches = {{"large descriptions", 8, std::string(100 * 1024, 'd')},
                                      {"many requests", 200, std::string(1024, '\x01')}};
  auto client = service.client(20s);
  size_t stored = 0;
  for (const auto& batch : batches) {
    SCOPED_TRACE(batch.name);
    json request = {{"type", "其他"}, {"description", batch.text}, {"diagnostics", batch.text}};
    for (int i = 0; i < batch.count; ++i) {
      request["contact"] = std::to_string(i);
      ASSERT_EQ(PostedId(client->Post("/feedback/api/feedback", request.dump(), "application/json")).size(), 40u)
          << "upload " << i << " got no reply while nobody reads the service's output";
      ++stored;
    }
  }
  EXPECT_EQ(service.call("GET", "/feedback/", "", 20s).status, 200);
  EXPECT_EQ(test::StoredReports(service.dir().file("data")).size(), stored);
  // Read at last, the output says how many lines it lost, in short lines.
  bool toldDropped = false;
  for (auto line = service.outputLine(10s); line && !toldDropped; line = service.outputLine(10s)) {
    EXPECT_LT(line->size(), kLineBound);
    toldDropped = line->find("receipt lines dropped") != std::string::npos;
  }
  EXPECT_TRUE(toldDropped);
}

TEST(ReferenceServiceReceipts, EachStoredRequestGetsOneShortLine) {
  test::RunningService service(test::ServiceOutput::kPipe);
  ASSERT_TRUE(service.running());
  // Terminal controls, line breaks and a forged receipt in every text the
  // line shows, each far longer than the line.
  const std::string forged = "\x1b[31mred\r\nstored " + std::string(40, 'f') + "\xc2\x85\xc2\x9b";
  json request = {{"type", "crash\n" + forged + std::string(10000, 't')},
                  {"description", forged + std::string(1 << 20, 'd')},
                  {"diagnostics", std::string(1 << 20, '\n')}};
  std::string body = request.dump();
  // Posted while the test reads the output, so that no reply waits for it.
  auto posted = std::async(std::launch::async, [&] {
    auto client = service.client(30s);
    std::string first = PostedId(client->Post("/feedback/api/feedback", body, "application/json"));
    return std::pair{first, PostedId(client->Post("/feedback/api/feedback", R"({"type":"其他","description":"second"})",
                                                  "application/json"))};
  });
  auto line = service.outputLine(30s);
  auto next = service.outputLine(30s);
  ASSERT_TRUE(line);
  EXPECT_LT(line->size(), kLineBound);
  EXPECT_NE(line->find(" bytes=" + std::to_string(body.size()) + " "), std::string::npos) << line->substr(0, 200);
  EXPECT_NE(line->find(R"(description="\u001b[31mred\u000d\u000astored ffff)"), std::string::npos)
      << line->substr(0, 400);
  EXPECT_NE(line->find(R"(\u0085\u009bddd)"), std::string::npos) << line->substr(0, 400);
  EXPECT_NE(line->find("ddd…\" diagnostics=\"\\u000a"), std::string::npos) << line->substr(0, 600);
  EXPECT_FALSE(HasControlCharacters(*line));

  auto [first, second] = posted.get();
  ASSERT_EQ(first.size(), 40u);
  ASSERT_EQ(second.size(), 40u);
  EXPECT_EQ(line->rfind("stored " + first + " at=", 0), 0u) << line->substr(0, 200);
  // The next line is the next request's: nothing of the first broke out of
  // its line.
  ASSERT_TRUE(next);
  EXPECT_EQ(next->rfind("stored " + second + " at=", 0), 0u) << next->substr(0, 200);
  EXPECT_NE(next->find(R"(type="其他" description="second" diagnostics="")"), std::string::npos) << *next;
}

}  // namespace
}  // namespace ost
