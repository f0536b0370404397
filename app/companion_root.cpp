// SPDX-License-Identifier: MIT
#include "app/companion_root.h"

#include <fcntl.h>
#include <glib.h>
#include <malloc.h>
#include <sys/stat.h>

#include <thread>

#include "app/companion.h"
#include "app/inherited_descriptors.h"
#include "app/crash_channel.h"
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
#include "platform/system_info.h"
#include "reports/feedback_request.h"
#include "reports/report_migration.h"
#include "reports/report_queue.h"
#include "reports/stack_record.h"

namespace ost {
namespace {

constexpr std::chrono::seconds kFlushInterval{60};
// How long the companion stays on after a crash to send what is queued.
constexpr std::chrono::seconds kCrashFlushLimit{30};
// How many of the crashed thread's frames the form shows.
constexpr size_t kAnnouncedFrames = 5;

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
std::unique_ptr<ParentWatch> ArmParentWatch(const ParentHandleOption& option) {
  switch (option.kind) {
    case ParentHandleOption::Kind::Absent: return ParentWatch::Arm();
    case ParentHandleOption::Kind::Invalid: return nullptr;
    case ParentHandleOption::Kind::Descriptor: return ParentWatch::ArmOnHandle(ScopedFd(option.fd));
  }
  return nullptr;
}

// The crash channel the parent-side library passed down: a socket, made
// close-on-exec so that nothing this process starts holds it open.
ScopedFd CrashChannelOf(const std::vector<std::string>& arguments) {
  ParentHandleOption option = FindDescriptorOption(arguments, kCrashChannelOption);
  if (option.kind != ParentHandleOption::Kind::Descriptor) return ScopedFd();
  struct stat info {};
  if (fstat(option.fd, &info) != 0 || !S_ISSOCK(info.st_mode) || fcntl(option.fd, F_SETFD, FD_CLOEXEC) != 0)
    return ScopedFd();
  return ScopedFd(option.fd);
}

OstAutomaticFeedback::Configuration FeedbackConfiguration(std::shared_ptr<ModuleLoader> httpTransport,
                                                          std::function<void(FlushEnd)> chainEnded) {
  OstAutomaticFeedback::Configuration configuration;
  configuration.httpTransport = std::move(httpTransport);
  configuration.chainEnded = std::move(chainEnded);
  return configuration;
}

}  // namespace

CompanionRoot::CompanionRoot(std::unique_ptr<ParentWatch> watch, std::vector<std::string> arguments)
    : watch_(std::move(watch)),
      crashChannel_(CrashChannelOf(arguments)),
      stack_(std::make_shared<CapturedStack>()),
      reopen_(ReadParentLaunch(watch_->pid())),
      defaults_(ParseArgumentDomain(arguments), kApplicationDomain),
      httpTransport_(HttpSession::InstalledTransport()),
      formUi_(InstalledModulePath(feedback_ui::kModuleFile)),
      localization_(defaults_),
      installed_(localization_),
      reports_(ReportFolder()),
      feedback_(reports_, FeedbackConfiguration(httpTransport_, [this](FlushEnd end) { flushEnded(end); })),
      drafts_(DraftSender::Configuration{reports_.drafts(), OstFeedbackBaseUrl(), OstFeedbackCaFile(),
                                         [](std::function<void()> task) { MainQueueAsync(std::move(task)); },
                                         httpTransport_, nullptr,
                                         // An open form learns what became of its words.
                                         [this](const std::string& eventId, DraftReply reply) {
                                           if (host_) host_->draftOutcome(eventId, reply);
                                         },
                                         [this](size_t left) { draftsEnded(left); }}),
      alive_(std::make_shared<CompanionRoot*>(this)) {
  // Reports and drafts an earlier build kept under its folder join the
  // queue before anything reads it.
  if (auto home = HomeDirectory()) MoveFormerReports(FormerReportFolder(*home), reports_);
  // Bound with the other modules; ICU is loaded only when a translation
  // first needs it.
  l10n::BindUnicodeModule();
  // The language is settled before any user-visible string is made.
  localization_.Configure();
  localization_.ObserveSwitch([this](const std::string& code) {
    if (host_) host_->languageSwitched(code);
  });
}

CompanionRoot::~CompanionRoot() {
  *alive_ = nullptr;
  // The view toolkit belongs to the window, which goes with the host,
  // before the localization that points at it.
  localization_.SetViewToolkit(nullptr);
}

void CompanionRoot::start() {
  // Feedback kept unsent goes at start, with every flush, at the byte u and
  // after a filed crash, without the automatic reports' consent: the user
  // chose to send those words. What this run leaves decides, with the first
  // flush below, whether the flush timer runs.
  drafts_.send();
  commands_ = ReadSource::Create(0, [this] { HandleCommandInput(0, *commands_, *this); });
  // The crash handler's messages are read on a thread of their own, which
  // sleeps until one comes.
  if (crashChannel_.valid()) ListenForCrashes(std::move(crashChannel_), watch_->pid(), stack_);
  // The thread owns the watch while it waits: the wait may outlast the root.
  // At the parent's end it cuts short a lock wait the main thread may be in
  // (a command byte being filed while another process holds the queue's
  // lock), so that the end is handled at once whatever is queued: bytes
  // still waiting are filed only where that takes no wait.
  std::thread([watch = std::move(watch_), alive = std::weak_ptr<CompanionRoot*>(alive_),
               interruptWaits = reports_.waitInterrupter()] {
    CrashDecision decision = DecideCrash(watch->Wait());
    interruptWaits();
    MainQueueAsync([alive, decision] {
      auto root = alive.lock();
      if (root && *root) (*root)->parentExited(decision);
    });
  }).detach();
  // The first flush comes after the wait began: a lock wait in it ends too
  // when the parent does.
  feedback_.updateConsent();
}

void CompanionRoot::parentExited(CrashDecision decision) {
  commands_->cancel();
  if (!decision.crash) EndProcess(0);
  // The crash report may wait for the lock again, within the crash's limit.
  reports_.resumeWaits();
  reopen_.parentCrashed();
  // The report goes out over HTTPS next, or the form comes up and relays its
  // requests: the transport loads on its own thread while the report is
  // written, rather than after it.
  HttpSession::PrepareTransport(httpTransport_);
  // What the form announces of the ending: the code, the time, the report
  // filed for it.
  Incident incident{"crash", ReportCodeForStatus(decision.status),
                    static_cast<int64_t>(g_get_real_time() / G_USEC_PER_SEC), "", {}};
  // And where it happened, when the stack was captured: its top frames.
  std::string stack = stack_->take();
  if (auto record = ReadStackRecord(stack)) incident.topFrames = TopFrames(*record, kAnnouncedFrames);
  if (!feedback_.record(incident.code, &incident.reportClientEventId, stack) || anyWindowVisible()) {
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
  // The crash's own report goes before older ones: the limit may let only
  // one through.
  feedback_.flushAndFinish(ended, incident.reportClientEventId);
}

void CompanionRoot::flushEnded(FlushEnd end) {
  waiting_.queue = end;
  followWaitingSends();
}

void CompanionRoot::draftsEnded(size_t left) {
  waiting_.drafts = left;
  followWaitingSends();
}

void CompanionRoot::draftKept() {
  // The next run lists it again; until then it counts as one more.
  ++waiting_.drafts;
  followWaitingSends();
}

void CompanionRoot::followWaitingSends() {
  if (!SomethingWaits(waiting_)) {
    flushTimer_.cancel();
    return;
  }
  // A timer already running keeps its rhythm: a new reason to send does not
  // put the next flush off.
  if (flushTimer_.active()) return;
  flushTimer_ = Timer::Every(kFlushInterval, [this] {
    feedback_.flush();
    drafts_.send();
  });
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
      reports_.drafts(),
      [this] { draftKept(); },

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
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Before anything opens a descriptor of its own: only the standard three,
  // the parent's handle and its crash channel stay.
  ParentHandleOption handle = FindParentHandleOption(arguments);
  ParentHandleOption crashChannel = FindDescriptorOption(arguments, kCrashChannelOption);
  CloseInheritedDescriptors({handle.kind == ParentHandleOption::Kind::Descriptor ? handle.fd : -1,
                             crashChannel.kind == ParentHandleOption::Kind::Descriptor ? crashChannel.fd : -1});
  // Before anything sets a variable of its own: the crashed application is
  // started again with the environment the companion was given.
  KeepStartEnvironment();
  // The stack capture's unwinder would ask the debuginfod servers this names
  // (distributions set it for their users) for every module without local
  // symbols, while the crashed parent waits, stopped: never. The parent
  // started again gets the environment kept above.
  unsetenv("DEBUGINFOD_URLS");
  ReserveStandardDescriptors();
  SilenceOutput();
  PrepareFeedbackWindowEnvironment();
  std::unique_ptr<ParentWatch> watch = ArmParentWatch(handle);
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
