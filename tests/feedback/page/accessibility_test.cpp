// SPDX-License-Identifier: MIT
// axe-core inside the real web view, over every state of the page a person
// can reach, in English and Arabic, light and dark: no violation. The
// checker comes from npm through scripts/setup; without it the test fails
// and says so.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/feedback/page/page_fixture.h"

namespace ost::page_test {
namespace {

// An unopenable path gives an empty string here, which the test below reads as "not installed".
std::string ReadWhole(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The violations axe finds in the page as it is now, one line each.
std::vector<std::string> Violations(PageHarness& page) {
  // axe.run is asynchronous, so its result is parked in window.__axe, which is reset to null first
  // so that the previous step's result is never read. Each violation becomes one line, "id: target
  // (summary); target (summary)", with whitespace in the summaries collapsed. A rejected run
  // becomes a single line too, so it fails the comparison with its reason.
  page.Eval("window.__axe = null; axe.run(document, {resultTypes: ['violations']}).then(function (r) {"
            "window.__axe = r.violations.map(function (v) { return v.id + ': ' + v.nodes.map(function (n) {"
            "return n.target.join(' ') + ' (' + n.failureSummary.replace(/\\s+/g, ' ') + ')'; }).join('; '); });"
            "}, function (e) { window.__axe = ['axe failed: ' + e]; })");
  std::vector<std::string> found;
  // On timeout a single line is returned, which makes the caller's comparison with an empty list
  // fail with a message.
  if (!page.WaitFor("window.__axe !== null", 60s)) return {"axe did not finish"};
  for (const auto& line : page.Eval("window.__axe")) found.push_back(line.get<std::string>());
  return found;
}

// Answers the page's fetch number `index` (from 0) once it has been posted.
void Answer(PageHarness& page, size_t index, int status, const json& body) {
  // Polls for up to 1500 × 20 ms, that is 30 s, until more than `index` fetches have been posted.
  // Fetches are counted in posting order over the whole page, so index 2 is the third fetch.
  for (int i = 0; i < 1500 && page.MessagesWithAction("fetch").size() <= index; i++) page.Spin(20ms);
  auto fetches = page.MessagesWithAction("fetch");
  ASSERT_GT(fetches.size(), index) << "fetch " << index << " was not posted";
  // The reply is matched to the fetch by the id the page gave its message.
  page.Resolve(fetches[index]["id"].get<long long>(), status, body);
}

using AccessibilityTest = PageFixture;

TEST_F(AccessibilityTest, NoStateOfThePageHasAViolation) {
  // Both paths are fixed at build time. The failure file is read only to explain an empty script.
  std::string axe = ReadWhole(OSTRELLE_TEST_AXE_SCRIPT);
  // scripts/setup leaves the one line that says why npm could not give it.
  std::string why = ReadWhole(OSTRELLE_TEST_AXE_FAILURE);
  ASSERT_FALSE(axe.empty()) << "axe-core is not installed at " << OSTRELLE_TEST_AXE_SCRIPT << ": "
                            << (why.empty() ? "scripts/setup test installs it from npm (it needs the npm registry)\n"
                                            : "scripts/setup: " + why);
  // The picture is accepted and the text file is refused by addImages, so one step shows both a
  // list entry and an error.
  std::string image = WriteFile("2024 screen.png", kOnePixelPng);
  std::string text = WriteFile("notes.txt", "hello");
  // Each step moves the page to a further state; axe runs after each.
  struct Step {
    const char* state;
    std::function<void(PageHarness&)> reach;
  };
  const std::vector<Step> steps = {
      {"empty form", [](PageHarness&) {}},
      {"crash announced", [](PageHarness& page) { page.Eval("openErrorFeedback({kind:'crash'})"); }},
      {"description missing",
       [](PageHarness& page) { page.Eval("document.getElementById('sendButton').click()"); }},
      {"attachments and a refused file",
       [&](PageHarness& page) {
         Pick(page, "addImages", {image});
         Pick(page, "addImages", {text});
       }},
      {"recording", [](PageHarness& page) { page.Eval("mirraneNativeRecording()"); }},
      {"voice note ready",
       [](PageHarness& page) { page.Eval("mirraneNativeVoice('data:audio/mp4;base64,AAAAGGZ0eXBNNEEg', 'Recorded')"); }},
      {"diagnostics left out", [](PageHarness& page) { page.Eval("document.getElementById('includeDiagnostics').click()"); }},
      {"sending",
       [](PageHarness& page) {
         Type(page, "description", "It closed while saving.");
         page.Eval("document.getElementById('sendButton').click()");
         // Waits until the send has posted its message before the next step answers it.
         ASSERT_TRUE(page.WaitForMessages(1));
       }},
      {"send failed",
       [](PageHarness& page) {
         Answer(page, 0, 503, {{"error", "Down"}});
         ASSERT_TRUE(page.WaitFor("document.getElementById('formStatus').classList.contains('error')"));
       }},
      {"close question",
       [](PageHarness& page) {
         page.Eval("mirraneNativeCloseRequested()");
         ASSERT_TRUE(page.WaitFor("!document.getElementById('closeQuestion').hidden"));
       }},
      {"back to the form",
       [](PageHarness& page) {
         page.Eval("document.getElementById('closeKeepWriting').click()");
         ASSERT_TRUE(page.WaitFor("document.getElementById('closeQuestion').hidden"));
       }},
      {"sent, status checking",
       [](PageHarness& page) {
         // The second send is fetch 1. Its 201 leads the page to post a status check as fetch 2,
         // which the next step answers with 503 so that Check again appears. The click then posts
         // fetch 3.
         page.Eval("document.getElementById('sendButton').click()");
         Answer(page, 1, 201, {{"id", kSentId}});
         ASSERT_TRUE(page.WaitFor("!document.getElementById('successView').hidden"));
       }},
      {"status unreadable",
       [](PageHarness& page) {
         Answer(page, 2, 503, {{"error", "Down"}});
         ASSERT_TRUE(page.WaitFor("!document.getElementById('checkAgain').hidden"));
       }},
      {"status received",
       [](PageHarness& page) {
         page.Eval("document.getElementById('checkAgain').click()");
         Answer(page, 3, 200, {{"status", "received"}});
         // Compared against the string table in the page's own language, so the same check holds
         // for en and ar.
         ASSERT_TRUE(page.WaitFor("document.getElementById('feedbackStatus').textContent == "
                                  "MirraneStrings.text(document.documentElement.lang, 'statusReceived')"));
       }},
  };
  // The form opened for a crash, as the companion opens it (told before the
  // page runs, with the restart offered), on to a send after it.
  const json crash = {{"kind", "crash"}, {"code", "SIGNAL_11"}, {"time", 1765977000},
                      {"reportClientEventID", "0C1D-AB"}, {"reopen", true}};
  // Each page is new, so fetch numbers in these steps start again at 0. The announcement's
  // reopen:true is what offers the restart that the last two steps ask for and fail.
  const std::vector<Step> crashSteps = {
      {"opened for a crash", [](PageHarness&) {}},
      {"a long file name cut in the middle",
       [&](PageHarness& page) { Pick(page, "addImages", {WriteFile(std::string(120, 'x') + " 14-32-10.png", kOnePixelPng)}); }},
      {"the crash's facts, diagnostics left out",
       [](PageHarness& page) { page.Eval("document.getElementById('includeDiagnostics').click()"); }},
      {"refused, with the service's words",
       [](PageHarness& page) {
         Type(page, "description", "It closed while saving.");
         page.Eval("document.getElementById('sendButton').click()");
         Answer(page, 0, 400, {{"error", "the body is not a JSON object"}});
         // A 400 with an error text shows that text in a small.details element inside the status.
         ASSERT_TRUE(page.WaitFor("!!document.querySelector('#formStatus small.details')"));
       }},
      {"unavailable",
       [](PageHarness& page) {
         page.Eval("document.getElementById('sendButton').click()");
         Answer(page, 1, 503, {{"error", "the service is busy; try again later"}});
         // Waiting for the details to be gone as well as for the error keeps the step from passing
         // on the state the 400 left.
         ASSERT_TRUE(page.WaitFor("!document.querySelector('#formStatus small.details') && "
                                  "document.getElementById('formStatus').classList.contains('error')"));
       }},
      {"sent after a crash, the restart offered",
       [](PageHarness& page) {
         page.Eval("document.getElementById('sendButton').click()");
         Answer(page, 2, 201, {{"id", kSentId}});
         ASSERT_TRUE(page.WaitFor("!document.getElementById('successView').hidden"));
       }},
      {"sent after a crash, the restart asked",
       [](PageHarness& page) {
         page.Eval("document.getElementById('reopenAfterSendButton').click()");
         // aria-busy stays true while the page waits for the companion's answer to the restart.
         ASSERT_TRUE(page.WaitFor("document.getElementById('reopenAfterSendButton').getAttribute('aria-busy') == 'true'"));
       }},
      {"sent after a crash, the restart failed",
       [](PageHarness& page) {
         page.Eval("mirraneReopenResult(false)");
         ASSERT_TRUE(page.WaitFor("document.getElementById('reopenAfterSendStatus').textContent != ''"));
       }},
  };
  // Two languages × two appearances × two starts gives 8 pages. The 4 ordinary pages run 14 steps
  // each and the 4 crash pages run 8, so axe runs 88 times.
  for (const char* language : {"en", "ar"}) {
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
      std::string where = std::string(language) + (appearance == Appearance::Dark ? " dark" : " light");
      for (bool crashed : {false, true}) {
        // A null json means no announcement, so the page starts as the plain form.
        auto page = Open({.language = language, .appearance = appearance, .announcement = crashed ? crash : json()});
        // Loads axe into this page. A failure stops the whole test, since no later check could
        // run.
        ASSERT_EQ(page->Eval(axe + "\n;typeof axe"), "object") << where;
        for (const auto& step : crashed ? crashSteps : steps) {
          step.reach(*page);
          // Gives the page time to finish drawing the new state before axe inspects it.
          page->Spin(50ms);
          // EXPECT rather than ASSERT, so one state's violations still let the later states be
          // checked. The message names the language, appearance and state.
          EXPECT_EQ(Violations(*page), std::vector<std::string>()) << where << ", " << step.state;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ost::page_test
