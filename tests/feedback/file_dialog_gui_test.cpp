// The form's file dialogs in the real window: the window's module loaded as
// the companion loads it, shown under Xvfb at its 740 × 680. A dialog is no
// larger than the form, and its buttons, like the main menu's items, carry
// the source strings they were translated from, which the language switch
// translates again (two sources may share a translation: French "Annuler"
// is both Cancel and Undo).
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "feedback/feedback_ui.h"
#include "tests/feedback/window_module.h"
#include "tests/support/wait.h"

namespace ost::feedback_ui {
namespace {

using test::QuietEvents;

// French, where Cancel and Undo read the same.
WindowSetup FrenchSetup() {
  WindowSetup setup = test::PageWindowSetup(
      "fr", "Envoyer des commentaires · Ostrelle",
      MainMenuSpec{{{"Fermer", "win.close", "<Control>w", "关闭"}},
                   "Édition",
                   {{"Annuler", "win.undo", "<Control>z", "撤销"}, {"Copier", "win.copy", "<Control>c", "复制"}},
                   "编辑"});
  setup.dialogs = DialogTexts{"Ajouter des images", "Ajouter une vidéo", "Enregistrer l’image du reçu",
                              "Ouvrir", "Enregistrer", "Annuler", false, "打开", "保存", "取消"};
  return setup;
}

GtkWidget* FindFileDialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data)) found = GTK_WIDGET(w->data);
  g_list_free(windows);
  return found;
}

// The size the window has on screen, its decorations included.
GdkRectangle OnScreen(GtkWidget* window) {
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
  return frame;
}

TEST(FileDialogGuiTest, TheSaveDialogFitsTheFormAndItsButtonsCarryTheirSources) {
  WindowFactory factory = test::LoadWindowFactory();
  ASSERT_NE(factory, nullptr);
  QuietEvents events;
  WindowSetup setup = FrenchSetup();
  std::unique_ptr<Window> window(factory(setup, &events));
  ASSERT_NE(window, nullptr);
  window->show();
  GtkWidget* form = nullptr;
  ASSERT_TRUE(test::RunLoopUntil([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (gtk_widget_get_mapped(GTK_WIDGET(w->data)) && !GTK_IS_FILE_CHOOSER_DIALOG(w->data)) form = GTK_WIDGET(w->data);
    g_list_free(windows);
    return form != nullptr;
  }, std::chrono::seconds(30)));

  window->saveFile("receipt.png", "PNG");
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(test::RunLoopUntil([&] { return (dialog = FindFileDialog()) && gtk_widget_get_mapped(dialog); }, std::chrono::seconds(30)));
  // Its first size, once the window manager-less X server has mapped it.
  test::RunLoopFor(std::chrono::seconds(1));
  GdkRectangle formFrame = OnScreen(form), dialogFrame = OnScreen(dialog);
  EXPECT_EQ(formFrame.width, 740);
  EXPECT_EQ(formFrame.height, 680);
  EXPECT_LE(dialogFrame.width, formFrame.width);
  EXPECT_LE(dialogFrame.height, formFrame.height);
  EXPECT_GT(dialogFrame.width, 200);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Enregistrer l’image du reçu");

  views::ViewToolkit* toolkit = window->viewToolkit();
  ASSERT_NE(toolkit, nullptr);
  GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(cancel && save);
  EXPECT_EQ(toolkit->Title(views::View{cancel}), "Annuler");
  EXPECT_EQ(toolkit->TitleSource(views::View{cancel}), "取消");
  EXPECT_EQ(toolkit->TitleSource(views::View{save}), "保存");
  views::Menu menu = toolkit->MainMenu();
  ASSERT_TRUE(menu);
  ASSERT_EQ(toolkit->MenuItemCount(menu), 2u);
  EXPECT_EQ(toolkit->MenuItemSource(toolkit->MenuItemSubmenu(menu, 0), 0), "关闭");
  EXPECT_EQ(toolkit->MenuItemSource(menu, 1), "编辑");
  views::Menu edit = toolkit->MenuItemSubmenu(menu, 1);
  EXPECT_EQ(toolkit->MenuItemTitle(edit, 0), "Annuler");
  EXPECT_EQ(toolkit->MenuItemSource(edit, 0), "撤销");
  // A title changed by a switch keeps its item's source.
  toolkit->SetMenuItemTitle(edit, 0, std::string("Undo"));
  EXPECT_EQ(toolkit->MenuItemSource(edit, 0), "撤销");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  window->close();
}

}  // namespace
}  // namespace ost::feedback_ui
