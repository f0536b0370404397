// SPDX-License-Identifier: MIT
#include "feedback/feedback_host.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "feedback/bridge_rules.h"
#include "feedback/draft_bridge.h"
#include "localization/translation.h"
#include "platform/files.h"
#include "reports/draft_store.h"
#include "reports/feedback_request.h"

namespace ost {

using namespace feedback;

namespace {

// What the page is told of a reply: the service's status and body when it
// answered, else 503 and the translated message.
std::pair<int64_t, nlohmann::json> PageReply(const HttpResponse& response) {
  if (!ServiceAnswered(response)) return {503, ReplyBody(std::string())};
  return {response.status, ReplyBody(response.body)};
}

}  // namespace

OstFeedbackHost::OstFeedbackHost(FeedbackHostEnvironment environment)
    : environment_(std::move(environment)),
      serviceHost_(HostOf(environment_.serviceBaseUrl)),
      token_(std::make_shared<Token>()) {
  token_->host = this;
}

OstFeedbackHost::~OstFeedbackHost() {
  token_->host = nullptr;
  // The session's destructor runs the relays' completions (cancelled) before
  // it returns; their replies then find the host gone.
  session_.reset();
}

void OstFeedbackHost::show(const std::optional<std::string>& kind, QuitWhenClosed quit) {
  if (kind && !kind->empty()) {
    pendingType_ = *kind;
    if (pendingIncident_ && pendingIncident_->kind != *kind) pendingIncident_.reset();
  }
  quitWhenClosed_ = quitWhenClosed_ || quit == QuitWhenClosed::Yes;
  if (!window_ && !buildWindow()) {
    if (quitWhenClosed_) environment_.endProcess(0);
    return;
  }
  lateAnswerAwaited_ = false;
  window_->show();
  if (environment_.windowShown) environment_.windowShown(true);
  applyError();
  offerRefusedDraft();
}

void OstFeedbackHost::showIncident(const Incident& incident, QuitWhenClosed quit) {
  if (!incident.kind.empty()) pendingIncident_ = incident;
  show(incident.kind, quit);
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
  // A window built for a crash or a problem tells the page so before its
  // scripts run, beside the native context: its first frame is the form for
  // it. The announcement after the load still comes, and changes nothing.
  if (auto announcement = pendingAnnouncement()) setup.contextScript += EarlyAnnouncementScript(*announcement);
  window_ = environment_.createWindow ? environment_.createWindow(setup, this) : nullptr;
  return window_ != nullptr;
}

std::optional<nlohmann::json> OstFeedbackHost::pendingAnnouncement() {
  if (!pendingType_ || pendingType_->empty()) return std::nullopt;
  // The restart is offered with a crash only.
  bool offer = *pendingType_ == "crash" && reopenAvailable();
  reopenOffered_ = reopenOffered_ || offer;
  Reopen reopen = offer ? Reopen::Offered : Reopen::NotOffered;
  return pendingIncident_ && pendingIncident_->kind == *pendingType_ ? IncidentAnnouncement(*pendingIncident_, reopen)
                                                                     : Announcement(*pendingType_, reopen);
}

void OstFeedbackHost::applyError() {
  if (!ready_) return;
  auto announcement = pendingAnnouncement();
  if (!announcement) return;
  pendingType_.reset();
  pendingIncident_.reset();
  runJS(AnnouncementScript(*announcement));
}

void OstFeedbackHost::languageSwitched(const std::string& code) {
  if (!window_) return;
  // The title is made of two translations, which the switch cannot trace
  // back as one text: it is made again.
  if (environment_.describeWindow) {
    feedback_ui::WindowSetup setup = environment_.describeWindow();
    window_->setTitle(setup.title);
    window_->setDialogTexts(setup.dialogs);
  }
  window_->setLanguage(code);
  runJS(LanguageScript(code));
}

void OstFeedbackHost::PostScript(const std::shared_ptr<Token>& token,
                                 const std::function<void(std::function<void()>)>& post, std::string script) {
  post([token, script = std::move(script)]() mutable {
    if (token->host) token->host->evaluateNow(std::move(script));
  });
}

void OstFeedbackHost::runJS(std::string script) {
  PostScript(token_, environment_.postToMainQueue, std::move(script));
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
  // A page just loaded knows nothing of the drafts made before.
  pageDrafts_.clear();
  applyError();
  offerRefusedDraft();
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
  // A body the page held for an unanswered question is kept.
  if (heldBody_) keepDraft(*heldBody_, DraftKind::Kept);
  heldBody_.reset();
  refusedOffered_ = false;
  closeWait_ = CloseWait::None;
  ++closeRound_;
  discardRecording();
  if (environment_.windowShown) environment_.windowShown(false);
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
  } else if (name == "closeAsked") {
    closeAsked(value);
  } else if (name == "closeAnswer") {
    // The words as they are now, when the page gives them.
    if (auto body = HeldBodyOf(value)) heldBody_ = std::move(body);
    closeAnswered(KeepAnswerOf(value));
  } else if (name == "closeWithdrawn") {
    closeWithdrawn();
  } else if (name == "reopen") {
    reopen();
  }
}

