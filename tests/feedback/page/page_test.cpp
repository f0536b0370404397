// SPDX-License-Identifier: MIT
// The feedback page in a real WebKitGTK web view: what it checks before
// sending, what it sends through the relay, what it shows for each reply,
// the voice-note calls, and its languages.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/glib_owned.h"
#include "tests/feedback/page/languages.h"
#include "tests/feedback/page/page_harness.h"

namespace ost::page_test {
namespace {

namespace fs = std::filesystem;

// The id every canned reply hands back; the tests later look for it verbatim on the success screen
// and in the status request's path, so both places must use this same string.
const std::string kFeedbackId = "0123456789abcdef0123456789abcdef01234567";

// A 1 × 1 PNG.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
                       "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42\x60\x82",
                       69);

// GLib decodes the text and reports the byte count through its out parameter, and the result is
// held in a GCharsPtr while it is copied.
std::string Base64Decode(const std::string& text) {
  gsize length = 0;
  // The string is built from pointer and length rather than as a C string, because decoded bytes
  // such as those of a PNG can contain NULs that would cut it short.
  GCharsPtr bytes(reinterpret_cast<char*>(g_base64_decode(text.c_str(), &length)));
  return std::string(bytes.get(), length);
}

// The bytes of a "data:<mime>;base64,..." URL, or nullopt when it has another prefix.
std::optional<std::string> DataURLBytes(const std::string& url, const std::string& mimeType) {
  std::string prefix = "data:" + mimeType + ";base64,";
  // rfind with position 0 is a starts-with test: for "image/png", "data:image/png;base64,AAAA"
  // matches, while a "data:video/mp4;..." URL or any text without the prefix gives nullopt.
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  // Only the part after the prefix is decoded; for "image/png" that prefix is 5 + 9 + 8 = 22
  // characters long.
  return Base64Decode(url.substr(prefix.size()));
}

// Each test gets its own fresh temporary folder for the files it hands to the file chooser, and
// TearDown deletes it.
class FeedbackPageTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/feedback-page-XXXXXX";
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its folder.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // dir_ keeps the name mkdtemp wrote into the array.
    dir_ = pattern;
  }
  // remove_all also deletes every file the test wrote into the folder.
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode writes NULs and "\r\n" unchanged. The temporary stream is flushed and closed at
  // the end of the statement, so the file is complete before its path is returned.
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // A file of the given size that takes no disk space.
  std::string SparseFile(const std::string& name, uintmax_t size) {
    // The path is built the same way as in WriteFile, inside the test's folder.
    fs::path path = dir_ / name;
    // One byte is written first so the file exists before it is resized.
    std::ofstream(path, std::ios::binary).put('\0');
    // resize_file extends the file to the given size. On a filesystem that supports sparse files
    // the gap takes no blocks, so a 40 MiB test file costs no disk space.
    fs::resize_file(path, size);
    return path.string();
  }

  // EXPECT is used here rather than ASSERT because gtest's fatal assertions only work in functions
  // returning void. A load that fails is recorded, and the test goes on to fail at its later
  // checks.
  std::unique_ptr<PageHarness> Open(PageOptions options = {}) {
    auto page = std::make_unique<PageHarness>(std::move(options));
    EXPECT_TRUE(page->Load());
    return page;
  }

  // Js turns the id into a script literal, so the id's characters cannot break the script. Per the
  // harness, a missing element turns into an {"error": ...} object instead of text.
  static json Text(PageHarness& page, const std::string& id) {
    return page.Eval("document.getElementById(" + Js(id) + ").textContent");
  }

  static void Click(PageHarness& page, const std::string& id) {
    // DOM click() dispatches the event synchronously, so the page's click handlers have run before
    // Eval returns. Work they start later, such as fetch messages, may still be pending.
    page.Eval("document.getElementById(" + Js(id) + ").click()");
  }

  static void Type(PageHarness& page, const std::string& id, const std::string& text) {
    // Setting value from script fires no event by itself. The bubbling input event is what makes
    // the page's listeners see the new text, for example to hide a shown error.
    page.Eval("(function(){var e=document.getElementById(" + Js(id) + ");e.value=" + Js(text) +
              ";e.dispatchEvent(new Event('input',{bubbles:true}));})()");
  }

  // Picks files through the page's button and the real file chooser.
  static void Pick(PageHarness& page, const std::string& button, std::vector<std::string> paths) {
    // The counter and its listener are installed only once per page. A capture-phase listener on
    // document runs before the target's own handlers, so it counts the file input's change even if
    // the page stops that event's propagation.
    page.Eval("if (!window.__changes) { window.__changes = 0; "
              "document.addEventListener('change', function () { window.__changes++; }, true); }");
    // The count before this pick; the wait below needs at least one change event after it.
    int changes = page.Eval("window.__changes").get<int>();
    // The files are set before the click, because the chooser that the click opens takes whatever
    // the harness holds at that moment.
    page.SetChooserFiles(std::move(paths));
    // The button is clicked by id, just as a person would press it.
    Click(page, button);
    // A fatal assertion inside this void helper returns from Pick only; the calling test goes on,
    // and its later checks report what went missing.
    ASSERT_TRUE(page.WaitFor("window.__changes > " + std::to_string(changes))) << "no files arrived";
  }

  // Images show as li entries in the list, and a picked video adds one too: after one of each the
  // count is 2.
  static int ListedAttachments(PageHarness& page) {
    return page.Eval("document.querySelectorAll('#attachmentList li').length").get<int>();
  }

  static std::string Translated(PageHarness& page, const std::string& code, const std::string& key) {
    // Expected text comes from the page's own string tables, so the checks follow the shipped
    // translations instead of copies kept in the test.
    return page.Eval("MirraneStrings.text(" + Js(code) + "," + Js(key) + ")").get<std::string>();
  }

  // Created in SetUp and removed in TearDown, once for each test.
  fs::path dir_;
};

TEST_F(FeedbackPageTest, LoadsUnderItsContentSecurityPolicyWithEveryShippedLanguage) {
  // Open loads index.html and records a failure if the load does not finish in time.
  auto page = Open();
  // Every table loads under the policy, as a switch loads it, and has every key.
  std::vector<std::string> languages = ShippedLanguages();
  // With an empty list the loop below would check nothing and pass.
  ASSERT_FALSE(languages.empty());
  ASSERT_TRUE(LoadTables(*page, languages));
  // The violation list must be an empty array. Null, which Eval gives for an undefined variable,
  // does not count as a pass.
  EXPECT_EQ(page->Eval("window.__cspViolations"), json::array());
  // These are the page functions that the companion and the later tests call by name; each must
  // exist as a function.
  for (const char* entry : {"openErrorFeedback", "mirraneNativeResolve", "mirraneNativeRecording", "mirraneNativeVoice",
                            "clearVoice", "mirraneSetLanguage"}) {
    EXPECT_EQ(page->Eval(std::string("typeof ") + entry), "function") << entry;
  }
  // The policy holds: an inline script does not run.
  page->Eval("var s=document.createElement('script');s.textContent='window.inlineRan=true';document.body.appendChild(s);");
  // The appended inline script is blocked by the policy, so inlineRan stays undefined.
  EXPECT_EQ(page->Eval("window.inlineRan === undefined"), true);

  // The sorted English keys are the reference list. Sorting makes the comparison of each table
  // independent of key order.
  json englishKeys = page->Eval("MirraneStrings.keys('en').sort()");
  // If every table came back empty, all the comparisons below would agree. More than 40 keys shows
  // that the reference table is real.
  ASSERT_GT(englishKeys.size(), 40u);
  for (const auto& code : languages) {
    EXPECT_EQ(page->Eval("MirraneStrings.has(" + Js(code) + ")"), true) << code;
    // Every shipped table must have exactly the English keys, no more and no fewer.
    EXPECT_EQ(page->Eval("MirraneStrings.keys(" + Js(code) + ").sort()"), englishKeys) << code;
  }
}

