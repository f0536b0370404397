// SPDX-License-Identifier: MIT
// record: against a real report folder: one table of queues before and after
// a recording. The queue file is read back with Python's plistlib.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "platform/files.h"
#include "platform/system_info.h"
#include "reports/automatic_feedback.h"
#include "reports/report_queue.h"
#include "tests/support/file_checks.h"
#include "tests/support/temp_reports.h"

namespace ost::test {
namespace {

using nlohmann::json;

constexpr double T = 1765000000;  // a "now" in December 2025

PlistValue Entry(const char* id, const char* code, double first, int64_t count = 1,
                 std::optional<double> sent = std::nullopt) {
  PlistDict entry{{"id", id},
                  {"code", code},
                  {"version", Version()},
                  {"platform", PlatformString()},
                  {"first", static_cast<int64_t>(first)},
                  {"count", count}};
  if (sent) Set(entry, "sent", *sent);
  return entry;
}

PlistValue With(PlistValue entry, const char* key, PlistValue value) {
  Set(*entry.as<PlistDict>(), key, std::move(value));
  return entry;
}

// Entries "E<i>" with codes "C<i>" for i in [0, n), first seen a minute ago.
PlistArray Numbered(int n) {
  PlistArray queue;
  for (int i = 0; i < n; ++i) {
    std::string id = "E" + std::to_string(i), code = "C" + std::to_string(i);
    queue.push_back(Entry(id.c_str(), code.c_str(), T - 60));
  }
  return queue;
}

// Summaries "E<i>:1" for i in [from, to).
std::vector<std::string> NumberedAfter(int from, int to, std::vector<std::string> tail) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back("E" + std::to_string(i) + ":1");
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

std::string Xml(PlistArray queue) { return WritePlistXml(PlistValue(std::move(queue))); }

struct MergeCase {
  const char* name;
  std::optional<std::string> file;  // the queue file before; nothing: no report folder yet
  double now;
  const char* code;
  int records;  // record: calls, all at `now`
  bool consent;
  bool result;
  bool writes;
  // The queue after, oldest first: "<id>:<count>" plus "s" when "sent" is a
  // real; "new" for an entry this recording made; "#<json>" for an element
  // that is not a dictionary.
  std::vector<std::string> after;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

const std::vector<MergeCase>& Cases() {
  static const std::vector<MergeCase> cases = {
      {"FirstRecordCreatesFolderAndQueue", std::nullopt, T + 0.25, "A", 1, true, true, true, {"new:1"}},
      {"NoConsentCreatesNothing", std::nullopt, T, "A", 1, false, false, false, {}},
      {"NoConsentLeavesQueueAlone", Xml({Entry("E0", "A", T - 1)}), T, "A", 1, false, false, false, {"E0:1"}},
      {"TenRecordsMakeOneEntry", std::nullopt, T, "A", 10, true, true, true, {"new:10"}},
      {"FirstIsTruncatedNotRounded", Xml({}), T + 0.9, "A", 1, true, true, true, {"new:1"}},
      {"RepeatRaisesCount", Xml({Entry("E0", "A", T - 10, 3)}), T, "A", 1, true, true, true, {"E0:4"}},
      {"WindowCountsRealSeconds", Xml({Entry("E0", "A", T - 599)}), T + 0.9, "A", 1, true, true, true, {"E0:2"}},
      {"WindowEndsAt600Seconds", Xml({Entry("E0", "A", T - 600, 3)}), T, "A", 1, true, true, true, {"E0:3", "new:1"}},
      {"OtherCodeIsPassedOver", Xml({Entry("E0", "A", T - 10), Entry("E1", "B", T - 10)}), T, "A", 1, true, true,
       true, {"E0:2", "E1:1"}},
      {"OtherVersionIsSeparate", Xml({With(Entry("E0", "A", T - 10), "version", "0.9")}), T, "A", 1, true, true,
       true, {"E0:1", "new:1"}},
      {"OtherPlatformIsSeparate", Xml({With(Entry("E0", "A", T - 10), "platform", "Linux 1.0.0")}), T, "A", 1, true,
       true, true, {"E0:1", "new:1"}},
      {"CountStopsAt10000", Xml({Entry("E0", "A", T - 10, 9999)}), T, "A", 2, true, true, true, {"E0:10000"}},
      {"CountAboveCapComesBackToCap", Xml({Entry("E0", "A", T - 10, 20000)}), T, "A", 1, true, true, true,
       {"E0:10000"}},
      {"SentWithinWindowAbsorbs", Xml({Entry("E0", "A", T - 100, 1, T - 50)}), T, "A", 1, true, true, false,
       {"E0:1s"}},
      {"AbsorbKeepsOldSentEntriesToo", Xml({Entry("E1", "B", T - 900, 1, T - 700), Entry("E0", "A", T - 100, 1, T - 50)}),
       T, "A", 1, true, true, false, {"E1:1s", "E0:1s"}},
      {"SentEntryPastWindowGivesNewEntry", Xml({Entry("E0", "A", T - 600, 2, T - 599)}), T, "A", 1, true, true, true,
       {"E0:2s", "new:1"}},
      {"SentEntries600SecondsOldAreRemoved",
       Xml({Entry("E0", "B", T - 900, 1, T - 600), Entry("E1", "C", T - 900, 1, T - 599.5)}), T, "A", 1, true, true,
       true, {"E1:1s", "new:1"}},
      {"MatchStopsTheScan",
       Xml({Entry("E0", "B", T - 900, 1, T - 700), Entry("E1", "A", T - 10), Entry("E2", "C", T - 900, 1, T - 700)}),
       T, "A", 1, true, true, true, {"E0:1s", "E1:2"}},
      {"FullQueueDropsOldest", Xml(Numbered(64)), T, "A", 1, true, true, true, NumberedAfter(1, 64, {"new:1"})},
      {"OverfullQueueKeepsNewest63", Xml(Numbered(70)), T, "A", 1, true, true, true, NumberedAfter(7, 70, {"new:1"})},
      {"FullQueueMatchDropsNothing", Xml(Numbered(64)), T, "C63", 1, true, true, true,
       NumberedAfter(0, 63, {"E63:2"})},
      {"DictionaryRootCountsAsEmpty", WritePlistXml(PlistValue(PlistDict{{"E0", Entry("E0", "A", T - 10)}})), T, "A",
       1, true, true, true, {"new:1"}},
      {"GarbageCountsAsEmpty", "<?xml garbage", T, "A", 1, true, true, true, {"new:1"}},
      {"EmptyFileCountsAsEmpty", "", T, "A", 1, true, true, true, {"new:1"}},
      // A clock that was ahead: times after `now` lie outside the window, so
      // an entry sent or first seen "in the future" takes no repeats.
      {"SentInTheFutureCountsAsSentLongAgo", Xml({Entry("E0", "A", T - 100, 1, T + 3 * 86400)}), T, "A", 1, true,
       true, true, {"new:1"}},
      {"SentAndFirstInTheFutureCountAsLongAgo", Xml({Entry("E0", "A", T + 20 * 86400, 1, T + 20 * 86400 + 5)}), T,
       "A", 1, true, true, true, {"new:1"}},
      {"FirstInTheFutureTakesNoRepeats", Xml({Entry("E0", "A", T + 3 * 86400, 2)}), T, "A", 1, true, true, true,
       {"E0:2", "new:1"}},
      {"FirstOneSecondAheadTakesNoRepeats", Xml({Entry("E0", "A", T + 1, 2)}), T, "A", 1, true, true, true,
       {"E0:2", "new:1"}},
      {"FirstEqualToNowTakesRepeats", Xml({Entry("E0", "A", T, 2)}), T, "A", 1, true, true, true, {"E0:3"}},
      {"SentEqualToNowAbsorbs", Xml({Entry("E0", "A", T - 10, 1, T)}), T, "A", 1, true, true, false, {"E0:1s"}},
      // Files written by something else.
      {"NonDictionaryElementsAreKept", Xml({"junk", 42, Entry("E0", "A", T - 10)}), T, "A", 1, true, true, true,
       {"#\"junk\"", "#42", "E0:2"}},
      {"NonStringCodeOrVersionNeverMatches",
       Xml({With(Entry("E0", "A", T - 10), "code", 7), With(Entry("E1", "A", T - 10), "version", true)}), T, "A", 1,
       true, true, true, {"E0:1", "E1:1", "new:1"}},
      {"NonNumberFirstNeverMatches",
       Xml({With(Entry("E0", "A", T - 10), "first", "yesterday"), With(Entry("E1", "A", T - 10), "first", PlistArray{})}),
       T, "A", 1, true, true, true, {"E0:1", "E1:1", "new:1"}},
      {"RealFirstMatches", Xml({With(Entry("E0", "A", T - 10), "first", T - 10.5)}), T, "A", 1, true, true, true,
       {"E0:2"}},
      {"NonNumberSentIsSentLongAgo", Xml({With(Entry("E0", "A", T - 10), "sent", "today")}), T, "A", 1, true, true,
       true, {"new:1"}},
      {"IntegerSentIsATime", Xml({With(Entry("E0", "A", T - 100), "sent", static_cast<int64_t>(T - 50))}), T, "A", 1, true, true,
       false, {"E0:1s?"}},
      {"NonNumberCountCountsAsOne", Xml({With(Entry("E0", "A", T - 10), "count", "many")}), T, "A", 1, true, true,
       true, {"E0:2"}},
      // Entries are told apart by their place, not their id: dropping the
      // one sent long ago leaves the other, count past the cap and all.
      {"EntriesSharingAnIdStayApart",
       Xml({Entry("E0", "B", T - 10, 20000), Entry("E0", "A", T - 900, 3, T - 700)}), T, "A", 1, true, true, true,
       {"E0:20000", "new:1"}},
  };
  return cases;
}

std::string Summary(const json& element, const std::set<std::string>& oldIds) {
  if (!element.is_object()) return "#" + element.dump();
  std::string id = element.value("id", "?");
  std::string out = oldIds.count(id) ? id : "new";
  const json& count = element.contains("count") ? element["count"] : json();
  out += ":" + (count.is_number_integer() ? count.dump() : "?");
  if (element.contains("sent")) out += element["sent"].is_number_float() ? "s" : "s?";
  return out;
}

json ToJson(const PlistValue& value) {
  if (auto b = value.as<bool>()) return *b;
  if (auto i = value.as<int64_t>()) return *i;
  if (auto d = value.as<double>()) return *d;
  if (auto s = value.as<std::string>()) return *s;
  json out = value.is<PlistArray>() ? json::array() : json::object();
  if (auto a = value.as<PlistArray>())
    for (const auto& item : *a) out.push_back(ToJson(item));
  if (auto d = value.as<PlistDict>())
    for (const auto& [key, item] : *d) out[key] = ToJson(item);
  return out;
}

// A new entry has exactly the fields of the entry table, with this
// recording's values.
void ExpectNewEntry(const json& entry, const MergeCase& c) {
  static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match(entry.value("id", ""), uuid)) << entry.dump();
  json expected = {{"id", entry.value("id", "")},
                   {"code", c.code},
                   {"version", Version()},
                   {"platform", PlatformString()},
                   {"first", static_cast<int64_t>(std::trunc(c.now))},
                   {"count", entry["count"]}};
  EXPECT_EQ(entry, expected);
  EXPECT_TRUE(entry["first"].is_number_integer()) << entry.dump();
}

// An old entry changed at most its count: it equals, but for the count, one
// of the entries the file held with its id (a file written by something else
// may give several entries one id).
void ExpectKept(json entry, const std::multimap<std::string, json>& before) {
  entry.erase("count");
  auto [from, to] = before.equal_range(entry.value("id", "?"));
  EXPECT_TRUE(std::any_of(from, to, [&entry](const auto& held) {
    json original = held.second;
    original.erase("count");
    return original == entry;
  })) << entry.dump();
}

// Whether `path` is another file than the one `original` holds open (the
// open descriptor keeps its inode from being reused), or exists at all when
// there was none.
bool Replaced(const std::string& path, const ScopedFd& original) {
  struct stat now {}, before {};
  if (stat(path.c_str(), &now) != 0) return false;
  return !original.valid() || fstat(original.get(), &before) != 0 || now.st_ino != before.st_ino;
}

class MergeTest : public testing::TestWithParam<MergeCase> {
 protected:
  TempReports reports_;
};

TEST_P(MergeTest, Records) {
  const MergeCase& c = GetParam();
  const std::string queueFile = reports_.queueFile();
  std::multimap<std::string, json> before;
  if (c.file) {
    WriteWholeFile(queueFile, *c.file);
    if (auto parsed = ParsePlist(*c.file); parsed && parsed->is<PlistArray>())
      for (const auto& element : *parsed->as<PlistArray>())
        if (auto* entry = element.as<PlistDict>(); entry && Find(*entry, "id"))
          before.emplace(*Find(*entry, "id")->as<std::string>(), ToJson(element));
  }
  reports_.setConsent(c.consent);
  const ScopedFd original(open(queueFile.c_str(), O_RDONLY | O_CLOEXEC));

  OstAutomaticFeedback feedback(reports_.store(), reports_.configuration(std::chrono::hours(1), [&c] { return c.now; }));
  for (int i = 0; i < c.records; ++i) {
    EXPECT_EQ(feedback.record(c.code), c.result) << "record " << i;
  }

  EXPECT_EQ(Replaced(queueFile, original), c.writes);
  // A file that held no queue is kept aside when a write replaces it.
  auto parsed = c.file ? ParsePlist(*c.file) : std::nullopt;
  const bool damaged = c.file && !(parsed && parsed->is<PlistArray>());
  if (damaged && c.writes)
    EXPECT_EQ(ReadFile(queueFile + ".damaged"), c.file);
  else
    EXPECT_EQ(ModeOf(queueFile + ".damaged"), -1);
  if (!c.writes && c.file) {
    EXPECT_EQ(ReadFile(queueFile), c.file);
  }
  if (!c.file && !c.result) {
    EXPECT_EQ(ModeOf(reports_.root() + "/data"), -1) << "no folder may be created";
  }
  if (!c.file && c.result) {
    std::string folder = reports_.root();
    for (const char* part : {"data", "cn.local.ostrelle", "AutomaticFeedback"}) {
      folder = JoinPath(folder, part);
      EXPECT_EQ(ModeOf(folder), 0700) << folder;
    }
    EXPECT_EQ(ModeOf(reports_.lockFile()), 0600);
  }
  if (ModeOf(queueFile) == -1) {
    EXPECT_TRUE(c.after.empty());
    return;
  }

  auto queue = ReadWithPython(queueFile);
  ASSERT_TRUE(queue) << "plistlib cannot read the queue file";
  ASSERT_TRUE(queue->is_array());
  std::set<std::string> oldIds;
  for (const auto& [id, entry] : before) oldIds.insert(id);
  std::vector<std::string> after;
  for (const auto& element : *queue) {
    after.push_back(Summary(element, oldIds));
    if (!element.is_object()) continue;
    std::string id = element.value("id", "?");
    if (oldIds.count(id))
      ExpectKept(element, before);
    else
      ExpectNewEntry(element, c);
  }
  EXPECT_EQ(after, c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeTest, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ost::test
