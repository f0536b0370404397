#include "app/companion.h"

#include <glib.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "app/companion_root.h"
#include "app/parent_handle_option.h"
#include "app/parent_watch.h"
#include "app/silent_output.h"
#include "feedback/feedback_form.h"
#include "platform/process_end.h"
#include "platform/read_source.h"

namespace ost {
namespace {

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

}  // namespace

int RunCompanion(int argc, char** argv) {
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
