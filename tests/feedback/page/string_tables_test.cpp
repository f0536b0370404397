// SPDX-License-Identifier: MIT
// The page's string tables: the page comes with the table of its UI language
// only, and a live switch loads the table it asks for, then turns the page
// to that language all at once.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "tests/feedback/page/languages.h"
#include "tests/feedback/page/page_fixture.h"

namespace ost::page_test {
namespace {

using StringTablesTest = PageFixture;

// The table scripts the page fetched, by file name.
json FetchedTables(PageHarness& page) {
  return page.Eval("Array.prototype.map.call(document.querySelectorAll('script[src*=\"i18n/\"]'),"
                   "function (s) { return s.getAttribute('src').replace(/^.*i18n\\//, ''); }).sort()");
}

TEST_F(StringTablesTest, ThePageLoadsItsUiLanguagesTableAndASwitchLoadsTheOneItAsksFor) {
  struct Case {
    const char* preferred;     // WebKit's preferred language
    const char* table;         // the UI language the page starts in
    const char* switchTo;      // what the companion switches to
    const char* switchedTable; // the language it becomes
  } cases[] = {
      {"en-US", "en", "he", "he"},
      {"de-AT", "de", "zh_TW", "zh-Hant"},
      {"ar", "ar", "sv", "en"},
  };
  for (const auto& c : cases) {
    auto page = Open({.language = c.preferred});
    EXPECT_EQ(LoadedTables(*page), json::array({c.table})) << c.preferred;
    EXPECT_EQ(FetchedTables(*page), json::array({std::string(c.table) + ".js"})) << c.preferred;
    // Drawn in its language: the texts are the table's, not their keys.
    EXPECT_EQ(page->Eval("document.documentElement.lang"), c.table) << c.preferred;
    json send = page->Eval("MirraneStrings.text(" + Js(c.table) + ", 'send')");
    EXPECT_NE(send, "send") << c.preferred;
    EXPECT_EQ(Text(*page, "sendButton"), send) << c.preferred;

    ASSERT_TRUE(SwitchLanguage(*page, c.switchTo)) << c.switchTo;
    std::set<std::string> both{c.table, c.switchedTable};  // sorted, as LoadedTables
    EXPECT_EQ(LoadedTables(*page), json(both)) << c.switchTo;
    EXPECT_EQ(page->Eval("document.documentElement.lang"), c.switchedTable) << c.switchTo;
    EXPECT_EQ(Text(*page, "sendButton"), page->Eval("MirraneStrings.text(" + Js(c.switchedTable) + ", 'send')"))
        << c.switchTo;
    EXPECT_EQ(page->Eval("window.__cspViolations"), json::array()) << c.switchTo;
  }
}

// Switches in quick succession, each to a table not loaded yet or back to
// the one in place: the page ends in the language asked for last, whatever
// order the tables arrive in (every switch has settled when it is read).
TEST_F(StringTablesTest, TheLastSwitchWinsOverEarlierOnesStillLoading) {
  struct Case {
    std::vector<std::string> switches;
    const char* lang;
    const char* dir;
  } cases[] = {
      {{"fr", "ja"}, "ja", "ltr"},
      {{"fa", "en"}, "en", "ltr"},
      {{"ko", "he", "it"}, "it", "ltr"},
      {{"ru", "ar"}, "ar", "rtl"},
  };
  for (const auto& c : cases) {
    auto page = Open();
    std::string calls;
    for (const auto& code : c.switches) calls += (calls.empty() ? "" : ",") + ("mirraneSetLanguage(" + Js(code) + ")");
    page->Eval("window.__settled = false; Promise.all([" + calls + "]).then(function () { window.__settled = true; });");
    ASSERT_TRUE(page->WaitFor("window.__settled === true")) << c.lang;
    EXPECT_EQ(page->Eval("document.documentElement.lang"), c.lang);
    EXPECT_EQ(page->Eval("document.documentElement.dir"), c.dir) << c.lang;
    EXPECT_EQ(Text(*page, "sendButton"), page->Eval("MirraneStrings.text(" + Js(c.lang) + ", 'send')")) << c.lang;
  }
}

// The page calls the form what its window's title calls it, in every
// shipped language (the title's first part is the companion's own
// translation), and names each language as the language catalogue does.
TEST_F(StringTablesTest, ThePageAndItsWindowUseOneWordingAndTheCataloguesLanguageNames) {
  auto page = Open();
  ASSERT_TRUE(LoadTables(*page, ShippedLanguages()));
  std::ifstream catalogueFile(std::string(OSTRELLE_TEST_SHARE_DIR) + "/languages.json");
  json catalogue = json::parse(catalogueFile);
  ASSERT_GE(catalogue.size(), 15u);
  for (const auto& language : catalogue) {
    std::string code = language["code"];
    std::ifstream tableFile(std::string(OSTRELLE_TEST_SHARE_DIR) + "/" + code + ".json");
    json table = json::parse(tableFile, nullptr, false);
    ASSERT_TRUE(table.is_object()) << code;
    std::string title = table.value("提交反馈", "");
    ASSERT_FALSE(title.empty()) << code;
    for (const char* key : {"documentTitle", "heading"})
      EXPECT_EQ(page->Eval("MirraneStrings.text(" + Js(code) + ", " + Js(key) + ")"), title) << code << " " << key;
    EXPECT_EQ(page->Eval("MirraneStrings.name(" + Js(code) + ")"), language["name"]) << code;
  }
}

}  // namespace
}  // namespace ost::page_test
