// SPDX-License-Identifier: MIT
#pragma once
// The feedback window's module, loaded as the companion loads it, for the
// tests of the real window. The program names the module's file in
// OSTRELLE_TEST_FEEDBACK_UI_MODULE.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "feedback/feedback_ui.h"

namespace ost::test {

// Window events that ask for nothing; `loaded` once the page has loaded.
class QuietEvents final : public feedback_ui::WindowEvents {
 public:
  void scriptMessageReceived(const feedback_ui::ScriptMessage&) override {}
  bool navigationAllowed(const feedback_ui::NavigationRequest&) override { return true; }
  void fileChooserRequested(bool) override {}
  void windowClosing() override {}
  void pageFinishedLoading(const std::string&) override { loaded = true; }
  void firstCommitted() override {}
  bool webProcessEnded() override { return false; }
  bool loaded = false;
};

// The window's set-up in `language`, the shipped page and extension, with
// the title and menu the test gives.
inline feedback_ui::WindowSetup PageWindowSetup(const std::string& language, const std::string& title,
                                                MainMenuSpec menu) {
  feedback_ui::WindowSetup setup;
  setup.title = title;
  setup.folderPath = OSTRELLE_TEST_FEEDBACK_DIR;
  setup.indexPath = setup.folderPath + "/index.html";
  setup.languageCode = language;
  setup.extensionFolder = OSTRELLE_TEST_EXTENSION_DIR;
  setup.menu = std::move(menu);
  return setup;
}

inline feedback_ui::WindowFactory LoadWindowFactory() {
  void* module = dlopen(OSTRELLE_TEST_FEEDBACK_UI_MODULE, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(module, nullptr) << dlerror();
  return module ? reinterpret_cast<feedback_ui::WindowFactory>(dlsym(module, feedback_ui::kWindowFactory)) : nullptr;
}

}  // namespace ost::test
