// The translator's tool, run as a real program.

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/system_info.h"
#include "test_support.h"

namespace ost::l10n {
namespace {

using testing::RunProgram;
using testing::TempDir;

// The tool's path comes from the OSTRELLE_L10N_TOOL macro, which the build defines.
const std::string kTool = OSTRELLE_L10N_TOOL;

// A small resource folder: catalogue, English and French tables.
void WriteResources(const TempDir& dir, const std::string& french) {
  // en.json holds both message prefixes and a %d template. fr.json is passed in by each test.
  dir.write("languages.json", R"([{"code": "en", "name": "English"}, {"code": "fr", "name": "Français"}])");
  dir.write("en.json", R"({"错误：": "Error: ", "恢复失败：": "Restore failed: ", "复制": "Copy",
                          "已删除 %d 个文件": "Deleted %d files"})");
  dir.write("fr.json", french);
}

// A source tree that passes one literal to OstLocalized.
void WriteSources(const TempDir& dir) {
  dir.write("app/menu.cpp", "// OstLocalized(\"注释\") is a comment\nauto t = OstLocalized( \"复制\" );\n");
}

// With no --resources or --sources, check runs on the resources shipped with the program.
TEST(L10nTool, CheckPassesOnTheShippedResources) {
  auto result = RunProgram({kTool, "check"});
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("ok: "), std::string::npos);
}

// French gives the one-%d key a translation with two %d, so the counts differ (1 against 2).
TEST(L10nTool, CheckNamesTheKeyWithAMismatchedSpecifierCount) {
  TempDir resources, sources;
  WriteResources(resources, R"({"复制": "Copier", "已删除 %d 个文件": "%d fichiers supprimés en %d s"})");
  WriteSources(sources);
  auto result = RunProgram({kTool, "check", "--resources", resources.path(), "--sources", sources.path()});
  ASSERT_TRUE(result.finished);
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.err.find("fr.json: key \"已删除 %d 个文件\" has 1 format specifiers but its translation has 2"),
            std::string::npos)
      << result.err;
}

// Every fault is reported in one run, and the exit code is exactly 1. en.json is overwritten with
// only "复制", so both prefixes go missing. Element 3 counts from zero and is the {"name": "x"}
// entry. fr.json has no "复制", and the fault names the source line.
TEST(L10nTool, CheckReportsEveryFault) {
  TempDir resources, sources;
  WriteResources(resources, R"({"粘贴": 5})");
  resources.write("languages.json", R"([{"code": "en"}, {"code": "fr"}, {"code": "ja"}, {"name": "x"}])");
  resources.write("en.json", R"({"复制": "Copy"})");
  WriteSources(sources);
  auto result = RunProgram({kTool, "check", "--resources", resources.path(), "--sources", sources.path()});
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 1);
  for (const char* fault : {"fr.json: the value of key \"粘贴\" is not a string",
                            "en.json: lacks the message prefix \"错误：\"",
                            "en.json: lacks the message prefix \"恢复失败：\"",
                            "languages.json lists \"ja\" but ja.json is missing",
                            "languages.json: element 3 has no string \"code\"",
                            "fr.json: lacks the source string \"复制\" (app/menu.cpp:2)"})
    EXPECT_NE(result.err.find(fault), std::string::npos) << fault << "\n" << result.err;
  // "注释" must not appear anywhere in stderr.
  EXPECT_EQ(result.err.find("注释"), std::string::npos) << "a literal in a comment is no source string";
}

// resolve without --resources uses the shipped catalogue (ja_JP gives ja). With the test catalogue
// of en and fr, ja_JP and DE fall back to en. For translate, keys missing from fr.json come from
// en.json: the "错误：" prefix and the %d template both come out in English.
TEST(L10nTool, ResolveAndTranslate) {
  TempDir resources;
  WriteResources(resources, R"({"复制": "Copier"})");
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  } cases[] = {
      {{"resolve", "zh_TW"}, "zh-Hant\n"},
      {{"resolve", "ja_JP"}, "ja\n"},
      {{"resolve", "--resources", resources.path(), "ja_JP"}, "en\n"},
      {{"resolve", "--resources", resources.path(), "DE"}, "en\n"},
      {{"resolve", "--resources", resources.path(), "fr-CA"}, "fr\n"},
      {{"translate", "--lang", "de", "复制"}, "Kopieren\n"},
      {{"translate", "--lang", "fr", "--resources", resources.path(), "错误：复制"}, "Error: Copier\n"},
      {{"translate", "--lang", "fr", "--resources", resources.path(), "已删除 4 个文件"}, "Deleted 4 files\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto result = RunProgram(argv);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.expected) << c.arguments.back();
  }
  // An unknown command exits with 2, apart from the 1 that check uses for faults found.
  EXPECT_EQ(RunProgram({kTool, "frobnicate"}).exitCode, 2);
}

}  // namespace
}  // namespace ost::l10n
