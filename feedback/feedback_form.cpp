#include "feedback/feedback_form.h"

#include "feedback/main_menu.h"
#include "feedback/native_context.h"
#include "localization/language.h"
#include "localization/language_setting.h"
#include "localization/language_switch.h"
#include "localization/view_toolkit.h"
#include "localization/translation.h"
#include "platform/files.h"
#include "platform/http_session.h"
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

OstFeedbackHost& Host();

// Once a window exists, the language follows the user's setting, and the
// switch walks the module's windows and menu.
void FollowLanguage(feedback_ui::Window& window) {
  if (views::ViewToolkit* toolkit = window.viewToolkit()) OstSetViewToolkit(toolkit);
  OstObserveLanguageSwitch([](const std::string& code) { Host().languageSwitched(code); });
  OstFollowLanguageSetting();
}

std::unique_ptr<feedback_ui::Window> CreateWindow(const feedback_ui::WindowSetup& setup,
                                                  feedback_ui::WindowEvents* events) {
  auto factory = reinterpret_cast<feedback_ui::WindowFactory>(FeedbackUiModule().symbol(feedback_ui::kWindowFactory));
  std::unique_ptr<feedback_ui::Window> window(factory ? factory(setup, events) : nullptr);
  if (window) FollowLanguage(*window);
  // The page relays its requests through the HTTP transport: it is loaded
  // while the page starts rather than at the first request.
  if (window) HttpSession::PrepareTransport();
  return window;
}

std::unique_ptr<VoiceRecorder> CreateVoiceRecorder(const std::string& path) {
  auto factory =
      reinterpret_cast<feedback_ui::VoiceRecorderFactory>(FeedbackUiModule().symbol(feedback_ui::kVoiceRecorderFactory));
  return std::unique_ptr<VoiceRecorder>(factory ? factory(path) : nullptr);
}

OstFeedbackHost& Host() {
  // Kept until the process ends, which it does without running destructors.
  static OstFeedbackHost* host = new OstFeedbackHost(FeedbackHostEnvironment{
      ResourceDirectory(), OstFeedbackBaseUrl(), OstFeedbackCaFile(), CreateWindow, DescribeWindow,
      [](std::function<void()> task) { MainQueueAsync(std::move(task)); }, [](int status) { EndProcess(status); },
      CreateVoiceRecorder});
  return *host;
}

bool hostMade = false;

}  // namespace

void OstShowFeedbackForm(const std::optional<std::string>& kind, ost::QuitWhenClosed quitWhenClosed) {
  hostMade = true;
  Host().show(kind, quitWhenClosed);
}

void PrepareFeedbackWindowEnvironment() {
  // The page is drawn without the GPU (hardware acceleration is off) and
  // the window draws with cairo alone. WebKit's DMA-BUF renderer and GDK's
  // OpenGL set-up would only load the GL stack at the first show: about
  // 60 ms and 80 ms more before the form is ready.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("GDK_GL", "disable", 0);
}

bool OstAnyWindowVisible() { return hostMade && Host().windowVisible(); }