void OstFeedbackHost::saveReceipt(const nlohmann::json& message) {
  auto data = message.find("data");
  if (data == message.end()) return;
  auto bytes = ReceiptBytes(*data);
  if (bytes && window_) window_->saveFile(kReceiptFileName, std::move(*bytes));
}

void OstFeedbackHost::reopen() {
  // Checked again here: the page may ask at any time, and only the
  // companion knows whether the restart is still possible.
  bool started = reopenOffered_ && reopenAvailable() && environment_.reopen.start();
  runJS(ReopenResultScript(started));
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
  if (token_->relaysInFlight.load() >= kRelaysInFlight) {
    resolve(request.id, 503, ReplyBody(std::string()));
    return;
  }
  ++token_->relaysInFlight;
  if (!session_) session_ = makeSession();
  int64_t id = request.id;
  // A feedback sent becomes a draft if it does not get through: its exact
  // body comes back with the reply.
  bool keepsBody = request.method == "POST" && request.body;
  // The completion keeps the token and the poster, not the host: it runs on
  // the session's thread, and the host may be gone by the time the script
  // reaches the main thread.
  session_->start(OstFeedbackRequest(environment_.serviceBaseUrl, request.path, request.method,
                                     std::move(request.body)),
                  kParsedReplyLimit + 1,
                  [token = token_, post = environment_.postToMainQueue, id, keepsBody](HttpResponse response) {
                    // The session's thread: parse here, evaluate on the main thread.
                    --token->relaysInFlight;
                    if (keepsBody && response.sentBody) {
                      auto sent = std::make_shared<std::string>(std::move(*response.sentBody));
                      response.sentBody.reset();
                      post([token, id, sent, response = std::move(response)] {
                        if (token->host) token->host->relayCompleted(id, response, sent);
                      });
                      return;
                    }
                    auto [status, body] = PageReply(response);
                    PostScript(token, post, ResolveScript(id, status, body));
                  });
}

std::unique_ptr<HttpSession> OstFeedbackHost::makeSession() const {
  HttpSession::Options options{environment_.serviceCaFile, std::chrono::seconds(25)};
  if (environment_.makeSession) return environment_.makeSession(options);
  return std::make_unique<HttpSession>(options);
}

// ---- drafts and the close question (feedback/draft_bridge.h) ----------------

void OstFeedbackHost::relayCompleted(int64_t id, const HttpResponse& response,
                                     const std::shared_ptr<std::string>& sent) {
  auto [status, body] = PageReply(response);
  if (FailedSendBecomesDraft(response)) {
    runJS(DraftResolveScript(id, status, body, keepDraft(*sent, DraftKind::FailedSend)));
    return;
  }
  // The words reached the service: a draft of them kept earlier goes.
  if (DecideDraftReply(response) == DraftReply::Accepted) discardPageDraft(*sent);
  resolve(id, status, body);
}

DraftSaved OstFeedbackHost::keepDraft(const std::string& body, DraftKind kind) {
  std::optional<std::string> event = LeadingClientEventId(body);
  // A draft of the same id made before this page loaded is not the page's
  // to replace.
  bool own = event && pageDrafts_.contains(*event);
  DraftSaved saved =
      environment_.drafts.save(body, nowMicros(), kind, own ? DraftStore::SameId::Replace : DraftStore::SameId::Refuse);
  if (!saved.saved) return saved;
  if (environment_.draftKept) environment_.draftKept();
  pageDrafts_.insert(saved.eventId);
  // Words offered back are now a draft of their own.
  if (own) environment_.drafts.discardRefused(saved.eventId);
  return saved;
}

void OstFeedbackHost::discardPageDraft(const std::string& body) {
  std::optional<std::string> event = LeadingClientEventId(body);
  if (!event || !pageDrafts_.contains(*event)) return;
  environment_.drafts.discard(*event);
  environment_.drafts.discardRefused(*event);
}