TEST_F(FeedbackPageTest, LanguageTagsResolveToShippedCodes) {
  // One loaded page is enough here, because resolve is a pure lookup on the string tables.
  auto page = Open();
  // The cases cover case-insensitive tags ("zh-hans", "AR"), underscores ("zh_CN", "pt_BR"),
  // Chinese region and script mapping, "pt" defaulting to "pt-PT", "iw" for "he", and unshipped or
  // malformed tags ("sv-SE", "", "-fr") falling back to "en".
  struct Case {
    const char* tag;
    const char* code;
  } cases[] = {
      {"zh-Hans", "zh-Hans"}, {"zh-hans", "zh-Hans"}, {"zh_CN", "zh-Hans"}, {"zh", "zh-Hans"},
      {"zh-TW", "zh-Hant"},   {"zh-hk", "zh-Hant"},   {"zh-Hant-TW", "zh-Hant"}, {"pt-br", "pt-BR"},
      {"pt_BR", "pt-BR"},     {"pt", "pt-PT"},        {"AR", "ar"},              {"ar-EG", "ar"},
      {"he-IL", "he"},        {"iw", "he"},           {"fa-IR", "fa"},           {"de-DE", "de"},
      {"en-US", "en"},        {"sv-SE", "en"},        {"", "en"},                {"-fr", "en"},
  };
  // Each tag is resolved in the same page and compared as a JSON string with the expected code.
  for (const auto& c : cases) {
    // Js quotes the tag, so the empty tag reaches resolve as "" and not as a missing argument.
    EXPECT_EQ(page->Eval("MirraneStrings.resolve(" + Js(c.tag) + ")"), c.code) << c.tag;
  }
}

TEST_F(FeedbackPageTest, FollowsWebKitsPreferredLanguage) {
  // Each case pairs WebKit's preferred language with the lang and dir the page must set; "fa" is
  // the right-to-left case.
  struct Case {
    const char* preferred;
    const char* lang;
    const char* dir;
  } cases[] = {{"zh-Hans", "zh-Hans", "ltr"}, {"pt-br", "pt-BR", "ltr"}, {"fa", "fa", "rtl"}, {"sv", "en", "ltr"}};
  // Each case opens a new page, since the preferred language is fixed when the harness is built.
  for (const auto& c : cases) {
    auto page = Open({.language = c.preferred});
    // The page stores the resolved code as lang, so "pt-br" must show as "pt-BR" and "sv" as "en".
    EXPECT_EQ(page->Eval("document.documentElement.lang"), c.lang) << c.preferred;
    EXPECT_EQ(page->Eval("document.documentElement.dir"), c.dir) << c.preferred;
    // The heading must be the resolved language's own text, looked up in that same table.
    EXPECT_EQ(Text(*page, "heading"), Translated(*page, c.lang, "heading")) << c.preferred;
  }
}

TEST_F(FeedbackPageTest, AnEmptyDescriptionIsRefusedBeforeSending) {
  auto page = Open();
  // Spaces, a newline and a tab only: after trimming, the description counts as empty.
  Type(*page, "description", "  \n\t ");
  Click(*page, "sendButton");
  // The short spin gives a wrongly started send time to post its fetch; none may appear.
  page->Spin(200ms);
  EXPECT_TRUE(page->MessagesWithAction("fetch").empty());
  // The error must be visible, not just filled in.
  EXPECT_EQ(page->Eval("document.getElementById('descriptionError').hidden"), false);
  EXPECT_EQ(Text(*page, "descriptionError"), Translated(*page, "en", "descriptionMissing"));
  // aria-invalid marks the field for assistive technology as well as for the eye.
  EXPECT_EQ(page->Eval("document.getElementById('description').getAttribute('aria-invalid')"), "true");
  // Focus moves to the field that needs fixing.
  EXPECT_EQ(page->Eval("document.activeElement.id"), "description");

  // New text in the field is enough to clear the error; no second send is needed.
  Type(*page, "description", "It froze.");
  // The error hides on the input event alone, before any send.
  EXPECT_EQ(page->Eval("document.getElementById('descriptionError').hidden"), true);
}

TEST_F(FeedbackPageTest, AttachmentsAreCheckedAsTheyArePicked) {
  auto page = Open();
  // A real 1 × 1 PNG that the page accepts.
  std::string small = WriteFile("small.png", kPng);
  // 40u << 20 is 41,943,040 bytes, a file the page must refuse as too large.
  std::string huge = SparseFile("huge.png", 40u << 20);
  // A text file with a .txt name, which the page must refuse as not an image.
  std::string text = WriteFile("notes.txt", "hello");
  // 34u << 20 is 35,651,584 bytes. Its base64 is 4 × ceil(35,651,584 / 3) = 47,535,448 characters,
  // already over the 46,137,344 bytes used as the relay's limit in the next test.
  std::string movie = SparseFile("clip.mov", 34u << 20);

  // Of the two files picked together, the small one is listed and the huge one is refused.
  Pick(*page, "addImages", {small, huge});
  // The image chooser lets a person pick several files.
  EXPECT_TRUE(page->LastChooserMultiple());
  EXPECT_EQ(ListedAttachments(*page), 1);
  // The refusal names the file in curly quotes, and in English says "too large".
  std::string refused = Text(*page, "attachmentError");
  EXPECT_NE(refused.find("“huge.png”"), std::string::npos) << refused;
  EXPECT_NE(refused.find("too large"), std::string::npos) << refused;
  // The error element must be visible as well as filled in.
  EXPECT_EQ(page->Eval("document.getElementById('attachmentError').hidden"), false);

  Pick(*page, "addImages", {text});
  // The refused text file adds nothing to the list, and its message replaces the earlier one.
  EXPECT_EQ(ListedAttachments(*page), 1);
  // The exact English wording is compared, so this check follows the English table.
  EXPECT_EQ(Text(*page, "attachmentError"), "“notes.txt” is not a PNG, JPEG, GIF or WebP image.");

  // 34 MiB of video would make the body larger than the relay takes.
  Pick(*page, "addVideo", {movie});
  // The video chooser allows a single file only.
  EXPECT_FALSE(page->LastChooserMultiple());
  // The video is refused, so only the earlier image is still listed.
  EXPECT_EQ(ListedAttachments(*page), 1);
  // The refusal names the refused video file.
  EXPECT_NE(Text(*page, "attachmentError").get<std::string>().find("“clip.mov”"), std::string::npos);

  // Removing the image clears the message.
  page->Eval("document.querySelector('#attachmentList button').click()");
  // The list's first remove button belonged to the one listed image.
  EXPECT_EQ(ListedAttachments(*page), 0);
  // With no refused files left to report, the message hides.
  EXPECT_EQ(page->Eval("document.getElementById('attachmentError').hidden"), true);
}

TEST_F(FeedbackPageTest, TheLargestAcceptedAttachmentFitsTheRelaysLimit) {
  auto page = Open();
  // Every fetch is answered 201 with the id, so the send can reach the success view.
  page->SetFetchHandler([](const json&) { return std::optional<FetchReply>(FetchReply{201, {{"id", kFeedbackId}}}); });
  // 34,500,000 bytes become 46,000,000 characters of base64: the body ends
  // just below 46,137,344 bytes, and the page must let it through.
  Pick(*page, "addImages", {SparseFile("large.png", 34500000)});
  // On failure the refusal text is printed, which tells why the page turned the file down.
  ASSERT_EQ(ListedAttachments(*page), 1) << Text(*page, "attachmentError");
  Type(*page, "description", "A large screenshot.");
  Click(*page, "sendButton");
  // A longer wait than the 30 s default, because the page must read and encode a body of about 46
  // MB before posting it.
  ASSERT_TRUE(page->WaitForMessages(1, 120s));
  auto fetches = page->MessagesWithAction("fetch");
  ASSERT_EQ(fetches.size(), 1u);
  // get_ref reads the tens of megabytes without copying them, and throws if body is not a string.
  const std::string& text = fetches[0]["body"].get_ref<const std::string&>();
  // 46,137,344 is 44 × 1,048,576.
  EXPECT_LE(text.size(), 46137344u);
  // With exceptions off, bad JSON gives a discarded value. The is_object check below then fails
  // cleanly instead of the parse throwing.
  json body = json::parse(text, nullptr, false);
  ASSERT_TRUE(body.is_object());
  EXPECT_EQ(body["attachments"][0]["size"], 34500000);
  // 34,500,000 divides by 3, so its base64 is exactly 46,000,000 characters with no padding. The
  // 22 extra characters are the "data:image/png;base64," prefix.
  EXPECT_EQ(body["attachments"][0]["dataURL"].get_ref<const std::string&>().size(), 46000000u + 22u);
  // The 201 reply with an id must lead to the success view.
  ASSERT_TRUE(page->WaitFor("!document.getElementById('successView').hidden", 60s));
}

