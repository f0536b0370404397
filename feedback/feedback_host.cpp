#include "feedback/feedback_host.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "feedback/bridge_rules.h"
#include "localization/translation.h"
#include "platform/files.h"
#include "reports/feedback_request.h"

namespace ost {

using namespace feedback;

OstFeedbackHost::OstFeedbackHost(FeedbackHostEnvironment environment)
    : environment_(std::move(environment)), serviceHost_(HostOf(environment_.serviceBaseUrl)) {}

void OstFeedbackHost::show(const std::optional<std::string>& kind, QuitWhenClosed quit) {
  if (kind && !kind->empty()) pendingType_ = *kind;
  quitWhenClosed_ = quitWhenClosed_ || quit == QuitWhenClosed::Yes;
  if (!window_ && !buildWindow()) {
    if (quitWhenClosed_) environment_.endProcess(0);
    return;
  }
  window_->show();
  applyError();
}

bool OstFeedbackHost::buildWindow() {
  // No resources, no page: never a folder relative to the working folder.
  if (environment_.resourceDirectory.empty()) return false;
  std::string folder = JoinPath(environment_.resourceDirectory, "Feedback");
  indexPath_ = JoinPath(folder, "index.html");
  struct stat info {};
  if (stat(indexPath_.c_str(), &info) != 0) return false;
  feedback_ui::WindowSetup setup = environment_.describeWindow ? environment_.describeWindow()
                                                               : feedback_ui::WindowSetup{};
  setup.indexPath = indexPath_;
  setup.folderPath = folder;
  window_ = environment_.createWindow ? environment_.createWindow(setup, this) : nullptr;
  return window_ != nullptr;
}

void OstFeedbackHost::applyError() {
  if (!ready_ || !pendingType_ || pendingType_->empty()) return;
  std::string script = AnnounceScript(*pendingType_);
  pendingType_.reset();
  runJS(std::move(script));
}

void OstFeedbackHost::languageSwitched(const std::string& code) {
  if (!window_) return;
  // The title is made of two translations, which the switch cannot trace
  // back as one text: it is made again.
  if (environment_.describeWindow) window_->setTitle(environment_.describeWindow().title);
  window_->setLanguage(code);
  runJS(LanguageScript(code));
}

void OstFeedbackHost::runJS(std::string script) {
  environment_.postToMainQueue([this, script = std::move(script)]() mutable { evaluateNow(std::move(script)); });
}

void OstFeedbackHost::evaluateNow(std::string script) {
  if (!window_ || !committed_) {
    waitingScripts_.push_back(std::move(script));
    return;
  }
  window_->evaluateScript(script);
}

void OstFeedbackHost::resolve(int64_t id, int64_t status, const nlohmann::json& body) {
  runJS(ResolveScript(id, status, body));
}

void OstFeedbackHost::firstCommitted() {
  if (committed_) return;
  committed_ = true;
  std::vector<std::string> waiting;
  waiting.swap(waitingScripts_);
  for (auto& script : waiting) window_->evaluateScript(script);
}

void OstFeedbackHost::pageFinishedLoading(const std::string& uri) {
  if (!IsIndexDocument(uri, indexPath_)) return;
  ready_ = true;
  reloadsWithoutPage_ = 0;
  applyError();
}

bool OstFeedbackHost::webProcessEnded() {
  // A new page is not ready until its own load finishes; the kind not yet
  // announced stays pending for it.
  ready_ = false;
  committed_ = false;
  discardRecording();
  return ++reloadsWithoutPage_ <= kReloadsWithoutPage;
}

bool OstFeedbackHost::navigationAllowed(const feedback_ui::NavigationRequest& request) {
  NavigationDecision decision = DecideNavigation(request, indexPath_, serviceHost_);
  if (decision.openInBrowser && window_) window_->openInBrowser(request.uri);
  return decision.allow;
}

void OstFeedbackHost::fileChooserRequested(bool multiple) {
  if (window_) window_->chooseFiles(multiple, AttachmentTypes(multiple));
}

void OstFeedbackHost::windowClosing() {
  discardRecording();
  if (quitWhenClosed_) {
    // After the window has finished closing.
    environment_.postToMainQueue([end = environment_.endProcess] { end(0); });
    return;
  }
  runJS(kVoiceResetScript);
}

void OstFeedbackHost::scriptMessageReceived(const feedback_ui::ScriptMessage& message) {
  if (!SenderAccepted(message.mainFrame, message.documentUri, indexPath_)) return;
  nlohmann::json value = ParseMessage(message.json);
  if (!value.is_object()) return;
  auto action = value.find("action");
  if (action == value.end() || !action->is_string()) return;
  const auto& name = action->get_ref<const std::string&>();
  if (name == "close") {
    if (window_) window_->close();
  } else if (name == "voice") {
    toggleVoice();
  } else if (name == "clearVoice") {
    discardRecording();
  } else if (name == "saveReceipt") {
    saveReceipt(value);
  } else if (name == "fetch") {
    fetch(value);
  }
}

void OstFeedbackHost::saveReceipt(const nlohmann::json& message) {
  auto data = message.find("data");
  if (data == message.end()) return;
  auto bytes = ReceiptBytes(*data);
  if (bytes && window_) window_->saveFile(kReceiptFileName, std::move(*bytes));
}

void OstFeedbackHost::fetch(nlohmann::json& message) {
  auto checked = CheckFetch(message);
  if (std::holds_alternative<NoRequestId>(checked)) return;
  if (auto* invalid = std::get_if<InvalidFetch>(&checked)) {
    resolve(invalid->id, 400, nlohmann::json{{"error", OstLocalized(kInvalidRequest)}});
    return;
  }
  auto& request = std::get<FetchRequest>(checked);
  // Only this thread counts up, so the check and the count cannot race.
  if (relaysInFlight_.load() >= kRelaysInFlight) {
    resolve(request.id, 503, ReplyBody(std::string()));
    return;
  }
  ++relaysInFlight_;
  if (!session_) session_ = std::make_unique<HttpSession>(HttpSession::Options{environment_.serviceCaFile, std::chrono::seconds(25)});
  int64_t id = request.id;
  session_->start(OstFeedbackRequest(environment_.serviceBaseUrl, request.path, request.method,
                                     std::move(request.body)),
                  kParsedReplyLimit + 1, [this, id](HttpResponse response) {
                    // The session's thread: parse here, evaluate on the main thread.
                    --relaysInFlight_;
                    bool answered = response.status > 0 &&
                                    (response.error == HttpError::None || response.error == HttpError::TooLarge);
                    resolve(id, answered ? response.status : 503,
                            answered ? ReplyBody(response.body) : ReplyBody(std::string()));
                  });
}

std::unique_ptr<VoiceRecorder> OstFeedbackHost::makeVoiceRecorder(const std::string& path) {
  return environment_.createVoiceRecorder ? environment_.createVoiceRecorder(path) : nullptr;
}

}  // namespace ost
