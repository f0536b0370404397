// SPDX-License-Identifier: MIT
// The question asked before the window closes with unsent words, in the real
// web view with real key presses: the ways back to the form and what they do
// with the caret, the answers and the words they carry, and what the page
// knows of its draft (kept, sent later, refused) when it is closed again.
#include <gtest/gtest.h>

#include "tests/feedback/page/languages.h"
#include "tests/feedback/page/page_fixture.h"

namespace ost::page_test {
namespace {

constexpr unsigned kKeyTab = 0xff09;

class CloseQuestionTest : public PageFixture {
 protected:
  // Real key presses of lower-case letters and spaces into the focused field.
  static void TypeKeys(PageHarness& page, const std::string& text) {
    for (char c : text) page.PressKey(c == ' ' ? 0x20 : static_cast<unsigned char>(c));
  }
  static bool QuestionShown(PageHarness& page) {
    return page.Eval("document.getElementById('closeQuestion').hidden") == false;
  }
  static std::string Description(PageHarness& page) {
    return page.Eval("document.getElementById('description').value").get<std::string>();
  }
  static json Caret(PageHarness& page) {
    return page.Eval("[document.activeElement.id, document.activeElement.selectionStart, document.activeElement.selectionEnd]");
  }
  // The body the last message of `action` carried, parsed.
  static json LastBody(PageHarness& page, const std::string& action) {
    auto found = page.MessagesWithAction(action);
    if (found.empty() || !found.back()["body"].is_string()) return nullptr;
    return json::parse(found.back()["body"].get<std::string>(), nullptr, false);
  }
  // The companion asks, as it does when the window's × is pressed.
  static void CloseFromTheWindow(PageHarness& page) { page.Eval("mirraneNativeCloseRequested()"); }
  static std::string Translated(PageHarness& page, const std::string& key) {
    return page.Eval("MirraneStrings.text('en'," + Js(key) + ")").get<std::string>();
  }
  // A send that fails, kept by the companion as a draft; the event id it
  // went under.
  static std::string FailedSendKept(PageHarness& page) {
    size_t before = page.Messages().size();
    PressOn(page, "#sendButton", kKeyReturn);
    if (!page.WaitForMessages(before + 1)) return "";
    json fetch = page.Messages().back();
    if (fetch["action"] != "fetch") return "";
    page.Eval("mirraneNativeResolve({id:" + std::to_string(fetch["id"].get<long long>()) +
              ",status:503,body:{error:'Down'},draft:{saved:true,dropped:0}})");
    if (!page.WaitFor("document.getElementById('formStatus').textContent.indexOf(" + Js(Translated(page, "draftSaved")) +
                      ") >= 0"))
      return "";
    return json::parse(fetch["body"].get<std::string>(), nullptr, false).value("clientEventID", "");
  }
};

// Each way back from the question to the form: the question goes, the
// companion is told it was withdrawn, and the focus is where the person
// wants to write; the words typed after it are those a later close asks
// about and keeps.
TEST_F(CloseQuestionTest, EachWayBackToTheFormWithdrawsTheQuestionAndLaterWordsAreKept) {
  struct Case {
    const char* name;
    std::function<void(PageHarness&)> back;
    json focus;  // the focused field and its selection after the way back
  } cases[] = {
      {"Escape", [](PageHarness& page) { page.PressKey(kKeyEscape); }, json::array({"description", 5, 5})},
      {"keep writing, by keyboard", [](PageHarness& page) { PressOn(page, "#closeKeepWriting", kKeyReturn); },
       json::array({"description", 5, 5})},
      {"keep writing, by click", [](PageHarness& page) { page.Eval("document.getElementById('closeKeepWriting').click()"); },
       json::array({"description", 5, 5})},
      {"focus into the description", [](PageHarness& page) { page.Eval("document.getElementById('description').focus()"); },
       json::array({"description", 5, 5})},
      {"focus into the contact field",
       [](PageHarness& page) {
         page.Eval("var c=document.getElementById('contact');c.focus();c.setSelectionRange(0,0)");
       },
       json::array({"contact", 0, 0})},
  };
  for (const auto& c : cases) {
    auto page = Open();
    page->Eval("openErrorFeedback({kind:'crash'})");
    PressOn(*page, "#description", 'a');
    TypeKeys(*page, "bc fg");
    // The caret after "abc", inside the words.
    page->Eval("document.getElementById('description').setSelectionRange(5,5)");
    page->PressKey(kKeyEscape);
    ASSERT_TRUE(page->WaitForMessages(1)) << c.name;
    ASSERT_EQ(page->MessagesWithAction("closeAsked").size(), 1u) << c.name;
    EXPECT_EQ(LastBody(*page, "closeAsked")["description"], "abc fg") << c.name;
    ASSERT_TRUE(QuestionShown(*page)) << c.name;
    EXPECT_EQ(ActiveId(*page), "closeKeep") << c.name;

    c.back(*page);
    ASSERT_TRUE(page->WaitForMessages(2)) << c.name;
    EXPECT_EQ(page->MessagesWithAction("closeWithdrawn").size(), 1u) << c.name;
    EXPECT_FALSE(QuestionShown(*page)) << c.name;
    EXPECT_EQ(Caret(*page), c.focus) << c.name;

    // More words, where the caret is; then closed and kept: the answer
    // carries every word.
    PressOn(*page, "#description", 'x');
    page->Eval("var d=document.getElementById('description');d.setSelectionRange(d.value.length,d.value.length)");
    TypeKeys(*page, " more");
    std::string words = Description(*page);
    EXPECT_NE(words.find("more"), std::string::npos) << c.name << ": " << words;
    CloseFromTheWindow(*page);
    ASSERT_TRUE(page->WaitForMessages(3)) << c.name;
    EXPECT_EQ(LastBody(*page, "closeAsked")["description"], words) << c.name;
    PressOn(*page, "#closeKeep", kKeyReturn);
    ASSERT_TRUE(page->WaitForMessages(4)) << c.name;
    auto answers = page->MessagesWithAction("closeAnswer");
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0]["keep"], true) << c.name;
    EXPECT_EQ(LastBody(*page, "closeAnswer")["description"], words) << c.name;
    EXPECT_EQ(page->MessagesWithAction("closeWithdrawn").size(), 1u) << c.name;
  }
}