TEST_F(FeedbackPageTest, AnnouncedKindsSayWhatHappenedAndPreselectTheType) {
  struct Case {
    const char* kind;
    const char* radio;
    const char* heading;
  } cases[] = {{"crash", "typeCrash", "Ostrelle quit unexpectedly at "},
               {"runtime", "typeMalfunction", "Something in Ostrelle did not work as expected at "}};
  for (const auto& c : cases) {
    auto page = Open();
    // Js writes the object as a JSON literal, so the call receives {"kind": ...} as an object.
    page->Eval("openErrorFeedback(" + Js({{"kind", c.kind}}) + ")");
    // Each announced kind must preselect its own type radio.
    EXPECT_EQ(page->Eval("document.querySelector('input[name=type]:checked').id"), c.radio) << c.kind;
    // The notice is shown for both kinds in the table.
    EXPECT_EQ(page->Eval("document.getElementById('notice').hidden"), false) << c.kind;
    // What happened is the page's heading, with the time.
    std::string heading = Text(*page, "heading");
    // rfind at 0 is a starts-with test on the heading's fixed words.
    EXPECT_EQ(heading.rfind(c.heading, 0), 0u) << heading;
    // The heading must be longer than those fixed words, so something (the time) follows "at ".
    EXPECT_GT(heading.size(), std::string(c.heading).size()) << heading;
    // Focus moves to the description, ready for typing.
    EXPECT_EQ(page->Eval("document.activeElement.id"), "description") << c.kind;
  }
  // An unknown kind is ignored: no notice is shown and no radio is chosen.
  auto page = Open();
  page->Eval("openErrorFeedback({kind: 'something else'})");
  EXPECT_EQ(page->Eval("document.getElementById('notice').hidden"), true);
  // querySelector finds no checked radio and returns null, which Eval gives as JSON null.
  EXPECT_EQ(page->Eval("document.querySelector('input[name=type]:checked')"), nullptr);
}

