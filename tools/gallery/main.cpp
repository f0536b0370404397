// SPDX-License-Identifier: MIT
// ostrelle-gallery: one of each kind of view the right-to-left walk and the
// language switch know, with a language pop-up that switches live.
//
//   ostrelle-gallery                     the window, in the user's language
//   ostrelle-gallery --screenshots DIR   writes DIR/gallery-en.png, switches
//                                        to Arabic, writes DIR/gallery-ar.png
//                                        and ends

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "localization/gtk/gtk_view_toolkit.h"
#include "localization/language_switch.h"
#include "localization/window_preparation.h"
#include "localization/localization.h"
#include "platform/preferences.h"
#include "platform/user_defaults.h"
#include "tools/gallery/gallery_capture.h"
#include "tools/gallery/gallery_window.h"

namespace {

int TakeScreenshots(GtkWidget* window, const std::string& folder) {
  bool ok = ost::gallery::WaitForDraw(window) && ost::gallery::SaveScreenshot(window, folder + "/gallery-en.png");
  OstSwitchLanguage("ar");
  ok = ok && ost::gallery::WaitForDraw(window) && ost::gallery::SaveScreenshot(window, folder + "/gallery-ar.png");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string screenshots;
  std::vector<std::string> arguments;
  if (argc == 3 && std::string(argv[1]) == "--screenshots") screenshots = argv[2];
  else arguments.assign(argv + 1, argv + argc);  // "-uiLanguage ar" picks the starting language
  ost::UserDefaults defaults(ost::ParseArgumentDomain(arguments), ost::kApplicationDomain);
  ost::Localization localization(defaults);
  ost::InstalledLocalization installed(localization);
  if (!gtk_init_check(&argc, &argv)) return 1;
  ost::views::GtkViewToolkit toolkit;
  OstSetViewToolkit(&toolkit);
  if (!screenshots.empty()) OstSwitchLanguage("en");

  ost::gallery::GalleryWindow gallery = ost::gallery::BuildGallery();
  toolkit.SetMainMenu(G_MENU_MODEL(gallery.mainMenu));
  OstObserveLanguageSwitch([&gallery](const std::string& code) { ost::gallery::FollowLanguage(gallery, code); });
  OstPrepareWindowUI(ost::views::Window{gallery.window});
  if (!screenshots.empty()) return TakeScreenshots(gallery.window, screenshots);

  g_signal_connect(gallery.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(gallery.window);
  gtk_main();
  OstSetViewToolkit(nullptr);
  return 0;
}
