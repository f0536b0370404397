// SPDX-License-Identifier: MIT
// The offer to start the crashed application again, in the real page: shown
// only when a crash announcement offers it, asked through the bridge, and
// the companion's answer shown where the button was.
#include <gtest/gtest.h>

#include <algorithm>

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
  EXPECT_EQ(page->Eval("document.getElementById('reopenButton').textContent"), "Start Ostrelle again");
  // The name keeps its order in any sentence by markup (an isolate element),
  // not by invisible characters in the button's name.
  EXPECT_EQ(page->Eval("document.querySelector('#reopenButton bdi').textContent"), "Ostrelle");
  // And it sits in its sentence, one space from the word before it, not set
  // apart as an item of the button's own.
  json gap = page->Eval("(function(){var name=document.querySelector('#reopenButton bdi'), range=document.createRange();"
                        "range.selectNodeContents(name.previousSibling);"
                        "return name.getBoundingClientRect().left - range.getBoundingClientRect().right;})()");
  EXPECT_NEAR(gap.get<double>(), 0, 1) << gap;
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
            "Ostrelle could not be started. You can start it yourself.");
  EXPECT_EQ(page->Eval("document.getElementById('reopenButton').hidden"), false);
  EXPECT_EQ(page->Eval("document.getElementById('reopenStatus').getAttribute('role')"), "status");

  // Started: the button goes, the keyboard goes on in the description.
  page->Eval("document.getElementById('reopenButton').click()");
  ASSERT_TRUE(page->WaitForMessages(2));
  page->Eval("mirraneReopenResult(true)");
  EXPECT_EQ(page->Eval("document.getElementById('reopenButton').hidden"), true);
  EXPECT_EQ(page->Eval("document.getElementById('reopenStatus').textContent"), "Ostrelle is starting again.");
  EXPECT_EQ(page->Eval("document.activeElement.id"), "description");
}

TEST(ReopenPageTest, TheOfferIsInTheUiLanguageAndFollowsASwitch) {
  auto page = Open("ar");
  page->Eval("openErrorFeedback({kind: 'crash', reopen: true})");
  EXPECT_EQ(page->Eval("document.getElementById('reopenButton').textContent"), "إعادة تشغيل Ostrelle");
  EXPECT_EQ(page->Eval("getComputedStyle(document.getElementById('reopenButton')).direction"), "rtl");
  // The Latin name sits in an isolate of its own, as markup.
  EXPECT_EQ(page->Eval("document.querySelector('#reopenButton bdi').textContent"), "Ostrelle");
  EXPECT_EQ(page->Eval("getComputedStyle(document.querySelector('#reopenButton bdi')).unicodeBidi"), "isolate");
  ASSERT_TRUE(SwitchLanguage(*page, "de"));
  EXPECT_EQ(page->Eval("document.getElementById('reopenButton').textContent"), "Ostrelle erneut starten");
}

// The offer's words are in the page's tables like every other page string,
// so the tables' checks (the same keys in every language) cover them: each
// shipped language has its own, and the page shows them with the name
// isolated by markup.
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
              page->Eval("MirraneStrings.text(" + js + ", 'reopenStart', {name: 'Ostrelle'})")) << code;
    EXPECT_EQ(page->Eval("document.getElementById('reopenStatus').textContent"),
              page->Eval("MirraneStrings.text(" + js + ", 'reopenFailed', {name: 'Ostrelle'})")) << code;
    EXPECT_EQ(page->Eval("document.querySelectorAll('#reopenButton bdi, #reopenStatus bdi').length"), 2) << code;
  }
}

// After a send that followed a crash, the offer is still there, and it is
// the way on: the primary button, Close beside it an ordinary one. Once the
// application started, Close is the way on again.
TEST(ReopenPageTest, AfterASendTheRestartIsStillOfferedAsThePrimaryAction) {
  struct Case {
    json announcement;
    bool offered;
  } cases[] = {
      {{{"kind", "crash"}, {"reopen", true}}, true},
      {{{"kind", "crash"}}, false},
      {nullptr, false},
  };
  for (const char* language : {"en", "ar"}) {
    for (const auto& c : cases) {
      std::string where = std::string(language) + " " + c.announcement.dump();
      auto page = Open(language);
      page->SetFetchHandler([](const json& message) -> std::optional<FetchReply> {
        if (message.value("method", "") == "POST") return FetchReply{201, {{"id", std::string(40, 'a')}}};
        return std::nullopt;
      });
      if (!c.announcement.is_null()) page->Eval("openErrorFeedback(" + Js(c.announcement) + ")");
      page->Eval("document.getElementById('description').value = 'It closed.'");
      page->Eval("document.getElementById('sendButton').click()");
      ASSERT_TRUE(page->WaitFor("!document.getElementById('successView').hidden")) << where;
      // The buttons a person sees on the success screen, and which is primary.
      json shown = page->Eval(
          "Array.prototype.filter.call(document.querySelectorAll('#successView button'), function (b) {"
          "return b.getClientRects().length > 0 && b.getBoundingClientRect().bottom <= window.innerHeight; })"
          ".map(function (b) { return (b.classList.contains('primary') ? '*' : '') + b.id; })");
      json primary = json::array();
      for (const auto& id : shown)
        if (id.get<std::string>().starts_with("*")) primary.push_back(id);
      if (c.offered) {
        EXPECT_EQ(primary, json::array({"*reopenAfterSendButton"})) << where << " " << shown;
        EXPECT_NE(std::find(shown.begin(), shown.end(), json("doneButton")), shown.end()) << where << " " << shown;
        EXPECT_EQ(page->Eval("document.getElementById('reopenAfterSendButton').textContent"),
                  page->Eval("MirraneStrings.text(" + Js(language) + ", 'reopenStart', {name: 'Ostrelle'})"))
            << where;
        page->Eval("document.getElementById('reopenAfterSendButton').focus();"
                   "document.getElementById('reopenAfterSendButton').click()");
        ASSERT_TRUE(page->WaitFor("document.getElementById('reopenAfterSendButton').getAttribute('aria-busy') == 'true'"))
            << where;
        EXPECT_EQ(page->MessagesWithAction("reopen").size(), 1u) << where;
        page->Eval("mirraneReopenResult(true)");
        // Started: said on the success screen; Close, with the keyboard, is the way on.
        EXPECT_EQ(page->Eval("document.getElementById('reopenAfterSendStatus').textContent"),
                  page->Eval("MirraneStrings.text(" + Js(language) + ", 'reopenStarting', {name: 'Ostrelle'})"))
            << where;
        EXPECT_EQ(page->Eval("document.getElementById('reopenAfterSendButton').hidden"), true) << where;
        EXPECT_EQ(page->Eval("document.getElementById('doneButton').classList.contains('primary')"), true) << where;
        EXPECT_EQ(page->Eval("document.activeElement.id"), "doneButton") << where;
      } else {
        EXPECT_EQ(primary, json::array({"*doneButton"})) << where << " " << shown;
        EXPECT_EQ(page->Eval("(function(){var b=document.getElementById('reopenAfterSendButton');"
                             "return !!b && b.getClientRects().length > 0;})()"),
                  false)
            << where;
      }
    }
  }
}

}  // namespace
}  // namespace ost::page_test