TEST_F(FeedbackPageTest, SendsOneJsonBodyThenShowsTheIdTheStatusAndTheReceipt) {
  auto page = Open();
  // The POST gets 201 with the id. Any other fetch, here the status GET, gets 200 with status
  // "received".
  page->SetFetchHandler([](const json& message) -> std::optional<FetchReply> {
    if (message.value("method", "") == "POST") return FetchReply{201, {{"id", kFeedbackId}}};
    return FetchReply{200, {{"id", kFeedbackId}, {"status", "received"}}};
  });
  // The space in the name checks that the name is sent unchanged.
  std::string image = WriteFile("screen shot.png", kPng);
  // Twelve bytes. The length is given explicitly because the data begins with NULs, which would
  // otherwise end the literal.
  std::string movie = WriteFile("clip.mp4", std::string("\0\0\0\x18" "ftypmp42", 12));
  Pick(*page, "addImages", {image});
  Pick(*page, "addVideo", {movie});
  // Both entries are awaited, because reading the files can finish after Pick has seen the change
  // event.
  ASSERT_TRUE(page->WaitFor("document.querySelectorAll('#attachmentList li').length == 2"));
  // For this radio the body's type is the fixed value checked below. It does not follow the page's
  // English labels.
  page->Eval("document.getElementById('typeSuggestion').click()");
  // Emoji and Chinese text check that the body keeps non-ASCII characters intact.
  Type(*page, "description", "Export froze 😀 导出时卡住");
  // The spaces around the address must be trimmed before sending, as checked below.
  Type(*page, "contact", " someone@example.org ");
  // Sixteen base64 characters with no padding stand for 16 / 4 × 3 = 12 bytes, the voiceNote size
  // expected below.
  std::string voice = "data:audio/mp4;base64,AAAAGGZ0eXBNNEEg";
  // The voice note arrives through the companion's call, not through a chooser.
  page->Eval("mirraneNativeVoice(" + Js(voice) + ", 'Recorded')");
  Click(*page, "sendButton");

  ASSERT_TRUE(page->WaitFor("!document.getElementById('successView').hidden"));
  auto fetches = page->MessagesWithAction("fetch");
  // The first fetch message is the POST; the status GET comes after the success view.
  ASSERT_GE(fetches.size(), 1u);
  const json& post = fetches[0];
  EXPECT_EQ(post["method"], "POST");
  EXPECT_EQ(post["path"], "/api/feedback");
  // The numeric id is what a reply must carry back to be matched to this fetch.
  ASSERT_TRUE(post["id"].is_number_integer());
  EXPECT_GE(post["id"].get<long long>(), 1);
  ASSERT_TRUE(post["body"].is_string());
  // The body travels as one JSON text inside the message and is parsed here for member checks.
  json body = json::parse(post["body"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(body.is_object());
  EXPECT_EQ(body["appName"], "Ostrelle");
  EXPECT_EQ(body["appVersion"], "1.0.0");
  EXPECT_EQ(body["platform"], "Debian GNU/Linux 12 (bookworm), Linux 6.18.0");
  EXPECT_EQ(body["machineModel"], "Test Machine 7");
  EXPECT_EQ(body["language"], "en");
  // The type value is this literal string even though the page is in English.
  EXPECT_EQ(body["type"], "建议");
  EXPECT_EQ(body["description"], "Export froze 😀 导出时卡住");
  EXPECT_EQ(body["contact"], "someone@example.org");
  // The diagnostics text carries the machine model in a "machineModel: " line.
  EXPECT_NE(body["diagnostics"].get<std::string>().find("machineModel: Test Machine 7"), std::string::npos);
  // attachments holds the images only; the video has its own member, checked below.
  ASSERT_EQ(body["attachments"].size(), 1u);
  const json& attached = body["attachments"][0];
  EXPECT_EQ(attached["name"], "screen shot.png");
  EXPECT_EQ(attached["mimeType"], "image/png");
  // size is the raw byte count of kPng, not the length of its base64.
  EXPECT_EQ(attached["size"], kPng.size());
  // The decoded data URL must give back exactly the bytes of the file that was written.
  EXPECT_EQ(DataURLBytes(attached["dataURL"], "image/png"), kPng);
  // The video is described by name, type, size and data URL, like an image.
  EXPECT_EQ(body["video"]["name"], "clip.mp4");
  EXPECT_EQ(body["video"]["mimeType"], "video/mp4");
  EXPECT_EQ(body["video"]["size"], 12);
  EXPECT_EQ(DataURLBytes(body["video"]["dataURL"], "video/mp4")->size(), 12u);
  // The voice note's data URL is passed on unchanged, with its mime type and its decoded size.
  EXPECT_EQ(body["voiceNote"], json({{"mimeType", "audio/mp4"}, {"size", 12}, {"dataURL", voice}}));

  // The success screen, and the status read back with the ID.
  EXPECT_EQ(Text(*page, "feedbackId"), kFeedbackId);
  // The status comes from the second fetch after success. "received" must be shown as "Received".
  ASSERT_TRUE(page->WaitFor("document.getElementById('feedbackStatus').textContent == 'Received'"));
  fetches = page->MessagesWithAction("fetch");
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(fetches[1]["method"], "GET");
  EXPECT_EQ(fetches[1]["path"], "/api/feedback/" + kFeedbackId);
  // The GET carries an empty string as its body.
  EXPECT_EQ(fetches[1]["body"], "");
  // Each fetch gets its own id, so a late reply cannot be mistaken for another fetch's.
  EXPECT_NE(fetches[1]["id"], fetches[0]["id"]);

  // The receipt is a PNG the relay's limit accepts.
  Click(*page, "saveReceipt");
  ASSERT_TRUE(page->WaitFor("true"));
  auto saves = page->MessagesWithAction("saveReceipt");
  ASSERT_EQ(saves.size(), 1u);
  std::string data = saves[0]["data"];
  // 4,194,304 is 4 × 1,048,576, the largest data URL length allowed here.
  EXPECT_LE(data.size(), 4194304u);
  auto png = DataURLBytes(data, "image/png");
  ASSERT_TRUE(png.has_value());
  // The first eight bytes must be the standard PNG signature.
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Over 1000 bytes, so the receipt is a real rendering and not a blank image.
  EXPECT_GT(png->size(), 1000u);

  // Closing from the success screen leaves a fresh form for the next time.
  Click(*page, "doneButton");
  // The done button posts exactly one close message.
  EXPECT_EQ(page->MessagesWithAction("close").size(), 1u);
  // After done the form view is back, with no description and no attachments.
  EXPECT_EQ(page->Eval("document.getElementById('formView').hidden"), false);
  EXPECT_EQ(page->Eval("document.getElementById('description').value"), "");
  EXPECT_EQ(ListedAttachments(*page), 0);
}

TEST_F(FeedbackPageTest, AnAnnouncementAfterASendStartsAFreshForm) {
  auto page = Open();
  page->SetFetchHandler([](const json& message) -> std::optional<FetchReply> {
    // The POST succeeds at once, so the success view appears.
    if (message.value("method", "") == "POST") return FetchReply{201, {{"id", kFeedbackId}}};
    return std::nullopt;  // the status reply is still on its way
  });
  Type(*page, "description", "First feedback");
  Click(*page, "sendButton");
  ASSERT_TRUE(page->WaitFor("!document.getElementById('successView').hidden"));
  // An announcement made while the success view is shown.
  page->Eval("openErrorFeedback({kind:'runtime'})");
  EXPECT_EQ(page->Eval("document.getElementById('successView').hidden"), true);
  EXPECT_EQ(page->Eval("document.getElementById('description').value"), "");
  // The new announcement's kind is preselected in the fresh form.
  EXPECT_EQ(page->Eval("document.getElementById('typeMalfunction').checked"), true);
  // The late status reply of the first feedback changes nothing.
  auto gets = page->MessagesWithAction("fetch");
  // The POST and the status GET that was left unanswered.
  ASSERT_EQ(gets.size(), 2u);
  // The GET is answered late, by its own id, after the fresh form has appeared.
  page->Resolve(gets[1]["id"].get<long long>(), 200, {{"status", "received"}});
  // The spin lets the page handle that late reply before the checks.
  page->Spin(200ms);
  EXPECT_EQ(page->Eval("document.getElementById('formView').hidden"), false);
  EXPECT_EQ(page->Eval("document.getElementById('successView').hidden"), true);
}

TEST_F(FeedbackPageTest, UncheckedDiagnosticsAreNotSent) {
  auto page = Open();
  // Every fetch fails with 503. Only the body of the first fetch is checked.
  page->SetFetchHandler([](const json&) { return std::optional<FetchReply>(FetchReply{503, {{"error", "later"}}}); });
  Type(*page, "description", "A suggestion.");
  // The box starts ticked, so this click unticks it.
  Click(*page, "includeDiagnostics");
  Click(*page, "sendButton");
  // The first message is the send's fetch.
  ASSERT_TRUE(page->WaitForMessages(1));
  // at(0) throws if no fetch was posted. parse without a flag also throws on bad JSON, which ends
  // the test.
  json body = json::parse(page->MessagesWithAction("fetch").at(0)["body"].get<std::string>());
  EXPECT_EQ(body["diagnostics"], "");
  // With the box unticked, platform and machineModel go as empty strings.
  EXPECT_EQ(body["platform"], "");
  EXPECT_EQ(body["machineModel"], "");
  // With no type radio chosen, the body's type is this literal.
  EXPECT_EQ(body["type"], "其他");
  EXPECT_EQ(body["attachments"], json::array());
  // With no video and no voice note, the body has neither member at all.
  EXPECT_FALSE(body.contains("video"));
  EXPECT_FALSE(body.contains("voiceNote"));
}

// The diagnostics list shows every fact the body carries besides what the
// person enters (the crash's too), each by the member it shows, and the box
// strikes out exactly the facts it leaves out of the body.
TEST_F(FeedbackPageTest, TheDiagnosticsListShowsExactlyWhatTheBodyCarries) {
  // Maps language codes to names from the shipped catalogue, so the language row can be checked to
  // show a name.
  std::map<std::string, std::string> languageNames;
  {
    std::ifstream catalogue(std::string(OSTRELLE_TEST_SHARE_DIR) + "/languages.json");
    // parse throws on a missing or malformed catalogue, which stops the test.
    for (const auto& language : json::parse(catalogue)) languageNames[language["code"]] = language["name"];
  }
  const json crash = {{"kind", "crash"}, {"code", "SIGNAL_11"}, {"time", 1765977000}, {"reportClientEventID", "0C1D-AB"}};
  // The default context from PageOptions, so the cases follow its values.
  const json fullContext = PageOptions{}.context;
  json noModel = fullContext;
  // An empty machine model tests a fact that was never known, as opposed to one left out by the
  // box.
  noModel["machineModel"] = "";
  struct Case {
    const char* name;
    bool included;
    json announcement;
    json context;
    const char* language;
  } cases[] = {
      {"box ticked", true, nullptr, fullContext, "en"},
      {"box unticked", false, nullptr, fullContext, "en"},
      {"crash, box ticked", true, crash, fullContext, "en"},
      {"crash, box unticked", false, crash, fullContext, "ar"},
      {"problem without details, box unticked", false, {{"kind", "runtime"}}, fullContext, "en"},
      {"no machine model", true, crash, noModel, "ar"},
  };
  // The members besides the person's own words, type and attachments.
  const std::vector<std::string> members = {"appName", "appVersion", "language", "platform", "machineModel",
                                            "incident.kind", "incident.code", "incident.time",
                                            "incident.reportClientEventID"};
  // The only members the box controls, and so the only ones that may be struck.
  const std::set<std::string> optional = {"platform", "machineModel"};
  for (const auto& c : cases) {
    // Designated initializers must follow the declaration order of PageOptions: language before
    // context.
    auto page = Open({.language = c.language, .context = c.context});
    // A failed send keeps the form and its list on screen for the checks that follow.
    page->SetFetchHandler([](const json&) { return std::optional<FetchReply>(FetchReply{503, json::object()}); });
    if (!c.announcement.is_null()) page->Eval("openErrorFeedback(" + Js(c.announcement) + ")");
    // The box starts ticked; one click leaves it unticked.
    if (!c.included) Click(*page, "includeDiagnostics");
    Type(*page, "description", "words");
    Click(*page, "sendButton");
    ASSERT_TRUE(page->WaitForMessages(1)) << c.name;
    json body = json::parse(page->MessagesWithAction("fetch").at(0)["body"].get<std::string>());
    // For each dd: its data-member, the text of its bdi, whether it has layout boxes
    // (getClientRects is empty for display:none), whether line-through is computed, and the text
    // of its .not-sent label ('' when it has none).
    json entries = page->Eval(
        "Array.prototype.map.call(document.querySelectorAll('#diagnosticsList dd'), function (d) {"
        "var shown = d.getClientRects().length > 0;"
        "return {member: d.getAttribute('data-member'), value: d.querySelector('bdi').textContent, shown: shown,"
        "struck: /line-through/.test(getComputedStyle(d).textDecorationLine),"
        "said: (d.querySelector('.not-sent') || {}).textContent || ''}; })");
    std::map<std::string, json> listed;
    for (const auto& entry : entries) {
      // A dd without data-member gives null here and fails this check.
      ASSERT_TRUE(entry["member"].is_string()) << c.name << " " << entry;
      std::string member = entry["member"];
      // Only members in the list above may appear in the list.
      EXPECT_NE(std::find(members.begin(), members.end(), member), members.end()) << c.name << " " << member;
      // Each listed row must be laid out, not merely present and hidden.
      EXPECT_TRUE(entry["shown"].get<bool>()) << c.name << " " << member;
      EXPECT_NE(entry["value"], "") << c.name << " " << member;
      listed[member] = entry;
    }
    for (const auto& member : members) {
      // Members beginning "incident." are looked up in the body's incident object. substr(9) drops
      // those nine characters. A missing member gives JSON null.
      json value = member.starts_with("incident.") ? body.value("incident", json::object()).value(member.substr(9), json())
                                                   : body.value(member, json());
      // A fact counts as sent when it is a non-empty string or a number, such as incident.time
      // 1765977000. "" and null do not count.
      bool sent = (value.is_string() && !value.get<std::string>().empty()) || value.is_number();
      bool shown = listed.count(member) > 0;
      bool struck = shown && listed[member]["struck"].get<bool>();
      // A row must be shown and not struck exactly when its fact is in the body.
      EXPECT_EQ(sent, shown && !struck) << c.name << " " << member << " " << value;
      if (struck) {
        // Only the two optional facts may be struck, and each struck line must carry the page's
        // "notSent" text.
        EXPECT_TRUE(optional.count(member)) << c.name << " " << member;
        EXPECT_EQ(listed[member]["said"], Translated(*page, c.language, "notSent")) << c.name << " " << member;
      }
      // Where the context actually has the fact, it is struck exactly when the box is unticked.
      // The empty machineModel of noModel is left out of this rule.
      if (optional.count(member) && !c.context[member].get<std::string>().empty()) {
        EXPECT_EQ(struck, !c.included) << c.name << " " << member;
      }
      // Values are compared only for rows that are shown and sent.
      if (!shown || !sent) continue;
      if (member == "language") {
        // The language row shows the catalogue name. For example, "ar" must show
        // languageNames["ar"], and at() throws if the catalogue lacks the code.
        EXPECT_EQ(listed[member]["value"], languageNames.at(value.get<std::string>())) << c.name;
      } else if (value.is_string() && member != "incident.kind") {
        EXPECT_EQ(listed[member]["value"], value) << c.name << " " << member;
      }
    }
    // The diagnostics text is empty exactly when the box is unticked.
    EXPECT_EQ(body["diagnostics"].get<std::string>().empty(), !c.included) << c.name;
  }
}

// A render touches the list only where something it shows changed: a
// failed send, typing or an attachment leave it alone (each change is an
// event for assistive technology); the box changes the struck lines only.
TEST_F(FeedbackPageTest, ARenderTouchesTheDiagnosticsListOnlyWhereItChanged) {
  auto page = Open();
  // Every send fails, so the form and its list stay up between sends.
  page->SetFetchHandler([](const json&) { return std::optional<FetchReply>(FetchReply{503, {{"error", "down"}}}); });
  // Each mutation record is logged as its type plus the element's tag, class and data-member, or
  // the parent's tag for a text node. Records arrive after the change, so the test spins before
  // reading them.
  page->Eval("window.__listChanges = []; new MutationObserver(function (records) {"
             "records.forEach(function (r) { window.__listChanges.push(r.type + ' ' + (r.target.nodeType == 1 ? "
             "r.target.tagName + '.' + r.target.className + '[' + (r.target.getAttribute('data-member') || '') + ']' : "
             "r.target.parentNode.tagName)); }); })"
             ".observe(document.getElementById('diagnosticsList'), {subtree: true, childList: true, attributes: true,"
             " characterData: true})");
  // Typing, an attachment and failed sends are the changes that must leave the list alone.
  Type(*page, "description", "It closed.");
  Pick(*page, "addImages", {WriteFile("a.png", kPng)});
  Click(*page, "sendButton");
  // The first send's failure has been rendered.
  ASSERT_TRUE(page->WaitFor("document.getElementById('formStatus').classList.contains('error')"));
  // A second failed send, so that two renders after a failure are covered.
  Click(*page, "sendButton");
  // Both sends posted their fetch.
  ASSERT_TRUE(page->WaitForMessages(2));
  // The spin lets any pending observer callbacks run before the log is read.
  page->Spin(100ms);
  // Nothing in the list changed.
  EXPECT_EQ(page->Eval("window.__listChanges"), json::array());
  // The box: the two lines it covers are struck out and say so; nothing else.
  Click(*page, "includeDiagnostics");
  // The observer's records come after the change, so the spin comes before the read.
  page->Spin(50ms);
  json changes = page->Eval("window.__listChanges");
  // Unticking the box must change something, or the loop below would pass on an empty log.
  EXPECT_FALSE(changes.empty());
  for (const auto& change : changes) {
    std::string text = change;
    // A change counts as the box's when it touches an element whose class contains "optional", or
    // a SPAN (the element itself or a text node inside one).
    bool ofOptional = text.find("optional") != std::string::npos || text.find("SPAN") != std::string::npos;
    EXPECT_TRUE(ofOptional) << text;
  }
}

// A send the service did not take: the page leads with its own words, in
// the page's language, chosen by the status; the service's text, in its own
// language, is at most a smaller details line; a refused body is not
// advised to be sent again as it is; and everything entered stays.
TEST_F(FeedbackPageTest, FailedSendsShowThePagesOwnMessageAndKeepEverything) {
  struct Case {
    const char* name;
    int status;
    json body;
    const char* lead;    // the page's own message first
    const char* advice;  // then what to do, or nullptr
    bool details;        // then the service's words, where they can help
  } cases[] = {
      {"refused", 400, {{"error", "the body is not a JSON object"}}, "sendRefused", "refusedText", true},
      {"too large", 413, {{"error", "the body is too large"}}, "bodyTooLarge", nullptr, true},
      {"service busy", 503, {{"error", "the service is busy; try again later"}}, "sendUnavailable", "keptText", false},
      {"relay: no service", 503, {{"error", "Le service de commentaires est momentanément indisponible"}},
       "sendUnavailable", "keptText", false},
      {"server error without a message", 500, json::object(), "sendUnavailable", "keptText", false},
      {"no reply at all", 0, json::object(), "sendUnavailable", "keptText", false},
      {"ok without an id", 200, {{"error", "Service reply unreadable"}}, "sendUnavailable", "keptText", false},
      {"refused without a message", 400, json::object(), "sendRefused", "refusedText", false},
  };
  // Each case runs in a left-to-right and a right-to-left language.
  for (const char* language : {"en", "ar"}) {
    for (const auto& c : cases) {
      std::string where = std::string(language) + ", " + c.name;
      auto page = Open({.language = language});
      // c is captured by reference. The handler only runs during this loop turn, while c is still
      // the current case.
      page->SetFetchHandler([&c](const json&) { return std::optional<FetchReply>(FetchReply{c.status, c.body}); });
      // An image, a type, a description and a contact are entered, so that every kind of input can
      // be checked as kept.
      Pick(*page, "addImages", {WriteFile("a.png", kPng)});
      page->Eval("document.getElementById('typeCrash').click()");
      Type(*page, "description", "It closed when I pressed Save.");
      Type(*page, "contact", "me@example.org");
      Click(*page, "sendButton");
      // The page marks its status with the error class once it has handled the failed reply.
      ASSERT_TRUE(page->WaitFor("document.getElementById('formStatus').classList.contains('error')")) << where;
      // Each child of the status as [tag, class, text], in order.
      json lines = page->Eval("Array.prototype.map.call(document.getElementById('formStatus').children,"
                              "function (e) { return [e.tagName.toLowerCase(), e.className, e.textContent]; })");
      // The first line is always a strong with no class, holding the page's own lead.
      json expected = json::array({json::array({"strong", "", Translated(*page, language, c.lead)})});
      // The advice, when the case has any, is a plain span.
      if (c.advice) expected.push_back(json::array({"span", "", Translated(*page, language, c.advice)}));
      if (c.details) {
        // The expected details text comes from the page's serviceSaid string, with the service's
        // error as its reason, so it follows the translation.
        std::string said = page->Eval("MirraneStrings.text(" + Js(language) + ", 'serviceSaid', {reason: " +
                                      Js(c.body["error"]) + "})");
        expected.push_back(json::array({"small", "details", said}));
      }
      EXPECT_EQ(lines, expected) << where;
      if (c.details) {
        // The service's words are isolated: their direction is their own.
        EXPECT_EQ(page->Eval("document.querySelector('#formStatus small bdi').textContent"), c.body["error"]) << where;
        // The details line is smaller than the message it explains.
        EXPECT_LT(page->Eval("parseFloat(getComputedStyle(document.querySelector('#formStatus small')).fontSize)").get<double>(),
                  page->Eval("parseFloat(getComputedStyle(document.querySelector('#formStatus strong')).fontSize)").get<double>())
            << where;
      }
      // After a failed send the form stays open, with everything entered.
      EXPECT_EQ(page->Eval("document.getElementById('formView').hidden"), false) << where;
      EXPECT_EQ(page->Eval("document.getElementById('description').value"), "It closed when I pressed Save.") << where;
      EXPECT_EQ(page->Eval("document.getElementById('contact').value"), "me@example.org") << where;
      EXPECT_EQ(page->Eval("document.getElementById('typeCrash').checked"), true) << where;
      EXPECT_EQ(ListedAttachments(*page), 1) << where;
      // Exactly one fetch was posted: the page does not send again by itself.
      EXPECT_EQ(page->MessagesWithAction("fetch").size(), 1u) << where;
    }
  }
}

TEST_F(FeedbackPageTest, AStatusThatCannotBeReadIsSaidAndCanBeCheckedAgain) {
  auto page = Open();
  int gets = 0;
  // The first GET fails with 503 and every later one returns "in review". The POST's 200 with an
  // id is taken as success.
  page->SetFetchHandler([&gets](const json& message) -> std::optional<FetchReply> {
    if (message.value("method", "") == "POST") return FetchReply{200, {{"id", kFeedbackId}}};
    return ++gets == 1 ? FetchReply{503, {{"error", "Service unavailable"}}}
                       : FetchReply{200, {{"status", "in review"}}};
  });
  Type(*page, "description", "Hello");
  Click(*page, "sendButton");
  // The failed status check is shown with the service's own text.
  ASSERT_TRUE(page->WaitFor("document.getElementById('feedbackStatus').textContent == "
                            "'Could not check the status: Service unavailable'"));
  // checkAgain sends a new GET, which the handler now answers with a status.
  Click(*page, "checkAgain");
  ASSERT_TRUE(page->WaitFor("document.getElementById('feedbackStatus').textContent == 'in review'"));
  // Exactly two GETs: the automatic one and the one from checkAgain.
  EXPECT_EQ(gets, 2);
}

TEST_F(FeedbackPageTest, VoiceNoteCallsDriveTheVoiceControl) {
  auto page = Open();
  Click(*page, "voiceButton");
  // The click posts a voice message but does not itself mark the button as recording.
  ASSERT_EQ(page->MessagesWithAction("voice").size(), 1u);
  EXPECT_EQ(page->Eval("document.getElementById('voiceButton').classList.contains('recording')"), false);

  // Only the companion's call turns the button into a recording button.
  page->Eval("mirraneNativeRecording()");
  EXPECT_EQ(page->Eval("document.getElementById('voiceButton').classList.contains('recording')"), true);
  EXPECT_EQ(Text(*page, "voiceButtonLabel"), Translated(*page, "en", "voiceStop"));
  Click(*page, "voiceButton");
  // A click while recording posts a second voice message.
  EXPECT_EQ(page->MessagesWithAction("voice").size(), 2u);

  std::string url = "data:audio/mp4;base64,AAAAGGZ0eXBNNEEg";
  // A finished recording: a data URL and the status text to show.
  page->Eval("mirraneNativeVoice(" + Js(url) + ", 'Recording finished, you can listen to it')");
  // The URL ends the recording state and loads the player.
  EXPECT_EQ(page->Eval("document.getElementById('voiceButton').classList.contains('recording')"), false);
  EXPECT_EQ(page->Eval("document.getElementById('voicePlayer').hidden"), false);
  EXPECT_EQ(page->Eval("document.getElementById('voicePlayer').getAttribute('src')"), url);
  EXPECT_EQ(Text(*page, "voiceStatus"), "Recording finished, you can listen to it");

  Click(*page, "voiceDelete");
  // Delete posts clearVoice, hides the player and removes its src.
  EXPECT_EQ(page->MessagesWithAction("clearVoice").size(), 1u);
  EXPECT_EQ(page->Eval("document.getElementById('voicePlayer').hidden"), true);
  EXPECT_EQ(page->Eval("document.getElementById('voicePlayer').hasAttribute('src')"), false);

  // A recording that could not start: the message, and nothing to play.
  Click(*page, "voiceButton");
  // An empty URL means no recording was made. The text is shown and the player stays hidden.
  page->Eval("mirraneNativeVoice('', 'Cannot record, check the microphone permission')");
  EXPECT_EQ(Text(*page, "voiceStatus"), "Cannot record, check the microphone permission");
  EXPECT_EQ(page->Eval("document.getElementById('voicePlayer').hidden"), true);
  EXPECT_EQ(page->Eval("document.getElementById('voiceButton').classList.contains('recording')"), false);

  // The window closed during a recording: the companion resets the control.
  page->Eval("mirraneNativeRecording()");
  // The script the companion would run when the window closes during a recording.
  page->Eval("if (document.querySelector('#voiceButton').classList.contains('recording')) clearVoice()");
  EXPECT_EQ(page->Eval("document.getElementById('voiceButton').classList.contains('recording')"), false);
  // After clearVoice the delete button is hidden.
  EXPECT_EQ(page->Eval("document.getElementById('voiceDelete').hidden"), true);
}

TEST_F(FeedbackPageTest, EveryControlIsReachedWithTheTabKeyAndHasAName) {
  auto page = Open();
  // A voice note and an image make the player, delete and remove controls exist for the walk
  // below.
  page->Eval("mirraneNativeVoice('data:audio/mp4;base64,AAAAGGZ0eXBNNEEg', 'Recorded')");
  Pick(*page, "addImages", {WriteFile("shot.png", kPng)});
  // Tab starts from the top of the page (the caret starts in the description).
  page->Eval("var h = document.getElementById('heading'); h.tabIndex = -1; h.focus(); window.scrollTo(0, 0)");
  // The controls a person must reach, and the accessible name each offers.
  json controls = page->Eval(R"((function () {
    function name(e) {
      if (e.getAttribute('aria-labelledby')) return document.getElementById(e.getAttribute('aria-labelledby')).textContent;
      if (e.getAttribute('aria-label')) return e.getAttribute('aria-label');
      if (e.labels && e.labels.length) return e.labels[0].textContent.trim();
      return e.textContent.trim();
    }
    var found = [];
    document.querySelectorAll('#formView button, #formView input, #formView textarea, #formView audio').forEach(function (e) {
      if (e.closest('[hidden]') || e.type === 'file') return;
      found.push({key: e.id || e.getAttribute('aria-label'), name: name(e)});
    });
    return found;
  })())");
  // Fewer than 13 controls would mean the page is missing part of its form.
  ASSERT_GE(controls.size(), 13u);
  std::set<std::string> expected;
  // Each control's accessible name must be non-empty, and its key joins the set that Tab must
  // reach.
  for (const auto& control : controls) {
    EXPECT_FALSE(control["name"].get<std::string>().empty()) << control.dump();
    expected.insert(control["key"]);
  }
  // Radio buttons form one stop; arrows move within it.
  std::set<std::string> reached;
  // At most 40 Tab presses, stopping as soon as every expected control has been reached.
  for (int i = 0; i < 40 && reached.size() < expected.size(); i++) {
    page->PressKey(0xff09);  // Tab
    json active = page->Eval("(function(){var e=document.activeElement;"
                             "return e.id || e.getAttribute('aria-label') || e.tagName;})()");
    // A focus change that Eval cannot read as a string is recorded as "".
    std::string key = active.is_string() ? active.get<std::string>() : "";
    reached.insert(key);
    // Keys starting "type" are the radios. Tab stops on the group once, so three Down presses
    // visit the other radios.
    if (key.rfind("type", 0) == 0) {
      for (int j = 0; j < 3; j++) {
        page->PressKey(0xff54);  // Down
        reached.insert(page->Eval("document.activeElement.id").get<std::string>());
      }
    }
  }
  // Each control that is not reached is reported by its key.
  for (const auto& key : expected) EXPECT_TRUE(reached.count(key)) << key << " was not reached";
  // Keyboard focus is drawn.
  for (int i = 0; i < 40 && page->Eval("document.activeElement.id") != "sendButton"; i++) page->PressKey(0xff09);
  // Keyboard focus must draw a solid 2 px outline.
  EXPECT_EQ(page->Eval("getComputedStyle(document.activeElement).outlineStyle + ' ' + "
                       "getComputedStyle(document.activeElement).outlineWidth"),
            "solid 2px");
}