// While the question is open, nothing but its answers and the ways back
// changes it: the page's own Close, a Tab to it, a second ask.
TEST_F(CloseQuestionTest, ThePagesOwnCloseDoesNothingWhileTheQuestionIsOpen) {
  auto page = Open();
  Type(*page, "description", "half a thought");
  CloseFromTheWindow(*page);
  ASSERT_TRUE(page->WaitForMessages(1));
  ASSERT_TRUE(QuestionShown(*page));
  // The three answers, in order: keep writing, discard, keep.
  EXPECT_EQ(page->Eval("Array.prototype.map.call(document.querySelectorAll('#closeQuestion button'),function(b){"
                       "return b.id + ':' + b.textContent;})"),
            json::array({"closeKeepWriting:" + Translated(*page, "closeKeepWriting"),
                         "closeDiscard:" + Translated(*page, "closeDiscard"),
                         "closeKeep:" + Translated(*page, "closeKeep")}));
  PressOn(*page, "#closeKeep", kKeyTab);
  EXPECT_EQ(ActiveId(*page), "cancelButton");
  page->PressKey(kKeyReturn);
  page->Eval("document.getElementById('cancelButton').click()");
  CloseFromTheWindow(*page);
  page->Spin(200ms);
  EXPECT_TRUE(QuestionShown(*page));
  EXPECT_EQ(page->Messages().size(), 1u) << page->Messages().back().dump();
}