// The oldest draft the service refused, back in an empty form: once per
// showing, when the page is ready.
void OstFeedbackHost::offerRefusedDraft() {
  if (!ready_ || refusedOffered_ || !windowVisible()) return;
  refusedOffered_ = true;
  std::optional<RefusedWords> words = environment_.drafts.oldestRefused();
  if (!words) return;
  pageDrafts_.insert(words->eventId);
  runJS(RefusedDraftScript(*words));
}

bool OstFeedbackHost::closeRequested() {
  // No page to ask (not loaded, or its web process is gone): close.
  if (!ready_ || !committed_) return true;
  switch (closeWait_) {
    case CloseWait::None:
      waitForClose(CloseWait::Page);
      runJS(kCloseRequestScript);
      break;
    // Closed again before the page acknowledged: close with what is known.
    case CloseWait::Page: closeAnswered(true); break;
    // Closed again while the question is open: keep the words as they are.
    case CloseWait::Person: askForCurrentBody(); break;
    case CloseWait::Body: break;
  }
  return false;
}

void OstFeedbackHost::closeAsked(nlohmann::json& message) {
  if (!windowVisible()) {
    // Only a window on screen is closed by the person: a hidden page cannot
    // keep words as theirs, except the answer that came too late to a close
    // the person asked for: the window closed without waiting any longer
    // for the page, and its words are kept.
    std::optional<std::string> late = HeldBodyOf(message);
    if (std::exchange(lateAnswerAwaited_, false) && late) keepDraft(*late, DraftKind::Kept);
    return;
  }
  heldBody_ = HeldBodyOf(message);
  // The question is on screen (asked by the host, or by the page on its own:
  // its Close button, Escape): the person's time starts.
  if (closeWait_ == CloseWait::None || closeWait_ == CloseWait::Page) waitForClose(CloseWait::Person);
}

// A new round of the close question, waiting for `what` within its limit.
void OstFeedbackHost::waitForClose(CloseWait what) {
  closeWait_ = what;
  uint64_t round = ++closeRound_;
  if (environment_.postAfter)
    environment_.postAfter(what == CloseWait::Person ? kCloseAnswerLimit : kClosePageLimit,
                           [token = token_, round] { CloseWaitEnded(token, round); });
}

// The words are kept as the page has them now; the page answers keep with
// its current body.
void OstFeedbackHost::askForCurrentBody() {
  waitForClose(CloseWait::Body);
  runJS(kCloseKeepScript);
}

// The person went back to the form: no question, no limit, no held body.
void OstFeedbackHost::closeWithdrawn() {
  if (closeWait_ == CloseWait::None) return;
  closeWait_ = CloseWait::None;
  ++closeRound_;
  heldBody_.reset();
}

void OstFeedbackHost::closeAnswered(bool keep) {
  std::optional<std::string> body = std::move(heldBody_);
  heldBody_.reset();
  closeWait_ = CloseWait::None;
  ++closeRound_;
  if (body) {
    if (keep) keepDraft(*body, DraftKind::Kept);
    else discardPageDraft(*body);
  }
  if (window_) window_->close();
}

// A wait of the close question ran out: the person's time ends with the page
// asked for the words as they are; the page's time ends with the close,
// keeping the body held. The host may be gone by then.
void OstFeedbackHost::CloseWaitEnded(const std::shared_ptr<Token>& token, uint64_t round) {
  OstFeedbackHost* host = token->host;
  if (!host || round != host->closeRound_) return;
  switch (host->closeWait_) {
    case CloseWait::None: break;
    case CloseWait::Person: host->askForCurrentBody(); break;
    case CloseWait::Page:
      // The page may still answer, once, after the window has gone.
      host->lateAnswerAwaited_ = true;
      host->closeAnswered(true);
      break;
    case CloseWait::Body: host->closeAnswered(true); break;
  }
}

void OstFeedbackHost::draftOutcome(const std::string& eventId, DraftReply reply) {
  if (reply == DraftReply::Kept || !window_) return;
  runJS(DraftStateScript(eventId, reply));
}

uint64_t OstFeedbackHost::nowMicros() const {
  if (environment_.nowMicros) return environment_.nowMicros();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

std::unique_ptr<VoiceRecorder> OstFeedbackHost::makeVoiceRecorder(const std::string& path) {
  return environment_.createVoiceRecorder ? environment_.createVoiceRecorder(path) : nullptr;
}

}  // namespace ost