TEST_F(FeedbackPageTest, ArabicIsTranslatedAndRightToLeft) {
  // The Arabic page must come up translated and right to left.
  auto page = Open({.language = "ar"});
  EXPECT_EQ(page->Eval("document.documentElement.dir"), "rtl");
  EXPECT_EQ(page->Eval("document.documentElement.lang"), "ar");
  EXPECT_EQ(Text(*page, "heading"), "إرسال ملاحظات");
  EXPECT_EQ(Text(*page, "sendButton"), "إرسال الملاحظات");
  // The layout mirrors: the heading starts at the right, the main button sits at the left end.
  EXPECT_EQ(page->Eval("(function(){var r=document.createRange();"
                       "r.selectNodeContents(document.getElementById('heading'));var h=r.getBoundingClientRect();"
                       "var f=document.getElementById('feedbackForm').getBoundingClientRect();"
                       "return Math.abs(h.right - f.right) < 2 && h.left > f.left + 100;})()"),
            true);
  // In right to left, the send button sits wholly to the left of the cancel button.
  EXPECT_EQ(page->Eval("document.getElementById('sendButton').getBoundingClientRect().right < "
                       "document.getElementById('cancelButton').getBoundingClientRect().left"),
            true);
  // The announced crash heading must be Arabic too, followed by the time.
  page->Eval("openErrorFeedback({kind:'crash'})");
  EXPECT_EQ(Text(*page, "heading").get<std::string>().rfind("أُغلق Ostrelle على نحو غير متوقع في ", 0), 0u);
}

