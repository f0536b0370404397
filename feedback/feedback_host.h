// SPDX-License-Identifier: MIT
#pragma once
// OstFeedbackHost: the feedback form's state and logic. It owns the window
// (through the UI module's interface), announces the pending error kind,
// decides navigation, checks and carries out the page's messages, and relays
// the page's requests to the feedback service. It includes no GTK or WebKit
// header: the window comes from a factory, so the logic runs against a test
// double as well.
//
// Main thread, except runJS, which any thread may call.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The JSON values only pass by reference here.
#include <nlohmann/json_fwd.hpp>

#include "feedback/feedback_ui.h"
#include "feedback/incident.h"
#include "feedback/quit_when_closed.h"
#include "feedback/reopen_offer.h"
#include "feedback/voice_notes.h"
#include "platform/http_session.h"
#include "reports/draft_store.h"

namespace ost {

// What the host needs from its surroundings.
struct FeedbackHostEnvironment {
  std::string resourceDirectory;  // holds Feedback/index.html; "" for none
  std::string serviceBaseUrl;     // https://host/feedback
  std::string serviceCaFile;      // "" for the system's trust store
  // Builds the window, or nothing (no display, module missing).
  std::function<std::unique_ptr<feedback_ui::Window>(const feedback_ui::WindowSetup&, feedback_ui::WindowEvents*)>
      createWindow;
  // The rest of the window's set-up (title, menu, language, context...).
  std::function<feedback_ui::WindowSetup()> describeWindow;
  // Runs a task on the main thread, never inside the caller. Any thread.
  std::function<void(std::function<void()>)> postToMainQueue;
  std::function<void(int)> endProcess;
  // Makes the recorder of a voice note writing to the path, or nothing.
  std::function<std::unique_ptr<VoiceRecorder>(const std::string&)> createVoiceRecorder;
  // Makes the session the page's requests are relayed through (at the first
  // accepted fetch); none given: a session on the installation's transport.
  std::function<std::unique_ptr<HttpSession>(const HttpSession::Options&)> makeSession;
  // Drafts and the close question: runs `task` on the main queue after
  // `delay` (none: the question waits for the page's answer alone), and the
  // time in microseconds since 1970 (none: the real clock).
  std::function<void(std::chrono::milliseconds, std::function<void()>)> postAfter;
  std::function<uint64_t()> nowMicros;
  // Starting the crashed application again; offered in a crash announcement.
  ReopenOffer reopen;
  // Where unsent feedback is kept (the page's failed sends, the words kept
  // on close) and the refused drafts offered back come from.
  DraftStore& drafts;
  // Told after a draft was kept (a failed send, words kept on close), so
  // that what sends the drafts later knows one waits; nothing: told no one.
  std::function<void()> draftKept{};
  // Told each time the window is shown (true) and each time it is closed
  // (false): what runs only while the form is on screen starts and stops
  // with it. None: nothing is told.
  std::function<void(bool shown)> windowShown{};
};

class OstFeedbackHost : public feedback_ui::WindowEvents, private VoiceNotesHost {
 public:
  explicit OstFeedbackHost(FeedbackHostEnvironment environment);
  // Main thread. Relays in flight are cancelled (their replies dropped);
  // scripts still queued for the main thread find the host gone and are
  // dropped.
  virtual ~OstFeedbackHost();
  OstFeedbackHost(const OstFeedbackHost&) = delete;
  OstFeedbackHost& operator=(const OstFeedbackHost&) = delete;

  // show:quitWhenClosed:. Stores a non-empty kind, keeps the quit wish once
  // given, builds the window on first use and shows it, then announces the
  // kind if the page is ready. Without a page (file missing, no display) it
  // shows nothing, and ends the process at once with the quit wish.
  void show(const std::optional<std::string>& kind, QuitWhenClosed quit);
  // The same for an incident: its kind is announced with what is known of
  // it (code, time, the automatic report's id).
  void showIncident(const Incident& incident, QuitWhenClosed quit);

  // After a language switch to `code`: the window's title made again in the
  // new language, WebKit's preferred language, and the page told (it keeps
  // what the user typed). Nothing before the window exists.
  void languageSwitched(const std::string& code);
  // Evaluates `script` in the page on the main thread, never inside the
  // caller; scripts sent before the first load committed wait for it, in
  // order. Any thread.
  void runJS(std::string script);

  // The companion sent a kept draft (taken or refused by the service): the
  // page is told, and says so when the draft holds its words.
  void draftOutcome(const std::string& eventId, DraftReply reply);

  bool windowVisible() const { return window_ && window_->isVisible(); }
  bool ready() const { return ready_; }
  const std::optional<std::string>& pendingType() const { return pendingType_; }

