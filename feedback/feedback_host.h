#pragma once
// OstFeedbackHost: the feedback form's state and logic. It owns the window
// (through the UI module's interface), announces the pending error kind,
// decides navigation, checks and carries out the page's messages, and relays
// the page's requests to the feedback service. It includes no GTK or WebKit
// header: the window comes from a factory, so the logic runs against a test
// double as well.
//
// Main thread, except runJS and resolve, which any thread may call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "feedback/feedback_ui.h"
#include "feedback/quit_when_closed.h"
#include "feedback/voice_notes.h"
#include "platform/http_session.h"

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
  std::function<void(std::function<void()>)> postToMainQueue;
  std::function<void(int)> endProcess;
  // Makes the recorder of a voice note writing to the path, or nothing.
  std::function<std::unique_ptr<VoiceRecorder>(const std::string&)> createVoiceRecorder;
};

class OstFeedbackHost : public feedback_ui::WindowEvents, private VoiceNotesHost {
 public:
  explicit OstFeedbackHost(FeedbackHostEnvironment environment);
  virtual ~OstFeedbackHost() = default;
  OstFeedbackHost(const OstFeedbackHost&) = delete;
  OstFeedbackHost& operator=(const OstFeedbackHost&) = delete;

  // show:quitWhenClosed:. Stores a non-empty kind, keeps the quit wish once
  // given, builds the window on first use and shows it, then announces the
  // kind if the page is ready. Without a page (file missing, no display) it
  // shows nothing, and ends the process at once with the quit wish.
  void show(const std::optional<std::string>& kind, QuitWhenClosed quit);

  // After a language switch to `code`: the window's title made again in the
  // new language, WebKit's preferred language, and the page told (it keeps
  // what the user typed). Nothing before the window exists.
  void languageSwitched(const std::string& code);
  // Evaluates `script` in the page on the main thread, never inside the
  // caller; scripts sent before the first load committed wait for it, in
  // order. Any thread.
  void runJS(std::string script);

  bool windowVisible() const { return window_ && window_->isVisible(); }
  bool ready() const { return ready_; }
  const std::optional<std::string>& pendingType() const { return pendingType_; }

  // WindowEvents
  void scriptMessageReceived(const feedback_ui::ScriptMessage& message) override;
  bool navigationAllowed(const feedback_ui::NavigationRequest& request) override;
  void fileChooserRequested(bool multiple) override;
  void windowClosing() override;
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
  // Sends the reply of fetch request `id`. Any thread.
  void resolve(int64_t id, int64_t status, const nlohmann::json& body);
  // Stops a voice note being recorded without telling the page and deletes
  // its file.
  void discardRecording() { voice_.discardRecording(); }
  // Starts a voice note, or stops the one being recorded (which then reaches
  // the page).
  void toggleVoice() { voice_.toggleVoice(); }
  void evaluateNow(std::string script);
  void saveReceipt(const nlohmann::json& message);
  void fetch(nlohmann::json& message);

  const FeedbackHostEnvironment environment_;
  const std::string serviceHost_;
  std::unique_ptr<feedback_ui::Window> window_;
  std::string indexPath_;
  std::optional<std::string> pendingType_;
  bool ready_ = false;
  bool quitWhenClosed_ = false;
  bool committed_ = false;
  int reloadsWithoutPage_ = 0;  // web processes lost since the page last finished loading
  std::vector<std::string> waitingScripts_;  // before the first commit
  std::unique_ptr<HttpSession> session_;     // made by the first accepted fetch
  // Relays started and not yet completed; counted down on the session's
  // thread.
  std::atomic<size_t> relaysInFlight_{0};
  VoiceNotes voice_{*this};                  // last: it may still call the host while it goes

  // VoiceNotesHost
  bool voiceWindowVisible() override { return windowVisible(); }
  void runVoiceScript(const std::string& script) override { runJS(script); }
  std::unique_ptr<VoiceRecorder> makeVoiceRecorder(const std::string& path) override;
};

}  // namespace ost