TEST_F(FeedbackPageTest, SwitchingTheLanguageKeepsWhatTheUserEntered) {
  auto page = Open();
  // An announced problem, so the heading and the notice have text to translate.
  page->Eval("openErrorFeedback({kind:'runtime'})");
  Type(*page, "description", "Typed before the switch");
  Type(*page, "contact", "me@example.org");
  Pick(*page, "addImages", {WriteFile("shot.png", kPng)});
  // The box starts ticked, so this click unticks it, and the switch must keep it unticked.
  Click(*page, "includeDiagnostics");

  struct Case {
    const char* code;
    const char* dir;
  } cases[] = {{"zh-Hans", "ltr"}, {"he", "rtl"}, {"EN-gb", "ltr"}};
  for (const auto& c : cases) {
    // A failed switch stops the test, since the later checks would then read the old language.
    ASSERT_TRUE(SwitchLanguage(*page, c.code)) << c.code;
    // The code the page settled on, for example "EN-gb" becoming "en", as the last check confirms.
    std::string code = page->Eval("document.documentElement.lang");
    EXPECT_EQ(page->Eval("document.documentElement.dir"), c.dir) << c.code;
    // The heading says what happened, in the new language.
    std::string before = page->Eval("MirraneStrings.text(" + Js(code) + ",'runtimeHeading',{name:'Ostrelle'})"
                                    ".split('{time}')[0]");
    // The heading must start with the new language's text before its {time} placeholder.
    EXPECT_EQ(Text(*page, "heading").get<std::string>().rfind(before, 0), 0u) << c.code;
    // The notice text must also be in the new language.
    EXPECT_EQ(Text(*page, "noticeText"), Translated(*page, code, "runtimeText")) << c.code;
    EXPECT_EQ(page->Eval("document.getElementById('description').value"), "Typed before the switch") << c.code;
    EXPECT_EQ(page->Eval("document.getElementById('contact').value"), "me@example.org") << c.code;
    EXPECT_EQ(page->Eval("document.getElementById('typeMalfunction').checked"), true) << c.code;
    EXPECT_EQ(page->Eval("document.getElementById('includeDiagnostics').checked"), false) << c.code;
    // The picked image survives each switch.
    EXPECT_EQ(ListedAttachments(*page), 1) << c.code;
  }
  // "EN-gb" resolves to "en".
  EXPECT_EQ(page->Eval("document.documentElement.lang"), "en");
}

}  // namespace
}  // namespace ost::page_test