// The companion closes with the words kept (closed again, or no answer in
// time): the page answers keep with the words as they are, once, and only
// while it asks.
TEST_F(CloseQuestionTest, TheCompanionsKeepIsAnsweredWithTheWordsAsTheyAre) {
  auto page = Open();
  page->Eval("mirraneNativeCloseKeep()");  // nothing asked: no answer
  Type(*page, "description", "first words");
  CloseFromTheWindow(*page);
  ASSERT_TRUE(page->WaitForMessages(1));
  // Changed without a person's gesture (no input event): what is answered
  // is what the form holds now.
  page->Eval("document.getElementById('contact').value = 'me@example.org'");
  page->Eval("mirraneNativeCloseKeep()");
  page->Eval("mirraneNativeCloseKeep()");
  ASSERT_TRUE(page->WaitForMessages(2));
  page->Spin(100ms);
  auto answers = page->MessagesWithAction("closeAnswer");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["keep"], true);
  EXPECT_EQ(LastBody(*page, "closeAnswer")["contact"], "me@example.org");
  EXPECT_EQ(LastBody(*page, "closeAnswer")["description"], "first words");
  EXPECT_FALSE(QuestionShown(*page));
  EXPECT_EQ(page->Messages().size(), 2u);
}

// What the page knows of its words decides what closing does and what the
// form says.
TEST_F(CloseQuestionTest, WhatBecameOfTheDraftDecidesWhetherClosingAsks) {
  enum class Close { Quietly, Asks, AsksAboutChanges };
  struct Case {
    const char* name;
    std::function<void(PageHarness&, const std::string& keptId)> then;
    const char* status;  // the key of a text the status holds
    Close close;
  } cases[] = {
      {"kept after a failed send", [](PageHarness&, const std::string&) {}, "draftSaved", Close::Quietly},
      {"kept, then sent by the companion",
       [](PageHarness& page, const std::string& id) {
         page.Eval("mirraneNativeDraftState(" + Js({{"clientEventID", id}, {"state", "sent"}}) + ")");
       },
       "draftSent", Close::Quietly},
      {"kept, then refused by the service",
       [](PageHarness& page, const std::string& id) {
         page.Eval("mirraneNativeDraftState(" + Js({{"clientEventID", id}, {"state", "refused"}}) + ")");
       },
       "draftRefused", Close::Asks},
      {"another draft sent",
       [](PageHarness& page, const std::string&) {
         page.Eval("mirraneNativeDraftState({clientEventID:'OTHER-1',state:'sent'})");
       },
       "draftSaved", Close::Quietly},
      {"kept, then changed",
       [](PageHarness& page, const std::string&) { PressOn(page, "#description", 'z'); },
       "draftSaved", Close::AsksAboutChanges},
      {"kept, changed, then the earlier words sent",
       [](PageHarness& page, const std::string& id) {
         PressOn(page, "#description", 'z');
         page.Eval("mirraneNativeDraftState(" + Js({{"clientEventID", id}, {"state", "sent"}}) + ")");
       },
       "draftSaved", Close::AsksAboutChanges},
  };
  for (const auto& c : cases) {
    auto page = Open();
    page->SetFetchHandler([](const json&) -> std::optional<FetchReply> { return std::nullopt; });
    Type(*page, "description", "words");
    std::string keptId = FailedSendKept(*page);
    ASSERT_FALSE(keptId.empty()) << c.name;
    c.then(*page, keptId);
    page->Spin(50ms);
    std::string status = Text(*page, "formStatus").get<std::string>();
    EXPECT_NE(status.find(Translated(*page, c.status)), std::string::npos) << c.name << ": " << status;
    size_t before = page->Messages().size();
    CloseFromTheWindow(*page);
    ASSERT_TRUE(page->WaitForMessages(before + 1)) << c.name;
    const json& message = page->Messages().back();
    if (c.close == Close::Quietly) {
      EXPECT_EQ(message["action"], "close") << c.name;
      EXPECT_FALSE(QuestionShown(*page)) << c.name;
      continue;
    }
    ASSERT_EQ(message["action"], "closeAsked") << c.name;
    ASSERT_TRUE(QuestionShown(*page)) << c.name;
    // Changed words go under an id of their own, and the question says the
    // saved words are not what it asks about.
    std::string asked = json::parse(message["body"].get<std::string>(), nullptr, false).value("clientEventID", "");
    EXPECT_EQ(asked != keptId, c.close == Close::AsksAboutChanges) << c.name;
    EXPECT_EQ(Text(*page, "closeQuestionText"),
              Translated(*page, c.close == Close::AsksAboutChanges ? "closeQuestionChangedText" : "closeQuestionText"))
        << c.name;
  }
}

