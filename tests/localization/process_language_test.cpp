// SPDX-License-Identifier: MIT
// The language state of a Localization: settled once per object, so every
// case builds a fresh one, installed for the entry points, with its own
// configuration folder, command line and locale variables, against the
// shipped resources.

#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <thread>

#include "feedback/main_menu.h"
#include "localization/language.h"
#include "localization/language_state.h"
#include "localization/translation.h"
#include "localization/translation_table.h"
#include "localization/unicode_text.h"
#include "platform/preferences.h"
#include "platform/user_defaults.h"
#include "test_support.h"

namespace ost::l10n {
namespace {

using testing::TempDir;

using ChildSetup = testing::FreshLocalization::Setup;

// Puts `separator` between items, never before the first or after the last; an empty list gives
// "".
std::string Join(const std::vector<std::string>& items, const char* separator = ",") {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
  return out;
}

// The user defaults of the case running now.
UserDefaults* g_caseDefaults = nullptr;
// Gives ConfigureAndReport the defaults of the running case without passing them through the
// std::function; it is null between cases.
UserDefaults* TheDefaults() { return g_caseDefaults; }

// Runs `body` on a fresh Localization made from `setup`.
std::string RunWith(const ChildSetup& setup, const std::function<std::string()>& body) {
  testing::FreshLocalization localization(setup);
  // Published only while `localization` is alive and cleared right after the body, since the
  // defaults belong to it.
  g_caseDefaults = &localization.defaults();
  std::string result = body();
  g_caseDefaults = nullptr;
  return result;
}

// Reports the settled language, then the AppleLanguages array written to the argument domain: "-"
// when none was written, and "?" for an element that is not a string.
std::string ConfigureAndReport() {
  OstConfigureLanguage();
  // The defaults the installed Localization was made on.
  auto written = TheDefaults()->ArgumentDomain();
  const PlistValue* apple = Find(written, "AppleLanguages");
  std::string override = "-";
  if (apple && apple->as<PlistArray>()) {
    std::vector<std::string> codes;
    for (const auto& item : *apple->as<PlistArray>()) codes.push_back(item.as<std::string>() ? *item.as<std::string>() : "?");
    override = Join(codes);
  }
  return OstCurrentLanguage() + "|" + override;
}

// Worked cases: zh_TW settles as zh-Hant and is written back as that code. Only the first
// AppleLanguages element counts, so an unsupported xx-YY gives English even though zh-Hans-CN
// follows. A command-line AppleLanguages array is kept as given while its first element sets he.
TEST(ProcessLanguage, SettlesFromTheUserDefaults) {
  struct Case {
    const char* name;
    ChildSetup setup;
    std::string expected;  // current language | argument-domain AppleLanguages
  } cases[] = {
      {"command-line uiLanguage", {{"-uiLanguage", "zh_TW"}, "", "", "en_US.UTF-8", {}, {}}, "zh-Hant|zh-Hant"},
      {"application-domain uiLanguage beats AppleLanguages",
       {{}, "", "", "", {{"uiLanguage", "zh_TW"}}, {{"AppleLanguages", PlistArray{"fr"}}}}, "zh-Hant|zh-Hant"},
      {"command line beats the application domain",
       {{"-uiLanguage", "ja"}, "", "", "", {{"uiLanguage", "ko"}}, {}}, "ja|ja"},
      {"empty uiLanguage follows AppleLanguages and writes nothing",
       {{}, "", "", "", {{"uiLanguage", ""}}, {{"AppleLanguages", PlistArray{"fr-CA", "de"}}}}, "fr|-"},
      {"only the first AppleLanguages element",
       {{}, "", "", "", {}, {{"AppleLanguages", PlistArray{"xx-YY", "zh-Hans-CN"}}}}, "en|-"},
      {"command-line AppleLanguages", {{"-AppleLanguages", "(he-IL, en)"}, "", "", "de_DE.UTF-8", {}, {}}, "he|he-IL,en"},
      {"locale variables", {{}, "", "", "ja_JP.UTF-8", {}, {}}, "ja|-"},
      {"LANGUAGE list", {{}, "pt_BR:fr", "", "de_DE.UTF-8", {}, {}}, "pt-BR|-"},
      {"nothing set", {{}, "", "C", "C", {}, {}}, "en|-"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunWith(c.setup, ConfigureAndReport), c.expected) << c.name;
}

TEST(ProcessLanguage, ConfigureWritesNothingToDisk) {
  TempDir config;
  ChildSetup setup{{"-uiLanguage", "ar"}, "", "", "", {}, {}};
  // Reads both on-disk domains after configuring, to show the override lives in memory only.
  std::string output = RunWith(setup, [] {
    std::string report = ConfigureAndReport();
    bool written = ReadPreference(kApplicationDomain, "AppleLanguages").has_value() ||
                   ReadPreference(kGlobalDomain, "AppleLanguages").has_value();
    return report + (written ? "|written" : "|memory only");
  });
  EXPECT_EQ(output, "ar|ar|memory only");
}

// Each expected pair of digits is "Chinese" then "right to left": zh_CN gives "10" and ar gives
// "01".
TEST(ProcessLanguage, ChineseAndRightToLeft) {
  struct Case {
    const char* tag;
    std::string expected;  // Chinese, right to left
  } cases[] = {{"zh_CN", "10"}, {"zh-Hant", "10"}, {"en", "00"}, {"ar", "01"}, {"he", "01"}, {"fa", "01"}, {"ja", "00"}};
  for (const auto& c : cases) {
    ChildSetup setup{{"-uiLanguage", c.tag}, "", "", "", {}, {}};
    EXPECT_EQ(RunWith(setup, [] { return std::to_string(OstChineseUI()) + std::to_string(OstRightToLeftUI()); }),
              c.expected)
        << c.tag;
  }
}

// The companion's menu comes out in the language chosen on its command line.
TEST(ProcessLanguage, MenuTitlesFollowUiLanguage) {
  const char* sources[] = {"关闭", "编辑", "撤销", "剪切", "复制", "粘贴", "全选"};
  struct Case {
    const char* tag;
    const char* code;
  } cases[] = {{"zh_TW", "zh-Hant"}, {"zh_CN", "zh-Hans"}, {"en", "en"}, {"ja_JP", "ja"}, {"fr-CA", "fr"},
               {"pt_BR", "pt-BR"}, {"ar", "ar"}, {"ru", "ru"}};
  for (const auto& c : cases) {
    // Expected titles come from the shipped table for the settled code, and ASSERT_NE stops the
    // test at the first missing source.
    TranslationTable table = ReadLanguage(c.code);
    std::vector<std::string> expected;
    for (const char* source : sources) {
      const std::u16string* value = table.Find(ToUtf16(source));
      ASSERT_NE(value, nullptr) << c.code << " lacks " << source;
      expected.push_back(ToUtf8(*value));
    }
    // A German locale is set alongside so the command-line tag has to win over it.
    ChildSetup setup{{"-uiLanguage", c.tag}, "", "", "de_DE.UTF-8", {}, {}};
    std::string titles = RunWith(setup, [] {
      OstConfigureLanguage();
      MainMenuSpec menu = MakeMainMenuSpec();
      std::vector<std::string> all{menu.application[0].title, menu.editTitle};
      for (const auto& item : menu.edit) all.push_back(item.title);
      return Join(all, "|");
    });
    EXPECT_EQ(titles, Join(expected, "|")) << c.tag;
  }
  ChildSetup english{{"-uiLanguage", "en"}, "", "", "", {}, {}};
  // The English menu's Edit title, checked directly.
  EXPECT_EQ(RunWith(english, [] { return MakeMainMenuSpec().editTitle; }), "Edit");
}

// 32 threads all start at the latch with the language not yet settled. Odd threads translate 复制,
// and even ones report the language plus 粘贴.
TEST(ProcessLanguage, RacingFirstCallsSettleOnce) {
  ChildSetup setup{{"-uiLanguage", "ko"}, "", "", "", {}, {}};
  std::string output = RunWith(setup, [] {
    constexpr int kThreads = 32;
    std::latch start(kThreads);
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = i % 2 ? OstLocalized("复制") : OstCurrentLanguage() + "/" + OstLocalized("粘贴");
      });
    }
    for (auto& t : threads) t.join();
    std::string first = results[1] + "," + results[0];
    // Every result must match the first result of the same parity, so all threads saw one settled
    // language.
    for (int i = 2; i < kThreads; ++i)
      if (results[i] != results[i % 2]) return "differs: " + results[i];
    return first;
  });
  EXPECT_EQ(output, "복사,ko/붙여넣기");
}

