// SPDX-License-Identifier: MIT
// The parts of the page it makes or fetches only when they are wanted, so
// that its first frame does not wait for them: the voice note's player, the
// receipt's drawing and the size limit in the attachments hint. Each must be
// there, complete, when it is first used.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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

// A real note as the recorder makes it (AAC in MP4, 22,050 Hz, one channel,
// the index at the end), one second long, as the data URL the page gets.
std::string RecordedNote() {
  std::ifstream file(std::string(OSTRELLE_TEST_PAGE_FIXTURES) + "/voice_note.m4a", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string url = bytes.empty() ? "" : std::string("data:audio/mp4;base64,") + text;
  g_free(text);
  return url;
}

// The player shows the note's length as soon as the note is there, before
// it is first played: WebKit's controls show the length (not "--:--" and a
// spinner) once the element has loaded the whole note and is idle.
TEST_F(OnDemandPageTest, ThePlayerKnowsTheNotesLengthBeforeItIsPlayed) {
  std::string note = RecordedNote();
  ASSERT_FALSE(note.empty());
  for (const char* language : {"en", "ar"}) {
    auto page = Open({.language = language});
    page->Eval("mirraneNativeVoice(" + Js(note) + ", 'Recorded')");
    // HAVE_ENOUGH_DATA, NETWORK_IDLE: loaded, nothing more to wait for.
    EXPECT_TRUE(page->WaitFor("(function(){var p=document.getElementById('voicePlayer');"
                              "return p.readyState === 4 && p.networkState === 1;})()", 10s))
        << language << " "
        << page->Eval("(function(){var p=document.getElementById('voicePlayer');"
                      "return [p.readyState, p.networkState, p.preload];})()");
    EXPECT_NEAR(page->Eval("document.getElementById('voicePlayer').duration").get<double>(), 1.02, 0.05) << language;
    EXPECT_EQ(page->Eval("[document.getElementById('voicePlayer').paused, document.getElementById('voicePlayer').currentTime]"),
              json::array({true, 0}))
        << language;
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

// The hint is worded just after the first frame, in the language's own
// number format. A line is kept for it until then: the whole hint where it
// takes one line, as in English and Arabic.
TEST_F(OnDemandPageTest, TheAttachmentsHintNamesTheLimitOnceDrawn) {
  struct Case {
    const char* language;
    bool oneLine;
  } cases[] = {{"en", true}, {"ar", true}, {"ja", false}};
  for (const auto& [language, oneLine] : cases) {
    auto page = Open({.language = language});
    std::string lang = Js(language);
    json limit = page->Eval("new Intl.NumberFormat(" + lang +
                            ", {style: 'unit', unit: 'megabyte', maximumFractionDigits: 0}).format(32)"
                            ".replace(/[ \\u2009]/g, '\\u00a0')");
    json expected = page->Eval("MirraneStrings.text(" + lang + ", 'attachmentsHint', {limit: " + limit.dump() + "})");
    ASSERT_TRUE(page->WaitFor("document.getElementById('attachmentsHint').textContent !== ''")) << language;
    EXPECT_EQ(Text(*page, "attachmentsHint"), expected) << language;
    EXPECT_NE(expected.get<std::string>().find(limit.get<std::string>()), std::string::npos) << language;
    json heights = page->Eval(R"((function () {
      var hint = document.getElementById('attachmentsHint'), words = hint.textContent;
      var worded = hint.getBoundingClientRect().height;
      hint.textContent = '';
      var empty = hint.getBoundingClientRect().height;
      hint.textContent = words;
      return [worded, empty];
    })())");
    EXPECT_GT(heights[1].get<double>(), 0) << language;
    if (oneLine) {
      EXPECT_EQ(heights[0], heights[1]) << language;
    }
  }
}

}  // namespace
}  // namespace ost::page_test
