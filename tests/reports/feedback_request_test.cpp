// SPDX-License-Identifier: MIT
// Building requests to the feedback service.

#include "reports/feedback_request.h"

#include <gtest/gtest.h>

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A body of "{}" is enough to add the single JSON content-type header, and the 25-second timeout
// applies whatever the method.
TEST(FeedbackRequestTest, PostWithABodyCarriesItAsJson) {
  ost::HttpRequest request = OstFeedbackRequest("https://127.0.0.1:9/feedback", "/api/feedback", "POST", "{}");
  EXPECT_EQ(request.url, "https://127.0.0.1:9/feedback/api/feedback");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, "{}");
  EXPECT_EQ(request.headers, (Headers{{"Content-Type", "application/json"}}));
  EXPECT_EQ(request.timeout, std::chrono::seconds(25));
}

TEST(FeedbackRequestTest, WithoutABodyThereIsNoContentType) {
  ost::HttpRequest request = OstFeedbackRequest("https://h/feedback", "/api/feedback/abc", "GET", std::nullopt);
  EXPECT_EQ(request.method, "GET");
  // With std::nullopt the body stays an empty optional, so the headers list must be empty too.
  EXPECT_FALSE(request.body);
  EXPECT_TRUE(request.headers.empty());
  EXPECT_EQ(request.timeout, std::chrono::seconds(25));
}

TEST(FeedbackRequestTest, JoinsBaseAndPathAsTheyAre) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  };
  for (Case c : {Case{"https://h/feedback", "api", "https://h/feedbackapi"},
                 Case{"https://h/feedback/", "/x", "https://h/feedback//x"},
                 Case{"https://h/feedback", "/a b?c=%41", "https://h/feedback/a b?c=%41"}}) {
    EXPECT_EQ(OstFeedbackRequest(c.base, c.path, "GET", std::nullopt).url, c.url);
  }
}

TEST(FeedbackRequestTest, TheBuildsServiceIsTheDefault) {
  // The three-argument overload takes OstFeedbackBaseUrl() as its base.
  EXPECT_EQ(OstFeedbackRequest("/api/feedback", "POST", "{}").url, OstFeedbackBaseUrl() + "/api/feedback");
  // rfind from position 0 matches only at the start, so this checks an https prefix.
  EXPECT_EQ(OstFeedbackBaseUrl().rfind("https://", 0), 0u);
}

}  // namespace
