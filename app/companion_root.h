// SPDX-License-Identifier: MIT
#pragma once
// The companion's composition root: the one object that owns, for the
// process's life, everything the companion runs on, built in the order of
// its members and started explicitly by start(). Nothing it holds starts
// anything as a side effect of being built: the root starts the command
// source and the wait for the parent, the flush timer while something waits
// to be sent, and, once the feedback window exists, the language switch's
// walk of it, the watch on the language setting and the HTTP transport's
// loading.
//
// It resolves the report folder once and owns the one ReportStore on it,
// which it lends to the automatic feedback. The localization's global entry
// points (OstLocalized, OstSwitchLanguage, ...) are one-line forwarders to
// the Localization it installs. Main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_channel.h"
#include "app/crash_decision.h"
#include "app/reopen.h"
#include "feedback/form_ui.h"
#include "feedback/main_menu.h"
#include "feedback/quit_when_closed.h"
#include "localization/localization.h"
#include "platform/main_queue.h"
#include "platform/user_defaults.h"
#include "reports/automatic_feedback.h"
#include "reports/draft_sender.h"
#include "reports/report_store.h"
#include "reports/waiting_sends.h"

namespace ost {

class CapturedStack;
class ModuleLoader;
class OstFeedbackHost;
class ParentWatch;
class ReadSource;

class CompanionRoot final : private CommandTarget {
 public:
  // Builds everything and binds the module files, the page and the web
  // process extension before anything could replace them. `watch` is
  // armed already; `arguments` are those after the program name.
  CompanionRoot(std::unique_ptr<ParentWatch> watch, std::vector<std::string> arguments);
  ~CompanionRoot();
  CompanionRoot(const CompanionRoot&) = delete;
  CompanionRoot& operator=(const CompanionRoot&) = delete;

  // Starts the command channel on standard input and the wait for the
  // parent (on a thread of its own, which takes the watch), and the first
  // flush and run of the drafts, whose ends decide whether the flush timer
  // runs.
  void start();

  // Shows the feedback form for `kind` ("crash", "runtime", or none); the
  // first call makes the host. With QuitWhenClosed::Yes the process ends
  // when the form is closed.
  void showFeedbackForm(const std::optional<std::string>& kind, QuitWhenClosed quit);
  // Whether any of the companion's windows is on screen.
  bool anyWindowVisible() const;

 private:
  // CommandTarget
  void record(const char* code) override { feedback_.record(code); }
  void showForm(const std::optional<std::string>& kind) override { showFeedbackForm(kind, QuitWhenClosed::No); }
  // The parent's "read the settings again": the queue follows the consent,
  // and the drafts, which need none, go too.
  void updateConsent() override {
    feedback_.updateConsent();
    drafts_.send();
  }

  OstFeedbackHost& host();
  // What follows the first feedback window: the switch walks the module's
  // windows and menu, the language follows the user's setting, and the
  // page's requests find the HTTP transport loaded.
  void windowMade(feedback_ui::Window& window);
  // Runs once, on the main thread, when the parent has exited.
  void parentExited(CrashDecision decision);
  // The flush timer runs exactly while something waits to be sent: an
  // unsent entry as the last flush chain left the queue, a draft as the last
  // run of the drafts left the folder or the form kept since. An idle
  // companion with nothing to send wakes for nothing but its input and its
  // parent.
  void flushEnded(FlushEnd end);
  void draftsEnded(size_t left);
  void draftKept();
  void followWaitingSends();

  // In the order they are built.
  std::unique_ptr<ParentWatch> watch_;    // handed to the waiting thread by start()
  ScopedFd crashChannel_;                 // the parent's crash channel: handed to its listener by start()
  std::shared_ptr<CapturedStack> stack_;  // what the listener captured of the parent's crash
  ParentReopen reopen_;                   // how the parent was started, read while it runs
  UserDefaults defaults_;                 // the argument domain of `arguments`
  std::shared_ptr<ModuleLoader> httpTransport_;  // bound now, loaded at the first window or upload
  FeedbackFormUi formUi_;                 // binds the UI module, the page and the extension
  Localization localization_;             // the language state, its switch and observers
  InstalledLocalization installed_;       // the localization forwarders reach localization_
  MainMenuSpec menu_;                     // translated when the first host is made
  ReportStore reports_;                   // the report folder, resolved once; lent to feedback_
  OstAutomaticFeedback feedback_;
  DraftSender drafts_;                     // feedback kept unsent: sent at start, with every flush, at 'u' and after a filed crash
  std::unique_ptr<OstFeedbackHost> host_;  // made by the first show
  std::unique_ptr<ReadSource> commands_;   // by start()
  WaitingSends waiting_;                   // as the last flush chain and run of the drafts found it
  Timer flushTimer_;                       // armed while waiting_ holds something
  // Outlives the root for the work that finishes on other threads (the
  // parent's exit): cleared when the root goes, checked on the main thread.
  std::shared_ptr<CompanionRoot*> alive_;
};

}  // namespace ost
