#include "feedback/feedback_form.h"

#include "feedback/main_menu.h"
#include "feedback/native_context.h"
#include "localization/language.h"
#include "localization/translation.h"
#include "platform/files.h"
#include "platform/main_queue.h"
#include "platform/module_loader.h"
#include "platform/process_end.h"
#include "platform/system_info.h"
#include "reports/feedback_request.h"

namespace {

using namespace ost;

feedback_ui::WindowSetup DescribeWindow() {
  feedback_ui::WindowSetup setup;
  setup.title = OstLocalized("提交反馈") + " · " + OstLocalized("Ostrelle");
  setup.contextScript = feedback::NativeContextScript();
  setup.languageCode = OstCurrentLanguage();
  setup.extensionFolder = JoinPath(DirectoryOf(ExecutableDirectory()), "lib/ostrelle/feedback-web-extension");
  setup.menu = MainMenu();
  return setup;
}

std::unique_ptr<feedback_ui::Window> CreateWindow(const feedback_ui::WindowSetup& setup,
                                                  feedback_ui::WindowEvents* events) {
  auto factory = reinterpret_cast<feedback_ui::WindowFactory>(FeedbackUiModule().symbol(feedback_ui::kWindowFactory));
  return std::unique_ptr<feedback_ui::Window>(factory ? factory(setup, events) : nullptr);
}

OstFeedbackHost& Host() {
  // Kept until the process ends, which it does without running destructors.
  static OstFeedbackHost* host = new OstFeedbackHost(FeedbackHostEnvironment{
      ResourceDirectory(), OstFeedbackBaseUrl(), OstFeedbackCaFile(), CreateWindow, DescribeWindow,
      [](std::function<void()> task) { MainQueueAsync(std::move(task)); }, [](int status) { EndProcess(status); }});
  return *host;
}

bool hostMade = false;

}  // namespace

void OstShowFeedbackForm(const std::optional<std::string>& kind, ost::QuitWhenClosed quitWhenClosed) {
  hostMade = true;
  Host().show(kind, quitWhenClosed);
}

bool OstAnyWindowVisible() { return hostMade && Host().windowVisible(); }
