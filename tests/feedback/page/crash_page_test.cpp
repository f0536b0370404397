// SPDX-License-Identifier: MIT
// The page as a person who just lost their work meets it, in the real
// 740 × 680 web view: what happened heads the form and the description and
// Send fit the window in every language; the keyboard focus never falls to
// the page's body; file names keep their order in every direction; a closed
// form shows again empty after a send; Escape, the caret and what a screen
// reader is told; text that must not break apart.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/feedback/page/languages.h"
#include "tests/feedback/page/page_fixture.h"

namespace ost::page_test {
namespace {

// Where an element is, in viewport pixels.
json Box(PageHarness& page, const std::string& selector) {
  return page.Eval("(function(){var r=document.querySelector(" + Js(selector) +
                   ").getBoundingClientRect();return {top:r.top,bottom:r.bottom,left:r.left,right:r.right};})()");
}

// Whether the element lies wholly inside the window and above the action
// bar (for an element of the bar itself: inside the window).
bool Visible(PageHarness& page, const std::string& selector, bool aboveActionBar) {
  json box = Box(page, selector);
  double limit = aboveActionBar ? Box(page, "#actionBar")["top"].get<double>()
                                : page.Eval("window.innerHeight").get<double>();
  return box["top"].get<double>() >= 0 && box["bottom"].get<double>() <= limit + 0.5 &&
         box["left"].get<double>() >= 0 && box["right"].get<double>() <= page.Eval("window.innerWidth").get<double>();
}

using CrashPageTest = PageFixture;

TEST_F(CrashPageTest, TheCrashStateFitsTheWindowInEveryShippedLanguage) {
  std::vector<std::string> languages = ShippedLanguages();
  ASSERT_GE(languages.size(), 15u);
  for (const auto& code : languages) {
    auto page = Open({.language = code});
    ASSERT_EQ(page->Eval("[window.innerWidth, window.innerHeight]"), json({740, 680})) << code;
    // A crash on an earlier day: its date and time head the form.
    page->Eval("openErrorFeedback({kind:'crash', time: new Date(2025, 0, 5, 14, 32).getTime() / 1000})");
    std::string heading = Text(*page, "heading");
    std::string expected = page->Eval("MirraneStrings.text(" + Js(code) + ",'crashHeading',{name:'Ostrelle',time:" +
                                      "new Intl.DateTimeFormat(" + Js(code) + ",{dateStyle:'medium',timeStyle:'short'})" +
                                      ".format(new Date(2025,0,5,14,32)).replace(/[ \\u2009]/g,'\\u00a0')})");
    EXPECT_EQ(heading, expected) << code;
    EXPECT_TRUE(Visible(*page, "#heading", true)) << code;
    EXPECT_TRUE(Visible(*page, "#description", true)) << code << " " << Box(*page, "#description").dump();
    EXPECT_TRUE(Visible(*page, "#sendButton", false)) << code << " " << Box(*page, "#sendButton").dump();
    EXPECT_EQ(ActiveId(*page), "description") << code;
    EXPECT_EQ(page->Eval("document.documentElement.scrollWidth <= window.innerWidth"), true) << code;
  }
}

// A form opened for a crash is drawn as the crash form from its first frame:
// the companion tells the page before it runs, and no frame shows the
// generic heading, nor moves the description when the announcement after
// the load comes. Each frame is recorded as it is about to be drawn (an
// animation frame callback from the document's start on).
TEST_F(CrashPageTest, AFormOpenedForACrashIsDrawnAsTheCrashFormFromItsFirstFrame) {
  const char* recorder =
      "window.__frames = []; (function record() {"
      "  var heading = document.getElementById('heading'), description = document.getElementById('description');"
      "  window.__frames.push({heading: heading ? heading.textContent : null,"
      "    top: description ? description.getBoundingClientRect().top : null,"
      "    offer: !!document.getElementById('reopenButton') && document.getElementById('reopenButton').getClientRects().length > 0});"
      "  requestAnimationFrame(record);"
      "})();";
  const json announcement = {{"kind", "crash"}, {"code", "SIGNAL_11"}, {"time", 1765977000}, {"reopen", true}};
  for (const char* code : {"en", "ar", "ja"}) {
    auto page = Open({.language = code, .announcement = announcement, .startScript = recorder});
    std::string generic = page->Eval("MirraneStrings.text(" + Js(code) + ", 'heading')");
    std::string crash = Text(*page, "heading");
    EXPECT_NE(crash, generic) << code;
    EXPECT_EQ(page->Eval("document.getElementById('notice').hidden"), false) << code;
    // The companion's announcement after the load: the same form.
    page->Eval("window.__before = window.__frames.length; openErrorFeedback(" + Js(announcement) + ")");
    ASSERT_TRUE(page->WaitFor("window.__frames.length > window.__before + 3")) << code;
    json frames = page->Eval("window.__frames");
    json drawn = json::array();
    for (const auto& frame : frames)
      if (frame["heading"].is_string() && !frame["heading"].get<std::string>().empty()) drawn.push_back(frame);
    ASSERT_FALSE(drawn.empty()) << code << " " << frames;
    for (const auto& frame : drawn) {
      EXPECT_EQ(frame["heading"], crash) << code << " " << frames;
      EXPECT_EQ(frame["top"], drawn[0]["top"]) << code << " " << frames;
      EXPECT_EQ(frame["offer"], true) << code << " " << frames;
    }
    // Nothing of the form was drawn before its words were there.
    for (const auto& frame : frames)
      EXPECT_TRUE(frame["top"].is_null() || (frame["heading"].is_string() && frame["heading"] != "")) << code << " " << frames;
    EXPECT_EQ(ActiveId(*page), "description") << code;
    EXPECT_EQ(page->Eval("document.getElementById('typeCrash').checked"), true) << code;
  }
}

TEST_F(CrashPageTest, TheActionBarAndTheFailureStayInViewWhenTheFormIsScrolled) {
  for (const char* code : {"en", "ar"}) {
    auto page = Open({.language = code});
    page->SetFetchHandler([](const json&) { return std::optional<FetchReply>(FetchReply{503, {{"error", "Down"}}}); });
    page->Eval("openErrorFeedback({kind:'crash'})");
    Type(*page, "description", "It closed while I was saving.");
    // Sent with Ctrl+Enter from the description at the top of the form.
    PressOn(*page, "#description", kKeyReturn, kControlMask);
    ASSERT_TRUE(page->WaitFor("document.getElementById('formStatus').classList.contains('error')")) << code;
    EXPECT_EQ(page->Eval("window.scrollY"), 0) << code;
    EXPECT_TRUE(Visible(*page, "#formStatus", false)) << code << " " << Box(*page, "#formStatus").dump();
    // Scrolled to the diagnostics at the bottom, the bar is still there.
    page->Eval("window.scrollTo(0, document.documentElement.scrollHeight)");
    page->Spin(50ms);
    EXPECT_GT(page->Eval("window.scrollY").get<double>(), 0) << code;
    EXPECT_TRUE(Visible(*page, "#sendButton", false)) << code;
    EXPECT_TRUE(Visible(*page, "#formStatus", false)) << code;
  }
}

TEST_F(CrashPageTest, LongFileNamesStayInsideTheFormWithTheirRemoveButton) {
  std::string longName(200, 'a');
  std::string longWords;
  for (int i = 0; i < 10; i++) longWords += "quarterly-report-";
  struct Case {
    const char* language;
    std::string name;
  } cases[] = {{"en", longName + ".png"}, {"en", longWords + ".png"}, {"he", longName + ".png"},
               {"he", "צילום מסך של הדוח הרבעוני " + longWords + ".png"}};
  for (const auto& c : cases) {
    auto page = Open({.language = c.language});
    Pick(*page, "addImages", {WriteFile(c.name, kOnePixelPng)});
    ASSERT_EQ(page->Eval("document.querySelectorAll('#attachmentList li').length"), 1) << c.language;
    EXPECT_EQ(page->Eval("document.documentElement.scrollWidth <= window.innerWidth"), true) << c.language;
    json form = Box(*page, "#feedbackForm");
    json remove = Box(*page, "#attachmentList li button");
    EXPECT_GE(remove["left"].get<double>(), form["left"].get<double>()) << c.language << " " << remove.dump();
    EXPECT_LE(remove["right"].get<double>(), form["right"].get<double>()) << c.language << " " << remove.dump();
    EXPECT_LE(form["right"].get<double>(), 740) << c.language;
  }
}

// A name too long for its line is cut in the middle: its start ends in an
// ellipsis, its end (the time and the extension, which tell one screenshot
// from the next) stays whole, in a left-to-right and a right-to-left name
// on a page of either direction. The parts take the name's direction, so
// the ellipsis falls between them rather than cutting a glyph at the edge.
TEST_F(CrashPageTest, ALongFileNameIsCutInTheMiddleKeepingItsEnd) {
  std::string filler;
  for (int i = 0; i < 12; i++) filler += "quarterly ";
  struct Case {
    const char* language;
    std::string name;
    const char* direction;  // the name's own
  } cases[] = {
      {"en", "Screenshot from 2024-11-05 " + filler + "14-32-10.png", "ltr"},
      {"ar", "Screenshot from 2024-11-05 " + filler + "14-32-10.png", "ltr"},
      {"he", "צילום מסך " + filler + "מ-2024-11-05 14-32-10.png", "rtl"},
      {"en", "צילום מסך " + filler + "מ-2024-11-05 14-32-10.png", "rtl"},
      {"ar", "لقطة شاشة " + filler + "2024-11-05 14-32-10.png", "rtl"},
  };
  for (const auto& c : cases) {
    std::string where = std::string(c.language) + " " + c.direction;
    auto page = Open({.language = c.language});
    Pick(*page, "addImages", {WriteFile(c.name, kOnePixelPng)});
    json parts = page->Eval(R"((function () {
      var name = document.querySelector('#attachmentList .file-name');
      var start = name.querySelector('.file-name-start'), end = name.querySelector('.file-name-end');
      var box = function (e) { var r = e.getBoundingClientRect(); return {left: r.left, right: r.right}; };
      return {text: name.textContent, end: end.textContent, cut: start.scrollWidth > start.clientWidth,
              overflow: getComputedStyle(start).textOverflow, direction: getComputedStyle(start).direction,
              name: box(name), start: box(start), endBox: box(end),
              item: box(name.closest('li'))};
    })())");
    ASSERT_TRUE(parts.is_object()) << where << " " << parts;
    EXPECT_EQ(parts["text"], c.name) << where;
    EXPECT_EQ(parts["end"], "14-32-10.png") << where;
    EXPECT_EQ(parts["cut"], true) << where;
    EXPECT_EQ(parts["overflow"], "ellipsis") << where;
    EXPECT_EQ(parts["direction"], c.direction) << where;
    // The end is drawn whole inside the line, right after the cut start.
    EXPECT_GE(parts["endBox"]["left"].get<double>(), parts["name"]["left"].get<double>() - 0.5) << where << parts;
    EXPECT_LE(parts["endBox"]["right"].get<double>(), parts["name"]["right"].get<double>() + 0.5) << where << parts;
    if (std::string(c.direction) == "ltr") {
      EXPECT_NEAR(parts["start"]["right"].get<double>(), parts["endBox"]["left"].get<double>(), 0.5) << where << parts;
    } else {
      EXPECT_NEAR(parts["endBox"]["right"].get<double>(), parts["start"]["left"].get<double>(), 0.5) << where << parts;
    }
  }
}

