#include "feedback/feedback_form.h"

#include "feedback/feedback_host.h"
#include "feedback/main_menu.h"
#include "feedback/native_context.h"
#include "localization/language.h"
#include "localization/language_setting.h"
#include "localization/language_switch.h"
#include "localization/view_toolkit.h"
#include "localization/translation.h"
#include "platform/bound_folder.h"
#include "platform/files.h"
#include "platform/http_session.h"
#include "platform/main_queue.h"
#include "platform/module_loader.h"
#include "platform/process_end.h"
#include "platform/run_folder.h"
#include "platform/system_info.h"
#include "reports/feedback_request.h"

namespace {

using namespace ost;

constexpr const char* kInstalledPage = "share/ostrelle/Feedback";
constexpr const char* kInstalledExtension = "lib/ostrelle/feedback-web-extension";

// The page and the web process extension as they were when the companion
// started.
struct BoundFeedbackFiles {
  BoundFolder page;
  BoundFolder extension;
};

BoundFeedbackFiles& Bound() {
  static auto* files = new BoundFeedbackFiles;
  return *files;
}

std::optional<std::string> Installed(const char* relative) {
  auto installation = InstallationDirectory();
  if (!installation) return std::nullopt;
  return JoinPath(*installation, relative);
}

// What is still unbound (missing at start) is bound now.
void BindMissing(BoundFolder& bound, const char* relative) {
  if (!bound.empty()) return;
  if (auto folder = Installed(relative)) bound = BoundFolder::Bind(*folder);
}

// Where the window reads the page and the extension from.
struct FeedbackFolders {
  std::string resources;  // holds Feedback/
  std::string extension;
};

// The installed page and extension, for when no private copy can be made:
// a person who has just lost work still gets the form, at the small risk of
// an upgrade having replaced the files since start.
std::optional<FeedbackFolders> InstalledFeedbackFiles() {
  auto resources = Installed("share/ostrelle");
  if (!resources) return std::nullopt;
  return FeedbackFolders{*resources, Installed(kInstalledExtension).value_or("")};
}

// Copies of the bound files in the run's private folder: WebKit reads the
// page and loads the extension by path, when the form is first shown, and
// they must be the companion's own build even if an upgrade replaced the
// installed files since start. On a run folder mounted noexec the extension
// cannot load from a copy and is used from its installed folder.
std::optional<FeedbackFolders> CopyFeedbackFiles() {
  BindMissing(Bound().page, kInstalledPage);
  BindMissing(Bound().extension, kInstalledExtension);
  auto run = RunFolder();
  if (!run || Bound().page.empty()) return InstalledFeedbackFiles();
  FeedbackFolders folders{JoinPath(*run, "page"), JoinPath(*run, "feedback-web-extension")};
  if (!Bound().page.CopyTo(JoinPath(folders.resources, "Feedback"), 0600)) return InstalledFeedbackFiles();
  if (!AllowsExecution(*run) || !Bound().extension.CopyTo(folders.extension, 0500))
    folders.extension = Installed(kInstalledExtension).value_or("");
  return folders;
}

// Made by the first show, once.
const std::optional<FeedbackFolders>& FeedbackFiles() {
  static const auto* folders = new std::optional<FeedbackFolders>(CopyFeedbackFiles());
  return *folders;
}

feedback_ui::WindowSetup DescribeWindow() {
  feedback_ui::WindowSetup setup;
  setup.title = OstLocalized("提交反馈") + " · " + OstLocalized("Ostrelle");
  setup.contextScript = feedback::NativeContextScript();
  setup.languageCode = OstCurrentLanguage();
  if (FeedbackFiles()) setup.extensionFolder = FeedbackFiles()->extension;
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

// Set by the companion's start-up; read once, when the host is made.
ReopenOffer& Reopening() {
  static auto* offer = new ReopenOffer;
  return *offer;
}

OstFeedbackHost& Host() {
  // Kept until the process ends, which it does without running destructors.
  static OstFeedbackHost* host = new OstFeedbackHost(FeedbackHostEnvironment{
      FeedbackFiles() ? FeedbackFiles()->resources : std::string(), OstFeedbackBaseUrl(), OstFeedbackCaFile(), CreateWindow, DescribeWindow,
      [](std::function<void()> task) { MainQueueAsync(std::move(task)); }, [](int status) { EndProcess(status); },
      CreateVoiceRecorder, Reopening()});
  return *host;
}

bool hostMade = false;

}  // namespace

void OstShowFeedbackForm(const std::optional<std::string>& kind, ost::QuitWhenClosed quitWhenClosed) {
  hostMade = true;
  Host().show(kind, quitWhenClosed);
}

void OstSetReopenOffer(ost::ReopenOffer offer) {
  if (!hostMade) Reopening() = std::move(offer);
}

void BindFeedbackFiles() {
  BindMissing(Bound().page, kInstalledPage);
  BindMissing(Bound().extension, kInstalledExtension);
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