  // WindowEvents
  void scriptMessageReceived(const feedback_ui::ScriptMessage& message) override;
  bool navigationAllowed(const feedback_ui::NavigationRequest& request) override;
  void fileChooserRequested(bool multiple) override;
  void windowClosing() override;
  // The user asked to close: the page is asked first whether unsent words
  // are kept (feedback/draft_bridge.h); false while it answers.
  bool closeRequested() override;
  // Ready only when the document now shown is the index page.
  void pageFinishedLoading(const std::string& uri) override;
  void firstCommitted() override;
  // The page is gone: not ready, scripts wait for the new page's commit, a
  // voice note being recorded is discarded. Loaded again unless it has
  // lost its web process kReloadsWithoutPage times in a row without a load
  // finishing in between (a page that brings its process down each time).
  bool webProcessEnded() override;
  static constexpr int kReloadsWithoutPage = 3;

 private:
  bool buildWindow();
  // Announces the pending kind once the page is ready; at most once each.
  void applyError();
  // What the page is to be told of the pending kind, if there is one.
  std::optional<nlohmann::json> pendingAnnouncement();
  // Sends the reply of fetch request `id`.
  void resolve(int64_t id, int64_t status, const nlohmann::json& body);
  // Stops a voice note being recorded without telling the page and deletes
  // its file.
  void discardRecording() { voice_.discardRecording(); }
  // Starts a voice note, or stops the one being recorded (which then reaches
  // the page).
  void toggleVoice() { voice_.toggleVoice(); }
  void evaluateNow(std::string script);
  void saveReceipt(const nlohmann::json& message);
  // The page's "reopen" request: starts the application again when that is
  // offered, and tells the page whether it started.
  void reopen();
  bool reopenAvailable() const { return environment_.reopen.available && environment_.reopen.available(); }
  void fetch(nlohmann::json& message);
  std::unique_ptr<HttpSession> makeSession() const;

  // What work finishing on other threads shares with the host: it outlives
  // the host, and tells that work, on the main thread, whether the host is
  // still there.
  struct Token {
    OstFeedbackHost* host = nullptr;  // cleared by the destructor; read on the main thread
    // Relays started and not yet completed; counted down on the session's
    // thread.
    std::atomic<size_t> relaysInFlight{0};
  };
  // Queues `script` for the main thread on behalf of `token`'s host. Any
  // thread.
  static void PostScript(const std::shared_ptr<Token>& token,
                         const std::function<void(std::function<void()>)>& post, std::string script);

  // Drafts (feedback/draft_bridge.h, reports/draft_store.h). The page may
  // replace or discard only the drafts of the event ids it made (or was
  // offered) since it loaded.
  DraftSaved keepDraft(const std::string& body, DraftKind kind);
  void discardPageDraft(const std::string& body);
  void offerRefusedDraft();
  void closeAsked(nlohmann::json& message);
  // What the close question waits for: the page to acknowledge it, the
  // person's answer, or the page's current body at the end.
  enum class CloseWait { None, Page, Person, Body };
  void waitForClose(CloseWait what);
  void askForCurrentBody();
  void closeWithdrawn();
  void closeAnswered(bool keep);
  void relayCompleted(int64_t id, const HttpResponse& response, const std::shared_ptr<std::string>& sent);
  uint64_t nowMicros() const;
  static void CloseWaitEnded(const std::shared_ptr<Token>& token, uint64_t round);

  const FeedbackHostEnvironment environment_;
  const std::string serviceHost_;
  const std::shared_ptr<Token> token_;
  std::unique_ptr<feedback_ui::Window> window_;
  std::string indexPath_;
  std::optional<std::string> pendingType_;
  std::optional<Incident> pendingIncident_;  // what is known of the pending kind
  bool ready_ = false;
  bool quitWhenClosed_ = false;
  bool reopenOffered_ = false;  // a crash announcement offered the restart
  bool committed_ = false;
  // The close question: what it waits for; the round, so that a late timer
  // of an earlier wait does nothing; the body the page held.
  CloseWait closeWait_ = CloseWait::None;
  uint64_t closeRound_ = 0;
  std::optional<std::string> heldBody_;
  std::set<std::string, std::less<>> pageDrafts_;  // event ids of this page's drafts
  bool lateAnswerAwaited_ = false;                 // the page did not answer a close in time
  bool refusedOffered_ = false;                    // in this showing of the window
  int reloadsWithoutPage_ = 0;  // web processes lost since the page last finished loading
  std::vector<std::string> waitingScripts_;  // before the first commit
  std::unique_ptr<HttpSession> session_;     // made by the first accepted fetch
  VoiceNotes voice_{*this};                  // last: it may still call the host while it goes

  // VoiceNotesHost
  bool voiceWindowVisible() override { return windowVisible(); }
  void runVoiceScript(const std::string& script) override { runJS(script); }
  std::unique_ptr<VoiceRecorder> makeVoiceRecorder(const std::string& path) override;
};

}  // namespace ost
