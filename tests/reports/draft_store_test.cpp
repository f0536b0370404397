// The draft store: its pure decisions as tables, then the files in a real
// temporary home.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "reports/draft_store.h"
#include "tests/support/temp_home.h"

namespace ost {
namespace {

TEST(DraftStoreTest, DropsTheOldestUntilOneMoreFits) {
  struct Case {
    const char* name;
    std::vector<DraftFile> existing;
    uint64_t incoming;
    DraftLimits limits;
    std::vector<std::string> dropped;
  };
  const Case cases[] = {
      {"room for it", {{"b", 10}, {"a", 10}}, 10, {3, 100}, {}},
      {"count full: the oldest goes", {{"c", 1}, {"a", 1}, {"b", 1}}, 1, {3, 100}, {"a"}},
      {"bytes full: oldest first until it fits", {{"c", 40}, {"a", 30}, {"b", 30}}, 50, {10, 100}, {"a", "b"}},
      {"both bounds", {{"a", 10}, {"b", 80}, {"c", 5}}, 20, {2, 100}, {"a", "b"}},
      {"larger than the byte bound: nothing dropped for it", {{"a", 1}}, 101, {10, 100}, {}},
      {"exactly at the bounds", {{"a", 50}}, 50, {2, 100}, {}},
      {"empty store", {}, 100, {1, 100}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DraftsToDrop(c.existing, c.incoming, c.limits), c.dropped) << c.name;
  EXPECT_FALSE(DraftFits(101, {10, 100}));
  EXPECT_TRUE(DraftFits(100, {10, 100}));
}

TEST(DraftStoreTest, NamesSortByAgeAndCarryTheEventId) {
  EXPECT_EQ(DraftFileName(0x1234, "ABC-1"), "draft-0000000000001234-ABC-1.json");
  EXPECT_LT(DraftFileName(9, "Z"), DraftFileName(10, "A"));
  struct Case {
    const char* name;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"draft-0000000000001234-ABC-1.json", "ABC-1"},
      {"draft-00000000000012ab-x.json", "x"},
      {"draft-0000000000001234-ABC-1.json.ostrelle-write-a1b2c3", std::nullopt},
      {"draft-000000000000123-ABC.json", std::nullopt},   // 15 digits
      {"draft-000000000000123G-ABC.json", std::nullopt},  // not hex
      {"draft-0000000000001234-.json", std::nullopt},
      {"draft-0000000000001234-a/b.json", std::nullopt},
      {"draft-0000000000001234-a b.json", std::nullopt},
      {"notes.txt", std::nullopt},
      {"drafts.lock", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DraftEventIdOf(c.name), c.id) << c.name;
  EXPECT_FALSE(IsDraftEventId(std::string(65, 'a')));
  EXPECT_TRUE(IsDraftEventId(std::string(64, 'a')));
}

TEST(DraftStoreTest, TheEventIdIsReadFromTheStartOfTheBody) {
  struct Case {
    const char* body;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {R"({"clientEventID":"3F2A-11","description":"x"})", "3F2A-11"},
      {R"({"description":"x","clientEventID":"3F2A"})", std::nullopt},
      {R"({"clientEventID":"../x"})", std::nullopt},
      {R"({"clientEventID":""})", std::nullopt},
      {R"({"clientEventID":"unterminated)", std::nullopt},
      {R"({"clientEventID":7})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LeadingClientEventId(c.body), c.id) << c.body;
}

TEST(DraftStoreTest, OnlyAJsonObjectWithinTheLimitCanBeSent) {
  struct Case {
    std::string bytes;
    DraftContent content;
  };
  const Case cases[] = {
      {R"({"description":"words"})", DraftContent::Sendable},
      {" \n{}", DraftContent::Sendable},
      {"", DraftContent::Malformed},
      {"[1,2]", DraftContent::Malformed},
      {R"("a string")", DraftContent::Malformed},
      {R"({"description":"cut sh)", DraftContent::Malformed},
      {"{} trailing", DraftContent::Malformed},
      {std::string("{\"a\":\"") + std::string(kDraftBodyLimit, 'x') + "\"}", DraftContent::Malformed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckDraftContent(c.bytes), c.content) << c.bytes.substr(0, 40);
}

TEST(DraftStoreTest, WhatTheServicesAnswerMeansForADraft) {
  struct Case {
    const char* name;
    HttpResponse response;
    DraftReply reply;
  };
  const Case cases[] = {
      {"201 with an id", {HttpError::None, 201, R"({"id":"abc"})"}, DraftReply::Accepted},
      {"200 with an id", {HttpError::None, 200, R"({"id":"abc"})"}, DraftReply::Accepted},
      {"200 without an id", {HttpError::None, 200, R"({"ok":true})"}, DraftReply::Kept},
      {"200 with an array", {HttpError::None, 200, "[]"}, DraftReply::Kept},
      {"200 with a number id", {HttpError::None, 200, R"({"id":5})"}, DraftReply::Kept},
      {"400 refused", {HttpError::None, 400, R"({"error":"bad"})"}, DraftReply::Refused},
      {"413 too large", {HttpError::None, 413, ""}, DraftReply::Refused},
      {"503 busy", {HttpError::None, 503, R"({"error":"busy"})"}, DraftReply::Kept},
      {"302 not followed", {HttpError::None, 302, ""}, DraftReply::Kept},
      {"no connection", {HttpError::Transport, 0, ""}, DraftReply::Kept},
      {"timed out", {HttpError::TimedOut, 0, ""}, DraftReply::Kept},
      {"reply too large", {HttpError::TooLarge, 200, R"({"id":"a")"}, DraftReply::Kept},
  };
  for (const auto& c : cases) EXPECT_EQ(DecideDraftReply(c.response), c.reply) << c.name;
  EXPECT_FALSE(FailedSendBecomesDraft({HttpError::None, 400, ""}));
  EXPECT_TRUE(FailedSendBecomesDraft({HttpError::Transport, 0, ""}));
  EXPECT_TRUE(FailedSendBecomesDraft({HttpError::None, 503, ""}));
}

class DraftFilesTest : public ::testing::Test {
 protected:
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& file : ListDrafts()) found.push_back(file.name);
    return found;
  }
  static std::string Body(const std::string& id, const std::string& words) {
    return R"({"clientEventID":")" + id + R"(","description":")" + words + "\"}";
  }
  test::TempHome home;
};

TEST_F(DraftFilesTest, ADraftIsTheExactBodyInAPrivateFile) {
  std::string body = Body("E1", "lost words");
  DraftSaved saved = SaveDraft(body, 1000);
  ASSERT_TRUE(saved.saved);
  EXPECT_EQ(saved.eventId, "E1");
  ASSERT_EQ(names(), std::vector<std::string>{DraftFileName(1000, "E1")});
  std::string path = JoinPath(DraftFolder(), DraftFileName(1000, "E1"));
  EXPECT_EQ(ReadFile(path), body);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(DraftFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(DraftFilesTest, TheSameWordsKeptAgainReplaceTheirCopyAndADiscardDeletesOnlyThem) {
  ASSERT_TRUE(SaveDraft(Body("E1", "first"), 1).saved);
  ASSERT_TRUE(SaveDraft(Body("E2", "other"), 2).saved);
  ASSERT_TRUE(SaveDraft(Body("E1", "first, edited"), 3).saved);
  EXPECT_EQ(names(), (std::vector<std::string>{DraftFileName(2, "E2"), DraftFileName(3, "E1")}));
  EXPECT_EQ(DiscardDraft("E1"), 1u);
  EXPECT_EQ(names(), std::vector<std::string>{DraftFileName(2, "E2")});
}

TEST_F(DraftFilesTest, BeyondTheCountTheOldestIsDroppedAndCounted) {
  DraftLimits limits;
  for (size_t i = 0; i < limits.count; ++i)
    ASSERT_TRUE(SaveDraft(Body("E" + std::to_string(i), "w"), 100 + i).saved);
  DraftSaved saved = SaveDraft(Body("NEW", "w"), 500);
  ASSERT_TRUE(saved.saved);
  EXPECT_EQ(saved.dropped, 1u);
  auto all = names();
  EXPECT_EQ(all.size(), limits.count);
  EXPECT_EQ(std::count(all.begin(), all.end(), DraftFileName(100, "E0")), 0);
  EXPECT_EQ(all.front(), DraftFileName(101, "E1"));
  EXPECT_EQ(all.back(), DraftFileName(500, "NEW"));
}

TEST_F(DraftFilesTest, ABodyOverTheLimitIsNotKeptAndNothingElseChanges) {
  ASSERT_TRUE(SaveDraft(Body("E1", "w"), 1).saved);
  EXPECT_FALSE(SaveDraft(std::string(kDraftBodyLimit + 1, ' '), 2).saved);
  EXPECT_EQ(names(), std::vector<std::string>{DraftFileName(1, "E1")});
}

TEST_F(DraftFilesTest, AMalformedDraftIsDroppedAndLosesNothingElse) {
  ASSERT_TRUE(SaveDraft(Body("GOOD1", "w"), 10).saved);
  ASSERT_TRUE(SaveDraft(Body("GOOD2", "w"), 30).saved);
  // Damaged by something else: cut short, not an object, empty.
  ASSERT_TRUE(AtomicWriteFile(JoinPath(DraftFolder(), DraftFileName(5, "CUT")), "{\"description\":\"cut", 0600));
  ASSERT_TRUE(AtomicWriteFile(JoinPath(DraftFolder(), DraftFileName(6, "LIST")), "[1]", 0600));
  ASSERT_TRUE(AtomicWriteFile(JoinPath(DraftFolder(), DraftFileName(7, "EMPTY")), "", 0600));
  // Not a draft's name: never touched.
  ASSERT_TRUE(AtomicWriteFile(JoinPath(DraftFolder(), "notes.txt"), "mine", 0600));

  auto next = NextDraft({});
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->name, DraftFileName(10, "GOOD1"));
  EXPECT_EQ(next->body, Body("GOOD1", "w"));
  EXPECT_EQ(names(), (std::vector<std::string>{DraftFileName(10, "GOOD1"), DraftFileName(30, "GOOD2")}));
  EXPECT_TRUE(ReadFile(JoinPath(DraftFolder(), "notes.txt")).has_value());
  // Skipping what was sent in this run gives the next.
  auto after = NextDraft({next->name});
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->name, DraftFileName(30, "GOOD2"));
}

TEST_F(DraftFilesTest, WithoutDraftsNothingIsCreated) {
  EXPECT_FALSE(NextDraft({}).has_value());
  EXPECT_EQ(DiscardDraft("E1"), 0u);
  EXPECT_TRUE(home.createdPaths().empty()) << testing::PrintToString(home.createdPaths());
}

}  // namespace
}  // namespace ost
