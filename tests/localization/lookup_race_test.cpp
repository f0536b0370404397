// SPDX-License-Identifier: MIT
// Lookups that race a language switch: eight threads translate while
// another switches the language back and forth, and every result must be a
// whole translation in the old language or the new one, never a mix of the
// two (a prefix of one and a rest of the other, a template of one filled
// with a phrase of the other). No timing is asserted; every wait has a
// deadline and fails instead of hanging.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>

#include "localization/language.h"
#include "localization/language_snapshot.h"
#include "localization/language_state.h"
#include "localization/language_switch.h"
#include "localization/record_shelf.h"
#include "localization/translation.h"
#include "localization/translation_record.h"
#include "test_support.h"

namespace ost::l10n {
namespace {

using testing::RunInChild;
using testing::Table;

constexpr int kReaders = 8;
constexpr int kSwitches = 100;

// A source and its whole translation in each of the two languages.
struct Expected {
  std::string source;
  std::string translations[2];
};

struct RaceReport {
  std::string fault;       // the first result that was neither translation
  uint64_t seen[2] = {};   // results in each language
  bool stalled = false;    // a switch was never followed by a result in its language
};

// Readers look every source up in turn until the switches are done. Each
// switch waits until some reader has returned a result in the language it
// switched to, so that lookups and switches interleave even on a machine
// with fewer cores than threads.
RaceReport Race(const std::vector<Expected>& cases, const std::function<std::string(const std::string&)>& lookup,
                const std::function<void(int language)>& switchTo) {
  RaceReport report;
  std::atomic<uint64_t> seen[2] = {0, 0};
  std::atomic<bool> stop{false};
  std::mutex faultLock;
  std::latch start(kReaders + 1);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      start.arrive_and_wait();
      while (!stop.load()) {
        for (const Expected& c : cases) {
          const std::string result = lookup(c.source);
          if (result == c.translations[0]) ++seen[0];
          else if (result == c.translations[1]) ++seen[1];
          else if (std::lock_guard lock(faultLock); report.fault.empty())
            report.fault = c.source + " -> " + result;
        }
      }
    });
  }
  start.arrive_and_wait();
  for (int k = 0; k < kSwitches && !report.stalled; ++k) {
    const int target = (k + 1) % 2;
    const uint64_t before = seen[target].load();
    switchTo(target);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen[target].load() == before && !report.stalled) {
      std::this_thread::yield();
      report.stalled = std::chrono::steady_clock::now() > deadline;
    }
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  report.seen[0] = seen[0].load();
  report.seen[1] = seen[1].load();
  return report;
}

std::string Describe(const RaceReport& report) {
  if (!report.fault.empty()) return "mixed or foreign result: " + report.fault;
  if (report.stalled) return "a switch was never seen by the readers";
  if (!report.seen[0] || !report.seen[1]) return "one language was never seen";
  return "ok";
}

// The two languages must translate every source differently, or a mix
// could not be told from a whole translation.
std::string Indistinct(const std::vector<Expected>& cases) {
  for (const Expected& c : cases)
    if (c.translations[0] == c.translations[1]) return "the same in both languages: " + c.source;
  return "";
}

// The shelf and the snapshot on their own, over tables with message
// prefixes, template keys and phrases; each record is built once however
// many threads ask for it first.
TEST(LookupRace, SnapshotAndShelfGiveWholeTranslations) {
  const TranslationTable english = Table({{u"复制", u"Copy"},
                                          {u"错误：", u"Error: "},
                                          {u"文件不存在", u"File not found"},
                                          {u"已删除 %d 个文件", u"Deleted %d files"},
                                          {u"原因：%@", u"Reason: %@"},
                                          {u"文件夹", u"folder"}});
  const TranslationTable french = Table({{u"复制", u"Copier"},
                                         {u"错误：", u"Erreur : "},
                                         {u"文件不存在", u"Fichier introuvable"},
                                         {u"已删除 %d 个文件", u"%d fichiers supprimés"},
                                         {u"原因：%@", u"Raison : %@"},
                                         {u"文件夹", u"dossier"}});
  const std::vector<Expected> cases = {
      {"复制", {"Copy", "Copier"}},
      {"错误：文件不存在", {"Error: File not found", "Erreur : Fichier introuvable"}},
      {"错误：错误：复制", {"Error: Error: Copy", "Erreur : Erreur : Copier"}},
      {"已删除 3 个文件", {"Deleted 3 files", "3 fichiers supprimés"}},
      {"原因：文件夹", {"Reason: folder", "Raison : dossier"}},
      {"新文件夹和复制", {"新folder和Copy", "新dossier和Copier"}},
  };
  const char* codes[] = {"en", "fr"};
  std::atomic<int> builds{0};
  RecordShelf shelf([&](const std::string& code) {
    ++builds;
    return std::make_unique<const TranslationRecord>(english, code == "fr" ? french : TranslationTable{});
  });
  LanguageSnapshot language;
  language.Replace(codes[0]);
  auto lookup = [&](const std::string& source) { return shelf.RecordFor(*language.Current()).Localize(source); };

  RaceReport report = Race(cases, lookup, [&](int target) { language.Replace(codes[target]); });
  EXPECT_EQ(Describe(report), "ok");
  EXPECT_EQ(builds.load(), 2) << "records built per language";
  EXPECT_EQ(*language.Current(), "en") << "after an even number of switches";
}

// The companion's own entry points with the shipped tables, in a child
// process for a fresh language state: OstLocalized on eight threads while
// OstSwitchLanguage goes between French and Japanese.
TEST(LookupRace, LocalizedRacingTheLiveSwitch) {
  const char* codes[] = {"fr", "ja"};
  auto result = RunInChild(
      [&]() -> std::string {
        std::vector<Expected> cases;
        for (const char* source : {"复制", "错误：反馈服务暂不可用", "恢复失败：错误：", "请先复制再粘贴"}) {
          Expected c{source, {}};
          for (int i = 0; i < 2; ++i)
            c.translations[i] = TranslationRecord(ReadLanguage("en"), ReadLanguage(codes[i])).Localize(source);
          cases.push_back(std::move(c));
        }
        if (std::string same = Indistinct(cases); !same.empty()) return same;
        ReplaceCurrentLanguage(codes[0]);
        RaceReport report = Race(cases, [](const std::string& source) { return OstLocalized(source); },
                                 [&](int target) { OstSwitchLanguage(codes[target]); });
        return Describe(report) + " " + OstCurrentLanguage() + " " + OstLocalized("复制");
      },
      60);
  ASSERT_TRUE(result.finished) << "the child did not finish";
  const std::string french = TranslationRecord(ReadLanguage("en"), ReadLanguage("fr")).Localize(std::string_view("复制"));
  EXPECT_EQ(result.output, "ok fr " + french);
}

}  // namespace
}  // namespace ost::l10n
