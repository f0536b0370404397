#include "app/companion.h"

#include <glib.h>
#include <malloc.h>

#include <string>
#include <thread>
#include <vector>

#include "app/command_channel.h"
#include "feedback/main_menu.h"
#include "app/parent_handle_option.h"
#include "app/parent_watch.h"
#include "app/reopen.h"
#include "app/silent_output.h"
#include "feedback/feedback_form.h"
#include "localization/language.h"
#include "platform/command_line.h"
#include "platform/main_queue.h"
#include "platform/module_loader.h"
#include "platform/process_end.h"
#include "platform/read_source.h"
#include "platform/start_environment.h"
#include "reports/automatic_feedback.h"

namespace ost {
namespace {

constexpr std::chrono::seconds kFlushInterval{60};
// How long the companion stays on after a crash to send what is queued.
constexpr std::chrono::seconds kCrashFlushLimit{30};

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

// Runs once, on the main thread, when the parent has exited.
void HandleParentExit(CrashDecision decision, ReadSource& reader, OstAutomaticFeedback& feedback,
                      ParentReopen& reopen) {
  reader.cancel();
  if (!decision.crash) EndProcess(0);
  reopen.parentCrashed();
  if (!feedback.record(ReportCodeForStatus(decision.status)) || OstAnyWindowVisible()) {
    // The user learns of the crash through the form; closing it ends the
    // process.
    OstShowFeedbackForm("crash", QuitWhenClosed::Yes);
    return;
  }
  EndProcessAfter(kCrashFlushLimit);
  feedback.flushAndFinish([] { EndProcess(0); });
}

// The watch on the process that started this one: on the handle it passed
// down when it gave one (the parent-side library does), else on the parent
// process. Only the handle is sure to name the starter: an orphan is adopted
// by a subreaper (a desktop's service manager), which then looks like a live
// parent to getppid.
std::unique_ptr<ParentWatch> ArmParentWatch(int argc, char** argv) {
  ParentHandleOption option =
      FindParentHandleOption(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (option.kind) {
    case ParentHandleOption::Kind::Absent: return ParentWatch::Arm();
    case ParentHandleOption::Kind::Invalid: return nullptr;
    case ParentHandleOption::Kind::Descriptor: return ParentWatch::ArmOnHandle(ScopedFd(option.fd));
  }
  return nullptr;
}

// Restart after a crash: how the parent was started, read while it runs,
// and offered to the form.
ParentReopen& NoteParentLaunch(int pid) {
  static auto* reopen = new ParentReopen(ReadParentLaunch(pid));
  OstSetReopenOffer(ReopenOffer{[] { return reopen->available(); }, [] { return reopen->start(); }});
  return *reopen;
}

}  // namespace

int RunCompanion(int argc, char** argv) {
  // Before anything sets a variable of its own (restart after a crash).
  KeepStartEnvironment();
  ReserveStandardDescriptors();
  SilenceOutput();
  PrepareFeedbackWindowEnvironment();
  std::unique_ptr<ParentWatch> watch = ArmParentWatch(argc, argv);
  if (!watch) return 1;
  ParentReopen& reopen = NoteParentLaunch(watch->pid());
  // Before anything could replace the module files, the page or the web
  // process extension.
  BindModules();
  BindFeedbackFiles();

  SetCommandLine(argc, argv);
  OstConfigureLanguage();
  InstallMainMenu();

  // The process's lifetime objects, kept in statics: the process ends with
  // EndProcess while they are in use, so they are never destroyed.
  static auto* feedback = new OstAutomaticFeedback();
  feedback->updateConsent();
  // The flush timer repeats for the life of the process.
  Timer::Every(kFlushInterval, [] { feedback->flush(); }).detach();
  static ReadSource* reader = ReadSource::Create(0, [] { HandleCommandInput(0, *reader, *feedback); }).release();

  std::thread([watch = std::move(watch), &reopen] {
    CrashDecision decision = DecideCrash(watch->Wait());
    MainQueueAsync([decision, &reopen] { HandleParentExit(decision, *reader, *feedback, reopen); });
  }).detach();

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
