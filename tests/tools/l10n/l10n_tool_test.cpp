// SPDX-License-Identifier: MIT
// The translator's tool, run as a real program.

#include <gtest/gtest.h>

#include <map>

#include "platform/files.h"
#include "platform/system_info.h"
#include "tests/support/command_output.h"
#include "tests/support/temp_dir.h"

namespace ost::l10n {
namespace {

using test::ProgramResult;
using test::RunProgram;
using test::TempDir;

// Path of the tool binary, from the macro OSTRELLE_L10N_TOOL; each test runs it as a child process
// and reads its exit code and output.
const std::string kTool = OSTRELLE_L10N_TOOL;

// A small resource folder: catalogue, English and French tables.
void WriteResources(const TempDir& dir, const std::string& french) {
  dir.write("languages.json", R"([{"code": "en", "name": "English"}, {"code": "fr", "name": "Français"}])");
  // The English table holds both message prefixes, which the check demands of en.json, and one key
  // with a %d for the specifier-count check.
  dir.write("en.json", R"({"错误：": "Error: ", "恢复失败：": "Restore failed: ", "复制": "Copy",
                          "已删除 %d 个文件": "Deleted %d files"})");
  dir.write("fr.json", french);
}

// A source tree that passes one literal to OstLocalized.
void WriteSources(const TempDir& dir) {
  dir.write("app/menu.cpp", "// OstLocalized(\"注释\") is a comment\nauto t = OstLocalized( \"复制\" );\n");
}

// `check` run from a folder, with no --sources: as a translator runs it.
ProgramResult CheckFrom(const std::string& folder) {
  // The folder and tool path travel as $1 and $2 instead of being spliced into the command, so
  // spaces or quotes in them need no escaping. exec passes the tool's exit code straight through.
  return RunProgram({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" check", "sh", folder, kTool});
}

TEST(L10nTool, CheckPassesOnTheShippedResources) {
  auto result = RunProgram({kTool, "check", "--sources", OSTRELLE_SOURCE_DIR});
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("ok: "), std::string::npos);
}

// Without --sources the tool takes the source checkout it is run in, from
// any folder inside it; outside one it says what it needs and blames no
// table.
TEST(L10nTool, CheckFindsTheSourceTreeItRunsIn) {
  // Started in resources/, the tool must climb to the checkout root and name that root as its
  // sources.
  auto result = CheckFrom(OSTRELLE_SOURCE_DIR "/resources");
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("source strings from " OSTRELLE_SOURCE_DIR "\n"), std::string::npos) << result.out;
}

TEST(L10nTool, CheckOutsideASourceTreeAsksForTheSources) {
  TempDir elsewhere;
  auto result = CheckFrom(elsewhere.path());
  ASSERT_TRUE(result.finished);
  // Exit code 2 marks a usage problem, as for an unknown command, apart from 1 for faults found.
  EXPECT_EQ(result.exitCode, 2) << result.out;
  EXPECT_NE(result.err.find("give --sources DIR"), std::string::npos) << result.err;
  // No ".json" appears in stderr, so no table is named or blamed.
  EXPECT_EQ(result.err.find(".json"), std::string::npos) << result.err;
}

TEST(L10nTool, CheckNamesTheKeyWithAMismatchedSpecifierCount) {
  TempDir resources, sources;
  // The key has one %d and the French value has two. 复制 is translated, so no missing-source-string
  // fault joins this one.
  WriteResources(resources, R"({"复制": "Copier", "已删除 %d 个文件": "%d fichiers supprimés en %d s"})");
  WriteSources(sources);
  auto result = RunProgram({kTool, "check", "--resources", resources.path(), "--sources", sources.path()});
  ASSERT_TRUE(result.finished);
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.err.find("fr.json: key \"已删除 %d 个文件\" has 1 format specifiers but its translation has 2"),
            std::string::npos)
      << result.err;
}

