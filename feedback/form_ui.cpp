// SPDX-License-Identifier: MIT
#include "feedback/form_ui.h"

#include "feedback/native_context.h"
#include "localization/language.h"
#include "localization/translation.h"
#include "platform/files.h"
#include "platform/run_folder.h"
#include "platform/system_info.h"

namespace ost {
namespace {

constexpr const char* kInstalledPage = "share/ostrelle/Feedback";
constexpr const char* kInstalledExtension = "lib/ostrelle/feedback-web-extension";

std::optional<std::string> Installed(const char* relative) {
  auto installation = InstallationDirectory();
  if (!installation) return std::nullopt;
  return JoinPath(*installation, relative);
}

// What is still unbound (missing when bound before) is bound now.
void BindMissing(BoundFolder& bound, const char* relative) {
  if (!bound.empty()) return;
  if (auto folder = Installed(relative)) bound = BoundFolder::Bind(*folder);
}

}  // namespace

FeedbackFormUi::FeedbackFormUi(std::string modulePath) : module_(std::move(modulePath)) { bindMissing(); }

void FeedbackFormUi::bindMissing() {
  BindMissing(page_, kInstalledPage);
  BindMissing(extension_, kInstalledExtension);
}

// Copies of the bound files in the run's private folder: WebKit reads the
// page and loads the extension by path, when the form is first shown, and
// they must be the companion's own build even if an upgrade replaced the
// installed files since start. On a run folder mounted noexec the extension
// cannot load from a copy and is used from its installed folder.
std::optional<FeedbackFormUi::Folders> FeedbackFormUi::copyFiles() {
  bindMissing();
  // The installed page and extension, for when no private copy can be made:
  // a person who has just lost work still gets the form, at the small risk
  // of an upgrade having replaced the files since start.
  auto installed = []() -> std::optional<Folders> {
    auto resources = Installed("share/ostrelle");
    if (!resources) return std::nullopt;
    return Folders{*resources, Installed(kInstalledExtension).value_or("")};
  };
  auto run = RunFolder();
  if (!run || page_.empty()) return installed();
  Folders folders{JoinPath(*run, "page"), JoinPath(*run, "feedback-web-extension")};
  if (!page_.CopyTo(JoinPath(folders.resources, "Feedback"), 0600)) return installed();
  if (!AllowsExecution(*run) || !extension_.CopyTo(folders.extension, 0500))
    folders.extension = Installed(kInstalledExtension).value_or("");
  return folders;
}

const std::optional<FeedbackFormUi::Folders>& FeedbackFormUi::folders() {
  if (!folders_) folders_ = copyFiles();
  return *folders_;
}

std::string FeedbackFormUi::resourceDirectory() { return folders() ? folders()->resources : std::string(); }

feedback_ui::WindowSetup FeedbackFormUi::describeWindow(const MainMenuSpec& menu) {
  feedback_ui::WindowSetup setup;
  setup.title = OstLocalized("提交反馈") + " · " + OstLocalized("Ostrelle");
  setup.contextScript = feedback::NativeContextScript();
  setup.languageCode = OstCurrentLanguage();
  if (folders()) setup.extensionFolder = folders()->extension;
  setup.menu = menu;
  // The buttons carry their sources: in several languages Cancel's text is
  // that of the Edit menu's Undo, which the live switch could not trace back.
  setup.dialogs = feedback_ui::DialogTexts{OstLocalized("添加图片"), OstLocalized("添加视频"), OstLocalized("保存回执图片"),
                                           OstLocalized("打开"),     OstLocalized("保存"),     OstLocalized("取消"),
                                           OstRightToLeftUI(),       "打开",                   "保存",
                                           "取消"};
  return setup;
}

std::unique_ptr<feedback_ui::Window> FeedbackFormUi::createWindow(const feedback_ui::WindowSetup& setup,
                                                                  feedback_ui::WindowEvents* events) {
  auto factory = reinterpret_cast<feedback_ui::WindowFactory>(module_.symbol(feedback_ui::kWindowFactory));
  return std::unique_ptr<feedback_ui::Window>(factory ? factory(setup, events) : nullptr);
}

std::unique_ptr<VoiceRecorder> FeedbackFormUi::createVoiceRecorder(const std::string& path) {
  auto factory =
      reinterpret_cast<feedback_ui::VoiceRecorderFactory>(module_.symbol(feedback_ui::kVoiceRecorderFactory));
  return std::unique_ptr<VoiceRecorder>(factory ? factory(path) : nullptr);
}

}  // namespace ost
