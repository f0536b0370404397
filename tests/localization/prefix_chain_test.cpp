// SPDX-License-Identifier: MIT
// Texts made of many message prefixes, translated on a thread with a small
// stack: the prefixes are peeled one after another, whatever their number.

#include <gtest/gtest.h>
#include <pthread.h>

#include "localization/straightforward_lookup.h"
#include "localization/translation_record.h"
#include "localization/unicode_text.h"
#include "test_support.h"

namespace ost::l10n {
namespace {

using testing::Table;

// 64 KiB, small enough that a text holding 100000 prefixes would exhaust it if each prefix needed
// its own stack frame.
constexpr size_t kSmallStack = 64 * 1024;

// Passed to the thread through pthread's void* argument. The result is written back into it before
// the join returns.
struct Job {
  const TranslationRecord* record;
  std::string source;
  std::string result;
};

// Runs the lookup on a thread with a 64 KiB stack, in a child process, so
// that a stack overflow fails the test instead of ending the test program.
std::string LocalizeOnSmallStack(const TranslationRecord& record, const std::string& source) {
  // Run in a child process so that a crash ends only the child and shows up as finished == false.
  auto child = testing::RunInChild([&] {
    Job job{&record, source, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kSmallStack);
    pthread_t thread;
    // A lambda that captures nothing converts to the plain function pointer that pthread_create
    // requires.
    auto body = [](void* argument) -> void* {
      auto* j = static_cast<Job*>(argument);
      j->result = j->record->Localize(std::string_view(j->source));
      return nullptr;
    };
    // A thread that cannot be created returns "no thread", which then fails the comparison instead
    // of the test silently passing.
    if (pthread_create(&thread, &attributes, body, &job) != 0) return std::string("no thread");
    // Joining before job.result is read ensures the thread's write has finished.
    pthread_join(thread, nullptr);
    return job.result;
  });
  // Only a crash or a run that did not end gets here as false. A wrong result still returns its
  // output for the caller to compare.
  EXPECT_TRUE(child.finished) << "the lookup crashed or did not end";
  return child.output;
}

std::string Repeated(std::string_view text, size_t times) {
  std::string out;
  // Reserving the final size up front avoids regrowing a string that reaches megabytes.
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Each 错误： is 3 code units and 9 UTF-8 bytes, so the first source holds about 900 KB of prefixes
// before 文件不存在.
TEST(PrefixChain, DeepChainsOnASmallStack) {
  const TranslationTable prefixes =
      Table({{u"错误：", u"Error: "}, {u"恢复失败：", u"Restore failed: "}, {u"文件不存在", u"File not found"}});
  constexpr size_t kDepth = 100000;
  struct Case {
    const char* name;
    TranslationTable english;
    std::string source;
    std::string expected;
  } cases[] = {
      {"error prefixes", prefixes, Repeated("错误：", kDepth) + "文件不存在",
       Repeated("Error: ", kDepth) + "File not found"},
      {"both prefixes in turn", prefixes, Repeated("恢复失败：错误：", kDepth / 2) + "X",
       Repeated("Restore failed: Error: ", kDepth / 2) + "X"},
      {"prefixes alone", prefixes, Repeated("错误：", kDepth), Repeated("Error: ", kDepth)},
      {"prefixes that are no keys", Table({{u"错误", u"error"}}), Repeated("错误：", kDepth) + "文件",
       Repeated("error：", kDepth) + "文件"},
  };
  // A fresh record per case, with no language table, so only the English table translates.
  for (const auto& c : cases) {
    TranslationRecord record(c.english, {});
    // Compared with == inside EXPECT_TRUE so a failure does not print two strings of about a
    // megabyte each.
    EXPECT_TRUE(LocalizeOnSmallStack(record, c.source) == c.expected) << c.name;
  }
}

// 恢复失败： translates to 失败：, which the key 失败 may rewrite again. The reference lookup decides what
// the peeled chain must equal.
TEST(PrefixChain, ModerateChainsEqualTheStepByStepLookup) {
  TranslationRecord record(Table({{u"错误：", u"Error: "}, {u"恢复失败：", u"失败："}, {u"失败", u"failed"},
                                  {u"原因：%@", u"Reason: %@"}}),
                           {});
  for (const std::u16string& source : {u"恢复失败：错误：原因：恢复失败：" + std::u16string(200, u'错'),
                                       std::u16string(u"错误：恢复失败：") + u"错误：错误：原因：文件"}) {
    std::u16string chained;
    // Prepends 300 pairs, 600 prefixes in all, in front of each source.
    for (int i = 0; i < 300; ++i) chained += u"错误：恢复失败：";
    chained += source;
    EXPECT_EQ(record.Localize(std::u16string_view(chained)),
              straightforward::Localize(chained, record.values(), record.keys()));
  }
}

}  // namespace
}  // namespace ost::l10n