namespace ost::page_test {
namespace {

// What the companion announced of a crash goes with the words, and a send
// the companion kept as a draft says so in the page.
TEST_F(FeedbackPageTest, TheIncidentGoesWithTheWordsAndAKeptSendSaysSo) {
  auto page = Open();
  // No fetch is answered, so the send stays open until the test resolves it.
  page->SetFetchHandler([](const json&) -> std::optional<FetchReply> { return std::nullopt; });
  page->Eval(R"(openErrorFeedback({"kind":"crash","code":"SIGNAL_11","time":1765977000,"reportClientEventID":"0C1D-AB"}))");
  Type(*page, "description", "words");
  Click(*page, "sendButton");
  ASSERT_TRUE(page->WaitForMessages(1));
  auto fetches = page->MessagesWithAction("fetch");
  ASSERT_EQ(fetches.size(), 1u);
  // The body is kept as text, because the order of its members is checked next.
  std::string text = fetches[0]["body"];
  // The id the service files it under comes first, where the companion
  // reads a draft's id.
  EXPECT_EQ(text.rfind("{\"clientEventID\":\"", 0), 0u) << text.substr(0, 80);
  json body = json::parse(text, nullptr, false);
  // The whole incident goes in the body, with the number kept as a number.
  EXPECT_EQ(body["incident"],
            json({{"kind", "crash"}, {"code", "SIGNAL_11"}, {"time", 1765977000}, {"reportClientEventID", "0C1D-AB"}}));
  EXPECT_EQ(body["description"], "words");

  // The fetch's id, used to resolve it by hand.
  long long id = fetches[0]["id"];
  // The companion's reply to that fetch: a 503 together with a draft object that is saved, with
  // dropped 1.
  page->Eval("mirraneNativeResolve({id:" + std::to_string(id) +
             ",status:503,body:{error:'down'},draft:{saved:true,dropped:1}})");
  // The page must say the words were saved and will be sent later.
  ASSERT_TRUE(page->WaitFor("document.getElementById('formStatus').textContent.indexOf('Saved.') >= 0"));
  std::string status = Text(*page, "formStatus");
  EXPECT_NE(status.find("Saved. It will be sent when the service can be reached."), std::string::npos) << status;
  // The dropped count leads to the page's "draftDropped" text.
  EXPECT_NE(status.find(Translated(*page, "en", "draftDropped")), std::string::npos) << status;
  // The words stay in the form.
  EXPECT_EQ(page->Eval("document.getElementById('description').value"), "words");
}

// The words of a draft the service refused come back into an empty form,
// said so, and are sent under the id they were kept with; words the person
// is typing are never replaced.
TEST_F(FeedbackPageTest, RefusedWordsComeBackIntoAnEmptyFormUnderTheirId) {
  auto page = Open();
  // Fetches stay unanswered, and only the body of the send is checked.
  page->SetFetchHandler([](const json&) -> std::optional<FetchReply> { return std::nullopt; });
  Type(*page, "description", "typed");
  // Words arrive while the field already holds typed text.
  page->Eval(R"(mirraneNativeRefusedDraft({"clientEventID":"R-2","description":"old words"}))");
  // The typed words stay, and no refusedEarlier notice appears.
  EXPECT_EQ(page->Eval("document.getElementById('description').value"), "typed");
  EXPECT_EQ(Text(*page, "formStatus").get<std::string>().find(Translated(*page, "en", "refusedEarlier")), std::string::npos);

  // An empty field, so the next refused draft may fill it.
  page->Eval("document.getElementById('description').value = ''");
  page->Eval(R"(mirraneNativeRefusedDraft({"clientEventID":"R-1","description":"my refused words"}))");
  // The refused words fill the empty form, and the notice says so.
  EXPECT_EQ(page->Eval("document.getElementById('description').value"), "my refused words");
  std::string status = Text(*page, "formStatus");
  EXPECT_NE(status.find(Translated(*page, "en", "refusedEarlier")), std::string::npos) << status;
  Click(*page, "sendButton");
  ASSERT_TRUE(page->WaitForMessages(1));
  auto fetches = page->MessagesWithAction("fetch");
  ASSERT_EQ(fetches.size(), 1u);
  json body = json::parse(fetches[0]["body"].get<std::string>(), nullptr, false);
  // The send uses the id the draft was kept with, R-1, not the one that was ignored.
  EXPECT_EQ(body["clientEventID"], "R-1");
  EXPECT_EQ(body["description"], "my refused words");
}

// Where the application crashed, as the automatic report sends it, shows in
// the diagnostics list and goes with the words; names that are not strings,
// empty or too many are left out, and no row shows without any.
TEST_F(FeedbackPageTest, TheCrashsTopFramesShowInTheDiagnostics) {
  struct Case {
    const char* frames;
    const char* shown;  // the row's text; "" for no row
    json sent;
  };
  // The second case drops 7 and "", then keeps the first five of a to f. A string, or an array
  // without names, gives no row and no topFrames.
  const Case cases[] = {
      {R"(["crash_here","level_two","main"])", "crash_here \u2190 level_two \u2190 main",
       json::array({"crash_here", "level_two", "main"})},
      {R"(["a",7,"","b","c","d","e","f"])", "a \u2190 b \u2190 c \u2190 d \u2190 e", json::array({"a", "b", "c", "d", "e"})},
      {R"("main")", "", json()},
      {R"([1,null])", "", json()},
  };
  for (const Case& c : cases) {
    auto page = Open();
    page->SetFetchHandler([](const json&) -> std::optional<FetchReply> { return std::nullopt; });
    // The frames text is put into the object literal as it stands.
    page->Eval(std::string(R"(openErrorFeedback({"kind":"crash","code":"SIGNAL_11","topFrames":)") + c.frames + "})");
    // Finds the dd after the English term "Crashed in", or '' when there is no such row.
    json row = page->Eval(R"((function () {
      var terms = document.querySelectorAll('#diagnosticsList dt');
      for (var i = 0; i < terms.length; i++)
        if (terms[i].textContent === 'Crashed in') return terms[i].nextElementSibling.textContent;
      return '';
    })())");
    // The expected text is wrapped in quotes and parsed into a JSON string, so it can be compared
    // with Eval's result; "" means no row.
    EXPECT_EQ(row, json::parse(std::string("\"") + c.shown + "\"")) << c.frames << " in "
        << page->Eval("document.getElementById('diagnosticsList').innerHTML");
    Type(*page, "description", "words");
    Click(*page, "sendButton");
    ASSERT_TRUE(page->WaitForMessages(1));
    auto fetches = page->MessagesWithAction("fetch");
    ASSERT_EQ(fetches.size(), 1u);
    json body = json::parse(fetches[0]["body"].get<std::string>(), nullptr, false);
    // value returns null when topFrames is absent, which matches the cases that send none.
    EXPECT_EQ(body["incident"].value("topFrames", json()), c.sent) << c.frames;
  }
}

