// SPDX-License-Identifier: MIT
// Screenshots of the feedback form in English, Chinese and Arabic, light and
// dark, as a person sees it after a crash. They are written to the build
// tree, or to OSTRELLE_SCREENSHOT_DIR (update_screenshots sets it to
// docs/screenshots).
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/feedback/page/page_harness.h"

namespace ost::page_test {
namespace {

namespace fs = std::filesystem;

// One filled-in form per language: the language code the harness is started with, plus the text
// typed into the description and contact fields.
struct Shot {
  const char* language;
  const char* description;
  const char* contact;
};

// Order matters: the success and close-question tests pick entries by index, so index 0 is English
// and index 2 is Arabic.
const Shot kShots[] = {
    {"en", "I was exporting the weekly report to PDF. The window went grey for a few seconds, then it closed.",
     "sam@example.org"},
    {"zh-Hans", "我正在把周报导出为 PDF，窗口变灰了几秒钟，然后就关闭了。", "xiaoming@example.org"},
    {"ar", "كنت أصدّر التقرير الأسبوعي بصيغة PDF. صارت النافذة رمادية لبضع ثوانٍ ثم أُغلقت.", "layla@example.org"},
};

// The mean brightness of a PNG's pixels (0 to 255), or -1 when it cannot be read.
double MeanBrightness(const std::string& path, int* width) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  // On a load failure cairo still returns a surface, in an error state, which must be destroyed
  // before returning -1.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return -1;
  }
  // Flushing finishes any pending drawing on the surface before its pixel memory is read directly.
  cairo_surface_flush(surface);
  *width = cairo_image_surface_get_width(surface);
  int height = cairo_image_surface_get_height(surface);
  // Rows can be padded, so each row starts at y * stride rather than at y * width * 4.
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  double sum = 0;
  for (int y = 0; y < height; y++) {
    // Each pixel is one native-endian 32-bit word with red in bits 16–23, green in bits 8–15 and
    // blue in bits 0–7; the alpha byte is ignored.
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < *width; x++) {
      uint32_t p = row[x];
      // A pixel's brightness is the plain mean of its three channels: 0xffffff gives 255, and
      // 0x808080 gives (128+128+128)/3 = 128.
      sum += (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3.0;
    }
  }
  cairo_surface_destroy(surface);
  return sum / (static_cast<double>(*width) * height);
}

std::string OutputFolder() {
  // A set but empty variable counts as unset, so the build-tree folder from the compile-time
  // definition is used.
  const char* given = g_getenv("OSTRELLE_SCREENSHOT_DIR");
  std::string folder = given && *given ? given : OSTRELLE_TEST_SCREENSHOT_DIR;
  // The folder is created up front so that Snapshot and SampleImage can write into it.
  fs::create_directories(folder);
  return folder;
}

// A small picture to show in the attachment list, in a folder of the
// calling test's own (the screenshot tests may run in parallel).
std::string SampleImage(const std::string& folder, const std::string& test) {
  fs::create_directories(folder + "/.sample-" + test);
  std::string path = folder + "/.sample-" + test + "/weekly-report.png";
  // A 64×40 picture painted one solid light blue-grey, just large enough to appear in the
  // attachment list.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 40);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.9, 0.92, 0.95);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  return path;
}

void Fill(PageHarness& page, const Shot& shot, const std::string& image) {
  // The form opens as it does after a crash, which is the state these screenshots show.
  page.Eval("openErrorFeedback({kind:'crash'})");
  // The input event lets the page react to the typed description. The change counter is reset and
  // installed only after the fields are filled, so it counts only the change caused by the
  // attachment.
  page.Eval("(function(){var d=document.getElementById('description');d.value=" + Js(shot.description) +
            ";d.dispatchEvent(new Event('input'));document.getElementById('contact').value=" + Js(shot.contact) +
            ";d.blur();window.__changes=0;document.addEventListener('change',function(){window.__changes++;},true);})()");
  // The chooser's answer is set before the button is clicked, so the click's file dialog returns
  // the sample image without anyone choosing it.
  page.SetChooserFiles({image});
  page.Eval("document.getElementById('addImages').click()");
  // Both conditions are awaited: the change event has fired and exactly one attachment row has
  // been drawn.
  ASSERT_TRUE(page.WaitFor("window.__changes > 0 && document.querySelectorAll('#attachmentList li').length == 1"));
  // Dropping focus and scrolling to the top keep focus rings and scroll position out of the
  // picture.
  page.Eval("document.activeElement.blur(); window.scrollTo(0, 0)");
}