// The optional and required tags follow the field's name without a gap of
// their own in Chinese and Japanese, whose full-width parenthesis brings one.
TEST_F(CrashPageTest, TheTagsAfterFieldNamesHaveOneGapInChineseAndJapanese) {
  for (const char* code : {"ja", "zh-Hans", "zh-Hant"}) {
    auto page = Open({.language = code});
    json gaps = page->Eval(R"(Array.prototype.map.call(document.querySelectorAll('.tag'), function (tag) {
      return tag.getBoundingClientRect().left - tag.previousElementSibling.getBoundingClientRect().right; }))");
    ASSERT_EQ(gaps.size(), 3u) << code;
    for (const auto& gap : gaps) EXPECT_NEAR(gap.get<double>(), 0, 0.5) << code << " " << gaps;
  }
}

// The keyboard focus after each gesture that used to drop it.
TEST_F(CrashPageTest, TheFocusNeverFallsToTheBody) {
  struct Case {
    const char* name;
    std::function<void(CrashPageTest&, PageHarness&)> gesture;
    const char* focused;
  } cases[] = {
      {"Send pressed, the reply pending",
       [](CrashPageTest&, PageHarness& page) {
         Type(page, "description", "Hello");
         PressOn(page, "#sendButton", kKeyReturn);
         ASSERT_TRUE(page.WaitForMessages(1));
       },
       "sendButton"},
      {"a failed send",
       [](CrashPageTest&, PageHarness& page) {
         Type(page, "description", "Hello");
         PressOn(page, "#sendButton", kKeyReturn);
         ASSERT_TRUE(page.WaitForMessages(1));
         page.Resolve(page.MessagesWithAction("fetch").at(0)["id"].get<long long>(), 503, {{"error", "Down"}});
         ASSERT_TRUE(page.WaitFor("document.getElementById('formStatus').classList.contains('error')"));
       },
       "sendButton"},
      {"check again pressed",
       [](CrashPageTest&, PageHarness& page) {
         Type(page, "description", "Hello");
         PressOn(page, "#sendButton", kKeyReturn);
         ASSERT_TRUE(page.WaitForMessages(1));
         page.Resolve(page.MessagesWithAction("fetch").at(0)["id"].get<long long>(), 201, {{"id", kSentId}});
         ASSERT_TRUE(page.WaitForMessages(2));
         page.Resolve(page.MessagesWithAction("fetch").at(1)["id"].get<long long>(), 503, {{"error", "Down"}});
         ASSERT_TRUE(page.WaitFor("!document.getElementById('checkAgain').hidden"));
         PressOn(page, "#checkAgain", kKeyReturn);
         ASSERT_TRUE(page.WaitForMessages(3));
       },
       "checkAgain"},
      {"an image removed",
       [](CrashPageTest& test, PageHarness& page) {
         Pick(page, "addImages", {test.WriteFile("a.png", kOnePixelPng)});
         PressOn(page, "#attachmentList button", kKeyReturn);
       },
       "addImages"},
      {"the video removed",
       [](CrashPageTest& test, PageHarness& page) {
         Pick(page, "addVideo", {test.WriteFile("clip.mp4", "\0\0\0\x18" "ftypmp42")});
         PressOn(page, "#attachmentList button", kKeyReturn);
       },
       "addVideo"},
  };
  for (const auto& c : cases) {
    auto page = Open();
    c.gesture(*this, *page);
    EXPECT_EQ(ActiveId(*page), c.focused) << c.name;
  }
}