// Text with no translation comes back unchanged, and the empty string stays empty.
TEST(ProcessLanguage, TranslatesThroughTheShippedTables) {
  ChildSetup setup{{"-uiLanguage", "en"}, "", "", "", {}, {}};
  std::string output = RunWith(setup, [] {
    return OstLocalized("错误：反馈服务暂不可用") + "|" + OstLocalized("恢复失败：错误：") + "|" +
           OstLocalized("未知的文字") + "|" + OstLocalized("");
  });
  EXPECT_EQ(output, "Error: The feedback service is temporarily unavailable|Restore failed: Error: |未知的文字|");
}

TEST(ProcessLanguage, ReplacedLanguageServesLaterCalls) {
  ChildSetup setup{{"-uiLanguage", "en"}, "", "", "", {}, {}};
  std::string output = RunWith(setup, [] {
    std::string before = OstLocalized("复制");
    // Later calls use the replaced language at once, and switching back to "en" restores the
    // English text.
    ReplaceCurrentLanguage("fr");
    std::string after = OstCurrentLanguage() + ":" + OstLocalized("复制");
    ReplaceCurrentLanguage("en");
    return before + "|" + after + "|" + OstLocalized("复制");
  });
  EXPECT_EQ(output, "Copy|fr:Copier|Copy");
}

}  // namespace
}  // namespace ost::l10n