TEST(L10nTool, CheckReportsEveryFault) {
  TempDir resources, sources;
  // The faults are spread over three files. fr.json has a non-string value and lacks 复制.
  // languages.json lists ja without ja.json and has an entry with no code. en.json loses both
  // prefixes.
  WriteResources(resources, R"({"粘贴": 5})");
  resources.write("languages.json", R"([{"code": "en"}, {"code": "fr"}, {"code": "ja"}, {"name": "x"}])");
  resources.write("en.json", R"({"复制": "Copy"})");
  WriteSources(sources);
  auto result = RunProgram({kTool, "check", "--resources", resources.path(), "--sources", sources.path()});
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 1);
  // One run must report all six, so the check does not stop at the first. "element 3" is {"name":
  // "x"}, the fourth entry, because elements count from zero.
  for (const char* fault : {"fr.json: the value of key \"粘贴\" is not a string",
                            "en.json: lacks the message prefix \"错误：\"",
                            "en.json: lacks the message prefix \"恢复失败：\"",
                            "languages.json lists \"ja\" but ja.json is missing",
                            "languages.json: element 3 has no string \"code\"",
                            "fr.json: lacks the source string \"复制\" (app/menu.cpp:2)"})
    EXPECT_NE(result.err.find(fault), std::string::npos) << fault << "\n" << result.err;
  // 注释 occurs only in the commented-out call.
  EXPECT_EQ(result.err.find("注释"), std::string::npos) << "a literal in a comment is no source string";
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Each search restarts one past the last match, so "aa" counts twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Faults a translator must be shown, each from a small fixture: the files
// that differ from WriteResources/WriteSources, the faults the check must
// name once each, and text it must not print.
TEST(L10nTool, CheckCases) {
  // Each fault must appear exactly once in stderr, so a fault printed twice fails like a missing
  // one. Files in resources replace the fixture's tables of the same name.
  struct Case {
    const char* name;
    std::map<std::string, std::string> resources;
    std::map<std::string, std::string> sources;  // replaces the source tree when not empty
    std::string sourcesFolder;                   // below the source tree; "" for its root
    int exitCode;
    std::vector<std::string> faults;
    std::vector<std::string> absent;
  } cases[] = {
      {"the fixture passes", {}, {}, "", 0, {}, {}},
      {"a key written twice",
       {{"fr.json", R"({"复制": "Copier", "错误：": "Erreur : ", "复制": "Copy"})"}}, {}, "", 1,
       {"fr.json: key \"复制\" is written 2 times; only the last value is used"}, {"错误："}},
      {"a mistyped sources folder", {}, {}, "no-such-folder", 1, {"no-such-folder: no such folder"}, {"ok:"}},
      {"a sources folder without module folders", {}, {{"src/app/menu.cpp", "OstLocalized(\"复制\");"}}, "", 1,
       {": no C++ files under app/, reports/, feedback/ or localization/"}, {"ok:"}},
      {"a sources folder without source strings", {}, {{"app/menu.cpp", "int main() {}\n"}}, "", 1,
       {": no string literal is passed to OstLocalized in its 1 C++ files"}, {"ok:"}},
      {"escapes in source strings",
       {{"fr.json", R"({"复制": "Copier", "关闭": "Fermer"})"}},
       {{"app/menu.cpp", "OstLocalized(\"\\u590d\\u5236\");\nOstLocalized(\"\\xe5\\x85\\xb3\\xe9\\x97\\xad\");\n"
                         "OstLocalized(\"\\345\\274\\200\");\n"}},
       "", 1, {"fr.json: lacks the source string \"开\" (app/menu.cpp:3)"}, {"u590d", "xe5", "fr.json: lacks the source string \"复制\"", "fr.json: lacks the source string \"关闭\""}},
      {"raw string literals in sources",
       {{"en.json", R"({"错误：": "Error: ", "恢复失败：": "Restore failed: ", "粘贴": "Paste"})"}},
       {{"app/menu.cpp", "auto s = R\"(// \")\";\nOstLocalized(R\"(粘贴)\");\nOstLocalized(R\"x(撤销 \"全部\")x\");\n"}},
       "", 1,
       {"fr.json: lacks the source string \"粘贴\" (app/menu.cpp:2)",
        "en.json: lacks the source string \"撤销 \\\"全部\\\"\" (app/menu.cpp:3)"},
       {"en.json: lacks the source string \"粘贴\""}},
      {"a table that is not JSON is reported once", {{"fr.json", "{ broken"}}, {}, "", 1, {"fr.json"}, {}},
      {"an English table that is no object is reported once", {{"en.json", R"(["复制"])"}}, {}, "", 1,
       {"en.json"}, {}},
  };
  // In the escapes row, fr.json holds 复制 and 关闭, so only the octal-escaped third literal is
  // missing. It must be shown decoded as 开, never in its escape spelling.
  for (const auto& c : cases) {
    TempDir resources, sources;
    // This table holds 复制, the fixture's one source string, which lets the first row exit 0 though
    // it lacks en.json's other keys.
    WriteResources(resources, R"({"复制": "Copier", "错误：": "Erreur : "})");
    for (const auto& [name, bytes] : c.resources) resources.write(name, bytes);
    // A case's own sources form the whole tree, so the src/app/menu.cpp row has no app/ folder at
    // its root.
    if (c.sources.empty()) WriteSources(sources);
    for (const auto& [name, bytes] : c.sources) sources.write(name, bytes);
    // This is a folder below the tree that may not exist, like no-such-folder.
    std::string folder = c.sourcesFolder.empty() ? sources.path() : sources.file(c.sourcesFolder);
    auto result = RunProgram({kTool, "check", "--resources", resources.path(), "--sources", folder});
    ASSERT_TRUE(result.finished) << c.name;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.err;
    for (const auto& fault : c.faults)
      EXPECT_EQ(Occurrences(result.err, fault), 1u) << c.name << ": " << fault << "\n" << result.err;
    for (const auto& text : c.absent)
      EXPECT_EQ(Occurrences(result.err + result.out, text), 0u) << c.name << ": " << text << "\n" << result.err;
    if (c.exitCode == 0) {
      // The two tables are en and fr, and the one source string is 复制 from app/menu.cpp.
      EXPECT_NE(result.out.find("ok: 2 tables, 1 source strings"), std::string::npos) << result.out;
    }
  }
}

TEST(L10nTool, TranslateWritesTheWholeTranslation) {
  TempDir resources;
  WriteResources(resources, R"({"复制": "Co\u0000pier"})");
  auto result = RunProgram({kTool, "translate", "--lang", "fr", "--resources", resources.path(), "复制"});
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 0);
  // The expected output is eight bytes with a NUL inside, so the tool must write the value's full
  // length, not stop at the NUL.
  EXPECT_EQ(result.out, std::string("Co\0pier\n", 8));
}

// Bare resolve maps zh_TW to zh-Hant and ja_JP to ja. With the fixture, which lists only en and
// fr, ja_JP and DE give en and fr-CA gives fr. "错误：复制" becomes "Error: Copier", with the prefix in
// English because this French table lacks it. "已删除 4 个文件" matches the %d key.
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
  // An unknown command is a usage error, exit code 2.
  EXPECT_EQ(RunProgram({kTool, "frobnicate"}).exitCode, 2);
}

}  // namespace
}  // namespace ost::l10n