TEST_F(CrashPageTest, AFormClosedAfterASendShowsAgainEmpty) {
  auto page = Open();
  page->SetFetchHandler([](const json& message) -> std::optional<FetchReply> {
    if (message.value("method", "") == "POST") return FetchReply{201, {{"id", kSentId}}};
    return FetchReply{200, {{"status", "received"}}};
  });
  page->Eval("openErrorFeedback({kind:'crash'})");
  Type(*page, "description", "It closed.");
  PressOn(*page, "#sendButton", kKeyReturn);
  ASSERT_TRUE(page->WaitFor("!document.getElementById('successView').hidden"));
  // Closed with the window's ×, not with the page's own button.
  ASSERT_TRUE(page->HideWindow());
  ASSERT_TRUE(page->ShowWindow());
  EXPECT_EQ(page->Eval("document.getElementById('successView').hidden"), true);
  EXPECT_EQ(page->Eval("document.getElementById('formView').hidden"), false);
  EXPECT_EQ(page->Eval("document.getElementById('description').value"), "");
  EXPECT_EQ(page->Eval("document.getElementById('notice').hidden"), true);
  EXPECT_EQ(Text(*page, "heading"), page->Eval("MirraneStrings.text('en','heading')"));
  EXPECT_EQ(ActiveId(*page), "description");
}

