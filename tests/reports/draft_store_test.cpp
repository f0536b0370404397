// SPDX-License-Identifier: MIT
// The draft store: its pure decisions as tables, then the folder in a real
// temporary report folder.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "reports/draft_store.h"
#include "tests/support/temp_dir.h"

namespace ost {
namespace {

// Each row gives the drafts on disk as name, size and sometimes kind, the incoming size and kind,
// and the count and byte bounds; the oldest name goes first. In the byte row 100 bytes are stored
// and 50 arrive under a 100-byte bound: dropping a leaves 70+50=120, still too many; dropping b as
// well leaves 40+50=90, which fits.
TEST(DraftStoreTest, DropsTheOldestUntilOneMoreFits) {
  constexpr DraftKind P = DraftKind::Kept, F = DraftKind::FailedSend;
  using Dropped = std::optional<std::vector<std::string>>;
  // An engaged empty list means the draft is kept with nothing dropped; nullopt means it is not
  // kept at all.
  auto drop = [](std::vector<std::string> names) { return Dropped(std::move(names)); };
  struct Case {
    const char* name;
    std::vector<DraftFile> existing;
    uint64_t incoming;
    DraftKind kind;
    DraftLimits limits;
    Dropped dropped;
  };
  // In the both-bounds row, 3 stored plus 1 incoming under a count of 2 forces two out, a then b,
  // which also brings the bytes to 5+20=25. The exactly-at-the-bounds row shows both bounds are
  // inclusive: 50+50=100 bytes in 2 drafts.
  const Case cases[] = {
      {"room for it", {{"b", 10}, {"a", 10}}, 10, P, {3, 100}, drop({})},
      {"count full: the oldest goes", {{"c", 1}, {"a", 1}, {"b", 1}}, 1, P, {3, 100}, drop({"a"})},
      {"bytes full: oldest first until it fits", {{"c", 40}, {"a", 30}, {"b", 30}}, 50, P, {10, 100},
       drop({"a", "b"})},
      {"both bounds", {{"a", 10}, {"b", 80}, {"c", 5}}, 20, P, {2, 100}, drop({"a", "b"})},
      {"larger than the byte bound: nothing dropped for it", {{"a", 1}}, 101, P, {10, 100}, std::nullopt},
      {"exactly at the bounds", {{"a", 50}}, 50, P, {2, 100}, drop({})},
      {"empty store", {}, 100, P, {1, 100}, drop({})},
      // Failed sends make room among themselves, a person's drafts last.
      {"a person's draft: failed sends go before older kept ones", {{"a", 1, P}, {"b", 1, F}, {"c", 1, P}}, 1, P,
       {3, 100}, drop({"b"})},
      {"a person's draft: then the oldest kept", {{"a", 1, P}, {"b", 1, F}, {"c", 1, P}}, 1, P, {2, 100},
       drop({"b", "a"})},
      {"a failed send: the oldest failed send goes", {{"a", 1, P}, {"b", 1, F}, {"c", 1, F}}, 1, F, {3, 100},
       drop({"b"})},
      {"a failed send never pushes out what a person kept", {{"a", 1, P}, {"b", 1, P}}, 1, F, {2, 100},
       std::nullopt},
      {"a failed send: bytes taken from failed sends only", {{"a", 60, P}, {"b", 30, F}}, 30, F, {10, 100},
       drop({"b"})},
      {"a failed send that needs more than the failed sends give", {{"a", 60, P}, {"b", 10, F}}, 50, F, {10, 100},
       std::nullopt},
  };
  // The case name is streamed into each failure so a mismatch names its row.
  for (const auto& c : cases)
    EXPECT_EQ(DraftsToDrop(c.existing, c.incoming, c.kind, c.limits), c.dropped) << c.name;
  // The byte bound is inclusive: 100 of 100 fits, 101 does not, matching the 101-byte row above
  // that drops nothing.
  EXPECT_FALSE(DraftFits(101, {10, 100}));
  EXPECT_TRUE(DraftFits(100, {10, 100}));
}

TEST(DraftStoreTest, NamesSortByAgeAndCarryTheEventId) {
  // The stamp is written as 16 zero-padded hex digits, here 0x1234 as 0000000000001234, so plain
  // string order of names is stamp order.
  EXPECT_EQ(DraftFileName(0x1234, "ABC-1"), "draft-0000000000001234-ABC-1.json");
  // The stamp comes before the id, so stamp 9 sorts ahead of stamp 10 whatever the ids are.
  EXPECT_LT(DraftFileName(9, "Z"), DraftFileName(10, "A"));
  struct Case {
    const char* name;
    std::optional<std::string> id;
  };
  // A name yields its id only in the exact shape draft-, 16 hex digits of either case, a dash, a
  // non-empty id with no slash or space, then .json at the very end; a temporary write file with a
  // suffix after .json and the lock file are not drafts.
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
  // Ids of up to 64 characters are allowed; 65 are not.
  EXPECT_FALSE(IsDraftEventId(std::string(65, 'a')));
  EXPECT_TRUE(IsDraftEventId(std::string(64, 'a')));
}

// Only the first key is looked at: the id must open the body, be a non-empty string and a valid
// id, so a later key, a slash-bearing value, a number or an unterminated string gives nothing.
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

// Sendable means one JSON object, leading whitespace allowed, with nothing after it and no more
// than kDraftBodyLimit bytes.
TEST(DraftStoreTest, OnlyAJsonObjectWithinTheLimitCanBeSent) {
  struct Case {
    std::string bytes;
    DraftContent content;
  };
  // The last row is a well-formed object of kDraftBodyLimit + 8 bytes: the run of x alone reaches
  // the limit, and the braces, key and quotes add 8.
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
  // Only the first 40 bytes go into a failure message, as the last body is over the size limit.
  for (const auto& c : cases)
    EXPECT_EQ(CheckDraftContent(c.bytes), c.content) << c.bytes.substr(0, 40);
}

// Builds a response with the given transport error, status and body for the table below.
HttpResponse Answer(HttpError error, long status, std::string body) {
  HttpResponse response;
  response.error = error;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// In these rows Accepted needs status 200 or 201 and an object with a string id; 400 and 413 are
// Refused; everything else is Kept, including 5xx, an unfollowed 302 and each transport error,
// even a TooLarge error carrying status 200.
TEST(DraftStoreTest, WhatTheServicesAnswerMeansForADraft) {
  struct Case {
    const char* name;
    HttpResponse response;
    DraftReply reply;
  };
  const Case cases[] = {
      {"201 with an id", Answer(HttpError::None, 201, R"({"id":"abc"})"), DraftReply::Accepted},
      {"200 with an id", Answer(HttpError::None, 200, R"({"id":"abc"})"), DraftReply::Accepted},
      {"200 without an id", Answer(HttpError::None, 200, R"({"ok":true})"), DraftReply::Kept},
      {"200 with an array", Answer(HttpError::None, 200, "[]"), DraftReply::Kept},
      {"200 with a number id", Answer(HttpError::None, 200, R"({"id":5})"), DraftReply::Kept},
      {"400 refused", Answer(HttpError::None, 400, R"({"error":"bad"})"), DraftReply::Refused},
      {"413 too large", Answer(HttpError::None, 413, ""), DraftReply::Refused},
      {"503 busy", Answer(HttpError::None, 503, R"({"error":"busy"})"), DraftReply::Kept},
      {"302 not followed", Answer(HttpError::None, 302, ""), DraftReply::Kept},
      {"no connection", Answer(HttpError::Transport, 0, ""), DraftReply::Kept},
      {"timed out", Answer(HttpError::TimedOut, 0, ""), DraftReply::Kept},
      {"reply too large", Answer(HttpError::TooLarge, 200, R"({"id":"a")"), DraftReply::Kept},
  };
  for (const auto& c : cases) EXPECT_EQ(DecideDraftReply(c.response), c.reply) << c.name;
  // Returns false for a 400 refusal and true for a lost connection or a busy 503.
  EXPECT_FALSE(FailedSendBecomesDraft(Answer(HttpError::None, 400, "")));
  EXPECT_TRUE(FailedSendBecomesDraft(Answer(HttpError::Transport, 0, "")));
  EXPECT_TRUE(FailedSendBecomesDraft(Answer(HttpError::None, 503, "")));
}

// Unlike the leading-id reader, the id may stand anywhere in the object and the description's JSON
// escapes are decoded; an empty or missing description, a bad id, a non-string field, an array
// root or a cut body give nothing.
TEST(DraftStoreTest, TheWordsOfARefusedDraftAreItsIdAndDescription) {
  struct Case {
    const char* body;
    std::optional<std::string> id, description;
  };
  const Case cases[] = {
      {R"({"clientEventID":"E-1","type":"x","description":"my words"})", "E-1", "my words"},
      {R"({"description":"\u00e9t\u00e9 \"quoted\"","clientEventID":"E2"})", "E2", "été \"quoted\""},
      {R"({"clientEventID":"E-1","description":""})", std::nullopt, std::nullopt},
      {R"({"clientEventID":"E-1"})", std::nullopt, std::nullopt},
      {R"({"clientEventID":"../x","description":"w"})", std::nullopt, std::nullopt},
      {R"({"clientEventID":5,"description":"w"})", std::nullopt, std::nullopt},
      {R"({"clientEventID":"E-1","description":["w"]})", std::nullopt, std::nullopt},
      {R"(["E-1","w"])", std::nullopt, std::nullopt},
      {R"({"clientEventID":"E-1","description":"cut)", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto words = RefusedWordsOf(c.body);
    EXPECT_EQ(words.has_value(), c.id.has_value()) << c.body;
    // Fields are compared only when both sides have a value; a mismatch in presence was already
    // reported above.
    if (!words || !c.id) continue;
    EXPECT_EQ(words->eventId, *c.id) << c.body;
    EXPECT_EQ(words->description, *c.description) << c.body;
  }
}

// The folder itself, in a real temporary report folder.
class DraftFilesTest : public ::testing::Test {
 protected:
  // Names in the order store.list() gives them, which the tests below expect to be oldest first.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& file : store.list()) found.push_back(file.name);
    return found;
  }
  // The same list, filtered to one kind.
  std::vector<std::string> namesOf(DraftKind kind) const {
    std::vector<std::string> found;
    for (const auto& file : store.list())
      if (file.kind == kind) found.push_back(file.name);
    return found;
  }
  // Reads the refused folder directly, not through the store, skipping dot entries, and sorts
  // because readdir order is unspecified; an absent folder gives an empty list.
  std::vector<std::string> refusedNames() const {
    std::vector<std::string> found;
    DIR* dir = opendir(store.refusedFolder().c_str());
    if (!dir) return found;
    while (const dirent* item = readdir(dir))
      if (item->d_name[0] != '.') found.push_back(item->d_name);
    closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string path(const std::string& name) const { return JoinPath(store.folder(), name); }
  // The id comes first so the leading-id reader finds it; words are pasted in unescaped, so
  // callers pass plain text.
  static std::string Body(const std::string& id, const std::string& words) {
    return R"({"clientEventID":")" + id + R"(","description":")" + words + "\"}";
  }
  test::TempDir reports;
  // Declared after reports, so the temporary folder exists before the store is built on its path.
  DraftStore store{reports.path()};
};

