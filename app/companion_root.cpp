#include "app/companion_root.h"

#include <glib.h>
#include <malloc.h>

#include <thread>

#include "app/companion.h"
#include "app/parent_handle_option.h"
#include "app/parent_watch.h"
#include "app/silent_output.h"
#include "feedback/feedback_form.h"
#include "feedback/feedback_host.h"
#include "localization/unicode_module.h"
#include "platform/http_session.h"
#include "platform/module_loader.h"
#include "platform/preferences.h"
#include "platform/process_end.h"
#include "platform/read_source.h"
#include "platform/start_environment.h"
#include "reports/feedback_request.h"

namespace ost {
namespace {

constexpr std::chrono::seconds kFlushInterval{60};
// How long the companion stays on after a crash to send what is queued.
constexpr std::chrono::seconds kCrashFlushLimit{30};

// The forwarders' root: the one CompanionRoot of the process, while it
// lives. Main thread.
CompanionRoot* g_root = nullptr;

// Ends the process once `limit` has passed: a service that trickles its
// reply never trips the idle timeout, so the flush chain alone could last
// for ever. A thread of its own keeps the limit even while the main thread
// waits for the queue's lock. An entry whose upload is cut short stays
// unsent and goes out with a later companion.
void EndProcessAfter(std::chrono::seconds limit) {
  try {
    std::thread([limit] {
      std::this_thread::sleep_for(limit);
      EndProcess(0);
    }).detach();
  } catch (...) {
    Timer::After(limit, [] { EndProcess(0); }).detach();
  }
}

// The watch on the process that started this one: on the handle it passed
// down when it gave one (the parent-side library does), else on the parent
// process. Only the handle is sure to name the starter: an orphan is adopted
// by a subreaper (a desktop's service manager), which then looks like a live
// parent to getppid.
std::unique_ptr<ParentWatch> ArmParentWatch(const std::vector<std::string>& arguments) {
  ParentHandleOption option = FindParentHandleOption(arguments);
  switch (option.kind) {
    case ParentHandleOption::Kind::Absent: return ParentWatch::Arm();
    case ParentHandleOption::Kind::Invalid: return nullptr;
    case ParentHandleOption::Kind::Descriptor: return ParentWatch::ArmOnHandle(ScopedFd(option.fd));
  }
  return nullptr;
}

OstAutomaticFeedback::Configuration FeedbackConfiguration(std::shared_ptr<ModuleLoader> httpTransport) {
  OstAutomaticFeedback::Configuration configuration;
  configuration.httpTransport = std::move(httpTransport);
  return configuration;
}

}  // namespace

CompanionRoot::CompanionRoot(std::unique_ptr<ParentWatch> watch, std::vector<std::string> arguments)
    : watch_(std::move(watch)),
      reopen_(ReadParentLaunch(watch_->pid())),
      defaults_(ParseArgumentDomain(arguments), kApplicationDomain),
      httpTransport_(HttpSession::InstalledTransport()),
      formUi_(InstalledModulePath(feedback_ui::kModuleFile)),
      localization_(defaults_),
      installed_(localization_),
      feedback_(FeedbackConfiguration(httpTransport_)),
      drafts_(DraftSender::Configuration{OstFeedbackBaseUrl(), OstFeedbackCaFile(),
                                         [](std::function<void()> task) { MainQueueAsync(std::move(task)); },
                                         httpTransport_}),
      alive_(std::make_shared<CompanionRoot*>(this)) {
  g_root = this;
  // Bound with the other modules; ICU is loaded only when a translation
  // first needs it.
  l10n::BindUnicodeModule();
  // The language is settled before any user-visible string is made.
  localization_.Configure();
  localization_.ObserveSwitch([this](const std::string& code) {
    if (host_) host_->languageSwitched(code);
  });
  feedback_.updateConsent();
}

CompanionRoot::~CompanionRoot() {
  *alive_ = nullptr;
  // The view toolkit belongs to the window, which goes with the host,
  // before the localization that points at it.
  localization_.SetViewToolkit(nullptr);
  g_root = nullptr;
}

void CompanionRoot::start() {
  // Feedback kept unsent goes at start, with every flush, at the byte u and
  // after a filed crash, without the automatic reports' consent: the user
  // chose to send those words.
  drafts_.send();
  // The flush timer repeats for the life of the root.
  flushTimer_ = Timer::Every(kFlushInterval, [this] {
    feedback_.flush();
    drafts_.send();
  });
  commands_ = ReadSource::Create(0, [this] { HandleCommandInput(0, *commands_, *this); });
  // The thread owns the watch while it waits: the wait may outlast the root.
  std::thread([watch = std::move(watch_), alive = std::weak_ptr<CompanionRoot*>(alive_)] {
    CrashDecision decision = DecideCrash(watch->Wait());
    MainQueueAsync([alive, decision] {
      auto root = alive.lock();
      if (root && *root) (*root)->parentExited(decision);
    });
  }).detach();
}

void CompanionRoot::parentExited(CrashDecision decision) {
  commands_->cancel();
  if (!decision.crash) EndProcess(0);
  reopen_.parentCrashed();
  // The report goes out over HTTPS next, or the form comes up and relays its
  // requests: the transport loads on its own thread while the report is
  // written, rather than after it.
  HttpSession::PrepareTransport(httpTransport_);
  // What the form announces of the ending: the code, the time, the report
  // filed for it.
  Incident incident{"crash", ReportCodeForStatus(decision.status),
                    static_cast<int64_t>(g_get_real_time() / G_USEC_PER_SEC), ""};
  if (!feedback_.record(incident.code, &incident.reportClientEventId) || anyWindowVisible()) {
    // The user learns of the crash through the form; closing it ends the
    // process.
    host().showIncident(incident, QuitWhenClosed::Yes);
    return;
  }
  EndProcessAfter(kCrashFlushLimit);
  // The queue's flush and a run of the drafts go side by side, within the
  // same limit; the process ends once both have ended.
  auto left = std::make_shared<int>(2);
  auto ended = [left] {
    if (--*left == 0) EndProcess(0);
  };
  drafts_.send(ended);
  feedback_.flushAndFinish(ended);
}

OstFeedbackHost& CompanionRoot::host() {
  if (host_) return *host_;
  // The menu is translated with the first window, not at start: a companion
  // that never shows one never builds its language's translation record.
  menu_ = MakeMainMenuSpec();
  // The host's ports: what it calls runs on the main thread, inside its own
  // calls, so it reaches the root's members it was built after.
  host_ = std::make_unique<OstFeedbackHost>(FeedbackHostEnvironment{
      formUi_.resourceDirectory(),
      OstFeedbackBaseUrl(),
      OstFeedbackCaFile(),
      [this](const feedback_ui::WindowSetup& setup, feedback_ui::WindowEvents* events) {
        std::unique_ptr<feedback_ui::Window> window = formUi_.createWindow(setup, events);
        if (window) windowMade(*window);
        return window;
      },
      [this] { return formUi_.describeWindow(menu_); },
      [](std::function<void()> task) { MainQueueAsync(std::move(task)); },
      [](int status) { EndProcess(status); },
      [this](const std::string& path) { return formUi_.createVoiceRecorder(path); },
      [transport = httpTransport_](const HttpSession::Options& options) {
        return std::make_unique<HttpSession>(options, transport);
      },
      // The close question's time limit.
      [](std::chrono::milliseconds delay, std::function<void()> task) {
        Timer::After(delay, std::move(task)).detach();
      },
      nullptr,
      // Starting the crashed application again.
      ReopenOffer{[this] { return reopen_.available(); }, [this] { return reopen_.start(); }},
      // The language setting is followed while the form is on screen only:
      // a closed form wakes nothing; shown again, it reads the setting.
      [this](bool shown) {
        if (shown) localization_.FollowSetting();
        else localization_.StopFollowingSetting();
      }});
  return *host_;
}

void CompanionRoot::windowMade(feedback_ui::Window& window) {
  if (views::ViewToolkit* toolkit = window.viewToolkit()) localization_.SetViewToolkit(toolkit);
  // The page relays its requests through the HTTP transport: it is loaded
  // while the page starts rather than at the first request.
  HttpSession::PrepareTransport(httpTransport_);
}

void CompanionRoot::showFeedbackForm(const std::optional<std::string>& kind, QuitWhenClosed quit) {
  host().show(kind, quit);
}

bool CompanionRoot::anyWindowVisible() const { return host_ && host_->windowVisible(); }

// In the root's file, so that the companion's start compiles its headers
// once.
int RunCompanion(int argc, char** argv) {
  // Before anything sets a variable of its own: the crashed application is
  // started again with the environment the companion was given.
  KeepStartEnvironment();
  ReserveStandardDescriptors();
  SilenceOutput();
  PrepareFeedbackWindowEnvironment();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::unique_ptr<ParentWatch> watch = ArmParentWatch(arguments);
  if (!watch) return 1;

  // The root lives in this frame, which is never left: the process ends
  // with EndProcess while it is in use.
  CompanionRoot root(std::move(watch), std::move(arguments));
  root.start();

  // Start-up's temporary allocations (tables parsed, catalogue read) are
  // freed by now; give their pages back, since the process mostly idles.
  malloc_trim(0);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  // Nothing quits the loop. Were it to return, a return from main would run
  // exit handlers under the HTTP worker's feet.
  EndProcess(0);
}


}  // namespace ost

void OstShowFeedbackForm(const std::optional<std::string>& kind, ost::QuitWhenClosed quitWhenClosed) {
  if (ost::g_root) ost::g_root->showFeedbackForm(kind, quitWhenClosed);
}

bool OstAnyWindowVisible() { return ost::g_root && ost::g_root->anyWindowVisible(); }
