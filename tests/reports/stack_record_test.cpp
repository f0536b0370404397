// SPDX-License-Identifier: MIT
// The stack record: what a crash's stack becomes in the queue entry and in
// the report's payload, within its bounds, and what the reader refuses.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reports/report_queue.h"
#include "reports/stack_record.h"
#include "reports/upload_rules.h"

namespace ost {
namespace {

using nlohmann::json;

StackFrame Frame(const std::string& function, uint64_t offset = 0x10) {
  return {"/usr/lib/libexample.so", "0123456789abcdef", offset, function};
}

StackThread Thread(const std::string& name, bool crashed, size_t frames, const std::string& function = "f") {
  StackThread thread{name, crashed, {}};
  for (size_t i = 0; i < frames; ++i) thread.frames.push_back(Frame(function, i));
  return thread;
}

TEST(StackRecord, IsWrittenWithinItsBoundsTheCrashedThreadFirstAndWhole) {
  struct Case {
    const char* name;
    StackRecord record;
    size_t threads;        // written
    size_t crashedFrames;  // of the crashed thread, written; 0: some, fewer than were given
    bool truncated;
  };
  StackRecord many;
  for (int i = 0; i < 100; ++i) many.threads.push_back(Thread("t" + std::to_string(i), i == 70, 3));
  StackRecord deep;
  deep.threads.push_back(Thread("main", true, 200));
  // Names of control characters, each written as six bytes: the crashed
  // thread alone is larger than the record may be.
  StackRecord escaped;
  escaped.threads.push_back(Thread("main", true, 64, std::string(300, '\x01')));
  escaped.threads.push_back(Thread("other", false, 2));
  StackRecord small;
  small.threads.push_back(Thread("other", false, 2));
  small.threads.push_back(Thread("main", true, 3));
  const Case cases[] = {
      {"100 threads", many, kStackThreadLimit, 3, true},
      {"200 frames", deep, 1, kStackFrameLimit, true},
      {"names beyond the whole limit", escaped, 1, 0, true},
      {"within bounds, crashed second", small, 2, 3, false},
  };
  for (const Case& c : cases) {
    std::string text = WriteStackRecord(c.record);
    EXPECT_LE(text.size(), kStackRecordLimit) << c.name;
    auto read = ReadStackRecord(text);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->threads.size(), c.threads) << c.name;
    EXPECT_EQ(read->truncated, c.truncated) << c.name;
    ASSERT_FALSE(read->threads.empty());
    EXPECT_TRUE(read->threads[0].crashed) << c.name;
    size_t frames = read->threads[0].frames.size();
    if (c.crashedFrames) {
      EXPECT_EQ(frames, c.crashedFrames) << c.name;
    } else {
      // Cut from the outer end to fit.
      EXPECT_TRUE(frames > 0 && frames < kStackFrameLimit) << c.name << ": " << frames;
    }
    // The innermost frames are the ones kept.
    EXPECT_EQ(read->threads[0].frames.front().offset, 0u) << c.name;
    for (const StackThread& thread : read->threads)
      for (const StackFrame& frame : thread.frames) EXPECT_LE(frame.function.size(), kStackNameLimit) << c.name;
  }
}

TEST(StackRecord, TheReaderRefusesWhatIsNoStackRecord) {
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"the smallest", R"({"threads":[]})", true},
      {"unknown members", R"({"threads":[],"later":{"x":1}})", true},
      {"a frame outside modules", R"({"threads":[{"frames":[{"address":"0x0"}]}]})", true},
      {"not JSON", "{", false},
      {"not an object", "[]", false},
      {"no threads", R"({"signal":11})", false},
      {"a signal as text", R"({"signal":"11","threads":[]})", false},
      {"a signal beyond int", R"({"signal":4294967296,"threads":[]})", false},
      {"an address not hex", R"({"address":"12","threads":[]})", false},
      {"an address beyond 64 bits", R"({"address":"0x10000000000000000","threads":[]})", false},
      {"frames not an array", R"({"threads":[{"frames":{}}]})", false},
      {"a frame not an object", R"({"threads":[{"frames":[1]}]})", false},
      {"crashed not a boolean", R"({"threads":[{"crashed":1}]})", false},
      {"an offset as a number", R"({"threads":[{"frames":[{"module":"m","offset":16}]}]})", false},
      {"beyond 64 KiB", R"({"threads":[],"pad":")" + std::string(65536, 'x') + "\"}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadStackRecord(c.text).has_value(), c.read) << c.name;
}

// The queue entry keeps the stack, a repeat keeps the first, and the
// payload carries it as a ninth member only when there is one that reads.
TEST(StackRecord, TheEntryKeepsTheFirstStackAndThePayloadCarriesIt) {
  StackRecord record;
  record.signal = 11;
  record.threads.push_back(Thread("main", true, 2, "crash_here"));
  std::string first = WriteStackRecord(record);
  record.threads[0].frames[0].function = "elsewhere";
  std::string second = WriteStackRecord(record);

  PlistArray queue;
  Occurrence occurrence{"SIGNAL_11", "1.0.0", "Linux", 1000};
  ASSERT_TRUE(MergeOccurrence(queue, occurrence, "A", first));
  occurrence.now = 1001;
  ASSERT_TRUE(MergeOccurrence(queue, occurrence, "B", second));
  ASSERT_EQ(queue.size(), 1u);
  const auto* stored = Find(*queue[0].as<PlistDict>(), "stack");
  ASSERT_TRUE(stored && stored->as<std::string>());
  EXPECT_EQ(*stored->as<std::string>(), first);

  auto entry = SelectUpload(queue);
  ASSERT_TRUE(entry);
  json payload = json::parse(ReportPayload(*entry));
  EXPECT_EQ(payload.size(), 9u);
  EXPECT_EQ(payload["stack"], json::parse(first));

  for (const char* stack : {"", "not a record", R"({"threads":"no"})"}) {
    entry->stack = stack;
    json without = json::parse(ReportPayload(*entry));
    EXPECT_EQ(without.size(), 8u) << stack;
    EXPECT_FALSE(without.contains("stack")) << stack;
  }
}

}  // namespace
}  // namespace ost