TEST_F(CrashPageTest, FileNamesInMessagesKeepTheirOrderInRightToLeftLanguages) {
  for (const char* code : {"ar", "he", "fa"}) {
    auto page = Open({.language = code});
    std::string name = "2024-11 report.txt";
    Pick(*page, "addImages", {WriteFile(name, "text")});
    ASSERT_EQ(page->Eval("document.getElementById('attachmentError').hidden"), false) << code;
    // The name sits in an isolate of its own, as in the attachment list.
    EXPECT_EQ(page->Eval("Array.prototype.map.call(document.querySelectorAll('#attachmentError bdi'),"
                         "function(e){return e.textContent;})"),
              json::array({name}))
        << code;
    EXPECT_EQ(page->Eval("document.getElementById('attachmentError').textContent"),
              page->Eval("MirraneStrings.text(" + Js(code) + ",'imageTypeRefused',{name:" + Js(name) + "})"))
        << code;
    // And in the remove button's name, isolated by markup too: the label it
    // points to holds the name in an isolate, and no invisible character.
    Pick(*page, "addImages", {WriteFile("2024 شاشة.png", kOnePixelPng)});
    json label = page->Eval("(function(){var b=document.querySelector('#attachmentList button');"
                            "var l=document.getElementById(b.getAttribute('aria-labelledby'));"
                            "return {text: l.textContent, isolated: l.querySelector('bdi').textContent,"
                            "attribute: b.getAttribute('aria-label')};})()");
    EXPECT_EQ(label["text"], page->Eval("MirraneStrings.text(" + Js(code) + ",'removeNamed',{name:'2024 شاشة.png'})"))
        << code;
    EXPECT_EQ(label["isolated"], "2024 شاشة.png") << code;
    EXPECT_EQ(label["attribute"], nullptr) << code;
  }
}

