// SPDX-License-Identifier: MIT
// What the page tests share: a temporary folder for picked files, the page
// opened in a real web view, and the few gestures the tests repeat.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/feedback/page/page_harness.h"

namespace ost::page_test {

// A 1 × 1 PNG.
inline const std::string kOnePixelPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42\x60\x82",
    69);

inline constexpr const char* kSentId = "0123456789abcdef0123456789abcdef01234567";

// GDK key values and modifiers used by the tests.
inline constexpr unsigned kKeyReturn = 0xff0d, kKeyEscape = 0xff1b, kControlMask = 1u << 2;

class PageFixture : public testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/feedback-page-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  static std::unique_ptr<PageHarness> Open(PageOptions options = {}) {
    auto page = std::make_unique<PageHarness>(std::move(options));
    EXPECT_TRUE(page->Load());
    return page;
  }

  static json Text(PageHarness& page, const std::string& id) {
    return page.Eval("document.getElementById(" + Js(id) + ").textContent");
  }

  static std::string ActiveId(PageHarness& page) {
    json id = page.Eval("(function(){var e=document.activeElement;"
                        "return !e || e === document.body ? 'body' : (e.id || e.getAttribute('aria-label') || e.tagName);})()");
    return id.is_string() ? id.get<std::string>() : "?";
  }

  static void Type(PageHarness& page, const std::string& id, const std::string& text) {
    page.Eval("(function(){var e=document.getElementById(" + Js(id) + ");e.value=" + Js(text) +
              ";e.dispatchEvent(new Event('input',{bubbles:true}));})()");
  }

  // Gives the element the focus and presses a real key on it.
  static void PressOn(PageHarness& page, const std::string& selector, unsigned key, unsigned modifiers = 0) {
    page.Eval("document.querySelector(" + Js(selector) + ").focus()");
    page.PressKey(key, modifiers);
  }

  // Picks files through the page's button and the real file chooser.
  static void Pick(PageHarness& page, const std::string& button, std::vector<std::string> paths) {
    page.Eval("if (!window.__changes) { window.__changes = 0; "
              "document.addEventListener('change', function () { window.__changes++; }, true); }");
    int changes = page.Eval("window.__changes").get<int>();
    page.SetChooserFiles(std::move(paths));
    page.Eval("document.getElementById(" + Js(button) + ").click()");
    ASSERT_TRUE(page.WaitFor("window.__changes > " + std::to_string(changes))) << "no files arrived";
  }

  std::filesystem::path dir_;
};

}  // namespace ost::page_test
