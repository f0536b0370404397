// The parts of the page it makes or fetches only when they are wanted, so
// that its first frame does not wait for them: the voice note's player and
// the receipt's drawing. Each must be there, complete, when it is first used.
#include <gtest/gtest.h>

#include "tests/feedback/page/page_fixture.h"

namespace ost::page_test {
namespace {

using OnDemandPageTest = PageFixture;

constexpr const char* kVoiceNote = "data:audio/mp4;base64,AAAAGGZ0eXBNNEEg";

// What a person meets of the player: shown, playing the note, with its
// controls and its name, between the record and the delete buttons.
json Player(PageHarness& page) {
  return page.Eval(R"((function () {
    var p = document.getElementById('voicePlayer');
    if (!p) return null;
    return {tag: p.tagName, shown: !p.hidden && p.getClientRects().length > 0, src: p.getAttribute('src'),
            controls: p.controls, name: p.getAttribute('aria-label'),
            before: p.previousElementSibling && p.previousElementSibling.id,
            after: p.nextElementSibling && p.nextElementSibling.id};
  })())");
}

TEST_F(OnDemandPageTest, TheVoicePlayerIsThereWhenANoteComes) {
  struct Case {
    const char* name;
    const char* language;
    bool recordFirst;  // the note follows a recording the page saw start
  } cases[] = {
      {"a note after a recording", "en", true},
      {"a note with no recording seen", "en", false},
      {"a note in a right-to-left page", "ar", true},
  };
  for (const auto& c : cases) {
    auto page = Open({.language = c.language});
    if (c.recordFirst) {
      page->Eval("document.getElementById('voiceButton').click()");
      page->Eval("mirraneNativeRecording()");
      // Made while the recording runs, and hidden until there is a note.
      ASSERT_TRUE(page->WaitFor("!!document.getElementById('voicePlayer')")) << c.name;
      EXPECT_EQ(page->Eval("document.getElementById('voicePlayer').hidden"), true) << c.name;
    }
    page->Eval("mirraneNativeVoice(" + Js(kVoiceNote) + ", 'Recorded')");
    json name = page->Eval("MirraneStrings.text(" + Js(c.language) + ", 'voicePlayer')");
    EXPECT_EQ(Player(*page), json({{"tag", "AUDIO"},
                                   {"shown", true},
                                   {"src", kVoiceNote},
                                   {"controls", true},
                                   {"name", name},
                                   {"before", "voiceButton"},
                                   {"after", "voiceDelete"}}))
        << c.name;
    // Deleting the note hides the one player; a new note shows it again.
    page->Eval("document.getElementById('voiceDelete').click()");
    EXPECT_EQ(page->Eval("document.querySelectorAll('audio').length"), 1) << c.name;
    EXPECT_EQ(page->Eval("document.getElementById('voicePlayer').hidden"), true) << c.name;
    page->Eval("mirraneNativeVoice(" + Js(kVoiceNote) + ", 'Recorded')");
    EXPECT_EQ(Player(*page)["shown"], true) << c.name;
  }
}

TEST_F(OnDemandPageTest, TheSuccessScreenShowsTheReceiptAndSavesIt) {
  auto page = Open();
  page->SetFetchHandler([](const json& message) -> std::optional<FetchReply> {
    if (message.value("method", "") == "POST") return FetchReply{201, {{"id", kSentId}}};
    return FetchReply{200, {{"id", kSentId}, {"status", "received"}}};
  });
  Type(*page, "description", "The export froze.");
  page->Eval("document.getElementById('sendButton').click()");
  ASSERT_TRUE(page->WaitFor("!document.getElementById('successView').hidden"));
  // The preview is the drawn receipt (640 × 380 at twice the scale).
  ASSERT_TRUE(page->WaitFor("document.getElementById('receiptPreview').complete && "
                            "document.getElementById('receiptPreview').naturalWidth > 0"));
  EXPECT_EQ(page->Eval("document.getElementById('receiptPreview').getAttribute('src').indexOf('data:image/png;base64,')"),
            0);
  EXPECT_EQ(page->Eval("[document.getElementById('receiptPreview').naturalWidth, "
                       "document.getElementById('receiptPreview').naturalHeight]"),
            json({1280, 760}));
  page->Eval("document.getElementById('saveReceipt').click()");
  ASSERT_TRUE(page->WaitFor("true"));
  auto saves = page->MessagesWithAction("saveReceipt");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0]["data"], page->Eval("document.getElementById('receiptPreview').getAttribute('src')"));
}

}  // namespace
}  // namespace ost::page_test