// The body is kept byte for byte in Drafts under the report folder, as a 0600 file in a 0700
// folder, with drafts.lock beside that folder.
TEST_F(DraftFilesTest, ADraftIsTheExactBodyInAPrivateFile) {
  std::string body = Body("E1", "lost words");
  DraftSaved saved = store.save(body, 1000, DraftKind::Kept);
  ASSERT_TRUE(saved.saved);
  EXPECT_EQ(saved.eventId, "E1");
  EXPECT_EQ(store.folder(), reports.file("Drafts"));
  ASSERT_EQ(names(), std::vector<std::string>{DraftFileName(1000, "E1")});
  EXPECT_EQ(ReadFile(path(DraftFileName(1000, "E1"))), body);
  struct stat info {};
  ASSERT_EQ(stat(path(DraftFileName(1000, "E1")).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(store.folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(ReadFile(reports.file("drafts.lock")).has_value());
}

TEST_F(DraftFilesTest, TheSameWordsKeptAgainReplaceTheirCopyAndADiscardDeletesOnlyThem) {
  ASSERT_TRUE(store.save(Body("E1", "first"), 1, DraftKind::FailedSend).saved);
  ASSERT_TRUE(store.save(Body("E2", "other"), 2, DraftKind::Kept).saved);
  ASSERT_TRUE(store.save(Body("E1", "first, edited"), 3, DraftKind::Kept).saved);
  // The second save of E1 removed its stamp-1 copy; the new copy carries stamp 3, so E1 now sorts
  // after E2.
  EXPECT_EQ(names(), (std::vector<std::string>{DraftFileName(2, "E2"), DraftFileName(3, "E1")}));
  // Kept by a person now.
  EXPECT_TRUE(namesOf(DraftKind::FailedSend).empty());
  // Unless asked to leave a draft of the same id alone.
  EXPECT_FALSE(store.save(Body("E1", "someone else's"), 4, DraftKind::FailedSend, DraftStore::SameId::Refuse).saved);
  // The refused save left the kept copy's words as they were.
  EXPECT_EQ(ReadFile(path(DraftFileName(3, "E1"))), Body("E1", "first, edited"));
  // discard returns how many files it deleted for the id.
  EXPECT_EQ(store.discard("E1"), 1u);
  EXPECT_EQ(names(), std::vector<std::string>{DraftFileName(2, "E2")});
}

// limits.count drafts from stamp 100 up fill the count; one more drops exactly one, the stamp-100
// draft, leaving stamp 101 first and the new one last.
TEST_F(DraftFilesTest, BeyondTheCountTheOldestIsDroppedAndCounted) {
  DraftLimits limits;
  for (size_t i = 0; i < limits.count; ++i)
    ASSERT_TRUE(store.save(Body("E" + std::to_string(i), "w"), 100 + i, DraftKind::Kept).saved);
  DraftSaved saved = store.save(Body("NEW", "w"), 500, DraftKind::Kept);
  ASSERT_TRUE(saved.saved);
  EXPECT_EQ(saved.dropped, 1u);
  auto all = names();
  EXPECT_EQ(all.size(), limits.count);
  EXPECT_EQ(std::count(all.begin(), all.end(), DraftFileName(100, "E0")), 0);
  EXPECT_EQ(all.front(), DraftFileName(101, "E1"));
  EXPECT_EQ(all.back(), DraftFileName(500, "NEW"));
}

// 25 failed sends after a person kept three drafts: the person's stay, the
// failed sends make room among themselves; once a person's drafts fill the
// folder, a failed send is not kept at all.
TEST_F(DraftFilesTest, FailedSendsNeverPushOutWhatAPersonKept) {
  // Three kept drafts then 25 failed sends make 28, so 28 - limits.count failed sends are dropped.
  // The expected front, PAGE8, fits a count bound of 20, where 17 places remain for failed sends,
  // PAGE8 through PAGE24.
  const DraftLimits limits;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.save(Body("MINE" + std::to_string(i), "w"), 10 + i, DraftKind::Kept).saved);
  const std::vector<std::string> mine = names();
  size_t dropped = 0;
  for (int i = 0; i < 25; ++i) {
    DraftSaved saved = store.save(Body("PAGE" + std::to_string(i), "w"), 100 + i, DraftKind::FailedSend);
    ASSERT_TRUE(saved.saved) << i;
    dropped += saved.dropped;
  }
  EXPECT_EQ(names().size(), limits.count);
  EXPECT_EQ(namesOf(DraftKind::Kept), mine);
  EXPECT_EQ(dropped, 25 + 3 - limits.count);
  // The newest failed sends stayed.
  EXPECT_EQ(namesOf(DraftKind::FailedSend).back(), DraftFileName(124, "PAGE24"));
  EXPECT_EQ(namesOf(DraftKind::FailedSend).front(), DraftFileName(108, "PAGE8"));

  // A person's drafts push out failed sends first.
  for (size_t i = 3; i < limits.count; ++i)
    ASSERT_TRUE(store.save(Body("MINE" + std::to_string(i), "w"), 200 + i, DraftKind::Kept).saved);
  EXPECT_TRUE(namesOf(DraftKind::FailedSend).empty());
  // With the folder full of kept drafts a failed send has nothing it may drop, so it is reported
  // unsaved and no file is written.
  DraftSaved refused = store.save(Body("PAGE99", "w"), 900, DraftKind::FailedSend);
  EXPECT_FALSE(refused.saved);
  EXPECT_EQ(namesOf(DraftKind::Kept).size(), limits.count);
  auto all = names();
  EXPECT_EQ(std::count(all.begin(), all.end(), DraftFileName(900, "PAGE99")), 0);
}

// Drafts of an earlier companion, or of a folder whose list of failed sends
// is gone, count as kept by a person; today's names are read and sent.
TEST_F(DraftFilesTest, DraftsNotListedAsFailedSendsCountAsAPersons) {
  // The draft is written directly, bypassing save, so no failed-send record names it.
  ASSERT_TRUE(CreateDirectoryTree(store.folder(), 0700));
  ASSERT_TRUE(AtomicWriteFile(path(DraftFileName(5, "OLD")), Body("OLD", "w"), 0600));
  ASSERT_TRUE(store.save(Body("PAGE", "w"), 6, DraftKind::FailedSend).saved);
  EXPECT_EQ(namesOf(DraftKind::Kept), std::vector<std::string>{DraftFileName(5, "OLD")});
  EXPECT_EQ(namesOf(DraftKind::FailedSend), std::vector<std::string>{DraftFileName(6, "PAGE")});
  // An unlisted draft with a current name is still claimed with its body intact.
  auto old = store.claim(DraftFileName(5, "OLD"));
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->body, Body("OLD", "w"));
  // from-failed-sends lies in the Drafts folder; once it is removed, PAGE counts as kept too.
  ASSERT_EQ(unlink(path("from-failed-sends").c_str()), 0);
  EXPECT_EQ(namesOf(DraftKind::Kept).size(), 2u);
}

// One byte over kDraftBodyLimit is not saved, and E1 stays the only draft.
TEST_F(DraftFilesTest, ABodyOverTheLimitIsNotKeptAndNothingElseChanges) {
  ASSERT_TRUE(store.save(Body("E1", "w"), 1, DraftKind::Kept).saved);
  EXPECT_FALSE(store.save(std::string(kDraftBodyLimit + 1, ' '), 2, DraftKind::Kept).saved);
  EXPECT_EQ(names(), std::vector<std::string>{DraftFileName(1, "E1")});
}

// Three draft-named files hold content that the content check calls malformed.
TEST_F(DraftFilesTest, AMalformedDraftIsDroppedWhenClaimedAndLosesNothingElse) {
  ASSERT_TRUE(store.save(Body("GOOD1", "w"), 10, DraftKind::Kept).saved);
  // Damaged by something else: cut short, not an object, empty.
  ASSERT_TRUE(AtomicWriteFile(path(DraftFileName(5, "CUT")), "{\"description\":\"cut", 0600));
  ASSERT_TRUE(AtomicWriteFile(path(DraftFileName(6, "LIST")), "[1]", 0600));
  ASSERT_TRUE(AtomicWriteFile(path(DraftFileName(7, "EMPTY")), "", 0600));
  // Not a draft's name: never touched.
  ASSERT_TRUE(AtomicWriteFile(path("notes.txt"), "mine", 0600));

  // Claiming a malformed draft returns nothing and, as the name list below shows, removes its
  // file.
  for (const auto& name : {DraftFileName(5, "CUT"), DraftFileName(6, "LIST"), DraftFileName(7, "EMPTY")})
    EXPECT_FALSE(store.claim(name)) << name;
  // A name that is not a draft's is refused, and its file stays.
  EXPECT_FALSE(store.claim("notes.txt"));
  auto next = store.claim(DraftFileName(10, "GOOD1"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->body, Body("GOOD1", "w"));
  EXPECT_EQ(names(), std::vector<std::string>{DraftFileName(10, "GOOD1")});
  EXPECT_TRUE(ReadFile(path("notes.txt")).has_value());
}

// What claim() passes over, and what it leaves in place: a file with a
// second link (its other name may be anyone's file), a symbolic link, a
// draft another process is sending, one sent and removed since the listing.
TEST_F(DraftFilesTest, AClaimIsRefusedForLinksForDraftsClaimedElsewhereAndForNamesGone) {
  ASSERT_TRUE(store.save(Body("ANCHOR", "w"), 1, DraftKind::Kept).saved);
  const std::string secret = reports.write("secret.json", Body("SECRET", "not a draft"));
  const std::string linked = DraftFileName(2, "LINKED"), symbolic = DraftFileName(3, "SYMBOLIC");
  // A hard link and a symbolic link under valid draft names, both leading to a file outside the
  // drafts folder.
  ASSERT_EQ(link(secret.c_str(), path(linked).c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), path(symbolic).c_str()), 0);
  // Both claims fail, so the other file's words are never read as a draft body.
  EXPECT_FALSE(store.claim(linked));
  EXPECT_FALSE(store.claim(symbolic));
  // Left alone, as is the file they lead to.
  EXPECT_EQ(ReadFile(path(linked)), Body("SECRET", "not a draft"));
  EXPECT_EQ(ReadFile(secret), Body("SECRET", "not a draft"));

  ASSERT_TRUE(store.save(Body("HELD", "w"), 4, DraftKind::Kept).saved);
  {
    // Another process's claim (a lock on another open of the file).
    ScopedFd other(open(path(DraftFileName(4, "HELD")).c_str(), O_RDONLY | O_CLOEXEC));
    // flock locks on separate opens conflict even within one process, so this lock stands for
    // another process's claim until the scope closes the file.
    ASSERT_EQ(flock(other.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(store.claim(DraftFileName(4, "HELD")));
  }
  // With the other open closed the lock is gone, and the claim succeeds.
  auto held = store.claim(DraftFileName(4, "HELD"));
  ASSERT_TRUE(held.has_value());
  // A second claim while this one lasts fails.
  EXPECT_FALSE(store.claim(DraftFileName(4, "HELD")));
  // sent removes the claimed draft, so a later claim of the name finds nothing.
  store.sent(*held);
  EXPECT_FALSE(store.claim(DraftFileName(4, "HELD")));
  // A symbolic link is no draft at all; both links stay.
  EXPECT_EQ(names(), (std::vector<std::string>{DraftFileName(1, "ANCHOR"), linked}));
  // The symbolic link is missing from the list above yet still on disk, as lstat, which does not
  // follow it, shows.
  struct stat info {};
  EXPECT_EQ(lstat(path(symbolic).c_str(), &info), 0);
}

// Each draft is saved, claimed and refused in turn; only the newest kRefusedLimits.count stay set
// aside, so R0 and R1 are gone and R2 is offered first.
TEST_F(DraftFilesTest, RefusedDraftsAreKeptAsideBoundedAndOfferedOldestFirst) {
  const size_t total = kRefusedLimits.count + 2;
  for (size_t i = 0; i < total; ++i) {
    std::string id = "R" + std::to_string(i);
    ASSERT_TRUE(store.save(Body(id, "words " + std::to_string(i)), 10 + i, DraftKind::Kept).saved);
    auto claimed = store.claim(DraftFileName(10 + i, id));
    ASSERT_TRUE(claimed.has_value()) << i;
    store.refused(*claimed);
  }
  EXPECT_TRUE(names().empty());
  std::vector<std::string> expected;
  for (size_t i = total - kRefusedLimits.count; i < total; ++i)
    expected.push_back(DraftFileName(10 + i, "R" + std::to_string(i)));
  EXPECT_EQ(refusedNames(), expected);
  auto oldest = store.oldestRefused();
  ASSERT_TRUE(oldest.has_value());
  EXPECT_EQ(oldest->eventId, "R2");
  EXPECT_EQ(oldest->description, "words 2");
  // Removing R2's file makes R3 the oldest.
  EXPECT_EQ(store.discardRefused("R2"), 1u);
  EXPECT_EQ(store.oldestRefused()->eventId, "R3");
  struct stat info {};
  ASSERT_EQ(stat(store.refusedFolder().c_str(), &info), 0);
  // The refused folder is private like the drafts folder.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// None of these calls on an empty store creates a folder or a lock file, so the report folder
// stays empty.
TEST_F(DraftFilesTest, WithoutDraftsNothingIsCreated) {
  EXPECT_TRUE(store.list().empty());
  EXPECT_FALSE(store.claim(DraftFileName(1, "E1")).has_value());
  EXPECT_EQ(store.discard("E1"), 0u);
  EXPECT_EQ(store.discardRefused("E1"), 0u);
  EXPECT_FALSE(store.oldestRefused().has_value());
  DIR* dir = opendir(reports.path().c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> made;
  while (const dirent* item = readdir(dir))
    if (std::string(item->d_name) != "." && std::string(item->d_name) != "..") made.push_back(item->d_name);
  closedir(dir);
  EXPECT_TRUE(made.empty()) << testing::PrintToString(made);
}

// Without a report folder nothing is kept, and nothing fails loudly.
TEST(DraftStoreTest, WithoutAReportFolderNothingIsKept) {
  // With an empty report folder path, save fails, list is empty and claim finds nothing.
  DraftStore store("");
  EXPECT_FALSE(store.save(R"({"clientEventID":"E1"})", 1, DraftKind::Kept).saved);
  EXPECT_TRUE(store.list().empty());
  EXPECT_FALSE(store.claim(DraftFileName(1, "E1")).has_value());
}

}  // namespace
}  // namespace ost