TEST_F(FeedbackPageTest, ClosingAsksOnceAndOnlyWithUnsentWords) {
  auto page = Open();
  // Nothing typed: closes at once.
  page->Eval("mirraneNativeCloseRequested()");
  ASSERT_TRUE(page->WaitForMessages(1));
  EXPECT_EQ(page->MessagesWithAction("close").size(), 1u);
  EXPECT_TRUE(page->MessagesWithAction("closeAsked").empty());

  Type(*page, "description", "half a thought");
  // Two close requests in a row must ask only once.
  page->Eval("mirraneNativeCloseRequested()");
  page->Eval("mirraneNativeCloseRequested()");
  // The messages are the earlier close and the one closeAsked.
  ASSERT_TRUE(page->WaitForMessages(2));
  auto asked = page->MessagesWithAction("closeAsked");
  ASSERT_EQ(asked.size(), 1u);
  // closeAsked carries the words as a JSON body.
  EXPECT_EQ(json::parse(asked[0]["body"].get<std::string>(), nullptr, false)["description"], "half a thought");
  EXPECT_EQ(page->Eval("document.getElementById('closeQuestion').hidden"), false);
  // Focus goes to the button that keeps the words.
  EXPECT_EQ(page->Eval("document.activeElement.id"), "closeKeep");
  // No new close was posted while the question is open.
  EXPECT_EQ(page->MessagesWithAction("close").size(), 1u);

  Click(*page, "closeKeep");
  ASSERT_TRUE(page->WaitForMessages(3));
  auto answers = page->MessagesWithAction("closeAnswer");
  ASSERT_EQ(answers.size(), 1u);
  // Keep answers with keep true, hides the question and leaves the words.
  EXPECT_EQ(answers[0]["keep"], true);
  EXPECT_EQ(page->Eval("document.getElementById('closeQuestion').hidden"), true);
  EXPECT_EQ(page->Eval("document.getElementById('description').value"), "half a thought");

  // The page's own Close button asks the same once the kept words changed;
  // discard empties the form.
  Type(*page, "description", "half a thought, and more");
  // The words changed after they were kept, so the page's own close button asks again.
  Click(*page, "cancelButton");
  ASSERT_TRUE(page->WaitForMessages(4));
  EXPECT_EQ(page->MessagesWithAction("closeAsked").size(), 2u);
  // Discard answers with keep false and empties the description.
  Click(*page, "closeDiscard");
  ASSERT_TRUE(page->WaitForMessages(5));
  answers = page->MessagesWithAction("closeAnswer");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1]["keep"], false);
  EXPECT_EQ(page->Eval("document.getElementById('description').value"), "");
  // Discard posts no close itself; only the first close exists.
  EXPECT_EQ(page->MessagesWithAction("close").size(), 1u);
  // Five messages in all: close, closeAsked, closeAnswer, closeAsked and closeAnswer.
  EXPECT_EQ(page->Messages().size(), 5u);
}

}  // namespace
}  // namespace ost::page_test