// Words kept by the close question are not asked about again until they
// change; changed, they are asked about under the same id, so that keeping
// them replaces the draft. Sent by the companion, the closed form shows
// again empty.
TEST_F(CloseQuestionTest, WordsKeptOnCloseAreAskedAboutAgainOnlyOnceChanged) {
  auto page = Open();
  Type(*page, "description", "kept words");
  CloseFromTheWindow(*page);
  ASSERT_TRUE(page->WaitForMessages(1));
  std::string id = LastBody(*page, "closeAsked")["clientEventID"];
  PressOn(*page, "#closeKeep", kKeyReturn);
  ASSERT_TRUE(page->WaitForMessages(2));
  ASSERT_TRUE(page->HideWindow());
  ASSERT_TRUE(page->ShowWindow());
  CloseFromTheWindow(*page);
  ASSERT_TRUE(page->WaitForMessages(3));
  EXPECT_EQ(page->Messages().back()["action"], "close");

  PressOn(*page, "#description", 'q');
  CloseFromTheWindow(*page);
  ASSERT_TRUE(page->WaitForMessages(4));
  ASSERT_EQ(page->Messages().back()["action"], "closeAsked");
  EXPECT_EQ(LastBody(*page, "closeAsked")["clientEventID"], id);
  EXPECT_EQ(Text(*page, "closeQuestionText"), Translated(*page, "closeQuestionText"));
  PressOn(*page, "#closeKeep", kKeyReturn);
  ASSERT_TRUE(page->WaitForMessages(5));

  page->Eval("mirraneNativeDraftState(" + Js({{"clientEventID", id}, {"state", "sent"}}) + ")");
  EXPECT_NE(Text(*page, "formStatus").get<std::string>().find(Translated(*page, "draftSent")), std::string::npos);
  ASSERT_TRUE(page->HideWindow());
  ASSERT_TRUE(page->ShowWindow());
  EXPECT_EQ(Description(*page), "");
  EXPECT_EQ(Text(*page, "formStatus"), "");
}

// In every shipped language, with the longer text about changed words, the
// question and its three answers lie inside the 740 × 680 window, and the
// answers keep their order: keep writing, discard, keep.
TEST_F(CloseQuestionTest, TheQuestionFitsTheWindowInEveryShippedLanguage) {
  auto page = Open();
  page->SetFetchHandler([](const json&) -> std::optional<FetchReply> { return std::nullopt; });
  page->Eval("openErrorFeedback({kind:'crash'})");
  Type(*page, "description", "words");
  ASSERT_FALSE(FailedSendKept(*page).empty());
  PressOn(*page, "#description", 'z');
  CloseFromTheWindow(*page);
  ASSERT_TRUE(page->WaitFor("!document.getElementById('closeQuestion').hidden"));
  for (const auto& code : ShippedLanguages()) {
    ASSERT_TRUE(SwitchLanguage(*page, code)) << code;
    page->Spin(50ms);
    json layout = page->Eval(R"((function () {
      var q = document.getElementById('closeQuestion').getBoundingClientRect();
      var inside = q.top >= 0 && q.bottom <= innerHeight && q.left >= 0 && q.right <= innerWidth;
      var order = [];
      document.querySelectorAll('#closeQuestion button').forEach(function (b) {
        var r = b.getBoundingClientRect();
        inside = inside && r.left >= q.left && r.right <= q.right && r.top >= q.top && r.bottom <= q.bottom;
        order.push(b.id);
      });
      return {inside: inside, order: order, text: document.getElementById('closeQuestionText').textContent};
    })())");
    EXPECT_EQ(layout["inside"], true) << code;
    EXPECT_EQ(layout["order"], json::array({"closeKeepWriting", "closeDiscard", "closeKeep"})) << code;
    EXPECT_EQ(layout["text"], page->Eval("MirraneStrings.text(" + Js(code) + ",'closeQuestionChangedText')")) << code;
  }
}

}  // namespace
}  // namespace ost::page_test