TEST_F(CrashPageTest, EscapeCancelsARecordingThenClosesTheWindow) {
  auto page = Open();
  EXPECT_EQ(ActiveId(*page), "description");
  page->Eval("mirraneNativeRecording()");
  PressOn(*page, "#description", kKeyEscape);
  ASSERT_TRUE(page->WaitForMessages(1));
  EXPECT_EQ(page->MessagesWithAction("clearVoice").size(), 1u);
  EXPECT_EQ(page->MessagesWithAction("close").size(), 0u);
  EXPECT_EQ(page->Eval("document.getElementById('voiceButton').classList.contains('recording')"), false);
  PressOn(*page, "#description", kKeyEscape);
  ASSERT_TRUE(page->WaitForMessages(2));
  EXPECT_EQ(page->MessagesWithAction("close").size(), 1u);
}

TEST_F(CrashPageTest, WhatAScreenReaderIsTold) {
  auto page = Open();
  page->Eval("openErrorFeedback({kind:'crash'})");
  // The description, where the caret is, carries the crash notice.
  json described = page->Eval(
      "document.getElementById('description').getAttribute('aria-describedby').split(' ')"
      ".map(function(id){var e=document.getElementById(id);return e.hidden ? '' : e.textContent;}).join(' ')");
  EXPECT_NE(described.get<std::string>().find(Text(*page, "heading").get<std::string>()), std::string::npos) << described;
  EXPECT_NE(described.get<std::string>().find(Text(*page, "noticeText").get<std::string>()), std::string::npos);
  // "required" is said once: by the field's state, not also by its label.
  EXPECT_EQ(page->Eval("document.getElementById('description').required"), true);
  EXPECT_EQ(page->Eval("document.getElementById('description').hasAttribute('aria-required')"), false);
  EXPECT_EQ(page->Eval("Array.prototype.every.call(document.querySelectorAll('label[for=description] [data-i18n=required]'),"
                       "function(e){return e.closest('[aria-hidden=true]') !== null;})"),
            true);
  // The voice button's label changes; it has no pressed state besides.
  page->Eval("mirraneNativeRecording()");
  EXPECT_EQ(Text(*page, "voiceButtonLabel"), page->Eval("MirraneStrings.text('en','voiceStop')"));
  EXPECT_EQ(page->Eval("document.getElementById('voiceButton').hasAttribute('aria-pressed')"), false);
  // Free text takes its direction from what is typed; empty, the page's.
  EXPECT_EQ(page->Eval("document.getElementById('description').dir + ' ' + document.getElementById('contact').dir"),
            "ltr ltr");
  Type(*page, "description", "נסגר");
  Type(*page, "contact", "me@example.org");
  EXPECT_EQ(page->Eval("document.getElementById('description').dir + ' ' + document.getElementById('contact').dir"),
            "auto auto");
  EXPECT_EQ(page->Eval("getComputedStyle(document.getElementById('description')).direction"), "rtl");
}

