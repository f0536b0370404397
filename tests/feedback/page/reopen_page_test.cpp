// The offer to start the crashed application again, in the real page: shown
// only when a crash announcement offers it, asked through the bridge, and
// the companion's answer shown where the button was.
#include <gtest/gtest.h>

#include "tests/feedback/page/languages.h"
#include "tests/feedback/page/page_harness.h"

namespace ost::page_test {
namespace {

std::unique_ptr<PageHarness> Open(const std::string& language = "en") {
  PageOptions options;
  options.language = language;
  auto page = std::make_unique<PageHarness>(options);
  EXPECT_TRUE(page->Load());
  return page;
}

bool OfferShown(PageHarness& page) {
  return page.Eval("(function(){var b=document.getElementById('reopenOffer');"
                   "return !!b && !b.hidden && b.getClientRects().length > 0;})()") == true;
}

TEST(ReopenPageTest, TheButtonIsShownOnlyWhenACrashAnnouncementOffersIt) {
  struct Case {
    json announcement;
    bool shown;
  } cases[] = {
      {{{"kind", "crash"}, {"reopen", true}}, true},
      {{{"kind", "crash"}}, false},
      {{{"kind", "crash"}, {"reopen", "true"}}, false},
      {{{"kind", "runtime"}, {"reopen", true}}, false},
  };
  for (const auto& c : cases) {
    auto page = Open();
    page->Eval("openErrorFeedback(" + Js(c.announcement) + ")");
    EXPECT_EQ(OfferShown(*page), c.shown) << c.announcement;
    // The page's own handling of the announcement is unchanged.
    EXPECT_EQ(page->Eval("document.getElementById('notice').hidden"), false) << c.announcement;
  }
  // A later announcement without the offer withdraws it.
  auto page = Open();
  page->Eval("openErrorFeedback({kind: 'crash', reopen: true})");
  page->Eval("openErrorFeedback({kind: 'runtime'})");
  EXPECT_FALSE(OfferShown(*page));
}

TEST(ReopenPageTest, TheButtonAsksTheCompanionAndShowsItsAnswer) {
  auto page = Open();
  page->Eval("openErrorFeedback({kind: 'crash', reopen: true})");
  EXPECT_EQ(page->Eval("document.getElementById('reopenButton').textContent"), "Start \u2068Ostrelle\u2069 again");
  // An answer nobody asked for changes nothing.
  page->Eval("mirraneReopenResult(true)");
  EXPECT_EQ(page->Eval("document.getElementById('reopenButton').hidden"), false);

  page->Eval("document.getElementById('reopenButton').focus(); document.getElementById('reopenButton').click()");
  ASSERT_TRUE(page->WaitForMessages(1));
  auto asked = page->MessagesWithAction("reopen");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (json{{"action", "reopen"}}));
  // A second press while the companion has not answered asks nothing more.
  page->Eval("document.getElementById('reopenButton').click()");
  page->Spin(200ms);
  EXPECT_EQ(page->MessagesWithAction("reopen").size(), 1u);

  // It failed: said next to the button, which stays for another try.
  page->Eval("mirraneReopenResult(false)");
  EXPECT_EQ(page->Eval("document.getElementById('reopenStatus').textContent"),
            "\u2068Ostrelle\u2069 could not be started. You can start it yourself.");
  EXPECT_EQ(page->Eval("document.getElementById('reopenButton').hidden"), false);
  EXPECT_EQ(page->Eval("document.getElementById('reopenStatus').getAttribute('role')"), "status");

  // Started: the button goes, the keyboard goes on in the description.
  page->Eval("document.getElementById('reopenButton').click()");
  ASSERT_TRUE(page->WaitForMessages(2));
  page->Eval("mirraneReopenResult(true)");
  EXPECT_EQ(page->Eval("document.getElementById('reopenButton').hidden"), true);
  EXPECT_EQ(page->Eval("document.getElementById('reopenStatus').textContent"), "\u2068Ostrelle\u2069 is starting again.");
  EXPECT_EQ(page->Eval("document.activeElement.id"), "description");
}

TEST(ReopenPageTest, TheOfferIsInTheUiLanguageAndFollowsASwitch) {
  auto page = Open("ar");
  page->Eval("openErrorFeedback({kind: 'crash', reopen: true})");
  EXPECT_EQ(page->Eval("document.getElementById('reopenButton').textContent"), "إعادة تشغيل \u2068Ostrelle\u2069");
  EXPECT_EQ(page->Eval("getComputedStyle(document.getElementById('reopenButton')).direction"), "rtl");
  ASSERT_TRUE(SwitchLanguage(*page, "de"));
  EXPECT_EQ(page->Eval("document.getElementById('reopenButton').textContent"), "\u2068Ostrelle\u2069 erneut starten");
}

// The offer's words are in the page's tables like every other page string,
// so the tables' checks (the same keys in every language) cover them: each
// shipped language has its own, and the page shows them with the name
// isolated.
TEST(ReopenPageTest, TheOffersWordsComeFromThePagesTablesInEveryShippedLanguage) {
  const std::vector<std::string> codes = ShippedLanguages();
  ASSERT_GE(codes.size(), 15u);
  auto page = Open();
  ASSERT_TRUE(LoadTables(*page, codes));
  page->Eval("openErrorFeedback({kind: 'crash', reopen: true})");
  page->Eval("document.getElementById('reopenButton').click()");
  page->Eval("mirraneReopenResult(false)");
  for (const std::string& code : codes) {
    std::string js = "'" + code + "'";
    for (const char* key : {"reopenStart", "reopenStarting", "reopenFailed"}) {
      EXPECT_EQ(page->Eval("MirraneStrings.keys(" + js + ").indexOf('" + key + "') >= 0"), true) << code << " " << key;
      if (code != "en") {
        EXPECT_NE(page->Eval("MirraneStrings.text(" + js + ", '" + key + "')"), page->Eval(std::string("MirraneStrings.text('en', '") + key + "')"))
            << code << " " << key;
      }
    }
    ASSERT_TRUE(SwitchLanguage(*page, code));
    EXPECT_EQ(page->Eval("document.getElementById('reopenButton').textContent"),
              page->Eval("MirraneStrings.text(" + js + ", 'reopenStart', {name: '\u2068Ostrelle\u2069'})")) << code;
    EXPECT_EQ(page->Eval("document.getElementById('reopenStatus').textContent"),
              page->Eval("MirraneStrings.text(" + js + ", 'reopenFailed', {name: '\u2068Ostrelle\u2069'})")) << code;
  }
}

}  // namespace
}  // namespace ost::page_test
