// SPDX-License-Identifier: MIT
#pragma once
// The whole contract between the feedback host (the companion's logic) and
// the feedback window's module (lib/ostrelle/libost_feedback_ui.so, GTK and
// WebKit). The module is loaded with local symbols and links none of the
// companion's libraries: what it needs from them (translated title, main
// menu, the main queue) comes in through the factory.
//
// Both sides use the system's shared C++ runtime, but the module shows
// nothing but its factories and is built apart from the companion: only
// plain data of standard types and virtual calls cross this boundary, and
// no exception does: every entry point of either side catches what it
// throws. Everything here runs on the main
// thread unless said otherwise.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "feedback/main_menu.h"
#include "feedback/voice_recorder.h"
#include "localization/view_toolkit.h"

namespace ost::feedback_ui {

// The module's file, in lib/ostrelle/.
inline constexpr const char* kModuleFile = "libost_feedback_ui.so";

// How a navigation came about.
enum class NavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

struct NavigationRequest {
  std::string uri;
  NavigationType type = NavigationType::Other;
  // No frame: WebKitGTK's decide-policy reports a load into a frame of the
  // page like the main frame's own (type other, nothing naming the frame).
};

// The longest message text the window hands on: what the longest message an
// action can use needs (a request body at its 46,137,344-byte limit with
// every byte written as a six-character escape, and room for the other
// members). The window drops a longer one unread; the web process extension
// never sends one for a message the host could act on, as it leaves out
// every string too long for any member (see feedback_extension.c).
inline constexpr size_t kLargestMessageText = 6 * 46'137'344 + 65'536;

// A message the page posted to window.webkit.messageHandlers.mirraneFeedback,
// as the web process extension reports it.
struct ScriptMessage {
  std::string_view json;    // the posted value as JSON text; valid during the call only
  bool mainFrame = false;   // posted by the page's main frame
  std::string documentUri;  // the URI of the posting frame's document
};

// What the window reports back. The host implements it; the module never
// outlives the host (both live until the process ends).
class WindowEvents {
 public:
  virtual void scriptMessageReceived(const ScriptMessage& message) = 0;
  // Whether the navigation may go ahead; a refused one is cancelled.
  virtual bool navigationAllowed(const NavigationRequest& request) = 0;
  // A file input of the page asks for files. The host answers with
  // Window::chooseFiles during this call, or the request is cancelled.
  virtual void fileChooserRequested(bool multiple) = 0;
  // The window is about to be hidden (the user closed it, or close()).
  virtual void windowClosing() = 0;
  // The user asked to close the window (its close button, Ctrl+W): true to
  // hide it now; false when the host will close it later (it asks the page
  // first).
  virtual bool closeRequested() { return true; }
  // A load finished (every time; a load that failed is not reported).
  // `uri` is the document it put in place: the index page, or another
  // document, such as the empty one WebKit shows when the page's own
  // request was refused.
  virtual void pageFinishedLoading(const std::string& uri) = 0;
  // The first load of the page committed: scripts can run from now on.
  // Again after webProcessEnded(), for the page loaded anew.
  virtual void firstCommitted() = 0;
  // The page's web process ended (crashed or was killed): the page and its
  // state are gone, and scripts reach nothing. Returns whether the window
  // should load the page again, in a new web process.
  virtual bool webProcessEnded() = 0;

 protected:
  ~WindowEvents() = default;
};

// The file dialogs' texts, translated into the UI language, and the
// direction they are laid out in.
struct DialogTexts {
  std::string addImages;    // title of the picker for images
  std::string addVideo;     // title of the picker for a video
  std::string saveReceipt;  // title of the save dialog
  std::string open, save, cancel;  // button labels
  bool rightToLeft = false;
  // What the button labels were translated from, for the language switch.
  std::string openSource, saveSource, cancelSource;
};

// The feedback window: a GTK window whose whole content is a web view.
class Window {
 public:
  virtual ~Window() = default;
  // Shows it (de-iconified, raised and focused).
  virtual void show() = 0;
  // Hides it as a user's close would; windowClosing() comes first.
  virtual void close() = 0;
  virtual bool isVisible() const = 0;
  // Evaluates `script` in the page's main frame; result and errors are
  // ignored. Scripts run in the order given.
  virtual void evaluateScript(const std::string& script) = 0;
  // Answers the pending file request with a picker offering files with the
  // given extensions (lower case, without the dot).
  virtual void chooseFiles(bool multiple, const std::vector<std::string>& extensions) = 0;
  // A save dialog proposing `proposedName`; on confirmation `bytes` are
  // written atomically to the chosen file. Failures are not reported.
  virtual void saveFile(const std::string& proposedName, std::string bytes) = 0;
  // Opens `uri` in the user's default browser.
  virtual void openInBrowser(const std::string& uri) = 0;

  // For the language switch. The module's view toolkit: its windows and
  // the main menu model, for the companion's right-to-left and rewording
  // walks; nothing by default. The toolkit lives as long as the module.
  virtual views::ViewToolkit* viewToolkit() { return nullptr; }
  // Replaces the window's title.
  virtual void setTitle(const std::string& title) { (void)title; }
  // Makes `code` WebKit's preferred language for the page.
  virtual void setLanguage(const std::string& code) { (void)code; }
  // Replaces the file dialogs' texts (after a language switch).
  virtual void setDialogTexts(const DialogTexts& texts) { (void)texts; }
};

struct WindowSetup {
  std::string title;          // translated
  std::string indexPath;      // absolute path of Feedback/index.html
  std::string folderPath;     // absolute path of the Feedback folder
  std::string contextScript;  // runs at document start in the top frame
  std::string languageCode;   // the UI language, e.g. "zh-Hans"
  std::string extensionFolder;  // the web process extension's folder
  MainMenuSpec menu;
  DialogTexts dialogs;
};

// The module's one exported function. Builds the window (centred, hidden)
// and starts loading the page. Nothing when no display can be opened; the
// caller may try again later. The caller owns the result; `events` must
// outlive it.
using WindowFactory = Window* (*)(const WindowSetup& setup, WindowEvents* events);
inline constexpr const char* kWindowFactory = "OstCreateFeedbackWindow";

// The module's voice recorder (GStreamer): a new recorder writing to `path`,
// owned by the caller (delete it through VoiceRecorder's virtual
// destructor), or nothing when GStreamer or one of its elements is missing.
using VoiceRecorderFactory = VoiceRecorder* (*)(const std::string& path);
inline constexpr const char* kVoiceRecorderFactory = "OstCreateVoiceRecorder";

}  // namespace ost::feedback_ui