// The contrast of the struck-out diagnostics against the form, with the
// opacity of the text and its ancestors.
TEST_F(CrashPageTest, StruckOutDiagnosticsKeepTheirContrast) {
  for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    auto page = Open({.appearance = appearance});
    page->Eval("document.getElementById('includeDiagnostics').click()");
    json ratio = page->Eval(R"((function () {
      function rgb(text) { return text.match(/[\d.]+/g).slice(0, 3).map(Number); }
      function luminance(c) {
        var l = c.map(function (v) { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
        return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
      }
      var back = rgb(getComputedStyle(document.getElementById('feedbackForm')).backgroundColor);
      var lowest = 99;
      document.querySelectorAll('#diagnosticsList dt, #diagnosticsList dd').forEach(function (e) {
        var alpha = 1;
        for (var n = e; n; n = n.parentElement) alpha *= Number(getComputedStyle(n).opacity);
        var fore = rgb(getComputedStyle(e).color).map(function (v, i) { return v * alpha + back[i] * (1 - alpha); });
        var a = luminance(fore), b = luminance(back);
        lowest = Math.min(lowest, (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05));
      });
      return lowest;
    })())");
    EXPECT_GE(ratio.get<double>(), 4.5) << (appearance == Appearance::Dark ? "dark" : "light");
    // Still struck out, on the terms or on the list around them.
    EXPECT_EQ(page->Eval("/line-through/.test(getComputedStyle(document.querySelector('#diagnosticsList dd.excluded')).textDecorationLine"
                         " + getComputedStyle(document.getElementById('diagnosticsList')).textDecorationLine)"),
              true);
  }
}

// No break before French and German : ? ! » or after «, nor between a
// number and its unit, in any table or in a formatted size.
TEST_F(CrashPageTest, TextThatMustNotBreakApartIsJoinedByNoBreakSpaces) {
  auto page = Open();
  ASSERT_TRUE(LoadTables(*page, ShippedLanguages()));
  for (const auto& code : ShippedLanguages()) {
    json breakable = page->Eval("MirraneStrings.keys(" + Js(code) + ").filter(function(k){"
                                "var v=MirraneStrings.text(" + Js(code) + ",k);"
                                "return /(^|[^\\p{L}\\p{Nd}])\\p{Nd}+ \\p{L}/u.test(v) || (" + Js(code == "fr" || code == "de") +
                                " && / [:;?!»]|« /.test(v));})");
    EXPECT_EQ(breakable, json::array()) << code;
  }
  ASSERT_TRUE(SwitchLanguage(*page, "fr"));
  Pick(*page, "addImages", {WriteFile("shot.png", kOnePixelPng)});
  json size = page->Eval("document.querySelector('#attachmentList .file-size').textContent");
  EXPECT_EQ(size.get<std::string>().find(' '), std::string::npos) << size;
  EXPECT_EQ(page->Eval("getComputedStyle(document.body).wordBreak"), "normal");
  ASSERT_TRUE(SwitchLanguage(*page, "ko"));
  EXPECT_EQ(page->Eval("getComputedStyle(document.body).wordBreak"), "keep-all");
}

}  // namespace
}  // namespace ost::page_test