TEST(FeedbackPageScreenshots, FormInEnglishChineseAndArabicLightAndDark) {
  std::string folder = OutputFolder();
  std::string image = SampleImage(folder, "form");
  for (const auto& shot : kShots) {
    // Indexed by the dark flag: [0] holds the light picture's brightness and [1] the dark one's.
    double brightness[2] = {0, 0};
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
      bool dark = appearance == Appearance::Dark;
      // Each appearance gets a fresh page, because the appearance is fixed when the harness is
      // made.
      PageHarness page({.language = shot.language, .appearance = appearance});
      ASSERT_TRUE(page.Load());
      // The page must really see the asked-for colour scheme, or the two pictures would not
      // differ.
      ASSERT_EQ(page.Eval("matchMedia('(prefers-color-scheme: dark)').matches"), dark);
      Fill(page, shot, image);
      // Gives the page 300 ms of main-loop time before the picture is taken.
      page.Spin(300ms);
      // Produces names such as feedback-zh-Hans-dark.png.
      std::string path = folder + "/feedback-" + shot.language + (dark ? "-dark" : "-light") + ".png";
      ASSERT_TRUE(page.Snapshot(path)) << path;
      int width = 0;
      brightness[dark] = MeanBrightness(path, &width);
      EXPECT_EQ(width, 740) << path;
    }
    // A light page must average above 180 and a dark one below 90.
    EXPECT_GT(brightness[0], 180) << shot.language;
    EXPECT_LT(brightness[1], 90) << shot.language;
  }
  // Removes only this test's .sample-form folder; the screenshots stay.
  fs::remove_all(fs::path(image).parent_path());
}

TEST(FeedbackPageScreenshots, SuccessScreenWithTheReceipt) {
  std::string folder = OutputFolder();
  std::string image = SampleImage(folder, "success");
  struct Success {
    const Shot& shot;
    Appearance appearance;
    const char* name;
  } cases[] = {{kShots[0], Appearance::Light, "feedback-en-success-light.png"},
               {kShots[2], Appearance::Dark, "feedback-ar-success-dark.png"}};
  for (const auto& c : cases) {
    PageHarness page({.language = c.shot.language, .appearance = c.appearance});
    ASSERT_TRUE(page.Load());
    // A POST is answered 201 with an id, and any other request 200 with a received status, so the
    // page reaches its receipt screen without a network.
    page.SetFetchHandler([](const json& message) -> std::optional<FetchReply> {
      std::string id = "5f0c2a9e81d34b7fa6e21c90d8b4f3a71e6c0d52";
      if (message.value("method", "") == "POST") return FetchReply{201, {{"id", id}}};
      return FetchReply{200, {{"id", id}, {"status", "received"}}};
    });
    Fill(page, c.shot, image);
    page.Eval("document.getElementById('sendButton').click()");
    // The status is compared with the page's own translation, so the same wait works in each
    // language.
    ASSERT_TRUE(page.WaitFor("document.getElementById('feedbackStatus').textContent == "
                             "MirraneStrings.text(document.documentElement.lang, 'statusReceived')"));
    page.Eval("document.activeElement.blur()");
    page.Spin(300ms);
    std::string path = folder + "/" + c.name;
    ASSERT_TRUE(page.Snapshot(path)) << path;
    int width = 0;
    // Above zero means the PNG could be read, since -1 marks an unreadable file, and is not wholly
    // black.
    EXPECT_GT(MeanBrightness(path, &width), 0) << path;
  }
  fs::remove_all(fs::path(image).parent_path());
}

// The question asked when the window closes with unsent words, in the
// action bar at the window's bottom edge, wholly in view with its three
// answers on one row.
TEST(FeedbackPageScreenshots, TheCloseQuestion) {
  std::string folder = OutputFolder();
  std::string image = SampleImage(folder, "close");
  struct Question {
    const Shot& shot;
    Appearance appearance;
    const char* name;
  } cases[] = {{kShots[0], Appearance::Light, "feedback-en-close-question-light.png"},
               {kShots[2], Appearance::Dark, "feedback-ar-close-question-dark.png"}};
  for (const auto& c : cases) {
    PageHarness page({.language = c.shot.language, .appearance = c.appearance});
    ASSERT_TRUE(page.Load());
    Fill(page, c.shot, image);
    // Acts as the window's close request while the form still holds unsent text.
    page.Eval("mirraneNativeCloseRequested()");
    ASSERT_TRUE(page.WaitFor("!document.getElementById('closeQuestion').hidden"));
    page.Spin(300ms);
    // Checks that the question's box lies wholly inside the viewport and that every button's
    // rounded top is the same, which means the buttons sit on one row.
    EXPECT_EQ(page.Eval("(function(){var q=document.getElementById('closeQuestion').getBoundingClientRect();"
                        "var tops=Array.prototype.map.call(document.querySelectorAll('#closeQuestion button'),"
                        "function(b){return Math.round(b.getBoundingClientRect().top);});"
                        "return q.top >= 0 && q.bottom <= innerHeight && q.left >= 0 && q.right <= innerWidth &&"
                        " tops.every(function(t){return t === tops[0];});})()"),
              true)
        << c.name;
    std::string path = folder + "/" + c.name;
    ASSERT_TRUE(page.Snapshot(path)) << path;
    int width = 0;
    EXPECT_GT(MeanBrightness(path, &width), 0) << path;
    EXPECT_EQ(width, 740) << path;
  }
  fs::remove_all(fs::path(image).parent_path());
}

}  // namespace
}  // namespace ost::page_test
