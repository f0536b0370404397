// SPDX-License-Identifier: MIT
#pragma once
// The feedback form's window side, in the companion: the only code that
// knows the UI module (its file and its factories) and the window's whole
// set-up (page and web process extension, title, language, native context,
// menu). It builds what it is asked for and starts nothing else: what
// follows a window (the language switch, the HTTP transport) is for its
// owner to start. Main thread.

#include <memory>
#include <optional>
#include <string>

#include "feedback/feedback_ui.h"
#include "platform/bound_folder.h"
#include "platform/module_loader.h"

namespace ost {

class FeedbackFormUi {
 public:
  // Binds the UI module at `modulePath` and the installed page
  // (share/ostrelle/Feedback/) and web process extension
  // (lib/ostrelle/feedback-web-extension/) now, before anything can replace
  // them. The first resourceDirectory() copies what was bound into the run's
  // private folder and the window reads that copy, so an upgrade in between
  // never mixes builds. What was missing now is bound at that first use.
  // Without a copy (no private folder could be made) the form is shown from
  // the installed files.
  explicit FeedbackFormUi(std::string modulePath);
  FeedbackFormUi(const FeedbackFormUi&) = delete;
  FeedbackFormUi& operator=(const FeedbackFormUi&) = delete;

  // The folder that holds Feedback/ (the copy, made by the first call); ""
  // when there is none.
  std::string resourceDirectory();
  // The window's set-up but for the page's paths, translated now; `menu` is
  // the main menu handed to the module.
  feedback_ui::WindowSetup describeWindow(const MainMenuSpec& menu);
  // The module's window, or nothing (module missing, no display).
  std::unique_ptr<feedback_ui::Window> createWindow(const feedback_ui::WindowSetup& setup,
                                                    feedback_ui::WindowEvents* events);
  // The module's recorder of a voice note writing to `path`, or nothing.
  std::unique_ptr<VoiceRecorder> createVoiceRecorder(const std::string& path);

 private:
  // Where the window reads the page and the extension from.
  struct Folders {
    std::string resources;  // holds Feedback/
    std::string extension;
  };
  const std::optional<Folders>& folders();
  std::optional<Folders> copyFiles();
  void bindMissing();

  ModuleLoader module_;
  BoundFolder page_;
  BoundFolder extension_;
  std::optional<std::optional<Folders>> folders_;  // made by the first use
};

}  // namespace ost
